/*
 * Runs the snippet and correction list actions against a test store and checks what ends up
 * stored, returned and logged. Two tests walk one item through insert, toggle, edit and delete,
 * fetching it again after a change so that the assertions see the stored state. The third seeds
 * one row of each kind, makes the database refuse further writes, then runs each action through a
 * table of cases. That order matters, since the seed rows could not be inserted once the refusing
 * triggers exist.
 */
#include "core/Log.h"
#include "desktop/model/LibraryListActions.h"
#include "desktop/model/ModelContext.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
class LibraryListActionsTest : public test::StoreFixture {
protected:
    // Category and level must match exactly, but the message only by its start, because the
    // error's own text follows the fixed line. With "Failed to save new snippet: " as the line,
    // whatever comes after the colon is accepted.
    static bool logged(const LogCapture& capture, const char* category, const char* message)
    {
        for (const LogRecord& r : capture.records())
            if (r.category == QLatin1String(category) && r.level == LogLevel::error
                && r.message.startsWith(QLatin1String(message)))
                return true;
        return false;
    }
};
}  // namespace

TEST_F(LibraryListActionsTest, SnippetChangesAreStoredAndAToggleIsNoEdit)
{
    SnippetActions actions(context());
    Snippet snippet = Snippet::make(QStringLiteral(";addr"), QStringLiteral("1 Main St"));
    ASSERT_TRUE(actions.insertNew(snippet).has_value());
    ASSERT_TRUE(actions.setEnabled(snippet, false).has_value());
    Snippet stored = context().fetch<Snippet>()->first();
    EXPECT_FALSE(stored.isEnabled);
    // Switching an item on or off must not count as an edit, so the stored timestamp still equals
    // the one the test's snippet holds.
    EXPECT_EQ(stored.updatedAt, snippet.updatedAt);
    ASSERT_TRUE(actions.saveEdit(stored, QStringLiteral(";home"), QStringLiteral("2 Side St")).has_value());
    stored = context().fetch<Snippet>()->first();
    EXPECT_EQ(stored.trigger, QStringLiteral(";home"));
    EXPECT_EQ(stored.expansion, QStringLiteral("2 Side St"));
    // The edit passes only a trigger and an expansion, so the disabled state set by the earlier
    // toggle has to survive it.
    EXPECT_FALSE(stored.isEnabled);
    // Not strictly greater, because the edit can land on the same clock reading as the creation.
    EXPECT_GE(stored.updatedAt, snippet.updatedAt);
    ASSERT_TRUE(actions.remove(stored).has_value());
    EXPECT_EQ(rawCount(QStringLiteral("snippet")), 0);
}

TEST_F(LibraryListActionsTest, CorrectionChangesAreStoredAndAToggleIsNoEdit)
{
    // Follows the same path as the snippet test, with name and prompt as the edited fields.
    CorrectionActions actions(context());
    Correction correction = Correction::make(QStringLiteral("Fix"), QStringLiteral("Fix the grammar"));
    ASSERT_TRUE(actions.insertNew(correction).has_value());
    ASSERT_TRUE(actions.setEnabled(correction, false).has_value());
    Correction stored = context().fetch<Correction>()->first();
    EXPECT_FALSE(stored.isEnabled);
    EXPECT_EQ(stored.updatedAt, correction.updatedAt);
    ASSERT_TRUE(actions.saveEdit(stored, QStringLiteral("Tone"), QStringLiteral("Friendlier")).has_value());
    stored = context().fetch<Correction>()->first();
    EXPECT_EQ(stored.name, QStringLiteral("Tone"));
    EXPECT_EQ(stored.prompt, QStringLiteral("Friendlier"));
    ASSERT_TRUE(actions.remove(stored).has_value());
    EXPECT_EQ(rawCount(QStringLiteral("correction")), 0);
}

// A refused save is returned and logged with its action's line; nothing is
// stored and nothing stays pending for a later save.
TEST_F(LibraryListActionsTest, RefusedSavesAreLoggedWithTheirLinesAndLeaveTheStoreAlone)
{
    Snippet snippet = Snippet::make(QStringLiteral(";a"), QStringLiteral("A"));
    Correction correction = Correction::make(QStringLiteral("C"), QStringLiteral("P"));
    ASSERT_TRUE(SnippetActions(context()).insertNew(snippet).has_value());
    ASSERT_TRUE(CorrectionActions(context()).insertNew(correction).has_value());
    // Creates six triggers, one for each table and kind of write, such as refuse_snippet_INSERT.
    // RAISE(ABORT) fails the statement with the text that the loop below looks for in the returned
    // error.
    for (const char* table : {"snippet", "correction"})
        for (const char* when : {"INSERT", "UPDATE", "DELETE"})
            rawExecute(QStringLiteral(
                           "CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                           .arg(QLatin1String(table), QLatin1String(when)));
    struct Case {
        const char* category;
        const char* line;
        // Held as a callable so that the action runs inside the loop, after that case's log
        // capture has been set up.
        std::function<StoreResult<void>()> act;
    };
    SnippetActions snippets(context());
    CorrectionActions corrections(context());
    const Case cases[] = {
        {"snippets", "Failed to save new snippet: ",
         [&] {
             // A new item, so that the insert is refused by the trigger and not because the seeded
             // row already exists.
             Snippet s = Snippet::make(QStringLiteral(";b"), QStringLiteral("B"));
             return snippets.insertNew(s);
         }},
        {"snippets", "Failed to save snippet toggle: ", [&] { return snippets.setEnabled(snippet, false); }},
        {"snippets", "Failed to save snippet edit: ",
         [&] { return snippets.saveEdit(snippet, QStringLiteral(";c"), QStringLiteral("C")); }},
        {"snippets", "Failed to save after snippet delete: ", [&] { return snippets.remove(snippet); }},
        {"corrections", "Failed to save new correction: ",
         [&] {
             Correction c = Correction::make(QStringLiteral("D"), QStringLiteral("P"));
             return corrections.insertNew(c);
         }},
        {"corrections",
         "Failed to save correction toggle: ", [&] { return corrections.setEnabled(correction, false); }},
        {"corrections", "Failed to save correction edit: ",
         [&] { return corrections.saveEdit(correction, QStringLiteral("E"), QStringLiteral("Q")); }},
        {"corrections", "Failed to save after correction delete: ", [&] { return corrections.remove(correction); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // One capture per case, so a line logged by an earlier action cannot satisfy a later
        // check.
        LogCapture capture;
        auto saved = c.act();
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message.contains(QLatin1String("disk says no")));
        EXPECT_TRUE(logged(capture, c.category, c.line));
        // Checked after each refusal, since a change left pending would be carried into the next
        // case's save.
        EXPECT_FALSE(context().hasChanges());
    }
    // One row of each kind, equal to its seed: the refused inserts added nothing, and the refused
    // toggles, edits and deletes changed nothing.
    EXPECT_EQ(context().fetch<Snippet>().value(), QList<Snippet>{snippet});
    EXPECT_EQ(context().fetch<Correction>().value(), QList<Correction>{correction});
}
