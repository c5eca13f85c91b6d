/*
 * Checks how the hot-key manager installs, restarts and removes its event capture and passes on
 * what it hears, with fakes in place of the event source, the accessibility check and the
 * preferences. A test sets a condition on a fake, calls the manager, then reads the start count,
 * the manager's state and the captured log. Events sent through the fake source are queued, and
 * restarts after a loss run on a delay, so tests of either must let the event loop run before they
 * look.
 */
#include "core/Log.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "platform/keys/FakeHotKeyEventSource.h"
#include "platform/prefs/FakePreferences.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quilo;
using platform::HotKeyEvent;

namespace {
// The manager comes last because it is built from the three members above it. It is also destroyed
// first, so its plain pointer to the preferences stays valid for its whole life.
struct Fixture {
    std::shared_ptr<platform::FakeHotKeyEventSource> source = std::make_shared<platform::FakeHotKeyEventSource>();
    std::shared_ptr<platform::FakeAccessibilityTrust> trust = std::make_shared<platform::FakeAccessibilityTrust>();
    platform::FakePreferences preferences;
    HotKeyManager manager{source, trust, &preferences};
};
}  // namespace

TEST(HotKeyManager, SetupInstallsOnceAndStartsTheWatchdog)
{
    Fixture f;
    LogCapture logs;
    f.manager.setup();
    // The second call changes nothing: one start of the source and one pair of log messages.
    f.manager.setup();
    EXPECT_EQ(f.source->startCount, 1);
    EXPECT_TRUE(f.manager.isSetup());
    EXPECT_TRUE(f.manager.isTapInstalled());
    EXPECT_TRUE(f.manager.hasWatchdog());
    EXPECT_EQ(logs.messages(LogCategory::hotkey),
              (QStringList{"HotKeyManager: FN key event tap active", "HotKeyManager setup complete"}));
}

TEST(HotKeyManager, WithoutTrustLogsTheReasonAndStillSetsUp)
{
    Fixture f;
    f.trust->status = {false, QStringLiteral("this is a Wayland session")};
    LogCapture logs;
    f.manager.setup();
    // A refused trust check stops the capture before the source is touched, yet the rest of the
    // setup goes on and the watchdog runs.
    EXPECT_EQ(f.source->startCount, 0);
    EXPECT_TRUE(f.manager.isSetup());
    EXPECT_TRUE(f.manager.hasWatchdog());
    EXPECT_FALSE(f.manager.isTapInstalled());
    EXPECT_TRUE(logs.contains(QStringLiteral("HotKeyManager: Accessibility not granted, skipping FN key event tap")));
    EXPECT_TRUE(logs.contains(QStringLiteral("this is a Wayland session")));
    f.manager.watchdogTick();  // finds no capture and does nothing
    EXPECT_EQ(f.source->startCount, 0);
}

TEST(HotKeyManager, FailedCaptureIsLoggedAndNotInstalled)
{
    Fixture f;
    f.source->failure = QStringLiteral("the X server has no RECORD extension");
    LogCapture logs;
    // Called directly, without setup(), so the log and the state tell of this one attempt.
    f.manager.installEventTap();
    EXPECT_FALSE(f.manager.isTapInstalled());
    EXPECT_TRUE(logs.contains(QStringLiteral("HotKeyManager: Failed to create event tap")));
}

TEST(HotKeyManager, InstallationUsesTheDictationKeyOfThePreferences)
{
    Fixture f;
    f.manager.installEventTap();
    EXPECT_TRUE(f.source->dictationKey.isEmpty());  // none set: the source keeps its default
    // The capture has to be removed first, so that the next call installs it afresh and reads the
    // preference set in between.
    f.manager.teardown();
    f.preferences.setValue(QStringLiteral("quilo.hotkeys.dictationKey"), QStringLiteral("Super_R"));
    f.manager.installEventTap();
    EXPECT_EQ(f.source->dictationKey, QStringLiteral("Super_R"));
}

TEST(HotKeyManager, GesturesArriveAsSignalsOnTheMainThread)
{
    Fixture f;
    QSignalSpy typed(&f.manager, &HotKeyManager::characterTyped);
    QSignalSpy option(&f.manager, &HotKeyManager::optionSpace);
    f.manager.setup();
    f.source->send(HotKeyEvent::key(QStringLiteral("q")));
    f.source->send(HotKeyEvent::key(QStringLiteral(" "), {.option = true}, true));
    EXPECT_EQ(typed.count(), 0);  // queued, never called inside the capture
    // The events keep their order. Once the second has arrived as optionSpace, the first must have
    // arrived too, and its count can be checked without another wait.
    ASSERT_TRUE(test::waitUntil([&] { return option.count() == 1; }));
    ASSERT_EQ(typed.count(), 1);
    EXPECT_EQ(typed.at(0).at(0).toString(), QStringLiteral("q"));
}

// A mark of the key stream keeps its place among the gestures: whoever
// listens learns which keys came before it and which after.
TEST(HotKeyManager, MarksArriveInTheirPlaceAmongTheGestures)
{
    Fixture f;
    QStringList heard;
    QObject::connect(&f.manager, &HotKeyManager::characterTyped, [&](const QString& text) { heard.append(text); });
    QObject::connect(&f.manager, &HotKeyManager::textInputReset, [&] { heard.append(QStringLiteral("<reset>")); });
    QObject::connect(&f.manager, &HotKeyManager::keyStreamMarked, [&](quint64 client, quint32 tag) {
        heard.append(QStringLiteral("<%1:%2>").arg(client, 0, 16).arg(tag));
    });
    f.manager.setup();
    f.source->send(HotKeyEvent::key(QStringLiteral("a")));
    f.source->send(HotKeyEvent::mark(0x4200000, 0));
    f.source->send(HotKeyEvent::mark(0x4200000, 7));
    // A mouse press arrives as a text input reset, which puts an entry between the marks and the
    // "b".
    f.source->send(HotKeyEvent::ofType(HotKeyEvent::Type::mouseDown));
    f.source->send(HotKeyEvent::key(QStringLiteral("b")));
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() == 5; }));
    // The client is printed in hexadecimal and the tag in decimal, so 0x4200000 with tag 7 reads
    // <4200000:7>. The two marks share a client and differ by tag alone.
    EXPECT_EQ(heard, (QStringList{"a", "<4200000:0>", "<4200000:7>", "<reset>", "b"}));
}

TEST(HotKeyManager, WatchdogRestartsALostCaptureAndTeardownRemovesIt)
{
    Fixture f;
    f.manager.setup();
    f.source->loseCapture();
    LogCapture logs;
    // Called by hand straight after the loss, before the event loop has run, so the second start
    // is the watchdog's own.
    f.manager.watchdogTick();
    EXPECT_EQ(f.source->startCount, 2);
    EXPECT_TRUE(logs.contains(QStringLiteral("Watchdog: event tap was disabled — re-enabling")));

    f.manager.teardown();
    EXPECT_FALSE(f.source->isRunning());
    EXPECT_FALSE(f.manager.isSetup());
    EXPECT_FALSE(f.manager.hasWatchdog());
    // Teardown does not use up the manager: the capture can be installed again, even without
    // setup().
    f.manager.installEventTap();
    EXPECT_TRUE(f.source->isRunning());
}

TEST(HotKeyManager, LostCaptureIsRestartedAtOnceWithABackOff)
{
    using namespace std::chrono_literals;
    Fixture f;
    f.manager.setup();
    LogCapture logs;

    // The display is gone for a while: each failed try waits twice as long.
    f.source->failure = QStringLiteral("cannot open the X display");
    f.source->loseCapture();
    ASSERT_TRUE(test::waitUntil([&] { return f.source->startCount == 3; }, 5s));
    // Start 1 is the setup's; starts 2 and 3 fail and each doubles the delay, from 1 to 2 to 4
    // times the initial one.
    EXPECT_EQ(f.manager.restartDelay(), 4 * HotKeyManager::kRestartInitialDelay);
    EXPECT_TRUE(f.manager.restartPending());
    // With the failure gone, the pending try becomes start 4 and succeeds.
    f.source->failure.clear();
    ASSERT_TRUE(test::waitUntil([&] { return f.source->isRunning(); }, 5s));
    EXPECT_EQ(f.source->startCount, 4);
    EXPECT_TRUE(logs.contains(QStringLiteral("HotKeyManager: event capture restarted")));

    // Lost again right after the restart: the back-off keeps growing.
    f.source->loseCapture();
    ASSERT_TRUE(test::waitUntil([&] { return f.manager.restartPending(); }, 5s));
    // The success of start 4 did not put the delay back to its initial value; this loss doubles it
    // from 4 to 8 times.
    EXPECT_EQ(f.manager.restartDelay(), 8 * HotKeyManager::kRestartInitialDelay);
    ASSERT_TRUE(test::waitUntil([&] { return f.source->isRunning(); }, 5s));

    // A capture removed on purpose stays removed.
    f.manager.teardown();
    // The condition never holds, so this is a 300 ms pause that keeps the event loop running and
    // gives a leftover restart the chance to show itself.
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(f.manager.restartPending());
    EXPECT_FALSE(f.source->isRunning());
}
