#pragma once

#include <QString>

namespace quilo {

namespace platform {
class Preferences;
}

// What key caps in the window say. On PC keyboards dictation is held on a
// stand-in key, so the caps name the real keys of this machine's setup.
struct KeyCaps {
    // The dictation key as a person reads it ("Right Ctrl" for Control_R).
    static QString dictationKey(const platform::Preferences& preferences);
    static QString dictationKeyFromKeysym(const QString& keysymName);
    // The chord that records a note: the other Control key with the dictation key.
    static QString noteChord(const platform::Preferences& preferences);
    // The chord that opens the correction picker.
    static QString correctionChord() { return QStringLiteral("Alt+Space"); }
};

}  // namespace quilo
