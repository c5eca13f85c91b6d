/*
 * Shows real windows one after another and checks that the provider names the active one by its
 * desktop entry, or by its class when no entry fits. Desktop files are written first, then each
 * window gets its class and property before it is shown, and the provider is asked directly and
 * also watched through its change signal. A second test works on bare Xlib windows and counts the
 * requests that reading one property costs.
 */
#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"
#include "support/X11TestInput.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quilo;
using namespace std::chrono_literals;

namespace {
// Writes below XDG_DATA_HOME, the user's data folder in the desktop standard, and replaces a file
// left there by an earlier run.
void writeEntry(const QString& relativePath, const QByteArray& body)
{
    const QString path = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/") + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(body);
}

// Sets the property over a connection of its own, not Qt's. The sync makes the server store it
// before the helper returns; otherwise the window could be shown over Qt's connection first and be
// looked at without it.
void setTextProperty(QWidget* window, const char* name, const QByteArray& value)
{
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection.has_value());
    Display* display = connection->display();
    XChangeProperty(display, window->winId(), platform::x11::atom(display, name),
                    platform::x11::atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
    XSync(display, False);
}
}  // namespace

// The id of a window is the desktop-file id of its application's entry when
// the window maps to one, else its class; the window class stays at hand for
// the key injector.
TEST(FrontmostApplicationSession, ActiveWindowIsNamedByItsDesktopEntry)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    // id org.example.Editor, window class "editor": only StartupWMClass links them.
    writeEntry(QStringLiteral("org.example.Editor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Example Editor\nStartupWMClass=editor\nExec=false\n"
               "[Desktop Action New]\nName=Not this one\n");
    writeEntry(QStringLiteral("org.example.Gtk.desktop"), "[Desktop Entry]\nName=Gtk App\n");
    writeEntry(QStringLiteral("kde/viewer.desktop"), "[Desktop Entry]\nName=KDE Viewer\n");

    // Made after the entries are on disk, so it does not matter when it first reads them.
    platform::X11FrontmostApplicationProvider provider;
    QSignalSpy changed(&provider, &platform::FrontmostApplicationProvider::activeApplicationChanged);

    struct Case {
        QByteArray windowClass;
        const char* property;  // nullptr: none
        QByteArray value;
        QString id;
        QString name;
    };
    // Each case leaves one way to the id. GtkWindowClass matches no entry by itself, so
    // org.example.Gtk can only come from the property; QuiloNoEntry matches nothing and serves as
    // both id and name.
    const Case cases[] = {
        {"editor", nullptr, {}, QStringLiteral("org.example.Editor"), QStringLiteral("Example Editor")},
        {"GtkWindowClass", "_GTK_APPLICATION_ID", "org.example.Gtk", QStringLiteral("org.example.Gtk"),
         QStringLiteral("Gtk App")},
        {"ViewerClass", "_KDE_NET_WM_DESKTOP_FILE", "kde-viewer", QStringLiteral("kde-viewer"),
         QStringLiteral("KDE Viewer")},
        {"QuiloNoEntry", nullptr, {}, QStringLiteral("QuiloNoEntry"), QStringLiteral("QuiloNoEntry")},
    };
    // Keeps the earlier windows open until the list of running applications is checked after the
    // loop.
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowClass.toStdString());
        auto window = std::make_unique<QWidget>();
        // Creates the native window without showing it, so class and property are in place before
        // it can become active.
        window->winId();
        test::setWindowClass(window.get(), c.windowClass.toLower(), c.windowClass);
        if (c.property) setTextProperty(window.get(), c.property, c.value);
        // Drops signals from the earlier windows, so that the last one seen below belongs to this
        // window.
        changed.clear();
        ASSERT_TRUE(test::showAndFocus(window.get()));
        EXPECT_TRUE(test::waitUntil(
            [&] {
                auto app = provider.frontmostApplication();
                return app && app->applicationId == c.id;
            },
            5s));
        const auto app = provider.frontmostApplication();
        ASSERT_TRUE(app.has_value());
        EXPECT_EQ(app->name, c.name);
        EXPECT_EQ(app->windowClass, QString::fromLatin1(c.windowClass));
        // Stays the window class even when the id comes from an entry: for the KDE case it is
        // ViewerClass, not kde-viewer.
        EXPECT_EQ(app->chordTarget(), QString::fromLatin1(c.windowClass));
        // The windows belong to the test itself, so the process is its own.
        EXPECT_EQ(app->processId, QCoreApplication::applicationPid());
        EXPECT_EQ(app->windowId, quint64(window->winId()));
        // The signal may arrive later than the direct answer, so it has its own wait. The
        // emptiness check comes first because last() needs at least one signal.
        EXPECT_TRUE(test::waitUntil([&] { return !changed.isEmpty() && changed.last().at(0).toString() == c.id; }, 5s))
            << changed.size() << " "
            << (changed.isEmpty() ? std::string() : changed.last().at(0).toString().toStdString());
        windows.push_back(std::move(window));
    }

    // Every open window's application, each once, for the rule chooser.
    QStringList running;
    for (const auto& app : provider.runningApplications()) running << app.applicationId;
    for (const Case& c : cases) EXPECT_EQ(running.count(c.id), 1) << c.id.toStdString();
}

// Every look at the active window reads a few of its properties, on the
// road from the key's release to the pasted text: one request each, answered
// in one round trip, and a window that is gone is told apart all the same.
TEST(FrontmostApplicationSession, APropertyIsReadInOneRoundTrip)
{
    ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
    auto connection = platform::x11::Connection::open();
    ASSERT_TRUE(connection.has_value());
    Display* display = connection->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // The atom is looked up here, outside the counted stretch, because interning a name can cost a
    // request of its own.
    const unsigned long name = platform::x11::atom(display, "QUILO_TEST_PROPERTY");
    const QByteArray value("some text");
    XChangeProperty(display, window, name, platform::x11::atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
    // Created and destroyed at once, which leaves an id that names no window any more.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);

    // Repeated so that a read which failed on the destroyed window is followed by a good one,
    // which must not be disturbed by the earlier error.
    for (int round = 0; round < 3; ++round) {
        // XNextRequest gives the serial number the next request will carry, so the difference is
        // the number sent in between: one property request moves it from n to n + 1.
        unsigned long before = XNextRequest(display);
        const auto read = platform::x11::readProperty(display, window, name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->data, value);
        EXPECT_EQ(XNextRequest(display) - before, 1u) << "requests sent for one property";

        before = XNextRequest(display);
        // The server answers with a BadWindow error, which Xlib's default handler would end the
        // program on; here it must come back as an empty result, with no extra request to test the
        // window first.
        EXPECT_FALSE(platform::x11::readProperty(display, gone, name).has_value());
        EXPECT_EQ(XNextRequest(display) - before, 1u);
        // The window exists but was given no WM_NAME, and that too reads as empty, not as an empty
        // text.
        EXPECT_FALSE(platform::x11::readProperty(display, window, XA_WM_NAME).has_value()) << "absent";
    }
    XDestroyWindow(display, window);
    XSync(display, False);
}
