/*
 * Tests that a settings change made through SettingsActions is either stored and mirrored or
 * refused without leaving a trace. One table of cases pairs each action with a check of the
 * resulting record and with the log line a failure must write. The three tests run that table
 * under different conditions: saves that work, a trigger that aborts updates, and a store without
 * a settings row on a disk that takes no writes.
 */
#include "core/Log.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/SettingsActions.h"
#include "desktop/model/SettingsManager.h"
#include "support/StoreFault.h"
#include "support/StoreFixture.h"

#include <gtest/gtest.h>

using namespace quilo;

namespace {
class SettingsActionsTest : public test::StoreFixture {
protected:
    // True when at least one error in the category begins with the given text. Only the beginning
    // is compared, because the reason for the failure follows it.
    static bool logged(const LogCapture& capture, const char* category, const QString& message)
    {
        for (const LogRecord& r : capture.records())
            if (r.category == QLatin1String(category) && r.level == LogLevel::error && r.message.startsWith(message))
                return true;
        return false;
    }
    // A member of the fixture, so that it outlives the SettingsActions objects that are given its
    // address.
    SettingsManager mirror;
};

struct ActionCase {
    const char* name;
    // Receives the running test's SettingsActions, so the same case works with a mirror and
    // without one.
    std::function<StoreResult<AppSettings>(SettingsActions&)> act;
    std::function<bool(const AppSettings&)> changed;  // whether the record holds the change
    const char* category;
    const char* failureLine;
};

// Longer than the 500 characters that are kept, so the prompt case also checks the cut: 600 go in
// and 500 are expected.
const QString kLongPrompt = QStringLiteral("p").repeated(600);

// Where an action takes its own failure format, failureLine repeats it up to the braces, and the
// two must be changed together. The last test uses the first entry on its own.
const ActionCase kCases[] = {
    {"switch",
     [](SettingsActions& a) {
         return a.setFlag(&AppSettings::muteAudioWhileRecording, false, "Failed to save muteAudioWhileRecording: {}");
     },
     [](const AppSettings& r) { return !r.muteAudioWhileRecording; }, "settings",
     "Failed to save muteAudioWhileRecording: "},
    {"default prompt", [](SettingsActions& a) { return a.setDefaultPrompt(kLongPrompt); },
     [](const AppSettings& r) { return r.defaultPrompt == kLongPrompt.first(500); }, "settings",
     "Failed to save defaultPrompt: "},
    {"snippets banner", [](SettingsActions& a) { return a.enableSnippets(); },
     [](const AppSettings& r) { return r.snippetsEnabled; }, "snippets", "Failed to enable snippets from banner: "},
    {"end of setup",
     [](SettingsActions& a) { return a.completeOnboarding("Onboarding: failed to save completion - {}"); },
     [](const AppSettings& r) { return r.onboardingCompleted; }, "app", "Onboarding: failed to save completion - "},
};
}  // namespace

// Each change is stored at once and reaches the mirror; the outcome is the
// record as stored.
TEST_F(SettingsActionsTest, EachChangeIsStoredAndMirrored)
{
    AppSettings start = AppSettings::resolve(context());
    // Snippets are on by default, so without this the banner case would already hold before its
    // action ran.
    start.snippetsEnabled = false;
    context().update(start);
    ASSERT_TRUE(context().save().has_value());
    SettingsActions actions(context(), &mirror);
    for (const ActionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto outcome = c.act(actions);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(c.changed(*outcome));
        EXPECT_TRUE(c.changed(AppSettings::resolve(context())));
    }
    // The mirror can be checked once at the end because each action changes a different field and
    // the changes add up.
    EXPECT_FALSE(mirror.muteAudioWhileRecording());
    EXPECT_TRUE(mirror.snippetsEnabled());
    EXPECT_EQ(mirror.defaultPrompt(), kLongPrompt.first(500));
}

// A refused save is returned and logged with its line; the store, the
// context and the mirror keep what was stored.
TEST_F(SettingsActionsTest, ARefusedSaveChangesNothingAndIsLoggedWithItsLine)
{
    AppSettings start = AppSettings::resolve(context());
    start.snippetsEnabled = false;
    context().update(start);
    ASSERT_TRUE(context().save().has_value());
    SettingsActions actions(context(), &mirror);
    const AppSettings before = AppSettings::resolve(context());
    // Refusing updates is enough here, since the settings row already exists. The odd wording lets
    // the test recognise this very reason in the returned error.
    rawExecute(QStringLiteral(
        "CREATE TRIGGER r1 BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    for (const ActionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
        // check.
        LogCapture capture;
        auto outcome = c.act(actions);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().message.contains(QLatin1String("disk says no")));
        EXPECT_TRUE(logged(capture, c.category, QString::fromLatin1(c.failureLine)));
        // A refused change left pending could be written by the next save on this context.
        EXPECT_FALSE(context().hasChanges());
        EXPECT_EQ(actions.stored(), before);
        EXPECT_FALSE(c.changed(actions.stored()));
    }
    EXPECT_TRUE(mirror.muteAudioWhileRecording());
    // A new SettingsManager starts with snippets on, so false shows that the mirror was brought to
    // the stored record and then not moved by the refused change.
    EXPECT_FALSE(mirror.snippetsEnabled());
    EXPECT_EQ(mirror.defaultPrompt(), before.defaultPrompt);
}

// No record stored yet and a disk that takes nothing (a file size limit): each
// change fails for that reason, not for a record that is not there; once the
// disk takes writes again, the change makes the record.
TEST_F(SettingsActionsTest, WithoutAStoredRecordARefusedChangeNamesTheDisksReason)
{
    SettingsActions actions(context(), nullptr);
    for (const ActionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            // The limit holds as long as this object lives, so writes work again after the block.
            test::StoreFault fault(test::StoreFault::Kind::fileSizeLimit, storePath());
            auto outcome = c.act(actions);
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().cause, StoreError::Cause::fileSizeLimit) << outcome.error().message.toStdString();
            EXPECT_EQ(outcome.error().kind, StoreError::Kind::database);
            EXPECT_FALSE(context().hasChanges());
        }
        // The refused change may leave no row behind, which also gives the next case the same
        // empty start.
        EXPECT_EQ(rawCount(QStringLiteral("app_settings")), 0);
    }
    auto outcome = kCases[0].act(actions);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(kCases[0].changed(AppSettings::resolve(context())));
    EXPECT_EQ(rawCount(QStringLiteral("app_settings")), 1);
}
