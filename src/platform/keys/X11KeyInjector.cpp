#include "platform/keys/X11KeyInjector.h"

#include "core/Log.h"

#include <QHash>
#include <QTimer>
#include <bitset>
#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quilo::platform {

QStringList terminalWindowClasses()
{
    // The common X11 terminal emulators, by the class they set in WM_CLASS.
    return {QStringLiteral("xterm"),
            QStringLiteral("uxterm"),
            QStringLiteral("urxvt"),
            QStringLiteral("rxvt"),
            QStringLiteral("gnome-terminal"),
            QStringLiteral("gnome-terminal-server"),
            QStringLiteral("org.gnome.console"),
            QStringLiteral("kgx"),
            QStringLiteral("org.gnome.ptyxis"),
            QStringLiteral("konsole"),
            QStringLiteral("xfce4-terminal"),
            QStringLiteral("mate-terminal"),
            QStringLiteral("lxterminal"),
            QStringLiteral("qterminal"),
            QStringLiteral("terminator"),
            QStringLiteral("tilix"),
            QStringLiteral("alacritty"),
            QStringLiteral("kitty"),
            QStringLiteral("org.wezfurlong.wezterm"),
            QStringLiteral("st"),
            QStringLiteral("st-256color"),
            QStringLiteral("sakura"),
            QStringLiteral("terminology"),
            QStringLiteral("guake"),
            QStringLiteral("tilda"),
            QStringLiteral("yakuake"),
            QStringLiteral("cool-retro-term"),
            QStringLiteral("foot"),
            QStringLiteral("eterm"),
            QStringLiteral("blackbox")};
}

bool isTerminalApplication(const QString& applicationId)
{
    return terminalWindowClasses().contains(applicationId.trimmed(), Qt::CaseInsensitive);
}

bool isTerminalWindow(const FrontmostApplication& app)
{
    return app.terminalEmulator || isTerminalApplication(app.windowClass)
        || (app.windowClass.isEmpty() && isTerminalApplication(app.applicationId));
}

bool pastesPrimaryOnShiftInsert(const QString& windowClass)
{
    static const QStringList family{QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("rxvt"),
                                    QStringLiteral("urxvt")};
    return family.contains(windowClass.trimmed(), Qt::CaseInsensitive);
}

struct X11KeyInjector::ModifierMapping {
    explicit ModifierMapping(XModifierKeymap* m) : map(m) {}
    ~ModifierMapping() { XFreeModifiermap(map); }
    ModifierMapping(const ModifierMapping&) = delete;
    ModifierMapping& operator=(const ModifierMapping&) = delete;
    XModifierKeymap* map;
};

// What the keyboards hold, each: the server's count of a key is one for
// them all.
struct X11KeyInjector::KeyboardHolds {
    std::bitset<256> hand;   // the keyboards other than XTest's: the user's hands
    std::bitset<256> xtest;  // XTest's keyboard, which other programs type on too
    bool known = false;      // false without XInput
};

struct X11KeyInjector::Keyboards {
    explicit Keyboards(Display* d) : display(d) {}
    ~Keyboards()
    {
        for (XDevice* device : std::as_const(open)) {
            if (broken)
                XFree(device);
            else
                XCloseDevice(display, device);
        }
    }
    Keyboards(const Keyboards&) = delete;
    Keyboards& operator=(const Keyboards&) = delete;

    // A round trip per keyboard, and one to list them (a keyboard may come
    // or go at any time).
    KeyboardHolds read()
    {
        KeyboardHolds holds;
        x11::ErrorTrap trap(display);
        int count = 0;
        XDeviceInfo* list = XListInputDevices(display, &count);
        if (!list) return holds;
        QHash<XID, XDevice*> listed;
        for (int i = 0; i < count; ++i) {
            if (list[i].use != IsXExtensionKeyboard) continue;
            XDevice* device = open.take(list[i].id);
            if (!device) device = XOpenDevice(display, list[i].id);
            if (!device) continue;
            listed.insert(list[i].id, device);
            // Xorg names it after its master: "Virtual core XTEST keyboard".
            std::bitset<256>& into = QByteArrayView(list[i].name).contains("XTEST") ? holds.xtest : holds.hand;
            XDeviceState* state = XQueryDeviceState(display, device);
            if (!state) continue;
            auto* item = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (item->c_class == KeyClass) {
                    const auto* keys = reinterpret_cast<const XKeyState*>(item);
                    for (int code = 0; code < std::min<int>(keys->num_keys, 256); ++code)
                        if (keys->keys[code / 8] & (1 << (code % 8))) into.set(code);
                }
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XFreeDeviceList(list);
        for (XDevice* gone : std::as_const(open)) XCloseDevice(display, gone);
        open = listed;
        holds.known = true;
        return holds;
    }

    Display* display;
    QHash<XID, XDevice*> open;
    bool broken = false;  // the connection is gone: nothing can be sent on it
};

X11KeyInjector::X11KeyInjector(QByteArray displayName) : m_displayName(std::move(displayName)) {}

X11KeyInjector::~X11KeyInjector()
{
    // Keys held now would be lost with the connection, and a key left down
    // would stay down with nobody to let go of it.
    letGoOfEverything();
    if (m_keyboards && m_connection && m_connection->isBroken()) m_keyboards->broken = true;
    m_keyboards.reset();
}

std::expected<Display*, QString> X11KeyInjector::display()
{
    if (m_connection && m_connection->isBroken()) {
        // The server dropped the grab with the connection; what it held is gone.
        m_holding = false;
        m_held.clear();
        m_leftDown.clear();
        m_modifiers.reset();
        if (m_keyboards) m_keyboards->broken = true;
        m_keyboards.reset();
        m_connection.reset();
    }
    if (!m_connection) {
        m_connection = x11::Connection::open(m_displayName);
        if (!m_connection) return std::unexpected(QStringLiteral("cannot open the X display"));
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_connection->display(), &event, &error, &major, &minor)) {
            m_connection.reset();
            return std::unexpected(QStringLiteral("the X server has no XTEST extension"));
        }
        // A key held long enough to repeat comes to a hold as presses alone,
        // not as releases and presses: a repeat's release is no key let go.
        XkbSetDetectableAutoRepeat(m_connection->display(), True, nullptr);
        // Clicks are heard through XInput's raw events, which come to every
        // client that asks from version 2.1 on (before, only to the pointer's grabber).
        m_inputOpcode = -1;
        int opcode = 0, firstEvent = 0, firstError = 0;
        if (XQueryExtension(m_connection->display(), "XInputExtension", &opcode, &firstEvent, &firstError)) {
            int inputMajor = 2, inputMinor = 2;
            if (XIQueryVersion(m_connection->display(), &inputMajor, &inputMinor) == Success
                && (inputMajor > 2 || (inputMajor == 2 && inputMinor >= 1))) {
                m_inputOpcode = opcode;
                m_touches = inputMajor > 2 || inputMinor >= 2;
            }
        }
        m_keyboards = std::make_unique<Keyboards>(m_connection->display());
    }
    return m_connection->display();
}

const X11KeyInjector::ModifierMapping* X11KeyInjector::modifierMapping(Display* display)
{
    // Every client hears of a new keyboard mapping; only then is ours stale
    // (Xlib's own keysym table too). Reading the queue costs no round trip.
    XEvent event;
    while (XCheckTypedEvent(display, MappingNotify, &event)) {
        XRefreshKeyboardMapping(&event.xmapping);
        m_modifiers.reset();
    }
    if (!m_modifiers) {
        if (XModifierKeymap* map = XGetModifierMapping(display)) m_modifiers = std::make_unique<ModifierMapping>(map);
    }
    return m_modifiers.get();
}

QList<unsigned char> X11KeyInjector::heldModifiers(Display* display, const char* keys)
{
    QList<unsigned char> held;
    const ModifierMapping* modifiers = modifierMapping(display);
    if (!modifiers) return held;
    const XModifierKeymap* map = modifiers->map;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        // Lock-type modifiers (Caps Lock, Num Lock) are latched states, not held keys.
        if (code == 0 || i / map->max_keypermod == LockMapIndex || !(keys[code / 8] & (1 << (code % 8)))) continue;
        if (XkbKeycodeToKeysym(display, code, 0, 0) == XK_Num_Lock) continue;
        if (!held.contains(code)) held.append(code);
    }
    return held;
}

namespace {

Bool isKeyEvent(Display*, XEvent* event, XPointer) { return event->type == KeyPress || event->type == KeyRelease; }

std::expected<QList<KeyCode>, QString> keyCodes(Display* display, const QList<KeySym>& keys)
{
    QList<KeyCode> codes;
    for (KeySym sym : keys) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code)
            return std::unexpected(
                QStringLiteral("no key of this keyboard types %1").arg(QString::fromLatin1(XKeysymToString(sym))));
        codes.append(code);
    }
    return codes;
}

QString grabFailure(int status)
{
    switch (status) {
    case AlreadyGrabbed: return QStringLiteral("another client holds the keyboard");
    case GrabFrozen: return QStringLiteral("another client's grab has frozen the keyboard");
    case GrabNotViewable: return QStringLiteral("the root window is not viewable");
    case GrabInvalidTime: return QStringLiteral("the grab time is invalid");
    default: return QStringLiteral("the keyboard could not be held");
    }
}

int grabKeyboard(Display* display)
{
    return XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
}

struct KeyboardNow {
    char keymap[32] = {};
    unsigned int modifiers = 0;
};

// Two round trips, after which every key event sent before them is in the queue.
KeyboardNow readKeyboard(Display* display)
{
    KeyboardNow now;
    XQueryKeymap(display, now.keymap);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &now.modifiers);
    return now;
}

}  // namespace

void X11KeyInjector::takeHeldKeys(Display* display, QList<HeldKey>& into)
{
    XEvent event;
    while (XCheckIfEvent(display, &event, isKeyEvent, nullptr))
        into.append({event.xkey.keycode, event.type == KeyPress, event.xkey.state});
}

std::expected<void, QString> X11KeyInjector::deliver(Display* display, int backspaces,
                                                     const QList<unsigned long>& chord,
                                                     const std::optional<SelectionGuard>& guard)
{
    auto codes = keyCodes(display, chord);
    if (!codes) return std::unexpected(codes.error());
    auto backspace = keyCodes(display, {XK_BackSpace});
    if (backspaces > 0 && !backspace) return std::unexpected(backspace.error());
    std::optional<QString> lostHold;
    {
        const x11::ServerGrab grab(display);
        if (guard) {
            const Window owner = XGetSelectionOwner(display, x11::atom(display, guard->selection.constData()));
            if (owner != Window(guard->owner))
                return std::unexpected(
                    QStringLiteral("another program has taken %1").arg(QLatin1String(guard->selection)));
        }
        // Round trips, after which every key typed and every click made so far has come in.
        char keymap[32] = {};
        XQueryKeymap(display, keymap);
        const QList<unsigned char> modifiers = heldModifiers(display, keymap);
        const KeyboardHolds before = modifiers.isEmpty() ? KeyboardHolds{} : m_keyboards->read();
        if (m_holding) {
            // The last moment: the caret is where the hold began, or nothing goes out.
            if (const auto moved = movedSinceHold(display)) return std::unexpected(*moved);
            takeHeldKeys(display, m_held);
            // Let go, send, take back: one batch, which the server handles
            // before any other client's request.
            XUngrabKeyboard(display, CurrentTime);
        }
        for (unsigned char code : modifiers) XTestFakeKeyEvent(display, code, False, CurrentTime);
        // A chord key that XTest's keyboard still counts down (left so by a
        // client gone since, while the user's own keyboard let go of it) would
        // drop its press: Ctrl+V would type a "v". A release of a key that is up
        // does nothing.
        for (KeyCode code : *codes)
            if (!modifiers.contains(code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (backspaces > 0) {
            // A BackSpace the user holds right now (the hold has it, to type it
            // again afterwards) would drop the first press of ours, and leave
            // a character of the trigger.
            const KeyCode code = backspace->first();
            if (keymap[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display, code, False, CurrentTime);
            for (int i = 0; i < backspaces; ++i) {
                XTestFakeKeyEvent(display, code, True, CurrentTime);
                XTestFakeKeyEvent(display, code, False, CurrentTime);
            }
        }
        for (KeyCode code : *codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (auto it = codes->crbegin(); it != codes->crend(); ++it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        pressModifiersBack(display, modifiers, before);
        if (!m_holding) return {};
        // Keys that came before the keyboard was let go are in the queue ahead of the reply.
        const int status = grabKeyboard(display);
        takeHeldKeys(display, m_held);
        if (status != GrabSuccess) {
            // The keys held so far go to the window now, after the ones just sent.
            lostHold = grabFailure(status);
            m_holding = false;
            watchClicks(display, false);
            const KeyboardNow now = readKeyboard(display);
            const KeyboardHolds holds = m_keyboards->read();
            takeHeldKeys(display, m_held);
            const quint32 tag = nextTag();
            x11::sendMark(display, tag);
            m_lostHoldMark = tag;
            typeAgain(display, std::exchange(m_held, {}), now.modifiers, now.keymap, holds);
        }
    }
    // Told once the desktop is free again.
    if (lostHold)
        log(LogCategory::text)
            .error("KeyInjector: the keyboard could not be held again ({}); typing the held keys now", pub(*lostHold));
    return {};
}

std::optional<QString> X11KeyInjector::movedSinceHold(Display* display)
{
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    if (focus != Window(m_holdFocus))
        return QStringLiteral("the keyboard focus went to another window while the keyboard was held");
    // After the round trip, every click the server handled before it is in the queue.
    if (takeClicks(display)) return QStringLiteral("a click came while the keyboard was held");
    return std::nullopt;
}

void X11KeyInjector::watchClicks(Display* display, bool watch)
{
    if (m_inputOpcode < 0) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (watch) {
        XISetMask(bits, XI_RawButtonPress);
        if (m_touches) XISetMask(bits, XI_RawTouchBegin);
    }
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (!watch) takeClicks(display);
}

namespace {
Bool isClick(Display*, XEvent* event, XPointer opcode)
{
    return event->type == GenericEvent && event->xcookie.extension == *reinterpret_cast<int*>(opcode)
        && (event->xcookie.evtype == XI_RawButtonPress || event->xcookie.evtype == XI_RawTouchBegin);
}
}  // namespace

bool X11KeyInjector::takeClicks(Display* display)
{
    if (m_inputOpcode < 0) return false;
    bool clicked = false;
    XEvent event;
    while (XCheckIfEvent(display, &event, isClick, reinterpret_cast<XPointer>(&m_inputOpcode))) clicked = true;
    return clicked;
}

bool X11KeyInjector::xtestHolds(const KeyboardHolds& holds, unsigned int code) const
{
    // A key this injector keeps down on XTest's keyboard for a hand is the hand's.
    return code < 256 && holds.xtest.test(code) && !m_leftDown.contains(static_cast<unsigned char>(code));
}

void X11KeyInjector::pressModifiersBack(Display* display, const QList<unsigned char>& modifiers,
                                        const KeyboardHolds& before)
{
    // Without XInput nobody can tell when a hand lets go: a modifier put
    // back down could stay down for good.
    if (modifiers.isEmpty() || !before.known) return;
    // Whoever holds a modifier on XTest's keyboard cannot have let go
    // meanwhile (the server is ours); a hand on another keyboard may have:
    // its keyboard is read again.
    const bool handsToRead =
        std::ranges::any_of(modifiers, [&](unsigned char code) { return !xtestHolds(before, code); });
    const KeyboardHolds now = handsToRead ? m_keyboards->read() : before;
    for (unsigned char code : modifiers) {
        const bool forXTest = xtestHolds(before, code);
        const bool forHand = now.known && now.hand.test(code);
        if (!forXTest && !forHand) {
            m_leftDown.removeAll(code);
            continue;
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        if (!forXTest && !m_leftDown.contains(code)) m_leftDown.append(code);
    }
    scheduleSettle();
}

std::expected<void, QString> X11KeyInjector::postChord(EditChord chord, const QString& applicationId,
                                                       int backspacesFirst, const std::optional<SelectionGuard>& guard)
{
    const bool terminal = isTerminalApplication(applicationId);
    if (chord == EditChord::copy && applicationId.trimmed().isEmpty())
        return std::unexpected(
            QStringLiteral("the focused application is unknown; a bare Ctrl+C could interrupt a terminal"));
    const bool xtermFamily = pastesPrimaryOnShiftInsert(applicationId);
    // Ctrl+Shift+C is an interrupt there; a selection in it is PRIMARY already.
    if (chord == EditChord::copy && xtermFamily)
        return std::unexpected(QStringLiteral("the xterm family has no copy keys"));
    const bool primaryPaste = chord == EditChord::paste && xtermFamily;
    auto dpy = display();
    if (!dpy) return std::unexpected(dpy.error());
    x11::ErrorTrap trap(*dpy);
    settleKeysLeftDown(*dpy);
    QList<KeySym> keys{XK_Control_L};
    if (primaryPaste)
        keys = {XK_Shift_L, XK_Insert};  // pastes PRIMARY, which holds the text too
    else {
        if (terminal) keys.append(XK_Shift_L);
        keys.append(chord == EditChord::paste ? XK_v : XK_c);
    }
    // The trap's one sync at the end delivers the keys before we return.
    return deliver(*dpy, backspacesFirst, keys, guard);
}

std::expected<void, QString> X11KeyInjector::postBackspaces(int count)
{
    if (count <= 0) return {};
    auto dpy = display();
    if (!dpy) return std::unexpected(dpy.error());
    x11::ErrorTrap trap(*dpy);
    settleKeysLeftDown(*dpy);
    return deliver(*dpy, count, {});
}

quint32 X11KeyInjector::nextTag()
{
    // Distinct from this client's earlier marks, and never 0 (a grab's).
    if (++m_lastTag == 0) ++m_lastTag;
    return m_lastTag;
}

quint64 X11KeyInjector::markClient()
{
    auto dpy = display();
    return dpy ? m_connection->clientBase() : 0;
}

std::expected<quint32, QString> X11KeyInjector::holdKeyboard()
{
    if (m_holding) return std::unexpected(QStringLiteral("the keyboard is held already"));
    auto dpy = display();
    if (!dpy) return std::unexpected(dpy.error());
    m_lostHoldMark.reset();
    settleKeysLeftDown(*dpy);
    QList<HeldKey> stale;
    takeHeldKeys(*dpy, stale);
    watchClicks(*dpy, true);
    const int status = grabKeyboard(*dpy);
    if (m_connection->isBroken()) return std::unexpected(QStringLiteral("the X connection was lost"));
    if (status != GrabSuccess) {
        watchClicks(*dpy, false);
        return std::unexpected(grabFailure(status));
    }
    m_holding = true;
    m_held.clear();
    // Where the keys go now. A focus change before the mark, like a click,
    // is the key tap's to report; one after it, the paste batch sees.
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(*dpy, &focus, &revertTo);
    m_holdFocus = focus;
    takeClicks(*dpy);
    // Placed before this returns: whatever happens after the call comes after the mark.
    const quint32 tag = nextTag();
    x11::sendMark(*dpy, tag);
    XSync(*dpy, False);
    return tag;
}

bool X11KeyInjector::heldKeyDown()
{
    if (!m_holding) return false;
    auto dpy = display();
    if (!dpy || !m_holding) return false;
    // A round trip: every key event the server handled before it has come in.
    XSync(*dpy, False);
    takeHeldKeys(*dpy, m_held);
    QList<unsigned int> down;
    for (const HeldKey& key : m_held) {
        if (key.press && !down.contains(key.keycode))
            down.append(key.keycode);
        else if (!key.press)
            down.removeAll(key.keycode);
    }
    return !down.isEmpty();
}

std::optional<quint32> X11KeyInjector::releaseKeyboard()
{
    if (!m_holding) return std::exchange(m_lostHoldMark, std::nullopt);
    auto dpy = display();
    if (!dpy || !m_holding) return std::nullopt;  // the connection, its grab and the held keys are gone
    Display* display = *dpy;
    x11::ErrorTrap trap(display);
    settleKeysLeftDown(display);
    quint32 tag = 0;
    {
        // Nobody else's keys between the reading and the keys typed again.
        const x11::ServerGrab grab(display);
        // The keyboard as it is now; the round trips bring in every key held so far.
        const KeyboardNow now = readKeyboard(display);
        const KeyboardHolds holds = m_keyboards->read();
        takeHeldKeys(display, m_held);
        // One batch: let go, mark, type the held keys again, so keys typed
        // after it come after these.
        XUngrabKeyboard(display, CurrentTime);
        m_holding = false;
        watchClicks(display, false);
        tag = nextTag();
        x11::sendMark(display, tag);
        typeAgain(display, std::exchange(m_held, {}), now.modifiers, now.keymap, holds);
    }
    XSync(display, False);
    // A key of a keyboard the server reads itself can still come after the
    // reading above, before the keyboard was let go: typed right behind the
    // others.
    QList<HeldKey> late;
    takeHeldKeys(display, late);
    if (!late.isEmpty()) {
        const x11::ServerGrab grab(display);
        const KeyboardNow now = readKeyboard(display);
        typeAgain(display, late, now.modifiers, now.keymap, m_keyboards->read());
    }
    // A modifier let go among the late keys, or a moment ago.
    settleKeysLeftDown(display);
    return tag;
}

void X11KeyInjector::typeAgain(Display* display, const QList<HeldKey>& keys, unsigned int modifiers, const char* keymap,
                               const KeyboardHolds& holds)
{
    if (keys.isEmpty()) return;
    const ModifierMapping* mapping = modifierMapping(display);
    const XModifierKeymap* map = mapping ? mapping->map : nullptr;
    const auto bitsOf = [&](unsigned int code) {
        unsigned int bits = 0;
        if (!map) return bits;
        for (int i = 0; i < 8 * map->max_keypermod; ++i)
            if (map->modifiermap[i] == code) bits |= 1u << (i / map->max_keypermod);
        return bits;
    };
    const auto codesOf = [&](int modifier) {
        QList<KeyCode> codes;
        if (!map) return codes;
        for (int k = 0; k < map->max_keypermod; ++k)
            if (const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k]) codes.append(code);
        return codes;
    };
    // Shift, Control, Alt, AltGr and the like are set for each key as it was
    // typed; Caps Lock and Num Lock are states the keys themselves toggle.
    unsigned int adjustable = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    for (int m = 0; m < 8; ++m)
        for (KeyCode code : codesOf(m))
            if (XkbKeycodeToKeysym(display, code, 0, 0) == XK_Num_Lock) adjustable &= ~(1u << m);
    // The keys the server counts down, as this batch leaves them.
    char serverDown[32];
    std::memcpy(serverDown, keymap, sizeof serverDown);
    const auto isDown = [&](unsigned int code) { return code < 256 && (serverDown[code / 8] & (1 << (code % 8))); };
    const auto setDown = [&](unsigned int code, bool isPressed) {
        if (code >= 256) return;
        if (isPressed)
            serverDown[code / 8] = char(serverDown[code / 8] | (1 << (code % 8)));
        else
            serverDown[code / 8] = char(serverDown[code / 8] & ~(1 << (code % 8)));
    };

    unsigned int current = modifiers & adjustable;
    QList<unsigned int> down;             // pressed here and not released yet, in order
    QList<unsigned int> pressedForState;  // modifiers pressed only to type a key as it was typed
    const auto press = [&](unsigned int code) {
        // A press of a key the server counts down is dropped (whichever
        // keyboard holds it): let it up first, and the press gets through.
        if (isDown(code) && !down.contains(code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        setDown(code, true);
        if (!down.contains(code)) down.append(code);
    };
    const auto release = [&](unsigned int code) {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        setDown(code, false);
        down.removeAll(code);
        pressedForState.removeAll(code);
    };
    const auto setModifiers = [&](unsigned int wanted) {
        for (int m = 0; m < 8; ++m) {
            const unsigned int bit = 1u << m;
            if (!(adjustable & bit)) continue;
            if ((wanted & bit) && !(current & bit)) {
                const QList<KeyCode> codes = codesOf(m);
                if (!codes.isEmpty()) {
                    press(codes.first());
                    pressedForState.append(codes.first());
                }
                current |= bit;
            } else if (!(wanted & bit) && (current & bit)) {
                bool released = false;
                for (unsigned int code : QList<unsigned int>(down)) {
                    if (bitsOf(code) & bit) {
                        release(code);
                        released = true;
                    }
                }
                // Held since before the hold: let go of the way a chord does.
                if (!released)
                    for (KeyCode code : codesOf(m))
                        if (isDown(code)) {
                            XTestFakeKeyEvent(display, code, False, CurrentTime);
                            setDown(code, false);
                        }
                current &= ~bit;
            }
        }
    };
    // Caps Lock and Num Lock took effect at their own press: the server
    // locks or unlocks whoever holds the keyboard. Pressed again, they would
    // undo what the user set.
    const auto isLock = [&](unsigned int code) {
        for (KeyCode lock : codesOf(LockMapIndex))
            if (lock == code) return true;
        return code < 256 && XkbKeycodeToKeysym(display, KeyCode(code), 0, 0) == XK_Num_Lock;
    };
    for (const HeldKey& key : keys) {
        if (isLock(key.keycode)) continue;
        setModifiers(key.state & adjustable);
        const unsigned int bits = bitsOf(key.keycode) & adjustable;
        if (key.press) {
            press(key.keycode);
            pressedForState.removeAll(key.keycode);
            current |= bits;
        } else if (down.contains(key.keycode)) {
            release(key.keycode);
            current &= ~bits;
        }
        // A release whose press reached the window before the hold: nothing to type.
    }
    // Nothing stays down that nobody holds. A modifier the user pressed
    // while held and has not let go of stays down, as the user holds it
    // (one held on another keyboard is let go on XTest's once its hand lets
    // go); a key typed again while its user holds it is let up now, and the
    // user's own release later finds it up (typed once either way).
    for (auto it = down.crbegin(); it != down.crend(); ++it) {
        const unsigned int code = *it;
        if (bitsOf(code) != 0 && !pressedForState.contains(code)) {
            const bool forXTest = xtestHolds(holds, code);
            const bool forHand = holds.known ? code < 256 && holds.hand.test(code) : !forXTest;
            if (forHand && !m_leftDown.contains(code)) m_leftDown.append(static_cast<unsigned char>(code));
            if (forHand || forXTest) continue;
        }
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    scheduleSettle();
}

void X11KeyInjector::settleKeysLeftDown(Display* display)
{
    if (m_leftDown.isEmpty()) return;
    const KeyboardHolds holds = m_keyboards->read();
    char keys[32] = {};
    if (!holds.known) XQueryKeymap(display, keys);
    // Once the hand lets go, the server has the key up; XTest's keyboard has
    // it down until told, and would drop the next press of it there.
    for (unsigned char code : QList<unsigned char>(m_leftDown)) {
        const bool held = holds.known ? holds.hand.test(code) : (keys[code / 8] & (1 << (code % 8))) != 0;
        if (held) continue;
        // Let go there already (another program's release on XTest's keyboard).
        if (!holds.known || holds.xtest.test(code)) XTestFakeKeyEvent(display, code, False, CurrentTime);
        m_leftDown.removeAll(code);
    }
}

void X11KeyInjector::letGoOfEverything()
{
    releaseKeyboard();
    if (m_leftDown.isEmpty() || !m_connection || m_connection->isBroken()) return;
    Display* display = m_connection->display();
    x11::ErrorTrap trap(display);
    const KeyboardHolds holds = m_keyboards->read();
    int stillHeld = 0;
    // Let go on XTest's keyboard even while the hand still holds it: the
    // server then has it up for the hand too, until the user presses it
    // again, where XTest's keyboard would swallow every later press of it
    // (an on-screen keyboard's, a script's) for the rest of the session.
    for (unsigned char code : std::exchange(m_leftDown, {})) {
        // Let go there already (another program's release on XTest's keyboard).
        if (holds.known && !holds.xtest.test(code)) continue;
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (holds.known && holds.hand.test(code)) ++stillHeld;
    }
    scheduleSettle();
    trap.sync();
    if (stillHeld > 0)
        log(LogCategory::text).info("KeyInjector: let go of {} modifier(s) the user still holds", pub(stillHeld));
}

void X11KeyInjector::releaseKeysLeftDown()
{
    auto dpy = display();
    if (!dpy) return;
    Display* display = *dpy;
    x11::ErrorTrap trap(display);
    // What XTest's keyboard has down now, that no other keyboard has, was left
    // there by a program that ended without letting go: this one killed or
    // crashed in the middle of a paste while the user held a modifier, or
    // another program. It cannot be told from a key another program holds
    // down on XTest's keyboard on purpose at this moment (an on-screen
    // keyboard's latched Shift, a script in the middle of a chord): that one
    // is let go too. A key that a hand holds as well is let go on XTest's
    // keyboard once the hand lets go of it, as one put back down for the hand.
    const KeyboardHolds holds = m_keyboards->read();
    if (!holds.known) return;  // without XInput the keyboards cannot be told apart
    QStringList released;
    for (int code = 0; code < 256; ++code) {
        if (!holds.xtest.test(code)) continue;
        if (holds.hand.test(code)) {
            if (!m_leftDown.contains(static_cast<unsigned char>(code)))
                m_leftDown.append(static_cast<unsigned char>(code));
            continue;
        }
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        const char* name = XKeysymToString(XkbKeycodeToKeysym(display, KeyCode(code), 0, 0));
        released.append(name ? QString::fromLatin1(name) : QString::number(code));
    }
    scheduleSettle();
    trap.sync();
    if (!released.isEmpty())
        log(LogCategory::text)
            .notice(
                "KeyInjector: let go of {} key(s) left down on XTest's keyboard by a program that ended without "
                "letting go: {}",
                pub(qint64(released.size())), released.join(QStringLiteral(", ")));
}

void X11KeyInjector::scheduleSettle()
{
    if (m_leftDown.isEmpty()) {
        if (m_settleTimer) m_settleTimer->stop();
        return;
    }
    if (!m_settleTimer) {
        m_settleTimer = std::make_unique<QTimer>();
        m_settleTimer->setInterval(kSettleInterval);
        QObject::connect(m_settleTimer.get(), &QTimer::timeout, [this] {
            auto dpy = display();
            if (!dpy) {
                m_settleTimer->stop();
                return;
            }
            x11::ErrorTrap trap(*dpy);
            settleKeysLeftDown(*dpy);
            if (m_leftDown.isEmpty()) m_settleTimer->stop();
        });
    }
    if (!m_settleTimer->isActive()) m_settleTimer->start();
}

}  // namespace quilo::platform
