#pragma once

#include "platform/keys/KeyInjector.h"
#include "platform/x11/X11Support.h"

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace quilo::platform {

// XTest on a private connection, used from the main thread: releases the
// modifiers the user holds, presses the chord, and puts back down those the
// user still holds, so that the next key the user types has them.
//
// The X server keeps one count of each key for every keyboard: a key let go
// on one is up for all, and XTest's keyboard drops a press of a key it still
// has down. So the injector tells the keyboards apart (XInput): a modifier
// put back down for a hand on another keyboard is let go on XTest's as soon
// as that hand lets go, and one held on XTest's keyboard (another program
// types there too) is left to its holder.
//
// Holding the keyboard is an active grab of it on the same connection: the
// server sends every key to this client, in its own order, while the XTest
// keys still go through it. Chords and BackSpaces sent while holding go out
// in one request batch that lets go of the keyboard, sends them, and takes
// it again; the release lets go and sends the held keys again in the same
// batch, each with the modifiers it was typed with. Destroying the injector
// lets go of everything (letGoOfEverything).
//
// The pointer is not held: a click while the keyboard is held would move the
// caret under the BackSpaces. So the batch also checks, at the last moment
// before its keys, that no button went down since the hold began (XInput's
// raw events, which reach this client whoever holds the pointer) and that
// the keyboard focus is still on the window that had it then; otherwise
// nothing goes out. What X11 leaves open is a click of a device the server
// reads itself in the microseconds between the batch's last round trip and
// its keys (the server handles such input between any two requests, server
// grab or not), and a field that inserts the pasted text only once it has the
// answer (GTK, terminals), which goes where a click made meanwhile put the
// caret. bench/snippet-hold counts how often a click lands wrong.
class X11KeyInjector : public KeyInjector {
public:
    // How often the keyboards are looked at while a modifier is left down for a hand.
    static constexpr auto kSettleInterval = std::chrono::milliseconds(20);

    explicit X11KeyInjector(QByteArray displayName = {});
    ~X11KeyInjector() override;
    X11KeyInjector(const X11KeyInjector&) = delete;
    X11KeyInjector& operator=(const X11KeyInjector&) = delete;

    using KeyInjector::postChord;
    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId, int backspacesFirst,
                                           const std::optional<SelectionGuard>& guard) override;
    std::expected<void, QString> postBackspaces(int count) override;

    std::expected<quint32, QString> holdKeyboard() override;
    bool holdsKeyboard() const override { return m_holding; }
    bool heldKeyDown() override;
    std::optional<quint32> releaseKeyboard() override;
    quint64 markClient() override;
    void letGoOfEverything() override;
    void releaseKeysLeftDown() override;

    // One key event that came to the injector while it held the keyboard.
    struct HeldKey {
        unsigned int keycode = 0;
        bool press = true;
        unsigned int state = 0;  // the modifiers and buttons down when it happened
    };

private:
    // What each keyboard holds, and the keyboards' devices to read it from.
    struct KeyboardHolds;
    struct Keyboards;

    std::expected<Display*, QString> display();
    // The modifier keys the user holds (down in `keymap`), to be released before a chord.
    QList<unsigned char> heldModifiers(Display* display, const char* keymap);
    // Why keys sent now would not reach where the hold began: a click since
    // then, or the keyboard focus on another window; nothing when they would.
    std::optional<QString> movedSinceHold(Display* display);
    // Starts or stops hearing of clicks (XInput's raw button and touch
    // presses); stopping also forgets those not looked at.
    void watchClicks(Display* display, bool watch);
    // Whether a click came in since this was last asked; takes them out of the queue.
    bool takeClicks(Display* display);
    // Sends the BackSpaces and then the chord's keys; while holding, the
    // keyboard is let go for them and taken again in the same batch.
    std::expected<void, QString> deliver(Display* display, int backspaces, const QList<unsigned long>& chord,
                                         const std::optional<SelectionGuard>& guard = std::nullopt);
    // Moves the key events that have come in to the held keys.
    void takeHeldKeys(Display* display, QList<HeldKey>& into);
    // Types `keys` again, each with its modifiers, leaving no key down that
    // the user does not hold. `modifiers` and `keymap` are the keyboard's
    // state before the first of them.
    void typeAgain(Display* display, const QList<HeldKey>& keys, unsigned int modifiers, const char* keymap,
                   const KeyboardHolds& holds);
    // Puts back down the modifiers released for a chord that the user still
    // holds. `before` is what the keyboards held when they were released.
    void pressModifiersBack(Display* display, const QList<unsigned char>& modifiers, const KeyboardHolds& before);
    // Whether XTest's keyboard holds `code` for a program other than this
    // injector.
    bool xtestHolds(const KeyboardHolds& holds, unsigned int code) const;
    // Releases the keys left down for the user once the user has let go of
    // them; while some are left, looks again every kSettleInterval.
    void settleKeysLeftDown(Display* display);
    void scheduleSettle();
    quint32 nextTag();
    // Which keys are modifiers, kept until the server announces a new keyboard mapping.
    struct ModifierMapping;
    const ModifierMapping* modifierMapping(Display* display);

    std::unique_ptr<Keyboards> m_keyboards;
    std::unique_ptr<QTimer> m_settleTimer;

    QByteArray m_displayName;
    std::optional<x11::Connection> m_connection;
    std::unique_ptr<ModifierMapping> m_modifiers;
    bool m_holding = false;
    QList<HeldKey> m_held;
    // The window that had the keyboard focus when the hold began.
    unsigned long m_holdFocus = 0;
    int m_inputOpcode = -1;  // XInput's, when the server speaks version 2.1 or later (raw events to all)
    bool m_touches = false;  // and 2.2 or later: touches too
    // The mark sent before the held keys were typed again when the hold was
    // lost on its own (the keyboard could not be taken back after a chord).
    std::optional<quint32> m_lostHoldMark;
    // Modifiers pressed on XTest's keyboard for a hand that holds them on
    // another keyboard; let go once that hand does.
    QList<unsigned char> m_leftDown;
    quint32 m_lastTag = 0;
};

}  // namespace quilo::platform
