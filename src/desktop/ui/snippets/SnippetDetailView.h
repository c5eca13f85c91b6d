#pragma once

#include "desktop/model/Snippet.h"
#include "desktop/ui/common/Editing.h"

#include <QWidget>
#include <functional>

class QLabel;
class QMessageBox;

namespace quilo {
class ModelContext;
}

namespace quilo::ui {

class DataTextView;
class SnippetEditorSheet;

// The selected snippet in full: trigger, expansion, dates, and the buttons
// that edit it (in the editor sheet) or delete it (after a confirmation).
class SnippetDetailView : public QWidget {
    Q_OBJECT
public:
    SnippetDetailView(ModelContext& context, const Snippet& snippet, std::function<void()> onDelete,
                      QWidget* parent = nullptr);

    const Snippet& snippet() const { return m_snippet; }
    // Shows the snippet as stored now.
    void setSnippet(const Snippet& snippet);

    // The edit button: opens the editor on this snippet.
    SnippetEditorSheet* openEditor();
    // The delete button: asks first.
    QMessageBox* confirmDelete();

private:
    ModelContext& m_context;
    Snippet m_snippet;
    std::function<void()> m_onDelete;
    RecordDetailFrame m_frame;
};

}  // namespace quilo::ui
