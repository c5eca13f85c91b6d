#pragma once

#include <QString>

namespace quilo::platform {

struct HotKeyModifiers {
    bool control = false;
    bool option = false;   // Alt (Mod1), never AltGr
    bool command = false;  // Super
    bool shift = false;
    bool function = false;  // the dictation key is down, or a navigation/function key
    friend bool operator==(const HotKeyModifiers&, const HotKeyModifiers&) = default;
};

// One keyboard or pointer event of the user's session, as the gesture
// classifier sees it, whatever system delivered it.
struct HotKeyEvent {
    enum class Type {
        flagsChanged,  // a modifier or the dictation key went down or up
        keyDown,       // any other key press, autorepeats included
        mouseDown,     // a pointer button press (the caret may have moved)
        focusChanged,  // a client moved the keyboard focus (the keys may go to another window now)
        captureLost,   // the event stream ended; key states are unknown from here on
        mark,          // a client's request seen at its place in the stream (see markClient)
    };

    using Modifiers = HotKeyModifiers;

    Type type = Type::keyDown;

    // flagsChanged: the physical state after the event.
    bool dictationKeyDown = false;
    bool controlDown = false;  // a Control key other than the dictation key

    // keyDown
    Modifiers modifiers;
    bool isSpace = false;
    bool isEscape = false;
    bool isAutorepeat = false;
    QString text;  // what the key types under the event's state; empty when nothing

    // mark: the client that made the request (its first XID), and the tag of
    // a mark request (platform::x11::sendMark); 0 for a keyboard grab. Every
    // key event reported before it happened before the request.
    quint64 markClient = 0;
    quint32 markTag = 0;

    static HotKeyEvent flags(bool dictationKey, bool control)
    {
        HotKeyEvent e;
        e.type = Type::flagsChanged;
        e.dictationKeyDown = dictationKey;
        e.controlDown = control;
        return e;
    }
    static HotKeyEvent key(QString text, Modifiers modifiers = {}, bool space = false)
    {
        HotKeyEvent e;
        e.type = Type::keyDown;
        e.text = std::move(text);
        e.modifiers = modifiers;
        e.isSpace = space;
        return e;
    }
    static HotKeyEvent escape(Modifiers modifiers = {})
    {
        HotKeyEvent e = key(QStringLiteral("\x1b"), modifiers);
        e.isEscape = true;
        return e;
    }
    static HotKeyEvent mark(quint64 client, quint32 tag)
    {
        HotKeyEvent e;
        e.type = Type::mark;
        e.markClient = client;
        e.markTag = tag;
        return e;
    }
    static HotKeyEvent ofType(Type type)
    {
        HotKeyEvent e;
        e.type = type;
        return e;
    }
};

}  // namespace quilo::platform
