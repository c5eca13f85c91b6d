// The hot-key watch against the test session's real X server, driven by XTest
// like a user's keyboard.
#include "core/Log.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef KeyPress

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// Counts every key press the window receives.
class KeyLog : public QObject {
public:
    // Returning false lets the event go on to the line edit, so the filter watches without taking
    // part and a test can compare the logged keys with the text that really arrived.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) keys.append(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
    QList<int> keys;
};

// Each test gets a new source and manager, but setup() is left to the test: spies must be
// connected first, and the dictation key or the owner of Alt+Space has to be settled before the
// capture starts. The focused window stands for the user's application, so its log and text tell
// which keys got through.
class HotKeySession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        source = std::make_shared<platform::X11HotKeyEventSource>();
        manager = std::make_unique<HotKeyManager>(source, std::make_shared<platform::X11AccessibilityTrust>());
        window.installEventFilter(&keyLog);
        window.setWindowTitle(QStringLiteral("hot-key test window"));
        ASSERT_TRUE(test::showAndFocus(&window));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, perhaps with a key still down. The X server
        // outlives the fixture, so a modifier left pressed would change the keys of the next test.
        for (const char* key : {"Control_R", "Control_L", "Alt_L", "Shift_L"}) keyboard.release(key);
        manager.reset();
    }

    // Holds the dictation key for `hold`, keeping the event loop running.
    void holdDictationKey(std::chrono::milliseconds hold)
    {
        keyboard.press("Control_R");
        QTest::qWait(int(hold.count()));
        keyboard.release("Control_R");
    }
    // Waits up to 5 s for at least `count` signals. A surplus passes too, so tests that want an
    // exact number compare count() again afterwards.
    bool settle(QSignalSpy& spy, int count)
    {
        return test::waitUntil([&] { return spy.count() >= count; }, 5s);
    }

    QLineEdit window;
    // Declared after the window and so destroyed before it; Qt drops a destroyed filter object
    // from the objects it was watching.
    KeyLog keyLog;
    test::X11TestKeyboard keyboard;
    // Shared with the manager, so a test can ask the source itself about its grab, its record
    // context and whether it runs.
    std::shared_ptr<platform::X11HotKeyEventSource> source;
    std::unique_ptr<HotKeyManager> manager;
};

}  // namespace

TEST_F(HotKeySession, HoldingTheDictationKeyStartsAndStopsOneDictation)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy up(manager.get(), &HotKeyManager::fnKeyUp);
    QSignalSpy noteDown(manager.get(), &HotKeyManager::noteModeDown);
    manager->setup();
    ASSERT_TRUE(manager->isTapInstalled());
    holdDictationKey(500ms);
    ASSERT_TRUE(settle(up, 1));
    // A second gesture would come after the first, so the exact counts are taken after a short
    // pause and not as soon as the first one ends.
    QTest::qWait(100);
    EXPECT_EQ(down.count(), 1);
    EXPECT_EQ(up.count(), 1);
    EXPECT_EQ(noteDown.count(), 0);
}

// Control_L goes down before the dictation key and comes up after it, so it is held for the whole
// gesture. The gesture is then reported through the note signals, and fnKeyDown stays silent.
TEST_F(HotKeySession, OtherControlKeyHeldMakesANote)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy noteDown(manager.get(), &HotKeyManager::noteModeDown);
    QSignalSpy noteUp(manager.get(), &HotKeyManager::noteModeUp);
    manager->setup();
    keyboard.press("Control_L");
    holdDictationKey(500ms);
    keyboard.release("Control_L");
    ASSERT_TRUE(settle(noteUp, 1));
    EXPECT_EQ(noteDown.count(), 1);
    EXPECT_EQ(down.count(), 0);
}

// The "a" comes 100 ms after the press and the key then stays down for another 500 ms. An
// uninterrupted hold of 500 ms starts a dictation in the tests above, so the counts of zero here
// come from the "a" and not from too short a hold.
TEST_F(HotKeySession, KeyPressedWithinTheHoldCancelsIt)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy up(manager.get(), &HotKeyManager::fnKeyUp);
    QSignalSpy reset(manager.get(), &HotKeyManager::textInputReset);
    manager->setup();
    keyboard.press("Control_R");
    QTest::qWait(100);
    keyboard.tap("a");
    QTest::qWait(500);
    keyboard.release("Control_R");
    ASSERT_TRUE(settle(reset, 1));
    // Leaves time for a late fnKeyDown or fnKeyUp, which the zero counts would otherwise miss.
    QTest::qWait(200);
    EXPECT_EQ(down.count(), 0);
    EXPECT_EQ(up.count(), 0);
}

TEST_F(HotKeySession, AutorepeatOfTheHeldKeyChangesNothing)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy up(manager.get(), &HotKeyManager::fnKeyUp);
    manager->setup();
    keyboard.press("Control_R");
    // Four repeats 60 ms apart and the 300 ms after them make a hold of about 540 ms with a single
    // release. Taking a repeat for a new press would show as extra signals, and taking it for an
    // interrupting key would show as none.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(60);
        keyboard.press("Control_R");  // a press of a key already down, as autorepeat sends
    }
    QTest::qWait(300);
    keyboard.release("Control_R");
    ASSERT_TRUE(settle(up, 1));
    QTest::qWait(100);
    EXPECT_EQ(down.count(), 1);
    EXPECT_EQ(up.count(), 1);
}

TEST_F(HotKeySession, QuickDoubleTapNeverLeavesAGesturePressed)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy up(manager.get(), &HotKeyManager::fnKeyUp);
    manager->setup();
    keyboard.tap("Control_R");
    QTest::qWait(30);
    keyboard.tap("Control_R");
    // Both taps are over by now. A hold timer left running by either of them would fire within
    // these 700 ms and report a press that no release follows.
    QTest::qWait(700);
    EXPECT_EQ(down.count(), 0);
    // The next real hold is a fresh, complete gesture.
    holdDictationKey(500ms);
    ASSERT_TRUE(settle(up, 1));
    // The spy has counted since setup(), so one here means that the taps gave nothing and the hold
    // gave a single press.
    EXPECT_EQ(down.count(), 1);
}

// Eight inputs fall into two groups. s, Shift+i, 1, comma and Return arrive as five texts, with
// Shift applied and Return as "\r"; BackSpace, Left and Control+a carry no text to add and arrive
// as three resets.
TEST_F(HotKeySession, TypedKeysArriveWithTheirText)
{
    QSignalSpy typed(manager.get(), &HotKeyManager::characterTyped);
    QSignalSpy reset(manager.get(), &HotKeyManager::textInputReset);
    manager->setup();
    keyboard.tap("s");
    keyboard.chord({"Shift_L"}, "i");
    keyboard.tap("1");
    keyboard.tap("comma");
    keyboard.tap("Return");
    keyboard.tap("BackSpace");
    keyboard.tap("Left");
    keyboard.chord({"Control_L"}, "a");
    ASSERT_TRUE(settle(reset, 3));
    ASSERT_TRUE(settle(typed, 5));
    QStringList texts;
    for (const auto& args : typed) texts.append(args.at(0).toString());
    EXPECT_EQ(texts, (QStringList{"s", "I", "1", ",", "\r"}));
    EXPECT_EQ(reset.count(), 3);
}

// Both presses reset the text input, but with Control held Escape is no longer reported as an
// escape: two resets, one escapePressed.
TEST_F(HotKeySession, EscapeIsReported)
{
    QSignalSpy escape(manager.get(), &HotKeyManager::escapePressed);
    QSignalSpy reset(manager.get(), &HotKeyManager::textInputReset);
    manager->setup();
    keyboard.tap("Escape");
    keyboard.chord({"Control_L"}, "Escape");
    ASSERT_TRUE(settle(reset, 2));
    EXPECT_EQ(escape.count(), 1);
}

TEST_F(HotKeySession, AltSpaceIsReportedAndSwallowed)
{
    QSignalSpy option(manager.get(), &HotKeyManager::optionSpace);
    // The X server grants a key combination to one client at a time, so the window manager has to
    // give up Alt+Space before setup() tries to grab it.
    test::setWindowManagerOwnsAltSpace(false);
    manager->setup();
    EXPECT_TRUE(source->holdsOptionSpaceGrab());
    keyboard.tap("x");
    keyboard.chord({"Alt_L"}, "space");
    keyboard.tap("y");
    ASSERT_TRUE(settle(option, 1));
    // Keys reach the window in the order they were sent. Once y has arrived, a space that got
    // through would be in the log already, so its absence needs no further wait.
    ASSERT_TRUE(test::waitUntil([&] { return keyLog.keys.contains(Qt::Key_Y); }, 5s));
    EXPECT_FALSE(keyLog.keys.contains(Qt::Key_Space));
    EXPECT_EQ(window.text(), QStringLiteral("xy"));
    // Ends the grab before the window manager asks for the combination again; while it is held,
    // the other client cannot have it.
    manager->teardown();
    test::setWindowManagerOwnsAltSpace(true);
}

TEST_F(HotKeySession, AltSpaceWhileTheDictationKeyIsHeldIsReportedAndSwallowed)
{
    QSignalSpy option(manager.get(), &HotKeyManager::optionSpace);
    test::setWindowManagerOwnsAltSpace(false);
    manager->setup();
    keyboard.tap("x");
    keyboard.press("Control_R");
    keyboard.chord({"Alt_L"}, "space");
    keyboard.release("Control_R");
    keyboard.tap("y");
    ASSERT_TRUE(settle(option, 1));
    ASSERT_TRUE(test::waitUntil([&] { return keyLog.keys.contains(Qt::Key_Y); }, 5s));
    EXPECT_FALSE(keyLog.keys.contains(Qt::Key_Space));
    EXPECT_EQ(window.text(), QStringLiteral("xy"));

    // The other Control key makes it Control+Alt+Space, which belongs to the focused window.
    const std::vector<std::vector<const char*>> otherControlChords{{"Control_L"}, {"Control_L", "Control_R"}};
    for (const auto& held : otherControlChords) {
        // Empties the log, so the z and the space found below belong to this round and not to an
        // earlier one.
        keyLog.keys.clear();
        for (const char* key : held) keyboard.press(key);
        keyboard.chord({"Alt_L"}, "space");
        for (auto key = held.rbegin(); key != held.rend(); ++key) keyboard.release(*key);
        keyboard.tap("z");
        ASSERT_TRUE(test::waitUntil([&] { return keyLog.keys.contains(Qt::Key_Z); }, 5s));
        EXPECT_TRUE(keyLog.keys.contains(Qt::Key_Space)) << held.size() << " Control keys held";
    }
    QTest::qWait(100);
    // The first chord alone was reported; neither of the two rounds with Control_L added to the
    // count.
    EXPECT_EQ(option.count(), 1);
    manager->teardown();
    test::setWindowManagerOwnsAltSpace(true);
}

// The window manager keeps its grab here, so the source cannot get one and says so in the log. The
// report still comes, because it depends on the capture and not on the grab.
TEST_F(HotKeySession, AltSpaceOwnedByTheWindowManagerIsStillReported)
{
    QSignalSpy option(manager.get(), &HotKeyManager::optionSpace);
    LogCapture logs;
    manager->setup();
    EXPECT_FALSE(source->holdsOptionSpaceGrab());
    EXPECT_TRUE(logs.contains(QStringLiteral("Alt+Space is taken by another client")));
    keyboard.chord({"Alt_L"}, "space");
    ASSERT_TRUE(settle(option, 1));
    keyboard.tap("Escape");  // closes the window manager's menu
    QTest::qWait(200);
}

TEST_F(HotKeySession, LostCaptureIsRestartedWithinASecond)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy up(manager.get(), &HotKeyManager::fnKeyUp);
    LogCapture logs;
    manager->setup();
    // Cut the capture's X connection as a server reset or xkill would.
    auto killer = platform::x11::Connection::open();
    // Both are needed: XKillClient closes the client that owns the resource it is given, and zero
    // names no single client but has a meaning of its own (AllTemporary).
    ASSERT_TRUE(killer && source->recordContext());
    XKillClient(killer->display(), source->recordContext());
    // Xlib buffers requests; the sync makes sure that the server has handled the kill before the
    // wait begins.
    XSync(killer->display(), False);
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains(QStringLiteral("the X connection was lost")); }, 5s));
    // Back well before the 30 s watchdog would look.
    ASSERT_TRUE(
        test::waitUntil([&] { return logs.contains(QStringLiteral("HotKeyManager: event capture restarted")); }, 2s));
    EXPECT_TRUE(source->isRunning());
    // Without the watchdog's message in the log, the restart can be put down to the loss being
    // noticed directly.
    EXPECT_FALSE(logs.contains(QStringLiteral("Watchdog: event tap was disabled — re-enabling")));
    // A running source could still be deaf, so a full gesture has to come through the new
    // connection.
    holdDictationKey(500ms);
    ASSERT_TRUE(settle(up, 1));
    EXPECT_EQ(down.count(), 1);
}

TEST_F(HotKeySession, AnotherDictationKeyTakesOverAndBothControlsMakeNotes)
{
    QSignalSpy down(manager.get(), &HotKeyManager::fnKeyDown);
    QSignalSpy noteUp(manager.get(), &HotKeyManager::noteModeUp);
    manager->setDictationKey(QStringLiteral("F12"));
    manager->setup();
    holdDictationKey(500ms);  // Control_R is an ordinary Control key now
    QTest::qWait(300);
    EXPECT_EQ(down.count(), 0);
    keyboard.press("Control_R");
    keyboard.press("F12");
    QTest::qWait(500);
    // F12 comes up while Control_R is still held, so the modifier covers the whole gesture and it
    // ends as a note.
    keyboard.release("F12");
    keyboard.release("Control_R");
    ASSERT_TRUE(settle(noteUp, 1));
    EXPECT_EQ(down.count(), 0);
}

TEST_F(HotKeySession, TypedTextFollowsALayoutChange)
{
    QSignalSpy typed(manager.get(), &HotKeyManager::characterTyped);
    manager->setup();
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("de")});
    // Gives the capture time to hear of the new layout before the key is sent.
    QTest::qWait(300);
    // The key that types "y" on a US keyboard types "z" on a German one.
    keyboard.tapKeycode(29);
    // Kept in a variable and not asserted here: the layout belongs to the whole X server, and an
    // early return would leave it German for the tests that follow.
    const bool arrived = settle(typed, 1);
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    ASSERT_TRUE(arrived);
    EXPECT_EQ(typed.at(0).at(0).toString(), QStringLiteral("z"));
}
