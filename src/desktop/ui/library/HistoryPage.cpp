/*
 * Shows the recordings of a RecordingIndex and, for the chosen one, a detail with its text and
 * buttons to copy it or save it as a note. LibraryPage asks for rows, details, copies and
 * deletions through the overrides, which HistoryPage answers from the index; changes in the index
 * come back as refresh() calls. RecordingDetail keeps its own copy of the recording and follows
 * the note index to switch its note button. Each class syncs its index before reading from it.
 */
#include "desktop/ui/library/HistoryPage.h"

#include "desktop/model/NoteActions.h"
#include "desktop/text/Strings.h"
#include "desktop/ui/common/Dialogs.h"
#include "desktop/ui/common/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quilo::ui {

namespace {
// Below this width the detail's actions show their icons alone.
constexpr int kFullActionsWidth = 300;

// The text of a recording on a faint rounded panel.
class ContentPanel : public QWidget {
public:
    // Adding the content to the layout makes the panel its parent, so the two are destroyed
    // together.
    explicit ContentPanel(QWidget* content, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->addWidget(content);
        content->setAutoFillBackground(false);
        // A scroll area's background is painted by its viewport, a separate widget; left on, it
        // would cover the panel's fill.
        if (auto* view = qobject_cast<QAbstractScrollArea*>(content)) view->viewport()->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, roleColor(ColorRole::primary, 0.05));
    }
};
}  // namespace

HistoryPage::HistoryPage(ModelContext& context, LibraryClock clock, QWidget* parent)
    : LibraryPage({QStringLiteral("history"), "search_history", "no_recordings", "select_recording"}, std::move(clock),
                  parent),
      m_context(context), m_recordings(RecordingIndex::of(context))
{
    setObjectName(QStringLiteral("history"));
    // Synced before connecting, so a signal sent during the sync does not reach this page; the
    // full refresh() below shows the result. That call belongs here and not in the base
    // constructor, where virtual calls would not yet reach this class's overrides.
    m_recordings.sync();
    connect(&m_recordings, &LibraryIndexBase::changed, this, [this](const QList<qint64>& rowIds) { refresh(rowIds); });
    refresh();
}

// Gives nullptr for an id the index does not hold. The detail receives a copy of the recording, so
// it does not depend on the pointer staying valid.
QWidget* HistoryPage::makeDetail(const QUuid& id)
{
    const Recording* recording = m_recordings.find(id);
    if (!recording) return nullptr;
    return new RecordingDetail(m_context, *recording, clock().timeZone);
}

void HistoryPage::copyItem(const QUuid& id)
{
    if (const Recording* recording = m_recordings.find(id)) copyPlainText(recording->content);
}

// True only when the deletion succeeded. An unknown id gives false without an alert, a failed
// deletion gives false after one. The found pointer must not be used once the deletion has run.
bool HistoryPage::deleteItem(const QUuid& id)
{
    const Recording* recording = m_recordings.find(id);
    if (!recording) return false;
    // A copy: the deletion changes the index the pointer points into.
    auto deleted = LibraryActions(m_context).deleteRecording(Recording(*recording));
    if (!deleted)
        showStoreFailure(this, QStringLiteral("history.failure"), "history_delete_failed",
                         uiText("history_delete_failed_detail"), deleted.error());
    return deleted.has_value();
}

// The zone is needed only while the date and time texts are made, so it is not kept. The buttons
// work on m_recording, not on the labels.
RecordingDetail::RecordingDetail(ModelContext& context, Recording recording, const QTimeZone& zone, QWidget* parent)
    : QWidget(parent), m_context(context), m_recording(std::move(recording)), m_notes(NoteIndex::of(context))
{
    m_notes.sync();
    setObjectName(QStringLiteral("history.detail"));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    scrollsWithItsControls(scroll, uiText("dictation"));

    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);

    auto* when = new QVBoxLayout;
    when->setSpacing(2);
    QLabel* date = makeLibraryDateLabel(m_recording.createdAt, zone, QStringLiteral("history.detail.date"));
    QLabel* time =
        makeLabel(libraryTimeText(m_recording.createdAt, zone), TextStyle::subheadline, ColorRole::secondary);
    time->setObjectName(QStringLiteral("history.detail.time"));
    when->addWidget(date);
    when->addWidget(time);
    column->addLayout(when);
    column->addWidget(makeDivider());

    auto* textBlock = new QVBoxLayout;
    textBlock->setSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Leading stretch pushes both buttons to the right edge.
    actions->addStretch(1);
    QPushButton* note = makeButton("note", QStringLiteral("note.text.badge.plus"), ButtonStyle::bordered,
                                   QStringLiteral("history.detail.note"), nullptr, true);
    QPushButton* copy = makeButton("copy", QStringLiteral("doc.on.doc"), ButtonStyle::prominent,
                                   QStringLiteral("history.detail.copy"), nullptr, true);
    giveOneHeight({note, copy});
    actions->addWidget(note);
    actions->addWidget(copy);
    iconOnlyBelow(this, kFullActionsWidth, {note, copy});
    textBlock->addLayout(actions);
    // A long text shows its start: laying out megabytes would hold the window.
    const DetailText content = makeDetailText(m_recording.content, true, QStringLiteral("history.detail.content"));
    content.view->setAccessibleName(uiText("dictation"));
    textBlock->addWidget(new ContentPanel(content.widget));
    column->addLayout(textBlock);
    column->addStretch(1);
    // Handed over once its layout is filled, as QScrollArea expects.
    scroll->setWidget(body);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Set before the connection below, whose handler uses it without a null check.
    m_noteButton = note;
    note->setEnabled(!isSavedAsNote());
    // Naming this as the context ends the connection when the detail is destroyed, so a later
    // change in the notes cannot call into a dead widget.
    connect(&m_notes, &LibraryIndexBase::changed, this, [this] { m_noteButton->setEnabled(!isSavedAsNote()); });
    connect(note, &QPushButton::clicked, this, &RecordingDetail::saveAsNote);
    // Copies the recording's text and not the view's, which may hold only the start of a long one.
    connect(copy, &QPushButton::clicked, this, [this] { copyPlainText(m_recording.content); });
}

// Judged by text, not by the recording's id: a note with the same text counts even if it was not
// saved from here.
bool RecordingDetail::isSavedAsNote() const { return notesContainText(m_notes.rows(), m_recording.content); }

void RecordingDetail::saveAsNote()
{
    auto saved = NoteActions(m_context, NoteOrigin::historyPage).saveNote(m_recording.content, m_recording.id);
    if (!saved)
        showStoreFailure(this, QStringLiteral("history.failure"), "library_save_failed",
                         uiText("library_save_failed_detail"), saved.error());
    // Asks the notes again instead of just disabling the button: after a failed save the text is
    // still missing there, so the button stays usable for another try.
    m_noteButton->setEnabled(!isSavedAsNote());
}

}  // namespace quilo::ui
