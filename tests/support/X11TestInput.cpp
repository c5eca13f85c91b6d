#include "support/X11TestInput.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdio>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quilo::test {

X11TestKeyboard::X11TestKeyboard() : m_connection(platform::x11::Connection::open()) {}

void X11TestKeyboard::send(const char* keysymName, bool down)
{
    if (!m_connection) return;
    Display* display = m_connection->display();
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    if (!code) return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
}

void X11TestKeyboard::press(const char* keysymName) { send(keysymName, true); }
void X11TestKeyboard::release(const char* keysymName) { send(keysymName, false); }

void X11TestKeyboard::tap(const char* keysymName)
{
    press(keysymName);
    release(keysymName);
}

void X11TestKeyboard::tapKeycode(unsigned int keycode)
{
    if (!m_connection) return;
    Display* display = m_connection->display();
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XSync(display, False);
}

void X11TestKeyboard::chord(std::initializer_list<const char*> modifiers, const char* key)
{
    for (const char* m : modifiers) press(m);
    tap(key);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) release(*it);
}

void setWindowClass(QWidget* window, const QByteArray& instance, const QByteArray& windowClass)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return;
    XClassHint hint{const_cast<char*>(instance.constData()), const_cast<char*>(windowClass.constData())};
    XSetClassHint(connection->display(), Window(window->winId()), &hint);
    XSync(connection->display(), False);
}

namespace {

QByteArray windowText(Display* display, Window window, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray text;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (format == 8) {
            text = QByteArray(reinterpret_cast<const char*>(data), int(count));
        } else if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                if (!text.isEmpty()) text += ' ';
                if (type == XA_ATOM) {
                    char* name = XGetAtomName(display, Atom(values[i]));
                    text += name ? name : "?";
                    if (name) XFree(name);
                } else {
                    text += QByteArray::number(qulonglong(values[i]));
                }
            }
        }
        XFree(data);
    }
    return text.replace('\0', ' ');
}

// Who holds the focus, and what the window manager made of ours, for a test
// that could not give its window the keyboard.
void describeFocus(Display* display, Window ours)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, ours, &attributes);
    std::fprintf(stderr,
                 "showAndFocus: window 0x%lx %s, its state [%s]; the input focus is on 0x%lx \"%s\" (pid %s); "
                 "the window manager's active window is %s\n",
                 ours, attributes.map_state == IsViewable ? "viewable" : "not viewable",
                 windowText(display, ours, "_NET_WM_STATE").constData(), focus,
                 windowText(display, focus, "WM_NAME").constData(),
                 windowText(display, focus, "_NET_WM_PID").constData(),
                 windowText(display, root, "_NET_ACTIVE_WINDOW").constData());
}

// Asks the window manager to activate `window` as a taskbar does for a click
// on it (source 2), which a window manager's focus-stealing prevention
// honours, unlike a request from the application itself.
void activateAsTheUserDoes(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

}  // namespace

bool showAndFocus(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    auto connection = platform::x11::Connection::open();
    QElapsedTimer asked;
    asked.start();
    bool askedAsTheUser = false;
    const bool active = waitUntil([&] {
        if (window->isActiveWindow()) return true;
        // The window manager may refuse the application's own request when
        // another window saw the user more recently; ask as the user would.
        if (connection && asked.elapsed() > 1000) {
            if (!askedAsTheUser) describeFocus(connection->display(), Window(window->winId()));
            askedAsTheUser = true;
            activateAsTheUserDoes(connection->display(), Window(window->winId()));
            asked.restart();
        } else {
            window->activateWindow();
        }
        return window->isActiveWindow();
    });
    if (!active && connection) describeFocus(connection->display(), Window(window->winId()));
    return active;
}

void setWindowManagerOwnsAltSpace(bool owns)
{
    const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/openbox");
    const QString path = dir + QStringLiteral("/rc.xml");
    if (owns) {
        QFile::remove(path);
    } else {
        QFile source(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        if (!source.open(QIODevice::ReadOnly)) return;
        QString xml = QString::fromUtf8(source.readAll());
        const auto start = xml.indexOf(QStringLiteral("<keybind key=\"A-space\">"));
        if (start < 0) return;
        const auto end = xml.indexOf(QStringLiteral("</keybind>"), start);
        xml.remove(start, end + int(strlen("</keybind>")) - start);
        QDir().mkpath(dir);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        out.write(xml.toUtf8());
    }
    QProcess::execute(QStringLiteral("openbox"), {QStringLiteral("--reconfigure")});
    QTest::qWait(300);
}

}  // namespace quilo::test
