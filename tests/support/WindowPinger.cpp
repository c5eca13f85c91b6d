/*
 * Sends a numbered _NET_WM_PING to one window and looks for the same number among the events that
 * reach the root window. `answered` does not wait, so callers poll it after `send`.
 */
#include "support/WindowPinger.h"

#include <QtGlobal>

#include <X11/Xlib.h>

namespace quilo::test {

WindowPinger::WindowPinger(unsigned long window) : m_display(XOpenDisplay(nullptr)), m_window(window)
{
    if (!m_display) qFatal("no X display");
    // Replies go to the root window under the substructure masks, so without this selection none
    // would arrive here.
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask | StructureNotifyMask);
    m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
}

WindowPinger::~WindowPinger() { XCloseDisplay(m_display); }

void WindowPinger::send()
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = m_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_ping);
    event.xclient.data.l[1] = long(++m_sequence);  // the timestamp field: sent back unchanged
    event.xclient.data.l[2] = long(m_window);
    XSendEvent(m_display, m_window, False, NoEventMask, &event);
    XFlush(m_display);
}

bool WindowPinger::answered()
{
    // Other events and replies to earlier pings are dropped. The matching reply is used up too, so
    // a further call answers false.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == m_ping
            && event.xclient.data.l[1] == long(m_sequence))
            return true;
    }
    return false;
}

}  // namespace quilo::test
