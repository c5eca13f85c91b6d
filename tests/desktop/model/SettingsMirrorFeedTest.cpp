/*
 * Tests that a SettingsManager connected to a model context by feedSettingsMirror follows what is
 * saved there. The tests save on the fixture's context and then read the mirror. Syncs are counted
 * by a spy on currentLanguageChanged, which is emitted whenever a settings record is synced, even
 * if the language is the same. Also covered are repeated feeding, a refused save, a mirror
 * destroyed early and a rule that cannot be read.
 */
#include "desktop/model/AppSettings.h"
#include "desktop/model/ModelContext.h"
#include "desktop/model/Recording.h"
#include "desktop/model/Rule.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/SettingsMirrorFeed.h"
#include "support/StoreFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;

namespace {
class SettingsMirrorFeedTest : public test::StoreFixture {
protected:
    // Changes the stored record and saves it without touching a mirror, so whatever a mirror shows
    // afterwards came through the feed. A failing assertion leaves only this helper, not the
    // calling test.
    void saveSettings(const std::function<void(AppSettings&)>& change)
    {
        AppSettings record = AppSettings::resolve(context());
        change(record);
        context().update(record);
        ASSERT_TRUE(context().save().has_value());
    }
};
}  // namespace

// Whoever saves on the context, the mirror holds what is stored, synced once
// per save however often the feed was asked for.
TEST_F(SettingsMirrorFeedTest, TheMirrorFollowsEverySavedSettingOrRuleOnce)
{
    saveSettings([](AppSettings& r) { r.language = QStringLiteral("de"); });
    SettingsManager mirror;
    feedSettingsMirror(context(), mirror);
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("de")) << "the first feed brings the mirror in step";
    // The same pair is now fed three times in all. If each call added its own connection, the next
    // save would sync three times.
    feedSettingsMirror(context(), mirror);
    feedSettingsMirror(context(), mirror);

    // Made after the feeds, so their syncs are not counted.
    QSignalSpy syncs(&mirror, &SettingsManager::currentLanguageChanged);
    saveSettings([](AppSettings& r) {
        r.snippetsEnabled = false;
        r.defaultPrompt = QStringLiteral("terse");
    });
    EXPECT_EQ(syncs.count(), 1);
    EXPECT_FALSE(mirror.snippetsEnabled());
    EXPECT_EQ(mirror.defaultPrompt(), QStringLiteral("terse"));

    // A rule saved alone, with the settings row unchanged, must cause a sync as well.
    Rule rule = Rule::make(QStringLiteral("Kate"), QStringLiteral("org.kde.kate"), QStringLiteral("formal"));
    context().insert(rule);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.kde.kate")), QStringLiteral("formal"));
    EXPECT_EQ(syncs.count(), 2);

    // Other kinds leave the mirror alone; a refused save changes nothing stored, nor the mirror.
    Recording recording = Recording::make(QStringLiteral("x"), QStringLiteral("en"));
    context().insert(recording);
    ASSERT_TRUE(context().save().has_value());
    EXPECT_EQ(syncs.count(), 2);
    rawExecute(QStringLiteral("CREATE TRIGGER r1 BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'no'); END"));
    AppSettings record = AppSettings::resolve(context());
    record.snippetsEnabled = true;
    context().update(record);
    EXPECT_FALSE(context().save().has_value());
    EXPECT_FALSE(mirror.snippetsEnabled());
    EXPECT_EQ(syncs.count(), 2);
}

TEST_F(SettingsMirrorFeedTest, AMirrorThatIsGoneIsNoLongerFed)
{
    {
        // Destroyed at the end of the block while the context lives on.
        SettingsManager shortLived;
        feedSettingsMirror(context(), shortLived);
    }
    saveSettings([](AppSettings& r) { r.language = QStringLiteral("fr"); });  // must not reach the gone mirror
    SettingsManager mirror;
    feedSettingsMirror(context(), mirror);
    EXPECT_EQ(mirror.currentLanguage(), QStringLiteral("fr"));
}

// A rule that cannot be read is left out of the mirror; every other rule still applies.
TEST_F(SettingsMirrorFeedTest, ADamagedRuleTakesNoOtherRuleAway)
{
    for (const char* name : {"Kate", "Damaged", "Mail"}) {
        Rule rule = Rule::make(QString::fromLatin1(name), QStringLiteral("org.example.") + QLatin1String(name),
                               QStringLiteral("prompt for ") + QLatin1String(name));
        context().insert(rule);
    }
    ASSERT_TRUE(context().save().has_value());
    // SQLite keeps a blob in a TEXT column as it is, so the row stays in the table but its target
    // is no longer text.
    rawExecute(QStringLiteral("UPDATE rule SET target = x'00' WHERE name = 'Damaged'"));
    SettingsManager mirror;
    feedSettingsMirror(context(), mirror);
    // "Mail" was inserted after the damaged rule, so reading has to go on past the bad row.
    EXPECT_EQ(mirror.rules().size(), 2);
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.example.Kate")), QStringLiteral("prompt for Kate"));
    EXPECT_EQ(mirror.getPromptForContext(QStringLiteral("org.example.Mail")), QStringLiteral("prompt for Mail"));
}
