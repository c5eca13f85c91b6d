/*
 * Drives a real X server for tests: it sends keys and clicks through XTest, plays typing at a
 * given pace, measures keyboard grabs and server delays, and gives windows the focus. Keys named
 * by keysym pass through `send` to `sendCode`, which chooses the device. typeThenAct and playKeys
 * type from a second thread with its own connection while the calling thread keeps its Qt event
 * loop turning, so the window under test can react. The two probes also run on threads of their
 * own and pass their results back through atomics.
 */
#include "support/X11TestInput.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

namespace quilo::test {

X11TestKeyboard::X11TestKeyboard(Device device) : m_connection(platform::x11::Connection::open()), m_device(device)
{
    if (!m_connection || device != Device::serverKeyboard) return;
    Display* display = m_connection->display();
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    // The name must match exactly. If no such device opens, `m_xdevice` stays null and sendCode
    // sends nothing.
    for (int i = 0; i < count && !m_xdevice; ++i)
        if (qstrcmp(devices[i].name, "Xvfb keyboard") == 0) m_xdevice = XOpenDevice(display, devices[i].id);
    if (devices) XFreeDeviceList(devices);
}

X11TestKeyboard::~X11TestKeyboard()
{
    // The connection is a member and outlives this body, so the display is still open when the
    // device is closed.
    if (m_xdevice && m_connection) XCloseDevice(m_connection->display(), static_cast<XDevice*>(m_xdevice));
}

void X11TestKeyboard::send(const char* keysymName, bool down)
{
    if (!m_connection) return;
    // This finds the key and not the modifiers: "a" and "A" give the same keycode, and the caller
    // has to press Shift. An unknown name gives 0 and nothing is sent.
    const KeyCode code = XKeysymToKeycode(m_connection->display(), XStringToKeysym(keysymName));
    if (code) sendCode(code, down);
}

void X11TestKeyboard::sendCode(unsigned int keycode, bool down)
{
    if (!m_connection) return;
    Display* display = m_connection->display();
    if (m_device == Device::serverKeyboard) {
        if (!m_xdevice) return;
        XTestFakeDeviceKeyEvent(display, static_cast<XDevice*>(m_xdevice), keycode, down ? True : False, nullptr, 0,
                                CurrentTime);
    } else {
        XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    }
    // Waits until the server has processed the event, so the key's new state is in force when the
    // call returns.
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
    sendCode(keycode, true);
    sendCode(keycode, false);
}

// Shared by the probe and its thread, each with a reference. The destructor joins the thread
// before the probe lets go of its own, as a std::thread destroyed while joinable ends the program.
struct KeyboardHoldProbe::State {
    std::atomic<bool> stop = false;
    std::atomic<qint64> longestMs = 0;
    std::atomic<int> timesHeld = 0;
    std::thread thread;
};

KeyboardHoldProbe::KeyboardHoldProbe() : m_state(std::make_shared<State>())
{
    m_state->thread = std::thread([state = m_state] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        // xcb_connect reports failure through the connection object, which must be released even
        // then. The thread ends here and both results stay 0.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> heldSince;
        while (!state->stop) {
            const auto before = Clock::now();
            const auto cookie =
                xcb_grab_keyboard(connection, false, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The ungrab is sent right behind the grab, before any reply is read, so the probe
            // itself has the keyboard just for the moment between two requests and not for a round
            // trip. If the grab was refused, the ungrab does nothing.
            xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
            xcb_flush(connection);
            xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, nullptr);
            const bool held = !reply || reply->status != XCB_GRAB_STATUS_SUCCESS;
            free(reply);
            if (held) {
                if (!heldSince) {
                    // A hold counts from before the first refused attempt until an attempt
                    // succeeds. Refusals at 0, 3 and 6 ms followed by a success are one hold of at
                    // least 6 ms.
                    heldSince = before;
                    ++state->timesHeld;
                }
                const qint64 ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *heldSince).count();
                // Comparing and then storing is enough because this thread is the only writer.
                if (ms > state->longestMs) state->longestMs = ms;
            } else {
                heldSince.reset();
            }
            // A hold that begins and ends within this pause goes unseen.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        xcb_disconnect(connection);
    });
}

KeyboardHoldProbe::~KeyboardHoldProbe()
{
    // The thread reads the flag once a round, so the join waits for the current round to end.
    m_state->stop = true;
    if (m_state->thread.joinable()) m_state->thread.join();
}

std::chrono::milliseconds KeyboardHoldProbe::longestHeld() const
{
    return std::chrono::milliseconds(m_state->longestMs.load());
}

int KeyboardHoldProbe::timesHeld() const { return m_state->timesHeld; }

struct ServerWaitProbe::State {
    std::atomic<bool> stop = false;
    std::atomic<qint64> longestMs = 0;
    std::thread thread;
};

ServerWaitProbe::ServerWaitProbe() : m_state(std::make_shared<State>())
{
    m_state->thread = std::thread([state = m_state] {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return;
        }
        using Clock = std::chrono::steady_clock;
        while (!state->stop) {
            const auto before = Clock::now();
            // The answer itself is of no interest. The request needs a reply, so the time taken is
            // a full round trip, which grows while the server is busy or grabbed by another
            // client.
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
            if (ms > state->longestMs) state->longestMs = ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        xcb_disconnect(connection);
    });
}

ServerWaitProbe::~ServerWaitProbe()
{
    m_state->stop = true;
    if (m_state->thread.joinable()) m_state->thread.join();
}

std::chrono::milliseconds ServerWaitProbe::longestWait() const
{
    return std::chrono::milliseconds(m_state->longestMs.load());
}

void clickAt(unsigned long window, int x, int y)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return;
    Display* display = connection->display();
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest moves the pointer in root coordinates, so the position inside the window has to be
    // translated first.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    // The window manager holds each click until it has looked at it (to
    // raise and focus the window): once nobody holds the pointer, the window
    // has had the click.
    for (int tries = 0; tries < 5000; ++tries) {
        // The grab succeeds once no other client has the pointer, and is given back at once. After
        // 5000 tries with 2 ms pauses, at least 10 s, the function returns without a report.
        if (XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                         CurrentTime)
            == GrabSuccess) {
            XUngrabPointer(display, CurrentTime);
            XSync(display, False);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void typeThenAct(const QStringList& keys, X11TestKeyboard::Device device, std::chrono::milliseconds after,
                 const std::function<void(X11TestKeyboard&)>& act)
{
    // `act` runs on the typing thread, so it must not touch widgets directly. The references
    // captured below stay valid because this function joins the thread before it returns.
    std::atomic<bool> done = false;
    std::thread hand([&] {
        X11TestKeyboard keyboard(device);
        auto pressed = std::chrono::steady_clock::now();
        for (const QString& key : keys) {
            pressed = std::chrono::steady_clock::now();
            keyboard.tap(key.toLatin1().constData());
        }
        // `after` counts from just before the last tap, not from its end. If the tap took longer
        // than that, `act` follows at once.
        std::this_thread::sleep_until(pressed + after);
        act(keyboard);
        done = true;
    });
    while (!done) QTest::qWait(2);
    hand.join();
}

// Modifiers are let go in reverse order: Control and Shift with a key end with Shift up, then
// Control.
void X11TestKeyboard::chord(std::initializer_list<const char*> modifiers, const char* key)
{
    for (const char* m : modifiers) press(m);
    tap(key);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) release(*it);
}

namespace {

// The key is named by its unshifted keysym, so two characters on one key compare equal by
// `keysym`.
struct KeyOfCharacter {
    QByteArray keysym;
    bool shifted = false;
};

// The pairs follow a US layout, where "?" is Shift with slash and "!" is Shift with 1. Other
// characters give no key.
std::optional<KeyOfCharacter> keyOf(QChar c)
{
    if (c >= u'a' && c <= u'z') return KeyOfCharacter{QByteArray(1, char(c.unicode())), false};
    if (c >= u'A' && c <= u'Z') return KeyOfCharacter{QByteArray(1, char(c.toLower().unicode())), true};
    if (c >= u'0' && c <= u'9') return KeyOfCharacter{QByteArray(1, char(c.unicode())), false};
    static const QList<std::tuple<char16_t, const char*, bool>> others = {
        {u' ', "space", false},  {u'\n', "Return", false},   {u'\t', "Tab", false},        {u',', "comma", false},
        {u'.', "period", false}, {u';', "semicolon", false}, {u'\'', "apostrophe", false}, {u'-', "minus", false},
        {u'/', "slash", false},  {u'!', "1", true},          {u'?', "slash", true},        {u':', "semicolon", true},
        {u'(', "9", true},       {u')', "0", true},          {u'"', "apostrophe", true},
    };
    for (const auto& [character, keysym, shifted] : others)
        if (c == QChar(character)) return KeyOfCharacter{keysym, shifted};
    return std::nullopt;
}

}  // namespace

// Turns text into a timed list of presses and releases. Character i is struck at i times the
// interval, and Shift is worked in between the strikes.
QList<TypedKey> typistKeys(const QString& text, TypistPace pace)
{
    using std::chrono::milliseconds;
    QList<KeyOfCharacter> keys;
    for (const QChar c : text) {
        const auto key = keyOf(c);
        // One character without a key drops the whole text, so a test does not go on with half of
        // it.
        if (!key) {
            ADD_FAILURE() << "no key types U+" << std::hex << int(c.unicode());
            return {};
        }
        keys.append(*key);
    }
    const qint64 interval = pace.interval.count();
    QList<TypedKey> out;
    bool shiftDown = false;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const qint64 at = interval * i;
        const auto& key = keys.at(i);
        if (key.shifted && !shiftDown) {
            // Shift goes down 40% of an interval early: at 100 ms a key struck at 300 has its
            // Shift at 260. For the first key both fall on 0, and Shift comes first because it is
            // appended first.
            out.append({milliseconds(std::max<qint64>(0, at - interval * 4 / 10)), "Shift_L", true});
            shiftDown = true;
        } else if (!key.shifted && shiftDown) {
            // Held across spaces when the next key that is not a space is shifted too.
            qsizetype next = i;
            while (next < keys.size() && keys.at(next).keysym == "space") ++next;
            // In "A B" Shift stays down over the space. In "A b", or when just spaces follow, it
            // is released 30% of an interval before the space.
            const bool across = key.keysym == "space" && next < keys.size() && keys.at(next).shifted;
            if (!across) {
                out.append({milliseconds(at - interval * 3 / 10), "Shift_L", false});
                shiftDown = false;
            }
        }
        // A finger lets go of a key before it strikes it again.
        qint64 held = pace.held.count();
        for (qsizetype j = i + 1; j < keys.size(); ++j)
            if (keys.at(j).keysym == key.keysym) {
                // The release comes 1 ms before the next strike of the same key. With an interval
                // of 100 and a hold of 150, the first "l" of "ll" is held for 99 ms. The nearest
                // repeat sets the limit, so the search stops there.
                held = std::min(held, interval * (j - i) - 1);
                break;
            }
        out.append({milliseconds(at), key.keysym, true});
        out.append({milliseconds(at + held), key.keysym, false});
    }
    // This falls at the same time as the last key's release and is appended after it, so Shift
    // goes up last.
    if (shiftDown) out.append({milliseconds(interval * (keys.size() - 1) + pace.held.count()), "Shift_L", false});
    // A hold longer than the interval overlaps the next key: at 100 and 150 ms, the first key's
    // release at 150 belongs after the second press at 100. The sort is stable because events at
    // equal times must keep their order.
    std::ranges::stable_sort(out, {}, &TypedKey::at);
    return out;
}

void playKeys(const QList<TypedKey>& keys, X11TestKeyboard::Device device)
{
    // No key here is held long on purpose: a stall of the player or of the
    // server with a key down must not make the server type it again.
    const KeyRepeatOff noRepeat;
    std::atomic<bool> done = false;
    std::thread hands([&] {
        X11TestKeyboard keyboard(device);
        const auto start = std::chrono::steady_clock::now();
        for (const TypedKey& key : keys) {
            // Times are measured from one common start, so a delay does not add up over the text.
            // A key that is already late is sent at once. The list has to be in order of time.
            std::this_thread::sleep_until(start + key.at);
            key.down ? keyboard.press(key.keysym.constData()) : keyboard.release(key.keysym.constData());
        }
        done = true;
    });
    while (!done) QTest::qWait(5);
    hands.join();
}

KeyRepeatOff::KeyRepeatOff() : m_connection(platform::x11::Connection::open())
{
    if (!m_connection) return;
    Display* display = m_connection->display();
    XKeyboardState state{};
    XGetKeyboardControl(display, &state);
    // The setting belongs to the server and outlasts this connection, so the old value is kept for
    // the destructor. An inner object finds repeat already off and leaves it off for the outer
    // one.
    m_wasOn = state.global_auto_repeat == AutoRepeatModeOn;
    // The server applies it to the core keyboard and every keyboard under
    // it: XTest's and its own.
    XAutoRepeatOff(display);
    XSync(display, False);
}

KeyRepeatOff::~KeyRepeatOff()
{
    if (!m_connection || !m_wasOn) return;
    XAutoRepeatOn(m_connection->display());
    XSync(m_connection->display(), False);
}

bool KeyRepeatOff::isOff() const
{
    // Without a display the answer is false, as nothing is known to be off.
    if (!m_connection) return false;
    XKeyboardState state{};
    XGetKeyboardControl(m_connection->display(), &state);
    return state.global_auto_repeat == AutoRepeatModeOff;
}

QStringList keysDown()
{
    auto connection = platform::x11::Connection::open();
    // An entry is returned here so that a test expecting an empty list does not pass without
    // having looked.
    if (!connection) return {QStringLiteral("(no X display)")};
    Display* display = connection->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    QStringList down;
    // The map has one bit for each keycode, and X keycodes start at 8. Keycode 38 is bit 6 of byte
    // 4.
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(code), 0, 0);
        const char* name = sym ? XKeysymToString(sym) : nullptr;
        down.append(name ? QString::fromLatin1(name) : QStringLiteral("keycode %1").arg(code));
    }
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    // Caps Lock and Num Lock are states, not keys held.
    const unsigned int held = mask & (ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask);
    // A modifier can be in force with no key down, so the mask is reported on its own: Shift with
    // Control reads 0x5. The mouse button bits are masked out too.
    if (held) down.append(QStringLiteral("modifier mask 0x%1").arg(held, 0, 16));
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    for (int i = 0; i < count; ++i) {
        // The XTEST keyboard is asked separately, so that a key left down there is named as coming
        // from it.
        if (devices[i].use != IsXExtensionKeyboard || !QByteArrayView(devices[i].name).contains("XTEST")) continue;
        XDevice* device = XOpenDevice(display, devices[i].id);
        if (!device) continue;
        if (XDeviceState* state = XQueryDeviceState(display, device)) {
            auto* item = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (item->c_class == KeyClass) {
                    const auto* keys = reinterpret_cast<const XKeyState*>(item);
                    for (int code = 8; code < std::min<int>(keys->num_keys, 256); ++code) {
                        if (!(keys->keys[code / 8] & (1 << (code % 8)))) continue;
                        const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(code), 0, 0);
                        const char* name = sym ? XKeysymToString(sym) : nullptr;
                        down.append(
                            QStringLiteral("XTest's %1")
                                .arg(name ? QString::fromLatin1(name) : QStringLiteral("keycode %1").arg(code)));
                    }
                }
                // The class records differ in size, so the next one is found by the length each
                // states.
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    if (devices) XFreeDeviceList(devices);
    return down;
}

void setWindowClass(QWidget* window, const QByteArray& instance, const QByteArray& windowClass)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return;
    // XClassHint takes pointers to non-const text, but XSetClassHint just reads them. The byte
    // arrays outlive the call.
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
    // The length is in units of 32 bits, so at most 4096 bytes are fetched and a longer value is
    // cut.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (format == 8) {
            text = QByteArray(reinterpret_cast<const char*>(data), int(count));
        } else if (format == 32) {
            // Xlib hands out 32-bit items as an array of longs, which take 8 bytes each on 64-bit
            // Linux, so the data must not be read as 32-bit integers.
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
    // Text properties may separate their parts with zero bytes, which would end the printed string
    // early.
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
    // The byte arrays made for the arguments live until the call ends, so their `constData()`
    // pointers stay valid for it.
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
    // The message names the window but goes to the root under both substructure masks, which is
    // where a window manager listens for such requests.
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
            // The state is printed before the first request made as the user, since that request
            // may change what caused the refusal.
            if (!askedAsTheUser) describeFocus(connection->display(), Window(window->winId()));
            askedAsTheUser = true;
            activateAsTheUserDoes(connection->display(), Window(window->winId()));
            // Restarting the clock leaves about a second between these requests. In the meantime
            // each poll repeats the application's own request.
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
        // Without a file of the user's own, openbox falls back to the system-wide one, with its
        // own binding for the key. XDG_CONFIG_HOME must be the folder the running openbox reads.
        QFile::remove(path);
    } else {
        QFile source(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        if (!source.open(QIODevice::ReadOnly)) return;
        QString xml = QString::fromUtf8(source.readAll());
        const auto start = xml.indexOf(QStringLiteral("<keybind key=\"A-space\">"));
        // With no such binding in the system's file there is nothing to take out, so openbox is
        // left as it is.
        if (start < 0) return;
        const auto end = xml.indexOf(QStringLiteral("</keybind>"), start);
        // `end` points at the start of the closing tag, so its length is added to remove the tag
        // as well.
        xml.remove(start, end + int(strlen("</keybind>")) - start);
        QDir().mkpath(dir);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        // `out` closes at the end of this block, so the file is complete before openbox is told to
        // read it.
        out.write(xml.toUtf8());
    }
    QProcess::execute(QStringLiteral("openbox"), {QStringLiteral("--reconfigure")});
    // The command does not tell when the running openbox has taken up the new settings, hence the
    // pause.
    QTest::qWait(300);
}

}  // namespace quilo::test
