/*
 * Checks how default corrections get into the store, and how two kinds of preference are read and
 * named. Each call of seedDefaultCorrections plays one launch on the fixture's store, and the
 * tests then look at the rows, the flag in the fake preferences and the log. The flag carries the
 * outcome from one call to the next: it is set after an installation or when corrections already
 * exist, and stays unset after a failure so that the next call tries again.
 */
#include "core/Log.h"
#include "desktop/model/DefaultCorrections.h"
#include "desktop/model/PreferenceKeys.h"
#include "platform/prefs/FakePreferences.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
const QString kFlag = QStringLiteral("quilo.corrections.defaultsSeeded");

class DefaultCorrectionsTest : public quilo::test::StoreFixture {
protected:
    QStringList names()
    {
        QStringList result;
        const auto rows = context().fetch<Correction>().value();
        for (const Correction& c : rows) result << c.name;
        return result;
    }
    platform::FakePreferences prefs;
    // Collects messages for the whole test, so a check that a later call logs nothing has to clear
    // it first.
    LogCapture logs;
};
}  // namespace

TEST_F(DefaultCorrectionsTest, FirstLaunchInstallsThreeOnceAndNeverAgain)
{
    seedDefaultCorrections(context(), prefs);
    const auto rows = context().fetch<Correction>().value();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name, QStringLiteral("Fix grammar"));
    EXPECT_EQ(rows[0].prompt,
              QStringLiteral(
                  "Fix grammar, spelling, and punctuation while preserving the original meaning, language, and tone."));
    EXPECT_EQ(rows[1].name, QStringLiteral("Make it casual"));
    EXPECT_EQ(rows[1].prompt,
              QStringLiteral(
                  "Rewrite the text in a natural, casual tone while preserving the original meaning and language."));
    EXPECT_EQ(rows[2].name, QStringLiteral("Make it polite"));
    EXPECT_EQ(rows[2].prompt,
              QStringLiteral(
                  "Rewrite the text in a polite, respectful tone while preserving the original meaning and language."));
    for (const Correction& c : rows) EXPECT_TRUE(c.isEnabled);
    EXPECT_EQ(prefs.boolValue(kFlag), true);
    EXPECT_EQ(logs.messages(LogCategory::corrections), QStringList{QStringLiteral("Installed 3 default corrections")});

    // Second launch: nothing; and deleted defaults never come back.
    logs.clear();
    seedDefaultCorrections(context(), prefs);
    EXPECT_EQ(names().size(), 3);
    const auto seeded = context().fetch<Correction>().value();
    for (const Correction& c : seeded) context().remove(c);
    ASSERT_TRUE(context().save().has_value());
    // The table is empty again, just as on a first launch; the flag alone tells this call that the
    // defaults were already installed once.
    seedDefaultCorrections(context(), prefs);
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(logs.messages(LogCategory::corrections).isEmpty());
}

TEST_F(DefaultCorrectionsTest, ExistingCorrectionOnlySetsTheFlag)
{
    Correction mine = Correction::make(QStringLiteral("Pirate"), QStringLiteral("Talk like a pirate"));
    context().insert(mine);
    ASSERT_TRUE(context().save().has_value());
    // The flag is still unset here, so it is the stored row that holds the defaults back. Setting
    // the flag then keeps them away even if the user later deletes that row.
    seedDefaultCorrections(context(), prefs);
    EXPECT_EQ(names(), QStringList{QStringLiteral("Pirate")});
    EXPECT_EQ(prefs.boolValue(kFlag), true);
    EXPECT_EQ(logs.messages(LogCategory::corrections),
              QStringList{QStringLiteral("Default corrections skipped: existing corrections found")});
}

TEST_F(DefaultCorrectionsTest, FailedSaveOrFetchLeavesTheFlagUnsetForTheNextLaunch)
{
    // The trigger refuses inserts but not reads, so the look for existing corrections succeeds and
    // the save is what fails.
    rawExecute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON correction BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    seedDefaultCorrections(context(), prefs);
    EXPECT_FALSE(prefs.contains(kFlag));
    EXPECT_TRUE(names().isEmpty());
    ASSERT_EQ(logs.messages(LogCategory::corrections).size(), 1);
    EXPECT_TRUE(logs.messages(LogCategory::corrections)
                    .first()
                    .startsWith(QStringLiteral("Failed to install default corrections: ")));

    rawExecute(QStringLiteral("DROP TRIGGER refuse"));
    seedDefaultCorrections(context(), prefs);
    // Exactly three also shows that the refused rows did not stay pending in the context; saved
    // along with the new ones they would make 3 + 3 = 6.
    EXPECT_EQ(names().size(), 3);
    EXPECT_EQ(prefs.boolValue(kFlag), true);

    // An unreadable table is a failed fetch: no flag, no rows added.
    platform::FakePreferences fresh;
    // Preferences without the flag are needed here: with the flag set, the call would install
    // nothing anyway and show nothing about the fetch.
    rawExecute(QStringLiteral("UPDATE correction SET is_enabled = 'yes'"));
    seedDefaultCorrections(context(), fresh);
    EXPECT_FALSE(fresh.contains(kFlag));
    // Counted with SQL, because names() would have to read the very rows that were just made
    // unreadable.
    EXPECT_EQ(rawCount(QStringLiteral("correction")), 3);
}

TEST(ShowInDockPreference, OnlyAStoredFlagCounts)
{
    struct Case {
        const char* name;
        QVariant stored;
        bool expected;
    };
    // The dock icon is hidden only by a stored bool of false. The text "false" and the number 0
    // give true, although QVariant would convert both to false.
    const Case cases[] = {
        {"absent", QVariant(), true},
        {"false", QVariant(false), false},
        {"true", QVariant(true), true},
        {"text false", QVariant(QStringLiteral("false")), true},
        {"number zero", QVariant(qint64(0)), true},
    };
    for (const Case& c : cases) {
        platform::FakePreferences prefs;
        // An invalid QVariant stands for a key that was never written, so nothing is stored for
        // it.
        if (c.stored.isValid()) prefs.setValue(QStringLiteral("quilo.app.showInDock"), c.stored);
        EXPECT_EQ(showInDockPreference(prefs), c.expected) << c.name;
    }
    EXPECT_EQ(PreferenceKeys::aiField(QStringLiteral("openai"), QStringLiteral("model")),
              QStringLiteral("quilo.ai.field.openai.model"));
}
