/*
 * Talks to the X server over Qt's own connection for work on windows and focus, and over a private
 * one, opened for the call, to ask about the compositor and the tray. Work on Qt's connection
 * starts from x11Application, whose null off the xcb platform makes the call return early. Xlib
 * and xcb both buffer their output, so calls that change something there end with a flush. A
 * window's taskbar state is written directly while it is hidden, but requested from the window
 * manager once it is visible.
 */
#include "platform/window/X11WindowSystem.h"

#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QList>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace quilo::platform {

namespace {

// The platform name is checked before the interface is requested, and a missing application object
// gives null too, so callers need a single null test for all these cases.
QNativeInterface::QX11Application* x11Application()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
}

// The display the program's own windows live on, or none (another platform).
Display* qtDisplay()
{
    auto* x11 = x11Application();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* qtConnection()
{
    auto* x11 = x11Application();
    return x11 ? x11->connection() : nullptr;
}

// Waits for the reply, so each call costs a round trip to the server. The 0 (only_if_exists) lets
// the server create a name it does not know yet, so XCB_ATOM_NONE means that the request failed.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // The reply belongs to the caller and comes from malloc; free accepts the null of a failed
    // request.
    std::free(reply);
    return atom;
}

// A window without the property gives a reply of type None and format 0, so it ends as an empty
// list, just as a failed request does.
QList<xcb_atom_t> windowStates(xcb_connection_t* c, xcb_window_t window, xcb_atom_t stateAtom)
{
    QList<xcb_atom_t> atoms;
    // The length is in 32-bit units: at most 64 atoms are read.
    const auto cookie = xcb_get_property(c, 0, window, stateAtom, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value's length is in bytes, so 12 bytes make 3 atoms.
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i) atoms.append(data[i]);
    }
    std::free(reply);
    return atoms;
}

}  // namespace

// By EWMH a compositing manager owns a selection named after its screen, such as _NET_WM_CM_S0 for
// screen 0. It is enough to ask whether that selection has an owner.
bool X11WindowSystem::compositorRunning()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    // A private connection: the answer must not wait behind Qt's own requests.
    auto connection = x11::Connection::open();
    if (!connection) return false;
    Display* display = connection->display();
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, x11::atom(display, selection.constData())) != None;
}

bool X11WindowSystem::systemTrayOwned()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    // A private connection: the settings page may ask from another thread.
    auto connection = x11::Connection::open();
    return connection && x11::systemTrayOwned(connection->display());
}

// Writes the states straight into the property, which EWMH leaves to the client only until the
// window is mapped, so this belongs before the panel is shown. winId creates the native window if
// there is none yet.
void X11WindowSystem::markFloatingPanel(QWindow* qwindow, const QByteArray& windowClass)
{
    Display* display = qtDisplay();
    if (!display || !qwindow) return;
    const auto window = static_cast<Window>(qwindow->winId());
    // XClassHint takes writable pointers, so it gets a copy of its own; the same text serves as
    // instance name and class name.
    QByteArray name(windowClass);
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(display, window, &hint);
    // Xlib expects format 32 data as an array of long, which has 8 bytes on 64-bit Linux, so a
    // 32-bit integer type here would make it read past the value.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    // Atom is an unsigned long as well, as format 32 needs. Replacing the property drops states
    // that were set before and are not in this list.
    Atom states[] = {
        XInternAtom(display, "_NET_WM_STATE_STICKY", False), XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
        XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False), XInternAtom(display, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), int(std::size(states)));
    XFlush(display);
}

void X11WindowSystem::blankTitle(QWindow* window)
{
    xcb_connection_t* c = qtConnection();
    if (!window || !c) return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    const xcb_atom_t netName = internAtom(c, "_NET_WM_NAME");
    // Present but blank: a window manager names a window without any title itself.
    static constexpr char kBlank[] = " ";
    // The count of 1 sends the blank without the string's closing NUL. WM_NAME below uses
    // predefined atoms only, so it is set even when these two could not be had.
    if (utf8 != XCB_ATOM_NONE && netName != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 1, kBlank);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, kBlank);
    xcb_flush(c);
}

void X11WindowSystem::setShownInTaskbar(QWindow* window, bool shown)
{
    xcb_connection_t* c = qtConnection();
    if (!window || !c) return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;

    if (window->isVisible()) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_client_message_event_t event{};
        // The event starts zeroed, so data32[2] stays 0, which tells the window manager that there
        // is no second state to change.
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = shown ? 0 : 1;  // remove : add
        event.data.data32[1] = skip;
        event.data.data32[3] = 1;  // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // EWMH has these requests sent to the root window with both substructure masks, since that
        // is where the window manager listens.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // Reads the list, changes one atom and writes it back, so that other states survive:
        // "above, skip taskbar" becomes "above" when shown. Removing first also keeps the atom
        // from being listed twice.
        QList<xcb_atom_t> atoms = windowStates(c, id, state);
        atoms.removeAll(skip);
        if (!shown) atoms.append(skip);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.constData());
    }
    xcb_flush(c);
}

// Reads the property as it stands now. After setShownInTaskbar on a visible window the answer
// changes only once the window manager has acted on the message.
bool X11WindowSystem::isSkippingTaskbar(QWindow* window)
{
    xcb_connection_t* c = qtConnection();
    if (!window || !c) return false;
    const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    return windowStates(c, xcb_window_t(window->winId()), internAtom(c, "_NET_WM_STATE")).contains(skip);
}

bool X11WindowSystem::grabKeyboard(QWindow* window) { return window && window->setKeyboardGrabEnabled(true); }

void X11WindowSystem::releaseKeyboard(QWindow* window)
{
    if (window) window->setKeyboardGrabEnabled(false);
}

std::optional<WId> X11WindowSystem::focusedWindow()
{
    Display* display = qtDisplay();
    if (!display) return std::nullopt;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return WId(focus);
}

void X11WindowSystem::focusWindow(WId window)
{
    Display* display = qtDisplay();
    // Zero is None to the X server, which would then discard all key presses until a new focus is
    // set.
    if (!display || !window) return;
    // The window must be viewable when the server handles this, or the server answers with a
    // BadMatch error. If it stops being viewable later, the focus goes to its closest viewable
    // ancestor.
    XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
    XFlush(display);
}

}  // namespace quilo::platform
