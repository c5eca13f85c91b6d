/*
 * Decides whether global keys and synthetic typing can work in this session, stopping at the first
 * obstacle found in the environment, the display connection or the server's extensions.
 */
#include "platform/keys/AccessibilityTrust.h"

#include "platform/x11/X11Support.h"

#include <X11/Xlib.h>

namespace quilo::platform {

AccessibilityStatus X11AccessibilityTrust::check()
{
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE").toLower();
    // An X server may still answer under Wayland through XWayland, so the environment is judged
    // before connecting. With WAYLAND_DISPLAY set, an unset session type counts as Wayland, but
    // "x11" goes on.
    if (sessionType == "wayland" || (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && sessionType != "x11"))
        return {
            false,
            QStringLiteral("this is a Wayland session; global keys and typing into other windows need an X11 session"),
            AccessibilityStatus::Problem::wayland};
    auto connection = x11::Connection::open(m_displayName);
    if (!connection)
        return {false, QStringLiteral("no X11 display is reachable"), AccessibilityStatus::Problem::noDisplay};
    // XQueryExtension must have somewhere to write these; only its yes or no is used.
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(connection->display(), "RECORD", &opcode, &event, &error))
        return {false, QStringLiteral("the X server does not offer the RECORD extension"),
                AccessibilityStatus::Problem::noRecord};
    if (!XQueryExtension(connection->display(), "XTEST", &opcode, &event, &error))
        return {false, QStringLiteral("the X server does not offer the XTEST extension"),
                AccessibilityStatus::Problem::noXTest};
    return {true, {}};
}

AccessibilityStatus checkAccessibility() { return X11AccessibilityTrust().check(); }

}  // namespace quilo::platform
