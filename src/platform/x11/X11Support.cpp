/*
 * Opens private Xlib connections whose failures come back as recorded state, and builds the
 * property, focus, selection and key-stream helpers on them. Two process-wide Xlib handlers are
 * installed once. A protocol error travels through handleXError to a trap in the calling thread's
 * chain, while a lost connection sets a flag in that connection's State. Traps link themselves in
 * when constructed and out when destroyed, so they must end in the reverse order of their
 * creation. The window searches rest on readProperty, which traps its own errors.
 */
#include "platform/x11/X11Support.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

namespace quilo::platform::x11 {

// Head of this thread's chain of live traps, linked through m_outer. Being per thread, it needs no
// lock.
thread_local ErrorTrap* t_innermostTrap = nullptr;

namespace {
std::once_flag g_handlerOnce;

int onXError(Display* display, XErrorEvent* event)
{
    // Errors outside a trap are ignored: every caller here treats a vanished
    // window or a refused grab as data, never as a reason to stop.
    return handleXError(display, event);
}
}  // namespace

int handleXError(Display* display, void* eventPtr)
{
    auto* event = static_cast<XErrorEvent*>(eventPtr);
    // Traps for other connections are skipped, and the search stops at the first match, so an
    // outer trap on the same display never sees the error. The first code wins: errors 3 and then
    // 8 leave m_error at 3.
    for (ErrorTrap* trap = t_innermostTrap; trap; trap = trap->m_outer) {
        if (trap->m_display == display) {
            if (trap->m_error == 0) trap->m_error = event->error_code;
            break;
        }
    }
    return 0;
}

// Lives on the heap apart from the Connection, because Xlib keeps its address for the exit handler
// and that address must not change when the Connection is moved.
struct Connection::State {
    std::atomic<bool> broken{false};
};

namespace {
void onIoErrorExit(Display*, void* userData)
{
    // Returning instead of exiting leaves the connection dead; its owner sees
    // isBroken() and winds down.
    static_cast<Connection::State*>(userData)->broken.store(true);
}
}  // namespace

namespace {
// Guards g_owned, which connections change as they open and close while the I/O handler may read
// it on another thread.
std::mutex g_ownedMutex;
QList<Display*> g_owned;
XIOErrorHandler g_previousIoHandler = nullptr;
std::once_flag g_ioHandlerOnce;

int onIoError(Display* display)
{
    {
        std::lock_guard lock(g_ownedMutex);
        // Ours: stay quiet; the exit handler marks the connection broken.
        if (g_owned.contains(display)) return 0;
    }
    // Displays opened elsewhere in the process keep the handler they had. It runs after the lock
    // is released, since Xlib's default handler exits the process and does not return.
    return g_previousIoHandler ? g_previousIoHandler(display) : 0;
}
}  // namespace

namespace {
// Held by a server grab of this process and by each opening of a connection (see ServerGrab).
std::mutex g_opening;
}  // namespace

std::optional<Connection> Connection::open(const QByteArray& displayName)
{
    std::call_once(g_handlerOnce, [] { XSetErrorHandler(onXError); });
    std::call_once(g_ioHandlerOnce, [] { g_previousIoHandler = XSetIOErrorHandler(onIoError); });
    Display* display = nullptr;
    {
        // Covers just the opening itself. The mutex is not recursive, so a thread must not open a
        // connection while it holds a ServerGrab.
        const std::lock_guard opening(g_opening);
        display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    }
    if (!display) return std::nullopt;
    return Connection(display);
}

// The mutex is taken before the body sends the grab, so an opening already under way on another
// thread finishes before the server is held.
ServerGrab::ServerGrab(Display* display) : m_opening(g_opening), m_display(display) { XGrabServer(display); }

ServerGrab::~ServerGrab()
{
    XUngrabServer(m_display);
    // Without the flush the ungrab could sit in the output buffer and keep the server held.
    // m_opening is released after this body, so a waiting open() goes on once the ungrab has been
    // written out.
    XFlush(m_display);
}

Connection::Connection(Display* display) : m_display(display), m_state(new State)
{
    // Xlib exits the process once the I/O error handler returns, unless the display has an exit
    // handler that returns.
    XSetIOErrorExitHandler(m_display, onIoErrorExit, m_state);
    std::lock_guard lock(g_ownedMutex);
    g_owned.append(m_display);
}

// The source is left with two null pointers: its destructor then closes nothing, isBroken() is
// true and fd() is -1.
Connection::Connection(Connection&& other) noexcept
    : m_display(std::exchange(other.m_display, nullptr)), m_state(std::exchange(other.m_state, nullptr))
{}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        this->~Connection();
        m_display = std::exchange(other.m_display, nullptr);
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    if (m_display) {
        XCloseDisplay(m_display);
        std::lock_guard lock(g_ownedMutex);
        g_owned.removeAll(m_display);
    }
    // Freed after XCloseDisplay, which still talks to the server and can run onIoErrorExit with
    // this pointer.
    delete m_state;
}

bool Connection::isBroken() const { return !m_state || m_state->broken.load(); }

int Connection::fd() const { return m_display ? ConnectionNumber(m_display) : -1; }

unsigned long Connection::clientMask() const { return m_display ? clientMaskOf(m_display) : 0; }

// resource_mask covers the bits a client picks for its own ids, so the complement leaves those the
// server assigned. With a mask of 0x1fffff, id 0x04400007 gives 0x04400000.
unsigned long clientMaskOf(Display* display) { return ~display->resource_mask; }

unsigned long Connection::clientBase() const { return m_display ? m_display->resource_base : 0; }

ErrorTrap::ErrorTrap(Display* display) : m_display(display), m_outer(t_innermostTrap)
{
    // Repeated here because a trap may guard a display that did not come from Connection::open.
    std::call_once(g_handlerOnce, [] { XSetErrorHandler(onXError); });
    t_innermostTrap = this;
}

namespace {
// Whether the server has answered every request sent so far (a reply came
// for the last one): its errors, if any, have then been handled, and a sync
// would only cost a round trip. Every property read ends that way.
bool everythingAnswered(Display* display) { return LastKnownRequestProcessed(display) + 1 == XNextRequest(display); }
}  // namespace

ErrorTrap::~ErrorTrap()
{
    // Outstanding errors must arrive while this trap is still linked in; after the next line they
    // would go to an outer trap or be dropped.
    if (m_display && !everythingAnswered(m_display)) XSync(m_display, False);
    t_innermostTrap = m_outer;
}

int ErrorTrap::sync()
{
    // With request 41 answered and 42 the next number, nothing is outstanding and the round trip
    // is skipped. With 43 next, request 42 is unanswered and XSync waits for it.
    if (!everythingAnswered(m_display)) XSync(m_display, False);
    return m_error;
}

unsigned long atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

QString atomName(Display* display, unsigned long value)
{
    if (value == None) return {};
    // A number that names no atom raises a protocol error; the trap absorbs it and XGetAtomName
    // returns null.
    ErrorTrap trap(display);
    char* name = XGetAtomName(display, value);
    if (!name) return {};
    QString result = QString::fromUtf8(name);
    XFree(name);
    return result;
}

PropertyAnswer plainTextAnswer(Display* display, unsigned long target, const QString& text, unsigned long since)
{
    const auto named = [display](const char* name) { return atom(display, name); };
    PropertyAnswer answer;
    if (target == named("TARGETS")) {
        // Xlib takes format 32 items as longs, whatever their size: where a long has 8 bytes these
        // 7 atoms fill 56 bytes, and the item count is still 7.
        const std::array<long, 7> targets = {long(named("TARGETS")),     long(named("TIMESTAMP")),
                                             long(named("UTF8_STRING")), long(XA_STRING),
                                             long(named("TEXT")),        long(named("text/plain;charset=utf-8")),
                                             long(named("text/plain"))};
        answer.type = XA_ATOM;
        answer.format = 32;
        answer.data = QByteArray(reinterpret_cast<const char*>(targets.data()), qsizetype(sizeof targets));
    } else if (target == named("TIMESTAMP")) {
        const long time = long(since);
        answer.type = XA_INTEGER;
        answer.format = 32;
        answer.data = QByteArray(reinterpret_cast<const char*>(&time), qsizetype(sizeof time));
    } else if (target == named("UTF8_STRING") || target == named("TEXT")) {
        // TEXT leaves the encoding to the owner, so the answer names the one it chose instead of
        // repeating the target.
        answer.type = named("UTF8_STRING");
        answer.data = text.toUtf8();
    } else if (target == named("text/plain;charset=utf-8") || target == named("text/plain")) {
        answer.type = target;
        answer.data = text.toUtf8();
    } else if (target == XA_STRING) {
        answer.type = XA_STRING;
        // Characters outside Latin-1 do not survive this conversion.
        answer.data = text.toLatin1();
    }
    return answer;
}

// Reads in chunks of 65536 four-byte units until nothing remains. Any failure on the way, such as
// the window vanishing between two chunks, discards what was gathered. A property that exists but
// is empty still yields a value, with 0 items.
std::optional<PropertyValue> readProperty(Display* display, XWindowId window, unsigned long property, bool deleteAfter)
{
    ErrorTrap trap(display);
    PropertyValue value;
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        constexpr long kChunkLongs = 1 << 16;
        const int status = XGetWindowProperty(display, window, property, offset, kChunkLongs, False, AnyPropertyType,
                                              &type, &format, &items, &remaining, &data);
        if (status != Success || trap.sync() != 0) {
            if (data) XFree(data);
            return std::nullopt;
        }
        if (type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        // Format 32 items arrive as longs, so each may take 8 bytes in memory although it counts
        // as 4 in the offset below. Ten bytes of format 8 advance the offset by (10 + 3) / 4 = 3
        // units.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        value.type = type;
        value.format = format;
        value.items += items;
        if (data && items) value.data.append(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
        if (data) XFree(data);
        // Offsets count 32-bit units whatever the format.
        offset += long(items * (format / 8) + 3) / 4;
        if (remaining == 0) break;
    }
    // Deleted only once the whole value has been read. The request is merely queued here; the
    // trap's destructor finds it unanswered and syncs.
    if (deleteAfter) XDeleteProperty(display, window, property);
    return value;
}

namespace {
bool hasWmState(Display* display, Window window)
{
    return readProperty(display, window, atom(display, "WM_STATE")).has_value();
}

Window clientWindowBelow(Display* display, Window window, int depth = 0)
{
    if (hasWmState(display, window)) return window;
    // The start has depth 0, so windows down to depth 5 are tested, but the children of those at
    // depth 5 are not.
    if (depth > 4) return None;
    ErrorTrap trap(display);
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    Window found = None;
    // XQueryTree lists children from bottom to top, so counting down tries the topmost first. With
    // a count of 3 the order is 2, 1, 0; with 0 the loop never runs.
    for (unsigned int i = count; i-- > 0 && found == None;) found = clientWindowBelow(display, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}
}  // namespace

XWindowId activeWindow(Display* display)
{
    const Window root = DefaultRootWindow(display);
    if (auto active = readProperty(display, root, atom(display, "_NET_ACTIVE_WINDOW"));
        active && active->format == 32 && active->items >= 1) {
        const Window window = *reinterpret_cast<const unsigned long*>(active->data.constData());
        // A root property holding None falls through to the input focus.
        if (window != None) return window;
    }
    ErrorTrap trap(display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return None;
    // Walk up to the child of the root (the frame or the client itself).
    Window current = focus;
    for (int guard = 0; guard < 64; ++guard) {
        if (hasWmState(display, current)) return current;
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) return None;
        if (children) XFree(children);
        // The top was reached without meeting WM_STATE on the way, so the client may sit inside
        // this window, on a branch the walk did not pass.
        if (parent == root || parent == None) return clientWindowBelow(display, current);
        current = parent;
    }
    return None;
}

bool waitReadable(Display* display, std::chrono::milliseconds timeout)
{
    // Events already in Xlib's queue would not make the socket readable, so they are checked
    // before poll. When the queue is empty XPending also flushes pending requests, whose replies
    // may be what the caller awaits.
    if (XPending(display) > 0) return true;
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    return ::poll(&pfd, 1, int(timeout.count())) > 0;
}

bool systemTrayOwned(Display* display)
{
    if (!display) return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, atom(display, name.constData())) != 0;
}

namespace {
// What a mark request carries before its tag.
constexpr unsigned char kMarkMagic[4] = {'Q', 'M', 'R', 'K'};
// 4 bytes of header, 4 of magic and 4 of tag make 12, a multiple of four as X requests require.
constexpr std::size_t kMarkBytes = sz_xReq + sizeof kMarkMagic + sizeof(quint32);
}  // namespace

void sendMark(Display* display, quint32 tag)
{
    if (!display) return;
    // NoOperation may be any length; the server ignores what follows its header.
    LockDisplay(display);
    // Reserves the bytes in the output buffer and fills in the header. The display lock is held
    // until the payload is written, so no other thread can add to the buffer in between.
    auto* request = static_cast<unsigned char*>(_XGetRequest(display, X_NoOperation, kMarkBytes));
    if (request) {
        std::memcpy(request + sz_xReq, kMarkMagic, sizeof kMarkMagic);
        std::memcpy(request + sz_xReq + sizeof kMarkMagic, &tag, sizeof tag);
    }
    UnlockDisplay(display);
}

std::optional<quint32> markTag(const unsigned char* request, std::size_t bytes)
{
    // The length is checked before anything is read, and the magic tells a mark from another
    // client's NoOperation. The tag is copied in host byte order on both sides.
    if (!request || bytes < kMarkBytes || request[0] != X_NoOperation) return std::nullopt;
    if (std::memcmp(request + sz_xReq, kMarkMagic, sizeof kMarkMagic) != 0) return std::nullopt;
    quint32 tag = 0;
    std::memcpy(&tag, request + sz_xReq + sizeof kMarkMagic, sizeof tag);
    return tag;
}

}  // namespace quilo::platform::x11
