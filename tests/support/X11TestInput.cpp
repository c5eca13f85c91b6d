#include "support/X11TestInput.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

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

bool showAndFocus(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return waitUntil([&] {
        if (!window->isActiveWindow()) window->activateWindow();
        return window->isActiveWindow();
    });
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
