#pragma once

#include "platform/x11/X11Support.h"

#include <QString>
#include <QWidget>
#include <optional>

namespace quilo::test {

// Drives the test session's X server like a user: XTest key presses on a
// connection of its own.
class X11TestKeyboard {
public:
    X11TestKeyboard();
    bool isValid() const { return m_connection.has_value(); }
    void press(const char* keysymName);
    void release(const char* keysymName);
    void tap(const char* keysymName);
    // A physical key by its X keycode, whatever the layout.
    void tapKeycode(unsigned int keycode);
    // Presses the modifiers in order, taps the key, releases in reverse.
    void chord(std::initializer_list<const char*> modifiers, const char* key);

private:
    void send(const char* keysymName, bool down);
    std::optional<platform::x11::Connection> m_connection;
};

// Sets the window's WM_CLASS (instance and class), for application ids.
void setWindowClass(QWidget* window, const QByteArray& instance, const QByteArray& windowClass);

// Shows, raises and activates `window`; true once it holds the keyboard focus.
bool showAndFocus(QWidget* window);

// Lets the test session's window manager give Alt+Space away (openbox binds it
// to the window menu by default), or take it back.
void setWindowManagerOwnsAltSpace(bool owns);

}  // namespace quilo::test
