/*
 * Lists the notes of a shared index as a library page and builds the widget that shows one of them
 * in full. The page keeps no notes itself: the index reports changed row ids, refresh() takes them
 * in, and each action looks its note up again by id. The detail works the other way round and
 * holds its own copy, so it goes on showing and copying its text whatever happens to the index.
 * Its delete button asks first and then runs the callback the page handed in.
 */
#include "desktop/ui/library/NotesPage.h"

#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quilo::ui {

NotesPage::NotesPage(ModelContext& context, LibraryClock clock, QWidget* parent)
    : LibraryPage({QStringLiteral("notes"), "search_notes", "no_notes", "select_note"}, std::move(clock), parent),
      m_context(context), m_notes(NoteIndex::of(context))
{
    setObjectName(QStringLiteral("notes"));
    // Synced before the connection below exists, so a change signalled during this call does not
    // reach the page; the refresh() that closes the constructor draws the result.
    m_notes.sync();
    connect(&m_notes, &LibraryIndexBase::changed, this, [this](const QList<qint64>& rowIds) { refresh(rowIds); });
    refresh();
}

QWidget* NotesPage::makeDetail(const QUuid& id)
{
    const Note* note = m_notes.find(id);
    if (!note) return nullptr;
    // The callback runs on a later click, when the reference parameter may be gone, so it captures
    // the id by value.
    return new NoteDetail(*note, clock().timeZone, [this, id] { deleteAndMoveOn(id); });
}

void NotesPage::copyItem(const QUuid& id)
{
    if (const Note* note = m_notes.find(id)) copyPlainText(note->content);
}

// False has two meanings: an id the index no longer holds, which passes silently, and a failed
// deletion, which has been reported in a dialog by then.
bool NotesPage::deleteItem(const QUuid& id)
{
    const Note* note = m_notes.find(id);
    if (!note) return false;
    // A copy: the deletion changes the index the pointer points into.
    auto deleted = LibraryActions(m_context).deleteNote(Note(*note));
    if (!deleted)
        showStoreFailure(this, QStringLiteral("notes.failure"), "note_delete_failed",
                         uiText("note_delete_failed_detail"), deleted.error());
    return deleted.has_value();
}

namespace {
// Below this width the header's buttons show their icons alone.
constexpr int kFullHeaderWidth = 420;
}  // namespace

NoteDetail::NoteDetail(Note note, const QTimeZone& zone, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_note(std::move(note)), m_onDelete(std::move(onDelete))
{
    setObjectName(QStringLiteral("notes.detail"));
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 16);
    auto* when = new QVBoxLayout;
    when->setSpacing(2);
    QLabel* date = makeLibraryDateLabel(m_note.createdAt, zone, QStringLiteral("notes.detail.date"));
    QLabel* time = makeLabel(libraryTimeText(m_note.createdAt, zone), TextStyle::subheadline, ColorRole::secondary);
    time->setObjectName(QStringLiteral("notes.detail.time"));
    when->addWidget(date);
    when->addWidget(time);
    // The date and time take the room the buttons leave: the date takes a
    // shorter form when the detail is too narrow for the long one.
    header->addLayout(when, 1);
    QPushButton* copy =
        makeButton("copy", QStringLiteral("doc.on.doc"), ButtonStyle::bordered, QStringLiteral("notes.detail.copy"));
    QPushButton* remove =
        makeButton("delete", QStringLiteral("trash"), ButtonStyle::destructive, QStringLiteral("notes.detail.delete"));
    header->addSpacing(8);
    header->addWidget(copy);
    header->addSpacing(8);
    header->addWidget(remove);
    iconOnlyBelow(this, kFullHeaderWidth, {copy, remove});

    // A long text shows its start: laying out megabytes would hold the window.
    const DetailText text = makeDetailText(m_note.content, false, QStringLiteral("notes.detail.content"));
    DataTextView* content = text.view;
    content->setAccessibleName(uiText("note_content"));
    content->document()->setDocumentMargin(16);
    content->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(makeDivider());
    layout->addWidget(text.widget, 1);
    // There is a rest widget only for some texts. Its side margins of 20 line it up with the
    // header.
    if (text.rest) text.rest->setContentsMargins(20, 12, 20, 0);

    // Copies from the stored note and not from the view, so the clipboard gets the whole text even
    // when only its start is shown.
    connect(copy, &QPushButton::clicked, this, [this] { copyPlainText(m_note.content); });
    connect(remove, &QPushButton::clicked, this, [this] {
        confirmDestructive(this, QStringLiteral("notes.deleteAlert"), {"delete_note", "delete_note_confirmation"},
                           m_onDelete);
    });
}

}  // namespace quilo::ui
