/*
 * Runs NoteActions against the fixture's store to check that a text becomes one note at most,
 * whichever origin asks for it. Each test prepares rows through the context, or spoils them with
 * raw SQL, then calls saveNote or saveLatestRecording and compares the returned outcome with the
 * stored rows and the log. Refusals come from SQLite itself, through triggers that abort or a
 * column that is gone, so the real error path runs. A LogCapture has to exist before the call
 * whose lines are checked.
 */
#include "core/Log.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/NoteActions.h"
#include "desktop/model/Recording.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
class NoteActionsTest : public test::StoreFixture {
protected:
    // Back-dates the recording from the store's own time, so age is independent of insertion
    // order: a larger secondsAgo means an older row. It saves at once, and the returned copy
    // carries the id that a note's sourceRecordingId is compared with.
    Recording storeRecording(const QString& text, qint64 secondsAgo)
    {
        Recording r = Recording::make(text, QStringLiteral("en"));
        r.createdAt = currentStoreTime().addSecs(-secondsAgo);
        context().insert(r);
        EXPECT_TRUE(context().save().has_value());
        return r;
    }
    // Category and level must match exactly, but the message only by its start, because variable
    // text such as a store error or a note id follows the fixed words.
    static bool logged(const LogCapture& capture, const char* category, LogLevel level, const QString& message)
    {
        for (const LogRecord& r : capture.records())
            if (r.category == QLatin1String(category) && r.level == level && r.message.startsWith(message)) return true;
        return false;
    }
    // The tray menu saves the newest recording ("kept"); the others this text.
    static StoreResult<NoteActions::Outcome> save(NoteActions& actions, NoteOrigin origin)
    {
        if (origin != NoteOrigin::trayMenu) return actions.saveNote(QStringLiteral("kept"), std::nullopt);
        auto saved = actions.saveLatestRecording();
        if (!saved) return std::unexpected(saved.error());
        // An empty result becomes an error of its own kind, so a tray save that found no recording
        // cannot pass for a refusal by the store in the tests that look at the message or kind.
        if (!saved->has_value())
            return std::unexpected(StoreError{StoreError::Kind::missingRow, QStringLiteral("no recording")});
        // The first star unwraps the expected and the second the optional; both were checked
        // above.
        return **saved;
    }
};
}  // namespace

TEST_F(NoteActionsTest, TheTrayMenuSavesTheNewestRecordingOnce)
{
    NoteActions tray(context(), NoteOrigin::trayMenu);
    auto nothing = tray.saveLatestRecording();
    // The result has two layers: the outer one says whether the store worked, the inner one
    // whether there was a recording to save. An empty store is therefore a success without an
    // outcome.
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value()) << "no recording: no note";

    // The ages go in as 60, 1 and 30 seconds, so taking the first or the last inserted row would
    // give "older" or "middle"; only comparing creation times gives "newest".
    storeRecording(QStringLiteral("older"), 60);
    const Recording newest = storeRecording(QStringLiteral("newest"), 1);
    storeRecording(QStringLiteral("middle"), 30);
    auto first = tray.saveLatestRecording();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->saved, NoteActions::Saved::saved);
    auto second = tray.saveLatestRecording();
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ((*second)->saved, NoteActions::Saved::alreadyStored);
    // A repeated save hands back the id of the note that is already there, so a caller can refer
    // to it in either case.
    EXPECT_EQ((*second)->noteId, (*first)->noteId);

    const QList<Note> notes = context().fetch<Note>().value();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().content, QStringLiteral("newest"));
    EXPECT_EQ(notes.first().sourceRecordingId, newest.id);
}

// A note-mode dictation stores its recording whether or not the text is a new
// note, in the same save; changes others left pending neither ride along nor
// cost the dictation its rows.
TEST_F(NoteActionsTest, ADictationStoresItsRecordingAlongsideAndKeepsApartFromOthersChanges)
{
    NoteActions dictation(context(), NoteOrigin::dictation);
    // Builds the callback that saveNote receives. It only inserts and never saves, so its
    // recording reaches the store through saveNote's own save. The text is captured by value,
    // which keeps the callback independent of the argument's lifetime.
    const auto withRecording = [](const QString& text) {
        return [text](ModelContext& c) {
            Recording r = Recording::make(text, QStringLiteral("en"));
            c.insert(r);
        };
    };
    LogCapture capture;
    auto first =
        dictation.saveNote(QStringLiteral("buy milk"), std::nullopt, withRecording(QStringLiteral("buy milk")));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->saved, NoteActions::Saved::saved);
    EXPECT_TRUE(logged(capture, "recording", LogLevel::debug, QStringLiteral("handleNoteResult: saved note")));

    // A pending change someone left that the store refuses.
    rawExecute(
        QStringLiteral("CREATE TRIGGER r1 BEFORE DELETE ON recording BEGIN SELECT RAISE(ABORT, 'no deletes'); END"));
    // The removal is only pending here. Were it written together with the next dictation, the
    // trigger would abort that save and the second recording would be lost with it.
    context().remove(context().fetch<Recording>().value().first());
    auto second =
        dictation.saveNote(QStringLiteral("buy milk"), std::nullopt, withRecording(QStringLiteral("buy milk")));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->saved, NoteActions::Saved::alreadyStored);
    EXPECT_EQ(second->noteId, first->noteId);
    EXPECT_TRUE(
        logged(capture, "recording", LogLevel::debug, QStringLiteral("handleNoteResult: deduped to existing note ")));
    EXPECT_EQ(rawCount(QStringLiteral("note")), 1);
    // One recording from each dictation: the second was stored although its text was a duplicate,
    // and the first survived the pending removal.
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 2);
    // The foreign removal is no longer pending either, so it cannot make a later save on this
    // context fail.
    EXPECT_FALSE(context().hasChanges());
}

// Rows that cannot be read are left out: the newest readable recording is
// saved, a damaged note keeps no text from becoming a note, and the good
// notes still keep a text from being stored twice.
TEST_F(NoteActionsTest, DamagedRowsAreLeftOutAndKeepNothingFromBeingSaved)
{
    // The damaged rows are placed so that skipping matters: the newest of all, 1 second old, is
    // unreadable, so the choice must fall on the one 30 seconds old. Another unreadable row lies
    // between the two good ones.
    storeRecording(QStringLiteral("oldest"), 90);
    storeRecording(QStringLiteral("damaged older"), 60);
    storeRecording(QStringLiteral("newest readable"), 30);
    storeRecording(QStringLiteral("damaged newest"), 1);
    rawExecute(QStringLiteral("UPDATE recording SET id = 'not-a-uuid' WHERE content = 'damaged older'"));
    rawExecute(QStringLiteral("UPDATE recording SET language = x'07' WHERE content = 'damaged newest'"));
    // This row is there before any good note, so both the tray save and the history saves have to
    // get past it when they look for an equal text.
    rawExecute(QStringLiteral(
        "INSERT INTO note (row_id, id, content, created_at, content_hash) VALUES (9, 'garbage', 'x', 0, 'h')"));
    LogCapture capture;
    auto tray = NoteActions(context(), NoteOrigin::trayMenu).saveLatestRecording();
    ASSERT_TRUE(tray.has_value() && tray->has_value());
    EXPECT_EQ((*tray)->saved, NoteActions::Saved::saved);

    NoteActions history(context(), NoteOrigin::historyPage);
    auto fresh = history.saveNote(QStringLiteral("a new text"), std::nullopt);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->saved, NoteActions::Saved::saved);
    // The tray stored this text above, so the check for duplicates spans origins.
    auto again = history.saveNote(QStringLiteral("newest readable"), std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->saved, NoteActions::Saved::alreadyStored);
    EXPECT_EQ(again->noteId, (*tray)->noteId);

    QStringList contents;
    // Reading only the decodable rows yields the two good notes; the raw count below also includes
    // the garbage row, hence 2 + 1 = 3.
    const QList<Note> notes = context().fetch<Note>({.skipUndecodable = true}).value();
    for (const Note& note : notes) contents << note.content;
    EXPECT_EQ(contents, (QStringList{"newest readable", "a new text"}));
    EXPECT_EQ(rawCount(QStringLiteral("note")), 3) << "the damaged note stays";
    // Skipping a row is logged as left out and not as a failure.
    EXPECT_FALSE(capture.contains(QStringLiteral("failed")));
    EXPECT_TRUE(capture.contains(QStringLiteral("left out an unreadable row of Note")));
}

// Every origin: a refused save or a refused read is returned, logged with
// the origin's line, and leaves the store and the context as they were.
TEST_F(NoteActionsTest, RefusedSavesAndReadsAreReportedWithTheOriginsLine)
{
    // Holds two message starts per origin, because the history page words a failed read
    // differently from a failed save, while the other two use one line for both.
    struct Case {
        NoteOrigin origin;
        const char* category;
        const char* saveLine;
        const char* readLine;
    };
    const Case cases[] = {
        {NoteOrigin::historyPage, "app", "saveAsNote: failed to save - ", "saveAsNote: could not read the notes - "},
        {NoteOrigin::trayMenu, "app", "saveLastToNotes: failed - ", "saveLastToNotes: failed - "},
        {NoteOrigin::dictation, "recording", "handleNoteResult: failed to save - ",
         "handleNoteResult: failed to save - "},
    };
    // The tray origin needs a recording to get as far as writing a note.
    storeRecording(QStringLiteral("kept"), 5);
    // Blocks only inserts into note. Reading still works, so the error arises in the save and not
    // in the search for an equal text.
    rawExecute(
        QStringLiteral("CREATE TRIGGER r1 BEFORE INSERT ON note BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveLine);
        NoteActions actions(context(), c.origin);
        // A new capture for each origin, so a line left by an earlier case cannot satisfy this
        // one.
        LogCapture capture;
        auto saved = save(actions, c.origin);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message.contains(QLatin1String("disk says no")));
        EXPECT_TRUE(logged(capture, c.category, LogLevel::error, QString::fromLatin1(c.saveLine)));
        // The refused note must not stay pending, or the next save on the shared context would try
        // to write it again.
        EXPECT_FALSE(context().hasChanges());
    }
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);

    // A table the store cannot read at all (written by a program that knew it otherwise).
    rawExecute(QStringLiteral("DROP TRIGGER r1"));
    // With the insert trigger dropped and this column missing, what fails now is reading the
    // notes; the table itself can still be counted at the end.
    rawExecute(QStringLiteral("ALTER TABLE note DROP COLUMN content_hash"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readLine);
        NoteActions actions(context(), c.origin);
        LogCapture capture;
        auto saved = save(actions, c.origin);
        ASSERT_FALSE(saved.has_value());
        // The kind also proves that the tray case got as far as the database, since the helper
        // reports a missing recording as missingRow.
        EXPECT_EQ(saved.error().kind, StoreError::Kind::database);
        EXPECT_TRUE(logged(capture, c.category, LogLevel::error, QString::fromLatin1(c.readLine)));
    }
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
}
