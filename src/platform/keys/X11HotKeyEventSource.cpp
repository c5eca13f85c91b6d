/*
 * Records the X server's key and click stream on a dedicated thread and turns it into HotKeyEvents
 * for a handler created on that thread. start() launches the thread and blocks until its setup
 * reports through a promise; after that an event loop is driven by two sockets. The data
 * connection carries the recorded stream, while the control connection owns the RECORD context,
 * the Alt+Space grabs and the notices of mapping changes. A third connection, through xcb, reads
 * the keymap that gives key codes their roles and text. stop() or a lost connection ends the loop,
 * after which the thread releases what it took.
 */
#include "platform/keys/X11HotKeyEventSource.h"

#include "core/Log.h"
#include "platform/x11/X11Support.h"

#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <future>
#include <optional>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace quilo::platform {

// Written by the capture thread and read by the source from other threads, hence the atomics.
struct X11HotKeyEventSource::Shared {
    std::atomic<bool> running{false};
    std::atomic<unsigned long> context{0};
};

namespace {

bool isModifierKeysym(xkb_keysym_t sym)
{
    // The first range also takes in Caps Lock, Meta, Alt and Super, the second the AltGr symbols
    // such as ISO_Level3_Shift.
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R)
        || (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) || sym == XKB_KEY_Mode_switch
        || sym == XKB_KEY_Num_Lock;
}

// Keys that count as pressed with Fn (`modifiers.function`) even when the
// dictation key is up, as a laptop keyboard reaches them through its Fn layer:
// cursor and navigation keys, forward delete, and the function keys.
bool isFunctionKeysym(xkb_keysym_t sym)
{
    // The keypad range holds the symbols the keypad gives without Num Lock: arrows, Home, End,
    // Insert, Delete.
    return (sym >= XKB_KEY_Home && sym <= XKB_KEY_Begin) || sym == XKB_KEY_Insert || sym == XKB_KEY_Delete
        || (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) || (sym >= XKB_KEY_KP_Home && sym <= XKB_KEY_KP_Delete);
}

// Everything below lives on the capture thread.
class CaptureThread : public QThread {
public:
    // `grabHeld` points into the source that owns this thread, so the source has to join the
    // thread before it goes away; its destructor does so through stop().
    CaptureThread(QByteArray displayName, QString dictationKey, X11HotKeyEventSource::HandlerFactory factory,
                  std::shared_ptr<X11HotKeyEventSource::Shared> shared, std::atomic<bool>* grabHeld)
        : m_displayName(std::move(displayName)), m_dictationKey(std::move(dictationKey)), m_factory(std::move(factory)),
          m_shared(std::move(shared)), m_grabHeld(grabHeld)
    {
        setObjectName(QString::fromLatin1(X11HotKeyEventSource::kThreadName));
    }

    // Call it once, before start(): a promise gives out a single future.
    std::future<std::expected<void, QString>> setupResult() { return m_setup.get_future(); }

protected:
    // Setup, event loop and cleanup share this one thread, because the socket notifiers must be
    // created, fired and destroyed on the same thread.
    void run() override
    {
        auto ready = setUp();
        const bool ok = ready.has_value();
        // Set before the promise, so that isRunning() is already true when start() returns. `ok`
        // was saved earlier because the result is moved away on the next line.
        if (ok) m_shared->running.store(true);
        m_setup.set_value(std::move(ready));
        if (ok) {
            // Returns after quit(), called by stop() or by lost(); the handler gets captureLost in
            // both cases.
            exec();
            // Not running before the handler hears of it: whoever it tells may start a new capture at once.
            m_shared->running.store(false);
            if (m_handler) m_handler->handle(HotKeyEvent::ofType(HotKeyEvent::Type::captureLost));
        }
        // Setup may fail after the context was published, so the shared state is cleared on that
        // path too. A new start() joins this thread first, so these writes cannot overwrite the
        // values of its successor.
        m_shared->running.store(false);
        m_shared->context.store(0);
        tearDown();
    }

private:
    // An early return may leave connections, the context or the keymap half made; run() calls
    // tearDown() on failure as well, which copes with whatever exists.
    std::expected<void, QString> setUp()
    {
        // RECORD needs two connections: once enabled, the context streams its replies over the
        // data connection, so other requests go through the control connection.
        m_control = x11::Connection::open(m_displayName);
        m_data = x11::Connection::open(m_displayName);
        if (!m_control || !m_data) return std::unexpected(QStringLiteral("cannot open the X display"));
        int major = 0, minor = 0;
        if (!XRecordQueryVersion(m_control->display(), &major, &minor))
            return std::unexpected(QStringLiteral("the X server has no RECORD extension"));
        // Comes before grabOptionSpace(), which needs the dictation key codes found here.
        if (auto keymap = loadKeymap(); !keymap) return keymap;

        // The keys and clicks, and the requests that mark points of the
        // stream in the server's own order: a keyboard grab, a move of the
        // keyboard focus (by the window manager or a program: the keys go
        // elsewhere from then on), and the tagged no-op that
        // platform::x11::sendMark sends.
        XRecordRange* keys = XRecordAllocRange();
        // A range holds one interval of core requests. Grab is opcode 31, focus 42 and no-op 127,
        // so a single range from 31 to 127 would also record the requests in between from every
        // client.
        XRecordRange* focus = XRecordAllocRange();
        XRecordRange* marks = XRecordAllocRange();
        const auto freeRanges = [&] {
            for (XRecordRange* range : {keys, focus, marks})
                if (range) XFree(range);
        };
        if (!keys || !focus || !marks) {
            freeRanges();
            return std::unexpected(QStringLiteral("out of memory"));
        }
        // Event types 2 to 4: KeyPress, KeyRelease and ButtonPress. Button releases and pointer
        // motion stay out.
        keys->device_events.first = KeyPress;
        keys->device_events.last = ButtonPress;
        keys->core_requests.first = X_GrabKeyboard;
        keys->core_requests.last = X_GrabKeyboard;
        focus->core_requests.first = X_SetInputFocus;
        focus->core_requests.last = X_SetInputFocus;
        marks->core_requests.first = X_NoOperation;
        marks->core_requests.last = X_NoOperation;
        XRecordRange* ranges[] = {keys, focus, marks};
        // Covers clients connected now and those that connect later.
        XRecordClientSpec clients = XRecordAllClients;
        {
            x11::ErrorTrap trap(m_control->display());
            // The call returns an ID without waiting for the server, so a refusal shows only at
            // the sync. The sync also makes sure the context exists before the other connection
            // enables it, as the server keeps no order between connections.
            m_context = XRecordCreateContext(m_control->display(), 0, &clients, 1, ranges, 3);
            if (trap.sync() != 0) m_context = 0;
        }
        freeRanges();
        if (!m_context) return std::unexpected(QStringLiteral("cannot create a RECORD context"));
        m_shared->context.store(m_context);
        // The asynchronous form returns once recording has begun and leaves the data to
        // XRecordProcessReplies; the blocking form would keep this thread from ever reaching its
        // event loop.
        if (!XRecordEnableContextAsync(m_data->display(), m_context, &CaptureThread::onRecorded,
                                       reinterpret_cast<XPointer>(this)))
            return std::unexpected(QStringLiteral("cannot enable the RECORD context"));

        // A refused grab is no setup failure: the chord is still recorded, but it also reaches
        // other programs.
        grabOptionSpace();

        // Made after the steps that can fail, so a failed start creates no handler, and before the
        // first pump, so that the events read there reach it.
        m_handler = m_factory();
        m_dataNotifier = std::make_unique<QSocketNotifier>(m_data->fd(), QSocketNotifier::Read);
        QObject::connect(m_dataNotifier.get(), &QSocketNotifier::activated, [this] { pumpData(); });
        m_controlNotifier = std::make_unique<QSocketNotifier>(m_control->fd(), QSocketNotifier::Read);
        QObject::connect(m_controlNotifier.get(), &QSocketNotifier::activated, [this] { pumpControl(); });
        // Data that Xlib read while enabling the context no longer makes the socket readable, so
        // the notifier would not announce it.
        pumpData();
        return {};
    }

    std::expected<void, QString> loadKeymap()
    {
        // An empty name becomes null, which makes xcb use the DISPLAY variable.
        m_xcb = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
        if (!m_xcb || xcb_connection_has_error(m_xcb))
            return std::unexpected(QStringLiteral("cannot open the X display"));
        if (!xkb_x11_setup_xkb_extension(m_xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return std::unexpected(QStringLiteral("the X server has no XKB extension"));
        m_xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!m_xkb) return std::unexpected(QStringLiteral("cannot read the keymap"));
        return reloadKeymap();
    }

    // Also on every keyboard mapping change (setxkbmap, a new keyboard), so
    // that typed text and the key roles follow the layout in force.
    std::expected<void, QString> reloadKeymap()
    {
        // The new keymap and state are both complete before the old pair is dropped, so a failed
        // reload leaves the previous layout and key roles in force.
        const int32_t device = xkb_x11_get_core_keyboard_device_id(m_xcb);
        if (device < 0) return std::unexpected(QStringLiteral("no core keyboard"));
        xkb_keymap* keymap = xkb_x11_keymap_new_from_device(m_xkb, m_xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return std::unexpected(QStringLiteral("cannot read the keymap"));
        xkb_state* state = xkb_state_new(keymap);
        if (!state) {
            xkb_keymap_unref(keymap);
            return std::unexpected(QStringLiteral("cannot read the keymap"));
        }
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        m_keymap = keymap;
        m_state = state;

        // m_down is kept: it holds key codes, and keys held during the change get their roles from
        // the new sets.
        m_dictationCodes.clear();
        m_controlCodes.clear();
        // An unknown name gives NoSymbol and is logged, not returned as an error; capture then
        // runs without a dictation key.
        const xkb_keysym_t dictation = xkb_keysym_from_name(m_dictationKey.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
        if (dictation == XKB_KEY_NoSymbol)
            log(LogCategory::hotkey).error("HotKeyManager: unknown dictation key {}", pub(m_dictationKey));
        for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= xkb_keymap_max_keycode(m_keymap); ++code) {
            const xkb_keysym_t sym = baseSym(code);
            if (sym == XKB_KEY_NoSymbol) continue;
            // The dictation test comes first, so the two sets never overlap. With Control_R as the
            // dictation key, its code goes here and only Control_L lands in m_controlCodes.
            if (sym == dictation)
                m_dictationCodes.insert(code);
            else if (sym == XKB_KEY_Control_L || sym == XKB_KEY_Control_R)
                m_controlCodes.insert(code);
        }
        if (dictation != XKB_KEY_NoSymbol && m_dictationCodes.isEmpty())
            log(LogCategory::hotkey)
                .error("HotKeyManager: dictation key {} is not on this keyboard", pub(m_dictationKey));
        return {};
    }

    // Reads the first layout at its lowest level, so a key keeps its role whatever Shift or the
    // active layout is. Codes without a symbol give NoSymbol.
    xkb_keysym_t baseSym(xkb_keycode_t code) const
    {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, 0, &syms) < 1) return XKB_KEY_NoSymbol;
        return syms[0];
    }

    // Grabs in two stages: plain Alt+Space first, then the Control variants if the dictation key
    // is a Control key. Failure of the second stage leaves the first in place.
    void grabOptionSpace()
    {
        Display* display = m_control->display();
        const KeyCode space = XKeysymToKeycode(display, XK_space);
        if (!space) return;
        unsigned int numLock = 0;
        unsigned int dictationMask = 0;
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            const KeyCode numCode = XKeysymToKeycode(display, XK_Num_Lock);
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k) {
                    // The map has eight rows, one per modifier, of max_keypermod codes. Num Lock
                    // found in row 4 gives 1 << 4, Mod2Mask; a Control dictation key in row 2
                    // gives 1 << 2, ControlMask.
                    const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                    // Unused slots are 0. Without this test they would match numCode when the
                    // keyboard has no Num Lock key, as that is 0 too.
                    if (!code) continue;
                    if (code == numCode) numLock = 1u << mod;
                    if (m_dictationCodes.contains(code)) dictationMask |= 1u << mod;
                }
            XFreeModifiermap(map);
        }
        const Window root = DefaultRootWindow(display);
        // A passive grab matches the exact modifier state, so the chord needs its own grab for
        // Caps Lock, for Num Lock and for both together.
        const unsigned int extras[] = {0u, unsigned(LockMask), numLock, unsigned(LockMask) | numLock};
        {
            x11::ErrorTrap trap(display);
            for (unsigned int extra : extras)
                XGrabKey(display, space, Mod1Mask | extra, root, True, GrabModeAsync, GrabModeAsync);
            if (trap.sync() != 0) {
                // Another client may own just some of the variants; giving up the rest keeps the
                // grab all or nothing, so swallowing doesn't depend on the lock keys.
                for (unsigned int extra : extras) XUngrabKey(display, space, Mod1Mask | extra, root);
                m_grabHeld->store(false);
                log(LogCategory::hotkey)
                    .notice(
                        "HotKeyManager: Alt+Space is taken by another client (the window manager?); detecting it "
                        "without swallowing it");
                return;
            }
        }
        m_grabHeld->store(true);
        // Kept with the Num Lock mask, since tearDown() must name the same key and modifiers to
        // release the grabs.
        m_spaceGrabbed = space;
        m_numLockMask = numLock;

        // A Control dictation key adds Control to Alt+Space while it is held,
        // which would otherwise let the chord through. The grab cannot tell one
        // Control key from the other, so it freezes the keyboard and the press
        // is replayed to the focused window when another Control key is down.
        if (dictationMask != ControlMask) return;
        x11::ErrorTrap trap(display);
        for (unsigned int extra : extras)
            XGrabKey(display, space, Mod1Mask | ControlMask | extra, root, True, GrabModeAsync, GrabModeSync);
        if (trap.sync() != 0) {
            for (unsigned int extra : extras) XUngrabKey(display, space, Mod1Mask | ControlMask | extra, root);
            log(LogCategory::hotkey)
                .notice(
                    "HotKeyManager: Control+Alt+Space is taken by another client; it passes while the dictation key is "
                    "held");
        } else {
            m_controlVariantsGrabbed = true;
        }
    }

    // Releases the keyboard frozen by a Control+Alt+Space grab: the press is
    // swallowed when only the dictation key supplies Control, replayed otherwise.
    void settleControlGrab(const XKeyEvent& press)
    {
        // One bit per key code, read from the server because m_down follows the record stream,
        // which arrives on another connection and may lag behind this press.
        char keys[32] = {};
        XQueryKeymap(m_control->display(), keys);
        // Code 105, for example, is bit 1 of byte 13.
        const auto isDown = [&](unsigned int code) { return code < 256 && (keys[code / 8] & (1 << (code % 8))); };
        const bool dictationDown = std::ranges::any_of(m_dictationCodes, isDown);
        const bool otherControlDown = std::ranges::any_of(m_controlCodes, isDown);
        XAllowEvents(m_control->display(), dictationDown && !otherControlDown ? AsyncKeyboard : ReplayKeyboard,
                     press.time);
        // The keyboard stays frozen for the whole session until the request reaches the server.
        XFlush(m_control->display());
    }

    // Checked on both sides of the read: the control side may have found the break earlier, and
    // the read itself may discover it.
    void pumpData()
    {
        if (m_data->isBroken()) return lost();
        XRecordProcessReplies(m_data->display());
        if (m_data->isBroken()) return lost();
    }

    void pumpControl()
    {
        Display* display = m_control->display();
        bool mappingChanged = false;
        while (!m_control->isBroken() && XPending(display) > 0) {
            XEvent event;
            // Grabbed Alt+Space presses are dropped here: the record stream already has them.
            XNextEvent(display, &event);
            // Only the Control variants freeze the keyboard; a plain Alt+Space press needs no
            // answer.
            if (event.type == KeyPress && m_controlVariantsGrabbed && event.xkey.keycode == m_spaceGrabbed
                && (event.xkey.state & ControlMask))
                settleControlGrab(event.xkey);
            if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
                // Refreshes Xlib's own table. One change can bring several notices, so the xkb
                // keymap is reloaded once, after the queue is empty.
                XRefreshKeyboardMapping(&event.xmapping);
                mappingChanged = true;
            }
        }
        if (mappingChanged) {
            if (auto reloaded = reloadKeymap(); !reloaded)
                log(LogCategory::hotkey).error("HotKeyManager: {}", pub(reloaded.error()));
        }
        if (m_control->isBroken()) lost();
    }

    // Either pump may call this, and the flag lets the first call win. The notifiers are turned
    // off because a closed socket stays readable and would keep firing until the loop ends.
    void lost()
    {
        if (m_lost) return;
        m_lost = true;
        log(LogCategory::hotkey).error("HotKeyManager: the X connection was lost; event capture stopped");
        m_dataNotifier->setEnabled(false);
        m_controlNotifier->setEnabled(false);
        quit();
    }

    static void onRecorded(XPointer closure, XRecordInterceptData* data)
    {
        auto* self = reinterpret_cast<CaptureThread*>(closure);
        // data_len counts units of 4 bytes, so a 32-byte event needs at least 8.
        if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
            const auto* event = reinterpret_cast<const xEvent*>(data->data);
            // The mask strips the flag bit that marks events sent by a client. The state is that
            // of the modifiers just before the event.
            self->onDeviceEvent(event->u.u.type & 0x7f, event->u.u.detail, event->u.keyButtonPointer.state);
        } else if (data->category == XRecordFromClient && !data->client_swapped && data->data_len > 0) {
            // Requests of clients with the opposite byte order were passed over above, since their
            // fields would be misread here.
            self->onRequest(data->id_base, data->data, std::size_t(data->data_len) * 4);
        }
        // The callback owns the data, so it is freed for ignored categories too.
        XRecordFreeData(data);
    }

    void onRequest(XID client, const unsigned char* request, std::size_t bytes)
    {
        if (!m_handler) return;
        // Tag 0 stands for a keyboard grab; the tags X11KeyInjector sends are never 0, so the
        // handler can tell the two apart.
        if (request[0] == X_GrabKeyboard)
            m_handler->handle(HotKeyEvent::mark(client, 0));
        else if (request[0] == X_SetInputFocus && bytes >= sz_xSetInputFocusReq)
            onFocusSet(reinterpret_cast<const xSetInputFocusReq*>(request)->focus);
        else if (const auto tag = x11::markTag(request, bytes))
            m_handler->handle(HotKeyEvent::mark(client, *tag));
    }

    // Only a move to another window counts: a window focused again (a
    // program activating the window that has the focus) moves no caret.
    void onFocusSet(Window focus)
    {
        // The optional is empty at first, so the first focus request is always reported.
        if (m_focusSet && *m_focusSet == focus) return;
        m_focusSet = focus;
        m_handler->handle(HotKeyEvent::ofType(HotKeyEvent::Type::focusChanged));
    }

    // Derived from the held keys at each call, so that releasing one of two held Control keys
    // still reports Control as down.
    std::pair<bool, bool> keyStates() const
    {
        bool dictation = false, control = false;
        for (auto code : m_down) {
            if (m_dictationCodes.contains(code))
                dictation = true;
            else if (m_controlCodes.contains(code))
                control = true;
        }
        return {dictation, control};
    }

    // Modifiers, Control keys and the dictation key yield a flags event when the dictation or
    // Control state changes; other keys yield keyDown on a press and nothing on release.
    void onDeviceEvent(int type, unsigned int code, unsigned int state)
    {
        if (!m_handler) return;
        if (type == ButtonPress) {
            m_handler->handle(HotKeyEvent::ofType(HotKeyEvent::Type::mouseDown));
            return;
        }
        if (type != KeyPress && type != KeyRelease) return;
        const auto before = keyStates();
        // Taken before m_down is updated: a press of a key already down is an autorepeat.
        const bool wasDown = m_down.contains(code);
        if (type == KeyPress)
            m_down.insert(code);
        else
            m_down.remove(code);
        const auto after = keyStates();
        const xkb_keysym_t sym = baseSym(code);
        if (m_dictationCodes.contains(code) || m_controlCodes.contains(code) || isModifierKeysym(sym)) {
            // A repeating dictation key, or a press of Shift, leaves both states as they were and
            // is not reported.
            if (before != after) m_handler->handle(HotKeyEvent::flags(after.first, after.second));
            return;
        }
        if (type != KeyPress) return;

        HotKeyEvent event;
        event.type = HotKeyEvent::Type::keyDown;
        event.isAutorepeat = wasDown;
        event.isSpace = sym == XKB_KEY_space;
        event.isEscape = sym == XKB_KEY_Escape;
        event.modifiers.control = state & ControlMask;
        event.modifiers.option = state & Mod1Mask;
        event.modifiers.command = state & Mod4Mask;
        event.modifiers.shift = state & ShiftMask;
        event.modifiers.function = after.first || isFunctionKeysym(sym);
        // XKB puts the active layout in bits 13 and 14: state 0x2001 means layout 1 with Shift
        // held.
        const unsigned int group = (state >> 13) & 0x3;
        // Replaces the whole state with what the event carries, so missed or earlier keys leave no
        // trace in the text.
        xkb_state_update_mask(m_state, state & 0xff, 0, 0, 0, 0, group);
        char buffer[64] = {};
        const int length = xkb_state_key_get_utf8(m_state, code, buffer, sizeof buffer);
        // A length of 0 means the key types nothing; one that fills the buffer means truncated
        // text. Both leave the text empty.
        if (length > 0 && size_t(length) < sizeof buffer) event.text = QString::fromUtf8(buffer, length);
        m_handler->handle(event);
    }

    // Runs after failed setups too, so each resource is tested before use. The notifiers go first,
    // while the sockets they watch are still open.
    void tearDown()
    {
        m_dataNotifier.reset();
        m_controlNotifier.reset();
        m_handler.reset();
        // A broken connection takes no requests, and the server drops its grabs and context with
        // it.
        if (m_control && !m_control->isBroken()) {
            Display* display = m_control->display();
            if (m_spaceGrabbed) {
                const Window root = DefaultRootWindow(display);
                const unsigned int extras[] = {0u, unsigned(LockMask), m_numLockMask,
                                               unsigned(LockMask) | m_numLockMask};
                for (unsigned int extra : extras) {
                    XUngrabKey(display, m_spaceGrabbed, Mod1Mask | extra, root);
                    if (m_controlVariantsGrabbed)
                        XUngrabKey(display, m_spaceGrabbed, Mod1Mask | ControlMask | extra, root);
                }
            }
            if (m_context) {
                x11::ErrorTrap trap(display);
                XRecordDisableContext(display, m_context);
                XRecordFreeContext(display, m_context);
            }
            // Waits until the server has handled the ungrabs, so that a capture started right
            // after this one finds the chord free.
            XSync(display, False);
        }
        m_data.reset();
        m_control.reset();
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        if (m_xkb) xkb_context_unref(m_xkb);
        if (m_xcb) xcb_disconnect(m_xcb);
        m_state = nullptr;
        m_keymap = nullptr;
        m_xkb = nullptr;
        m_xcb = nullptr;
    }

    QByteArray m_displayName;
    QString m_dictationKey;
    X11HotKeyEventSource::HandlerFactory m_factory;
    std::shared_ptr<X11HotKeyEventSource::Shared> m_shared;
    std::atomic<bool>* m_grabHeld;
    std::promise<std::expected<void, QString>> m_setup;

    // m_control sends requests and holds the grabs; m_data carries the record stream.
    std::optional<x11::Connection> m_control, m_data;
    XRecordContext m_context = 0;
    xcb_connection_t* m_xcb = nullptr;
    xkb_context* m_xkb = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    // Key codes: those of the dictation key, those of the other Control keys, and the keys now
    // down according to the stream.
    QSet<unsigned int> m_dictationCodes, m_controlCodes, m_down;
    std::optional<Window> m_focusSet;  // the window the last focus request named
    KeyCode m_spaceGrabbed = 0;
    unsigned int m_numLockMask = 0;
    bool m_controlVariantsGrabbed = false;
    std::unique_ptr<HotKeyEventHandler> m_handler;
    std::unique_ptr<QSocketNotifier> m_dataNotifier, m_controlNotifier;
    bool m_lost = false;
};

}  // namespace

X11HotKeyEventSource::X11HotKeyEventSource(QByteArray displayName)
    : m_displayName(std::move(displayName)), m_shared(std::make_shared<Shared>())
{}

// Joins the thread before the members go: it writes to m_grabHeld, and destroying a running
// QThread aborts the program.
X11HotKeyEventSource::~X11HotKeyEventSource() { stop(); }

std::expected<void, QString> X11HotKeyEventSource::start(HandlerFactory makeHandler)
{
    // A running capture keeps its handler and dictation key; the new factory goes unused.
    if (isRunning()) return {};
    // Joins a thread that ended by itself after a lost connection; its grabs and context are gone
    // before the new one asks for them.
    stop();
    auto thread =
        std::make_unique<CaptureThread>(m_displayName, m_dictationKey, std::move(makeHandler), m_shared, &m_grabHeld);
    auto result = thread->setupResult();
    thread->start(QThread::TimeCriticalPriority);
    auto outcome = result.get();
    if (!outcome) {
        // The promise is fulfilled before cleanup, so the thread may still be in tearDown() and
        // must finish before its object is destroyed.
        thread->wait();
        return outcome;
    }
    m_thread = std::move(thread);
    return {};
}

// Returns once the handler has seen captureLost and cleanup is done. It must not be called on the
// capture thread, which would be waiting for itself.
void X11HotKeyEventSource::stop()
{
    if (!m_thread) return;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

bool X11HotKeyEventSource::isRunning() const { return m_thread && m_shared->running.load(); }

unsigned long X11HotKeyEventSource::recordContext() const { return isRunning() ? m_shared->context.load() : 0; }

void X11HotKeyEventSource::setDictationKey(const QString& keysymName)
{
    // A blank name restores the default. The thread copies the key when created, so a change takes
    // effect at the next start() that launches a capture.
    m_dictationKey = keysymName.trimmed().isEmpty() ? QString::fromLatin1(kDefaultDictationKey) : keysymName.trimmed();
}

}  // namespace quilo::platform
