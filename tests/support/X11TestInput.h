#pragma once

#include "platform/x11/X11Support.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quilo::test {

// Drives the test session's X server like a user: XTest key presses on a
// connection of its own.
class X11TestKeyboard {
public:
    // Which keyboard the keys come from: XTest's own device (the one the
    // program's synthetic keys use too), or the X server's keyboard ("Xvfb
    // keyboard", another device of the core keyboard, as a physical keyboard is).
    enum class Device { xtest, serverKeyboard };
    explicit X11TestKeyboard(Device device = Device::xtest);
    ~X11TestKeyboard();
    X11TestKeyboard(const X11TestKeyboard&) = delete;
    X11TestKeyboard& operator=(const X11TestKeyboard&) = delete;
    bool isValid() const { return m_connection.has_value() && (m_device == Device::xtest || m_xdevice); }
    void press(const char* keysymName);
    void release(const char* keysymName);
    void tap(const char* keysymName);
    // A physical key by its X keycode, whatever the layout.
    void tapKeycode(unsigned int keycode);
    // Presses the modifiers in order, taps the key, releases in reverse.
    void chord(std::initializer_list<const char*> modifiers, const char* key);

private:
    void send(const char* keysymName, bool down);
    void sendCode(unsigned int keycode, bool down);
    std::optional<platform::x11::Connection> m_connection;
    Device m_device;
    void* m_xdevice = nullptr;  // XDevice of the server's keyboard
};

// A typist's hands on a US keyboard: when each key goes down and up.
struct TypistPace {
    std::chrono::milliseconds interval;  // from one key's press to the next one's
    std::chrono::milliseconds held;      // how long each key stays down (longer than the interval: keys overlap)
};
struct TypedKey {
    std::chrono::milliseconds at;  // from the first key's press
    QByteArray keysym;
    bool down = true;
};
// `text` typed at `pace`: a key each character ('\n' is Return, '\t' Tab).
// Shift goes down 0.4 of an interval before the first shifted key of a run
// and stays down across spaces to a following shifted key ("! N"); it comes
// up 0.3 of an interval before the next key that is not shifted, which may
// still be down then.
QList<TypedKey> typistKeys(const QString& text, TypistPace pace);
// Plays the keys from `device` on a thread of its own, at their times, while
// this thread's event loop runs; returns once the last one is sent. The
// server repeats no key meanwhile (see KeyRepeatOff).
void playKeys(const QList<TypedKey>& keys, X11TestKeyboard::Device device);

// While it lives, the X server repeats no key, on any keyboard; after, its
// repeat is back as it was. Keys played at their times by a thread that a
// busy machine starves between a press and its release longer than the
// repeat delay (660 ms on the test session's server), or a server starved
// with the release waiting, would otherwise type the key again and again:
// text no typist typed. Only for keys played that way; a test of a key held
// on purpose wants its repeats.
class KeyRepeatOff {
public:
    KeyRepeatOff();
    ~KeyRepeatOff();
    KeyRepeatOff(const KeyRepeatOff&) = delete;
    KeyRepeatOff& operator=(const KeyRepeatOff&) = delete;
    // Whether the server has its repeat off now.
    bool isOff() const;

private:
    std::optional<platform::x11::Connection> m_connection;
    bool m_wasOn = false;
};

// The keys the X server counts down now (keysym names, or keycodes where a
// key has none), the modifiers it applies to the next key, and the keys
// XTest's keyboard has down (its own count: a key left down there swallows
// the next press of it); all empty when no key is pressed.
QStringList keysDown();

// Measures, from a client of its own on a thread of its own, how long the
// keyboard cannot be taken: it tries to grab and let go of it, in one
// request batch, every couple of milliseconds (too short for a key to come
// in between).
class KeyboardHoldProbe {
public:
    KeyboardHoldProbe();
    ~KeyboardHoldProbe();
    KeyboardHoldProbe(const KeyboardHoldProbe&) = delete;
    KeyboardHoldProbe& operator=(const KeyboardHoldProbe&) = delete;
    // The longest time the keyboard was held by someone else so far, and how
    // many times it was found held.
    std::chrono::milliseconds longestHeld() const;
    int timesHeld() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Measures, from a client of its own on a thread of its own, how long the X
// server keeps other clients waiting (while a client holds the server, it
// handles nobody else's requests): it asks the server something every
// millisecond and keeps the longest wait for the answer. A busy machine adds
// its own delays to each.
class ServerWaitProbe {
public:
    ServerWaitProbe();
    ~ServerWaitProbe();
    ServerWaitProbe(const ServerWaitProbe&) = delete;
    ServerWaitProbe& operator=(const ServerWaitProbe&) = delete;
    std::chrono::milliseconds longestWait() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A left click of the first button at (x, y) of `window`, in its own
// coordinates, from a client of its own; returns once the window has had it.
void clickAt(unsigned long window, int x, int y);

// A hand on a thread of its own, while this thread's event loop runs: it taps
// `keys` (keysym names) on `device`, and `after` the press of the last one
// calls `act` with its keyboard. Returns once `act` has returned.
void typeThenAct(const QStringList& keys, X11TestKeyboard::Device device, std::chrono::milliseconds after,
                 const std::function<void(X11TestKeyboard&)>& act);

// Sets the window's WM_CLASS (instance and class), for application ids.
void setWindowClass(QWidget* window, const QByteArray& instance, const QByteArray& windowClass);

// Shows, raises and activates `window`; true once it holds the keyboard focus.
bool showAndFocus(QWidget* window);

// Lets the test session's window manager give Alt+Space away (openbox binds it
// to the window menu by default), or take it back.
void setWindowManagerOwnsAltSpace(bool owns);

}  // namespace quilo::test
