#pragma once

#include "platform/workspace/FrontmostApplication.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>

namespace quilo::platform {

// The editing chords the program sends to the focused application.
enum class EditChord { paste, copy };

// Terminal emulators read Ctrl+C as an interrupt and Ctrl+V as a literal
// character, so they get Ctrl+Shift+C / Ctrl+Shift+V. Matched against the
// WM_CLASS class of the window, ignoring case.
QStringList terminalWindowClasses();
bool isTerminalApplication(const QString& applicationId);
// A window of a terminal emulator: told by its class (the desktop-file id a
// terminal's window maps to, "debian-xterm" or "org.gnome.Terminal", says
// nothing by itself), or by its desktop entry's TerminalEmulator category.
bool isTerminalWindow(const FrontmostApplication& app);
// The xterm family pastes the PRIMARY selection on Shift+Insert and has no
// key that pastes the clipboard.
bool pastesPrimaryOnShiftInsert(const QString& windowClass);

// Synthetic key presses delivered to whatever window has the keyboard focus.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // `applicationId` is the focused application's id (its window class); it
    // picks the terminal form of the chord, and Shift+Insert as the paste of
    // the xterm family. A copy chord is refused for an unknown application,
    // since a bare Ctrl+C to a terminal interrupts it, and for the xterm family.
    virtual std::expected<void, QString> postChord(EditChord chord, const QString& applicationId) = 0;
    virtual std::expected<void, QString> postBackspaces(int count) = 0;
};

class FakeKeyInjector : public KeyInjector {
public:
    struct Posted {
        EditChord chord;
        QString applicationId;
    };
    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId) override
    {
        if (!failure.isEmpty()) return std::unexpected(failure);
        chords.append({chord, applicationId});
        if (onChord) onChord(chord);
        return {};
    }
    std::expected<void, QString> postBackspaces(int count) override
    {
        if (!failure.isEmpty()) return std::unexpected(failure);
        backspaces.append(count);
        return {};
    }
    QList<Posted> chords;
    QList<int> backspaces;
    QString failure;
    std::function<void(EditChord)> onChord;  // stands in for the receiving application
};

}  // namespace quilo::platform
