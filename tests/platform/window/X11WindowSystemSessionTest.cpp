/*
 * Drives the X11 window layer with real windows in a live X session and checks the results partly
 * from outside, through window properties and a second client. Every test first asserts that it
 * runs in the test session, so none touches an ordinary desktop. The server and the window manager
 * answer in their own time, so most results are polled with a time limit instead of being read
 * once.
 */
#include "platform/window/X11WindowSystem.h"
#include "platform/x11/X11Support.h"
#include "support/ShellSupport.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {
// Tries to grab the keyboard as another client would, and lets it go at once.
int grabFromAnotherClient()
{
    // The server counts grabs per client, so a connection of its own makes this a stranger to the
    // program even within one process. Without a connection the result is -1, which equals neither
    // GrabSuccess nor AlreadyGrabbed, so both comparisons below fail.
    auto connection = platform::x11::Connection::open();
    if (!connection) return -1;
    Display* display = connection->display();
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Only a grab that was won is given back, and the sync makes sure the server has handled that
    // before the result is used.
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return result;
}
}  // namespace

// What the window manager and other clients see is read back with the
// session's own tools (the X properties), not through the layer.
TEST(X11WindowSystemSession, FloatingPanelIsClassedStickyAboveAndOutOfTheTaskbar)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11WindowSystem windows;
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(200, 80);
    // Asking for the id creates the native window; until then windowHandle() would be null.
    panel.winId();
    windows.markFloatingPanel(panel.windowHandle(), "quilo-test-panel");
    const unsigned long id = panel.winId();
    EXPECT_EQ(test::windowClass(id), QStringLiteral("quilo-test-panel"));
    const QStringList states = test::netWmState(id);
    for (const char* state :
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
        EXPECT_TRUE(states.contains(QLatin1String(state))) << state << ": " << states.join(' ').toStdString();
}

TEST(X11WindowSystemSession, TaskbarHintFollowsTheSwitchMappedOrNot)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11WindowSystem windows;
    QWidget window;
    window.resize(300, 200);
    window.winId();
    QWindow* handle = window.windowHandle();
    const unsigned long id = window.winId();
    // Reads the property afresh at each call, so it can be polled.
    const auto skipping = [&] { return test::netWmState(id).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")); };

    // Unmapped, the property is the program's to write.
    windows.setShownInTaskbar(handle, false);
    EXPECT_TRUE(test::waitUntil(skipping));
    EXPECT_TRUE(windows.isSkippingTaskbar(handle));
    windows.setShownInTaskbar(handle, true);
    EXPECT_TRUE(test::waitUntil([&] { return !skipping(); }));
    EXPECT_FALSE(windows.isSkippingTaskbar(handle));

    // Mapped, the window manager is asked and writes it.
    ASSERT_TRUE(test::showAndFocus(&window));
    windows.setShownInTaskbar(handle, false);
    EXPECT_TRUE(test::waitUntil(skipping, 5s)) << test::netWmState(id).join(' ').toStdString();
    windows.setShownInTaskbar(handle, true);
    EXPECT_TRUE(test::waitUntil([&] { return !skipping(); }, 5s));
}

TEST(X11WindowSystemSession, FocusMovesToTheWindowAndBack)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11WindowSystem windows;
    QWidget first, second;
    first.resize(200, 100);
    second.resize(200, 100);
    ASSERT_TRUE(test::showAndFocus(&first));
    ASSERT_TRUE(test::showAndFocus(&second));

    // The second window has the focus by now, so the first can only be reported after a real move.
    windows.focusWindow(first.winId());
    EXPECT_TRUE(test::waitUntil([&] { return windows.focusedWindow() == std::optional<WId>(first.winId()); }, 5s));
    windows.focusWindow(second.winId());
    EXPECT_TRUE(test::waitUntil([&] { return windows.focusedWindow() == std::optional<WId>(second.winId()); }, 5s));
}

TEST(X11WindowSystemSession, KeyboardGrabIsTakenAndGivenBack)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    platform::X11WindowSystem windows;
    QWidget window;
    window.resize(200, 100);
    ASSERT_TRUE(test::showAndFocus(&window));
    // A grab can be refused for a moment, for instance while another client holds the keyboard, so
    // it is tried until it succeeds.
    EXPECT_TRUE(test::waitUntil([&] { return windows.grabKeyboard(window.windowHandle()); }, 5s));
    EXPECT_EQ(grabFromAnotherClient(), AlreadyGrabbed) << "the program holds the keyboard";
    windows.releaseKeyboard(window.windowHandle());
    // The release and this attempt travel over different connections and may reach the server in
    // either order, hence the polling.
    EXPECT_TRUE(test::waitUntil([] { return grabFromAnotherClient() == GrabSuccess; }, 5s));
    EXPECT_FALSE(windows.grabKeyboard(nullptr));
}
