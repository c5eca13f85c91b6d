// The key injector's paste batch runs while it holds the X server, and every
// other program of the desktop waits meanwhile: nothing that can block may
// run inside it.
#include "core/Log.h"
#include "platform/keys/X11KeyInjector.h"
#include "platform/x11/X11Support.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

// Whether another client's question goes unanswered for as long as `bound`:
// only a server held by some client keeps it waiting that long. Asked from
// inside a log line, it tells whether the line was written while the server
// was held.
class ServerAnswers : public LogSink {
public:
    explicit ServerAnswers(QString watched) : m_watched(std::move(watched)), m_connection(xcb_connect(nullptr, nullptr))
    {
        addLogSink(this);
    }
    ~ServerAnswers() override
    {
        removeLogSink(this);
        xcb_disconnect(m_connection);
    }
    void write(const LogRecord& record) override
    {
        if (!record.message.contains(m_watched) || xcb_connection_has_error(m_connection)) return;
        ++lines;
        const xcb_get_input_focus_cookie_t asked = xcb_get_input_focus(m_connection);
        xcb_flush(m_connection);
        void* reply = nullptr;
        for (int waited = 0; waited < 2000 && !reply; ++waited) {
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(m_connection, asked.sequence, &reply, &error) && error) free(error);
            if (!reply) QThread::msleep(1);
        }
        if (!reply) ++linesWhileHeld;
        free(reply);
    }
    int lines = 0;
    int linesWhileHeld = 0;

private:
    QString m_watched;
    xcb_connection_t* m_connection;
};

}  // namespace

// Another program grabs Ctrl+V, freezing the keyboard when it goes down (as a
// program with a global shortcut on it may): the paste batch cannot take the
// keyboard back after its keys, and says so, but only once the server is
// free again.
TEST(X11PasteBatchSession, TheKeyboardLostInThePasteBatchIsToldOnceTheServerIsFree)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    QLineEdit field;
    ASSERT_TRUE(test::showAndFocus(&field));
    auto other = platform::x11::Connection::open();
    ASSERT_TRUE(other);
    Display* display = other->display();
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    XGrabKey(display, v, ControlMask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeSync);
    XSync(display, False);

    ServerAnswers answers(QStringLiteral("could not be held again"));
    platform::X11KeyInjector injector;
    ASSERT_TRUE(injector.holdKeyboard().has_value());
    EXPECT_TRUE(injector.postChord(platform::EditChord::paste, QStringLiteral("QuiloTestField")).has_value());
    XAllowEvents(display, AsyncKeyboard, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XUngrabKey(display, v, ControlMask, DefaultRootWindow(display));
    XSync(display, False);
    EXPECT_FALSE(injector.holdsKeyboard());
    EXPECT_EQ(answers.lines, 1);
    EXPECT_EQ(answers.linesWhileHeld, 0);
    injector.releaseKeyboard();
    EXPECT_TRUE(test::waitUntil([] { return test::keysDown().isEmpty(); }, 5s))
        << test::keysDown().join(u' ').toStdString();
}

// A thread of this process opens a connection to the X server while the
// server is held here: opening waits until it is free. Opening holds Xlib's
// global lock until the server answers, which a held server does not, and a
// key sent through XTest inside the grab needs that lock: the desktop would
// stay held for good. Run in a child process, which is ended if it hangs.
TEST(X11PasteBatchSession, AConnectionOpenedOnAnotherThreadWhileTheServerIsHeldWaitsForIt)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    constexpr const char* kChild = "QUILO_TEST_SERVER_GRAB_CHILD";
    if (!qEnvironmentVariableIsSet(kChild)) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=X11PasteBatchSession."
                                    "AConnectionOpenedOnAnotherThreadWhileTheServerIsHeldWaitsForIt")});
        ASSERT_TRUE(child.waitForStarted(10'000));
        if (!child.waitForFinished(60'000)) {
            test::endProcessTree(child.processId());
            child.waitForFinished(5'000);
            FAIL() << "the server stayed held:\n" << child.readAll().toStdString();
        }
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_TRUE(test::rerunPassed(child, output)) << output.toStdString();
        return;
    }
    auto held = platform::x11::Connection::open();
    ASSERT_TRUE(held);
    Display* display = held->display();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    std::atomic<bool> opened = false;
    std::thread opener;
    {
        const platform::x11::ServerGrab grab(display);
        XSync(display, False);
        opener = std::thread([&] { opened = platform::x11::Connection::open().has_value(); });
        // Time for the other thread to be on its way to the server.
        QThread::msleep(300);
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XSync(display, False);
    }
    opener.join();
    EXPECT_TRUE(opened);
}
