#pragma once

#include "desktop/model/Correction.h"
#include "desktop/model/StoreTypes.h"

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

// The sheet that creates a correction (handed to `onCreate`, not inserted
// here) or edits one (saved here). Save stays disabled until both fields
// hold more than spaces and tabs and the prompt is at most 500 characters.
class CorrectionEditorSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kSize{520, 400};
    static constexpr qsizetype kMaxPromptLength = 500;  // user-perceived characters
    static constexpr int kPromptHeight = 120;

    // Stores the new correction and says whether the library kept it.
    using OnCreate = std::function<StoreResult<void>(const Correction&)>;

    CorrectionEditorSheet(ModelContext& context, std::optional<Correction> correction, OnCreate onCreate,
                          QWidget* parent = nullptr);

    // Trims spaces and tabs only: line breaks are content.
    static QString trimmed(const QString& text);
    static bool canSave(const QString& name, const QString& prompt);

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* promptField() const { return m_prompt; }
    QLabel* counter() const { return m_counter; }
    QPushButton* saveButton() const { return m_save; }

    // Save (the button or Ctrl+Return): writes or hands over, then closes.
    // When the library does not keep it, the sheet stays open with what was
    // typed and a window says why.
    void save();

private:
    void refresh();

    ModelContext& m_context;
    std::optional<Correction> m_correction;
    OnCreate m_onCreate;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace quilo::ui
