#pragma once

#include "desktop/model/Snippet.h"
#include "desktop/model/StoreTypes.h"
#include "desktop/tools/SnippetsService.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quilo {
class ModelContext;
}

namespace quilo::ui {

class MessageLabel;

// The sheet that creates a snippet (handed to `onCreate`, not inserted here)
// or edits one (saved here). Save stays disabled while the input breaks a
// snippet rule; the first rule broken is shown in red under its field.
class SnippetEditorSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kSize{520, 460};

    // Stores the new snippet and says whether the library kept it.
    using OnCreate = std::function<StoreResult<void>(const Snippet&)>;

    // Without `snippet` the sheet creates one; `existingTriggers` are the
    // triggers the new one may not repeat.
    SnippetEditorSheet(ModelContext& context, std::optional<Snippet> snippet, QStringList existingTriggers,
                       OnCreate onCreate, QWidget* parent = nullptr);

    QString trigger() const;
    QString expansion() const;
    std::optional<SnippetValidationError> validationError() const;

    // Save (the button or Ctrl+Return): writes or hands over, then closes.
    // When the library does not keep it, the sheet stays open with what was
    // typed and a window says why.
    void save();

private:
    void refresh();

    ModelContext& m_context;
    std::optional<Snippet> m_snippet;
    QStringList m_existingTriggers;
    OnCreate m_onCreate;
    QLineEdit* m_trigger = nullptr;
    QPlainTextEdit* m_expansion = nullptr;
    MessageLabel* m_triggerMessage = nullptr;
    MessageLabel* m_expansionMessage = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace quilo::ui
