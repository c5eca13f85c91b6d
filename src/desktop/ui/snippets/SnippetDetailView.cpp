/*
 * Fills a record frame with one snippet and wires its buttons to an editor sheet and a delete
 * confirmation. Both buttons read m_snippet when clicked, so they act on the snippet last passed
 * to setSnippet. Nothing here refreshes the view after an edit; new values appear once setSnippet
 * is called again.
 */
#include "desktop/ui/snippets/SnippetDetailView.h"

#include "desktop/model/ModelContext.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Editing.h"
#include "desktop/ui/common/Widgets.h"
#include "desktop/ui/snippets/SnippetEditorSheet.h"
#include "desktop/ui/snippets/SnippetsUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

SnippetDetailView::SnippetDetailView(ModelContext& context, const Snippet& snippet, std::function<void()> onDelete,
                                     QWidget* parent)
    : QWidget(parent), m_context(context), m_snippet(snippet), m_onDelete(std::move(onDelete))
{
    m_frame = buildRecordDetail(this, QStringLiteral("snippets"), "trigger", "snippet_expansion", "expansion");
    // Triggers are typed character by character: shown that way.
    m_frame.title->setFont(monospacedFont(TextStyle::headline, QFont::DemiBold));
    connect(m_frame.edit, &QPushButton::clicked, this, &SnippetDetailView::openEditor);
    connect(m_frame.remove, &QPushButton::clicked, this, &SnippetDetailView::confirmDelete);
    setSnippet(snippet);
}

void SnippetDetailView::setSnippet(const Snippet& snippet)
{
    m_snippet = snippet;
    m_frame.show(snippet.trigger, snippet.expansion, snippet.createdAt, snippet.updatedAt);
}

SnippetEditorSheet* SnippetDetailView::openEditor()
{
    // Every other snippet's trigger, switched-off ones included.
    QStringList others;
    // Skipping this snippet's own id lets the user keep its trigger without it counting as a
    // repeat. If the fetch fails, the list stays empty and the editor still opens.
    if (auto all = m_context.fetch<Snippet>({.skipUndecodable = true}))
        for (const Snippet& s : *all)
            if (s.id != m_snippet.id) others.append(s.trigger);
    // The sheet takes its own copy of the snippet, so a later setSnippet does not change an open
    // editor. The creation callback is empty because a sheet given a snippet saves through its
    // edit branch.
    auto* sheet = new SnippetEditorSheet(m_context, m_snippet, others, {}, this);
    // open() returns at once, so the sheet outlives this call and deletes itself on closing; the
    // returned pointer is good until then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QMessageBox* SnippetDetailView::confirmDelete()
{
    // The trigger goes into the message as data, after the lookup.
    return confirmDestructive(this, QStringLiteral("snippets.deleteConfirmation"),
                              {"delete_snippet", "delete_snippet_confirmation", "delete", "cancel",
                               uiTextArg("delete_snippet_confirmation", {m_snippet.trigger})},
                              m_onDelete);
}

}  // namespace quilo::ui
