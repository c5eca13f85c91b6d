#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

using Display = struct _XDisplay;
using XWindowId = unsigned long;

namespace quilo::platform::x11 {

// A private Xlib connection. Errors on it never end the process: a protocol
// error is recorded for the innermost ErrorTrap of the calling thread (or
// ignored), and a lost connection marks it broken instead of calling exit().
class Connection {
public:
    static std::optional<Connection> open(const QByteArray& displayName = {});
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Display* display() const { return m_display; }
    bool isBroken() const;
    int fd() const;
    // The bits that identify the X client that created an XID.
    unsigned long clientMask() const;
    // The first XID of this client: how a recording of the session's
    // requests names it.
    unsigned long clientBase() const;

    struct State;

private:
    explicit Connection(Display* display);
    Display* m_display = nullptr;
    State* m_state = nullptr;
};

int handleXError(Display* display, void* errorEvent);

// While it lives the server handles no other client's requests: nothing
// another program sends (a key of XTest's keyboard, a key of a keyboard
// driven through XTest, a grab) comes between this client's. Let go, with a
// flush, when it ends. Every other program on the desktop waits meanwhile:
// only requests and round trips to the server happen inside, never a log line
// (a full pipe or a stopped terminal would block it), a wait or a call to
// another process. How long the key injector's last: bench/snippet-hold.
//
// A connection this process opens on another thread waits until it ends:
// opening holds Xlib's global lock until the server answers, which a held
// server does not, and every request of an extension (XTest, XInput) made
// inside needs that lock.
class ServerGrab {
public:
    explicit ServerGrab(Display* display);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    std::unique_lock<std::mutex> m_opening;
    Display* m_display;
};

// Collects protocol errors raised by requests made on this thread while it
// lives; `sync()` round-trips and returns the first error code (0 for none).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    int sync();
    int errorCode() const { return m_error; }

private:
    friend int handleXError(Display*, void*);
    Display* m_display;
    int m_error = 0;
    ErrorTrap* m_outer = nullptr;
};

unsigned long atom(Display* display, const char* name);
QString atomName(Display* display, unsigned long atom);
// The bits that identify the X client that created an XID, on any connection.
unsigned long clientMaskOf(Display* display);

// The whole value of a window property, or nothing when absent or unreadable.
struct PropertyValue {
    unsigned long type = 0;
    int format = 0;
    QByteArray data;  // items of `format` bits, as Xlib returns them (longs for 32)
    unsigned long items = 0;
};
std::optional<PropertyValue> readProperty(Display* display, XWindowId window, unsigned long property,
                                          bool deleteAfter = false);

// What a selection of plain text answers to a request for `target`: the
// type, format and bytes of the property to write; type 0 (None) for a target
// it does not offer. It offers TARGETS, TIMESTAMP (`since`, when it was
// taken), UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8 and text/plain.
struct PropertyAnswer {
    unsigned long type = 0;
    int format = 8;
    QByteArray data;
};
PropertyAnswer plainTextAnswer(Display* display, unsigned long target, const QString& text, unsigned long since);

// The top-level client window that holds keyboard focus: _NET_ACTIVE_WINDOW,
// else the input focus walked up to the child of the root that carries WM_STATE.
XWindowId activeWindow(Display* display);

// Whether an XEmbed system tray holds the default screen's tray selection.
bool systemTrayOwned(Display* display);

// Waits until the connection has input or `timeout` passes (a negative one
// waits for as long as it takes); false on time-out. Input is also what an
// earlier call already read into Xlib's queue: it is never left waiting there.
bool waitReadable(Display* display, std::chrono::milliseconds timeout);

// A mark in the session's key stream: a request that does nothing but carry
// `tag`. A recording of the session (the key tap) sees it in the X server's
// own order among the key events, so whatever it reports before the mark
// happened before the mark was sent. Goes out with the next flush, in one
// batch with the requests around it.
void sendMark(Display* display, quint32 tag);
// The tag of a recorded request (`bytes` of it, as its client sent it) when
// the request is a mark.
std::optional<quint32> markTag(const unsigned char* request, std::size_t bytes);

}  // namespace quilo::platform::x11
