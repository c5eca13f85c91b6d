#pragma once

#include "platform/keys/KeyInjector.h"
#include "platform/x11/X11Support.h"

#include <memory>
#include <optional>

namespace quilo::platform {

// XTest on a private connection, used from the main thread: releases the
// modifiers the user still holds, then presses the chord.
//
// Holding the keyboard is an active grab of it on the same connection: the
// server sends every key to this client, in its own order, while the XTest
// keys still go through it. Chords and BackSpaces sent while holding go out
// in one request batch that lets go of the keyboard, sends them, and takes
// it again; the release lets go and sends the held keys again in the same
// batch, each with the modifiers it was typed with. Destroying the injector
// releases the keyboard the same way.
class X11KeyInjector : public KeyInjector {
public:
    explicit X11KeyInjector(QByteArray displayName = {});
    ~X11KeyInjector() override;
    X11KeyInjector(const X11KeyInjector&) = delete;
    X11KeyInjector& operator=(const X11KeyInjector&) = delete;

    using KeyInjector::postChord;
    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId, int backspacesFirst) override;
    std::expected<void, QString> postBackspaces(int count) override;

    std::expected<quint32, QString> holdKeyboard() override;
    bool holdsKeyboard() const override { return m_holding; }
    bool heldKeyDown() override;
    std::optional<quint32> releaseKeyboard() override;
    quint64 markClient() override;

    // One key event that came to the injector while it held the keyboard.
    struct HeldKey {
        unsigned int keycode = 0;
        bool press = true;
        unsigned int state = 0;  // the modifiers and buttons down when it happened
    };

private:
    std::expected<Display*, QString> display();
    // The modifier keys the user holds, to be released before a chord.
    QList<unsigned char> heldModifiers(Display* display);
    // Sends the BackSpaces and then the chord's keys; while holding, the
    // keyboard is let go for them and taken again in the same batch.
    std::expected<void, QString> deliver(Display* display, int backspaces, const QList<unsigned long>& chord);
    // Moves the key events that have come in to the held keys.
    void takeHeldKeys(Display* display, QList<HeldKey>& into);
    // Types `keys` again, each with its modifiers, leaving no key down that
    // the user does not hold. `modifiers` and `keymap` are the keyboard's
    // state before the first of them.
    void typeAgain(Display* display, const QList<HeldKey>& keys, unsigned int modifiers, const char* keymap);
    // Releases the keys left down for the user once the user has let go of them.
    void settleKeysLeftDown(Display* display);
    quint32 nextTag();
    // Which keys are modifiers, kept until the server announces a new keyboard mapping.
    struct ModifierMapping;
    const ModifierMapping* modifierMapping(Display* display);

    QByteArray m_displayName;
    std::optional<x11::Connection> m_connection;
    std::unique_ptr<ModifierMapping> m_modifiers;
    bool m_holding = false;
    QList<HeldKey> m_held;
    // The mark sent before the held keys were typed again when the hold was
    // lost on its own (the keyboard could not be taken back after a chord).
    std::optional<quint32> m_lostHoldMark;
    QList<unsigned char> m_leftDown;  // modifiers typed again that the user still held
    quint32 m_lastTag = 0;
};

}  // namespace quilo::platform
