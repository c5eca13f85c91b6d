#pragma once

#include "platform/workspace/FrontmostApplication.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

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

// A paste that goes out only while the text offered is what the selection
// holds: its owner is checked in one go with the keys, so that no other
// program's copy can come between the check and the keys. A copy made after
// the keys went out, before the field has asked for the text, is what the
// field pastes: X11 cannot keep a selection from being taken, and the field's
// request goes to its new owner (bench/snippet-hold counts how often).
struct SelectionGuard {
    QByteArray selection;  // "CLIPBOARD", or "PRIMARY" for the xterm family's paste
    quint64 owner = 0;     // the window that must own it
};

// Synthetic key presses delivered to whatever window has the keyboard focus.
//
// It can also hold the keyboard: from holdKeyboard() on, every key the user
// types comes to the injector instead of the focused window, in the order the
// X server handled them, until releaseKeyboard() types them again there. The
// chords and BackSpaces posted meanwhile still reach the focused window, at
// their place among the user's keys, and only while the caret is where the
// hold found it: after a click, or with the keyboard focus on another window,
// nothing goes out. Each of the two returns the tag of a
// mark of the key stream (platform::HotKeyEvent::mark, from markClient()):
// the key tap reports every key typed before the hold before the hold's mark
// (and, before those it typed while held, this client's keyboard grab); the
// mark of the release comes after the keys held and before the keys typed
// again.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // `applicationId` is the focused application's id (its window class); it
    // picks the terminal form of the chord, and Shift+Insert as the paste of
    // the xterm family. A copy chord is refused for an unknown application,
    // since a bare Ctrl+C to a terminal interrupts it, and for the xterm family.
    // `backspacesFirst` BackSpaces go out right before the chord, in one go.
    // With `guard`, nothing goes out when another window owns its selection.
    virtual std::expected<void, QString> postChord(EditChord chord, const QString& applicationId, int backspacesFirst,
                                                   const std::optional<SelectionGuard>& guard) = 0;
    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId)
    {
        return postChord(chord, applicationId, 0, std::nullopt);
    }
    virtual std::expected<void, QString> postBackspaces(int count) = 0;

    // Fails (and holds nothing) when another client holds the keyboard.
    virtual std::expected<quint32, QString> holdKeyboard() = 0;
    virtual bool holdsKeyboard() const = 0;
    // Whether a key the user pressed while the keyboard was held is still
    // down. Letting go then would type its press again while the X server
    // still counts it down (see releaseKeyboard).
    virtual bool heldKeyDown() = 0;
    // Nothing when the keyboard was not held. A key typed again that the X
    // server still counts down (its user holds it) is let up first and
    // pressed again, so that the press reaches the window; a modifier stays
    // down for its user to let go.
    virtual std::optional<quint32> releaseKeyboard() = 0;
    // The client that makes this injector's grabs and marks; 0 while it has
    // no connection.
    virtual quint64 markClient() = 0;

    // At the program's end: lets go of the keyboard as releaseKeyboard()
    // does, and of every key this injector still keeps down, even a modifier
    // a hand still holds on another keyboard. Nobody would let go of it after
    // the program, and a key left down swallows every later press of it (one
    // lost Shift is better than a stuck one).
    virtual void letGoOfEverything() = 0;
    // At the program's start: lets go of the keys that a run ended without
    // letting go (killed, crashed) left down, and says so in the log.
    virtual void releaseKeysLeftDown() = 0;
};

class FakeKeyInjector : public KeyInjector {
public:
    static constexpr quint64 kClient = 0x4200000;
    struct Posted {
        EditChord chord;
        QString applicationId;
    };
    using KeyInjector::postChord;
    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId, int backspacesFirst,
                                           const std::optional<SelectionGuard>& guard) override
    {
        if (!failure.isEmpty()) return std::unexpected(failure);
        guards.append(guard);
        if (guard && guard->owner != selectionOwner)
            return std::unexpected(QStringLiteral("another window owns %1").arg(QLatin1String(guard->selection)));
        if (backspacesFirst > 0) backspaces.append(backspacesFirst);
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
    std::expected<quint32, QString> holdKeyboard() override
    {
        if (!holdFailure.isEmpty()) return std::unexpected(holdFailure);
        if (holding) return std::unexpected(QStringLiteral("already held"));
        holding = true;
        ++holds;
        const quint32 tag = ++lastTag;
        if (onMark) {
            onMark(kClient, 0);
            if (onGrabbed) onGrabbed();
            onMark(kClient, tag);
        }
        return tag;
    }
    bool holdsKeyboard() const override { return holding; }
    bool heldKeyDown() override
    {
        if (keyDownPolls <= 0) return false;
        --keyDownPolls;
        return true;
    }
    std::optional<quint32> releaseKeyboard() override
    {
        if (!holding) return std::nullopt;
        holding = false;
        const quint32 tag = ++lastTag;
        if (onMark) onMark(kClient, tag);
        const QStringList typed = std::exchange(held, {});
        if (onRetype) onRetype(typed);
        return tag;
    }
    quint64 markClient() override { return kClient; }
    void letGoOfEverything() override { releaseKeyboard(); }
    void releaseKeysLeftDown() override {}

    QList<Posted> chords;
    QList<int> backspaces;
    QList<std::optional<SelectionGuard>> guards;  // each chord's
    // The window that owns the guarded selection, as the server would say;
    // 0 passes any guard without an owner (as the fake clipboard offers).
    quint64 selectionOwner = 0;
    QString failure;
    std::function<void(EditChord)> onChord;  // stands in for the receiving application
    QString holdFailure;                     // when set, holdKeyboard() fails with it
    bool holding = false;
    int holds = 0;
    quint32 lastTag = 0;
    QStringList held;      // what the user typed while held (a key's text each), typed again at the release
    int keyDownPolls = 0;  // heldKeyDown() answers true this many times
    // Stand in for the key tap: the marks, and the keys typed again.
    std::function<void(quint64 client, quint32 tag)> onMark;
    // Between the marks of the keyboard's grab and of the hold's start: keys
    // the tap reports there came to the hold.
    std::function<void()> onGrabbed;
    std::function<void(const QStringList& typed)> onRetype;
};

}  // namespace quilo::platform
