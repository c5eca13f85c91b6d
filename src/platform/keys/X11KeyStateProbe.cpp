/*
 * Tells whether a key is held down by asking the X server for the state of the whole keyboard. The
 * connection is opened on the first query and kept for later ones. No value means the question
 * could not be answered, which callers must keep apart from "not down".
 */
#include "platform/keys/KeyStateProbe.h"
#include "platform/x11/X11Support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace quilo::platform {

struct X11KeyStateProbe::State {
    std::optional<x11::Connection> connection;
};

X11KeyStateProbe::X11KeyStateProbe(QByteArray displayName)
    : m_displayName(std::move(displayName)), m_state(std::make_unique<State>())
{}

X11KeyStateProbe::~X11KeyStateProbe() = default;

std::optional<bool> X11KeyStateProbe::isKeyDown(const QString& keysymName)
{
    // A lost connection is dropped first, so this same call already tries a new one.
    if (m_state->connection && m_state->connection->isBroken()) m_state->connection.reset();
    if (!m_state->connection) m_state->connection = x11::Connection::open(m_displayName);
    if (!m_state->connection) return std::nullopt;
    Display* display = m_state->connection->display();

    const KeySym sym = XStringToKeysym(keysymName.toLatin1().constData());
    if (sym == NoSymbol) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The array starts zeroed, so a connection lost during the request would otherwise read as
    // every key being up.
    if (m_state->connection->isBroken()) return std::nullopt;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    bool found = false;
    // Every key of the layout that types this symbol counts.
    for (int code = minCode; code <= maxCode && code < 256; ++code) {
        if (XkbKeycodeToKeysym(display, KeyCode(code), 0, 0) != sym) continue;
        found = true;
        // The keymap holds one bit per keycode, lowest bit first: code 38 is bit 6 of byte 4.
        if (keys[code / 8] & (1 << (code % 8))) return true;
    }
    if (!found) return std::nullopt;
    return false;
}

}  // namespace quilo::platform
