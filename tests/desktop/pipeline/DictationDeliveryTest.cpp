/*
 * Checks that a finished dictation reaches the database as a history row, and as a note when asked
 * for. Saves go through the shared container and its context, while rows are counted over a
 * separate connection, so a count shows what was really committed. A trigger that refuses one
 * chosen text provokes failures, to show that they leave nothing half-written or pending.
 */
#include "desktop/model/Note.h"
#include "desktop/model/Recording.h"
#include "desktop/pipeline/DictationDelivery.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {

// The rows are counted with a connection of their own, not through the store under test.
class DictationDeliveryTest : public test::StoreFixture {
protected:
    // The content is placed inside a quoted SQL literal, so pass text without single quotes. The
    // trigger's name is fixed, so call this once per store.
    void refuseNotesWithContent(const QString& content)
    {
        rawExecute(QStringLiteral("CREATE TRIGGER refuse_note BEFORE INSERT ON note WHEN NEW.content = '%1' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                       .arg(content));
    }
};

}  // namespace

TEST_F(DictationDeliveryTest, HistoryRowKeepsTextLanguageAndApplication)
{
    ASSERT_TRUE(DictationDelivery::saveToHistory(container.get(), QStringLiteral("hello there"), QStringLiteral("de"),
                                                 QStringLiteral("gedit")));
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    const auto rows = context().fetch<Recording>().value();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].content, QStringLiteral("hello there"));
    EXPECT_EQ(rows[0].language, QStringLiteral("de"));
    EXPECT_EQ(rows[0].contextApp, std::optional<QString>(QStringLiteral("gedit")));
    // Without a container there is nowhere to save, and the call reports false.
    EXPECT_FALSE(DictationDelivery::saveToHistory(nullptr, QStringLiteral("lost"), QStringLiteral("en"), std::nullopt));
}

TEST_F(DictationDeliveryTest, SameNoteTwiceIsOneNoteAndTwoRows)
{
    ASSERT_TRUE(DictationDelivery::saveNote(container.get(), QStringLiteral("buy milk"), QStringLiteral("en")));
    ASSERT_TRUE(DictationDelivery::saveNote(container.get(), QStringLiteral("buy milk"), QStringLiteral("en")));
    ASSERT_TRUE(DictationDelivery::saveNote(container.get(), QStringLiteral("buy bread"), QStringLiteral("en")));
    // "buy milk" twice and "buy bread" once make two notes but three recordings: an equal note is
    // reused, while each dictation keeps its own row.
    EXPECT_EQ(rawCount(QStringLiteral("note")), 2);
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 3);
    EXPECT_FALSE(DictationDelivery::saveNote(nullptr, QStringLiteral("lost"), QStringLiteral("en")));
}

TEST_F(DictationDeliveryTest, RefusedNoteLeavesNeitherNoteNorRowNorPendingChanges)
{
    refuseNotesWithContent(QStringLiteral("poison"));
    EXPECT_FALSE(DictationDelivery::saveNote(container.get(), QStringLiteral("poison"), QStringLiteral("en")));
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 0);
    // A refused insert left in the context would be tried again by the next save and could make
    // that fail as well.
    EXPECT_FALSE(context().hasChanges());
    // A later, unrelated save does not flush it either.
    ASSERT_TRUE(
        DictationDelivery::saveToHistory(container.get(), QStringLiteral("next"), QStringLiteral("en"), std::nullopt));
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
}

TEST_F(DictationDeliveryTest, OthersUnsavedChangeThatFailsDoesNotTakeTheDictationWithIt)
{
    refuseNotesWithContent(QStringLiteral("poison"));
    // Left unsaved in the context on purpose. The delivery's save meets it, the trigger refuses
    // it, and the dictation must still be stored while the leftover is dropped.
    Note leftover = Note::make(QStringLiteral("poison"));
    context().insert(leftover);
    ASSERT_TRUE(DictationDelivery::saveToHistory(container.get(), QStringLiteral("after the leftover"),
                                                 QStringLiteral("en"), std::nullopt));
    EXPECT_EQ(rawCount(QStringLiteral("recording")), 1);
    EXPECT_EQ(rawCount(QStringLiteral("note")), 0);
    EXPECT_FALSE(context().hasChanges());
}
