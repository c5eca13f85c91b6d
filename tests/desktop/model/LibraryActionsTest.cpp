/*
 * Checks saving and deleting notes and recordings through the action classes, and that live
 * queries and the log follow. Actions and queries share the fixture's context, so a save made by
 * one reaches the results of the other without a new query, while raw SQL counts show what is
 * really in the file. The last test lets SQLite refuse each kind of write and checks that the
 * error is returned and logged and that no part of the refused change stays pending in the
 * context.
 */
#include "core/Log.h"
#include "desktop/model/LibraryActions.h"
#include "desktop/model/LiveQuery.h"
#include "desktop/model/NoteActions.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
class LibraryActionsTest : public test::StoreFixture {
protected:
    Recording storeRecording(const QString& text)
    {
        Recording r = Recording::make(text, QStringLiteral("en"));
        context().insert(r);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(context().save().has_value());
        return r;
    }
    // Looks for an error in the "app" category by the start of its message only, since what
    // follows is the store's own error text.
    bool logged(const LogCapture& capture, const QString& message)
    {
        for (const LogRecord& r : capture.records())
            if (r.category == QLatin1String("app") && r.level == LogLevel::error && r.message.startsWith(message))
                return true;
        return false;
    }
};
}  // namespace

TEST_F(LibraryActionsTest, SaveAsNoteStoresOneNotePerText)
{
    const Recording recording = storeRecording(QStringLiteral("Buy milk"));
    LibraryActions actions(context());
    NoteActions saver(context(), NoteOrigin::historyPage);
    // Created while there are no notes, so the row it lists further down must have reached it
    // through the save.
    LiveQuery<Note> notes(context());

    auto first = saver.saveNote(recording.content, recording.id);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->saved, NoteActions::Saved::saved);
    // A double click: the second call finds the first note and stores nothing.
    auto second = saver.saveNote(recording.content, recording.id);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->saved, NoteActions::Saved::alreadyStored);
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);

    ASSERT_EQ(notes.results().size(), 1);
    const Note& note = notes.results().first();
    EXPECT_EQ(note.content, QStringLiteral("Buy milk"));
    EXPECT_EQ(note.sourceRecordingId, recording.id);
    EXPECT_EQ(note.contentHash, Note::hash(QStringLiteral("Buy milk")));
    EXPECT_TRUE(notesContainText(notes.results(), QStringLiteral("Buy milk")));
    // Texts that differ in case or a trailing space are other notes.
    EXPECT_FALSE(notesContainText(notes.results(), QStringLiteral("buy milk")));
    // The trailing space alone makes this a second note, which brings the count from 1 to 2.
    EXPECT_EQ(saver.saveNote(QStringLiteral("Buy milk "), recording.id)->saved, NoteActions::Saved::saved);
    EXPECT_EQ(rawCount(QStringLiteral("note")), 2);
}

TEST_F(LibraryActionsTest, DeletesReachLiveQueries)
{
    const Recording a = storeRecording(QStringLiteral("a"));
    storeRecording(QStringLiteral("b"));
    LibraryActions actions(context());
    NoteActions saver(context(), NoteOrigin::historyPage);
    LiveQuery<Recording> recordings(context());
    ASSERT_TRUE(actions.deleteRecording(a).has_value());
    ASSERT_EQ(recordings.results().size(), 1);
    EXPECT_EQ(recordings.results().first().content, QStringLiteral("b"));

    // Recording a is already deleted, yet a note may still name it as its source: the save
    // succeeds.
    ASSERT_TRUE(saver.saveNote(QStringLiteral("n"), a.id).has_value());
    LiveQuery<Note> notes(context());
    ASSERT_TRUE(actions.deleteNote(notes.results().first()).has_value());
    EXPECT_TRUE(notes.results().isEmpty());
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
}

// A refused save is reported to the caller and logged; what is stored stays
// as it was and nothing of the refused change rides along with a later save.
TEST_F(LibraryActionsTest, RefusedSavesAreReportedAndChangeNothing)
{
    const Recording recording = storeRecording(QStringLiteral("keep me"));
    // Stored before the triggers exist, since r3 would refuse this insert as well. It is the note
    // that the refused deletion is tried on.
    ASSERT_TRUE(
        NoteActions(context(), NoteOrigin::historyPage).saveNote(QStringLiteral("old note"), recording.id).has_value());
    // RAISE(ABORT) fails the statement with the given text, which the test then finds in the
    // returned error. Each trigger blocks one kind of write, and reads go on working.
    rawExecute(
        QStringLiteral("CREATE TRIGGER r1 BEFORE DELETE ON recording BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    rawExecute(
        QStringLiteral("CREATE TRIGGER r2 BEFORE DELETE ON note BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    rawExecute(
        QStringLiteral("CREATE TRIGGER r3 BEFORE INSERT ON note BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    LibraryActions actions(context());
    NoteActions saver(context(), NoteOrigin::historyPage);
    // Started after the setup, so the messages found below come from the three refused actions.
    LogCapture capture;

    auto deleted = actions.deleteRecording(recording);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_TRUE(deleted.error().message.contains(QLatin1String("disk says no")));
    EXPECT_TRUE(logged(capture, QStringLiteral("deleteRecording: failed to save - ")));

    auto saved = saver.saveNote(QStringLiteral("new note"), recording.id);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(logged(capture, QStringLiteral("saveAsNote: failed to save - ")));

    // With the insert of "new note" refused, the only note in the store is the old one.
    const Note stored = context().fetch<Note>()->first();
    ASSERT_FALSE(actions.deleteNote(stored).has_value());
    EXPECT_TRUE(logged(capture, QStringLiteral("deleteNote: failed to save - ")));

    // Each failed action has to take back its own change, so nothing may be waiting here.
    EXPECT_FALSE(context().hasChanges());
    rawExecute(QStringLiteral("DROP TRIGGER r1"));
    rawExecute(QStringLiteral("DROP TRIGGER r2"));
    rawExecute(QStringLiteral("DROP TRIGGER r3"));
    // With the triggers gone, a leftover change would now go through and show in the counts: a
    // pending deletion would leave 0 recordings, a pending insert would make 2 notes.
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
}
