#include "platform/keys/X11KeyInjector.h"

#include "core/Log.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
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

X11KeyInjector::X11KeyInjector(QByteArray displayName) : m_displayName(std::move(displayName)) {}
X11KeyInjector::~X11KeyInjector() = default;

std::expected<Display*, QString> X11KeyInjector::display()
{
    if (m_connection && m_connection->isBroken()) {
        m_modifiers.reset();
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

void X11KeyInjector::releaseHeldModifiers(Display* display)
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const ModifierMapping* modifiers = modifierMapping(display);
    if (!modifiers) return;
    const XModifierKeymap* map = modifiers->map;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        // Lock-type modifiers (Caps Lock, Num Lock) are latched states, not held keys.
        if (code == 0 || i / map->max_keypermod == LockMapIndex || !(keys[code / 8] & (1 << (code % 8)))) continue;
        if (XkbKeycodeToKeysym(display, code, 0, 0) == XK_Num_Lock) continue;
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
}

namespace {
std::expected<void, QString> pressAndRelease(Display* display, const QList<KeySym>& chord)
{
    QList<KeyCode> codes;
    for (KeySym sym : chord) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (!code)
            return std::unexpected(
                QStringLiteral("no key of this keyboard types %1").arg(QString::fromLatin1(XKeysymToString(sym))));
        codes.append(code);
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    return {};
}
}  // namespace

std::expected<void, QString> X11KeyInjector::postChord(EditChord chord, const QString& applicationId)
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
    releaseHeldModifiers(*dpy);
    QList<KeySym> keys{XK_Control_L};
    if (primaryPaste)
        keys = {XK_Shift_L, XK_Insert};  // pastes PRIMARY, which holds the text too
    else {
        if (terminal) keys.append(XK_Shift_L);
        keys.append(chord == EditChord::paste ? XK_v : XK_c);
    }
    // The trap's one sync at the end delivers the keys before we return.
    return pressAndRelease(*dpy, keys);
}

std::expected<void, QString> X11KeyInjector::postBackspaces(int count)
{
    if (count <= 0) return {};
    auto dpy = display();
    if (!dpy) return std::unexpected(dpy.error());
    x11::ErrorTrap trap(*dpy);
    releaseHeldModifiers(*dpy);
    for (int i = 0; i < count; ++i)
        if (auto pressed = pressAndRelease(*dpy, {XK_BackSpace}); !pressed) return pressed;
    return {};
}

}  // namespace quilo::platform
