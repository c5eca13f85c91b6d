#pragma once

#include "platform/keys/KeyInjector.h"
#include "platform/x11/X11Support.h"

#include <memory>
#include <optional>

namespace quilo::platform {

// XTest on a private connection, used from the main thread: releases the
// modifiers the user still holds, then presses the chord.
class X11KeyInjector : public KeyInjector {
public:
    explicit X11KeyInjector(QByteArray displayName = {});
    ~X11KeyInjector() override;
    X11KeyInjector(const X11KeyInjector&) = delete;
    X11KeyInjector& operator=(const X11KeyInjector&) = delete;

    std::expected<void, QString> postChord(EditChord chord, const QString& applicationId) override;
    std::expected<void, QString> postBackspaces(int count) override;

private:
    std::expected<Display*, QString> display();
    void releaseHeldModifiers(Display* display);
    // Which keys are modifiers, kept until the server announces a new keyboard mapping.
    struct ModifierMapping;
    const ModifierMapping* modifierMapping(Display* display);

    QByteArray m_displayName;
    std::optional<x11::Connection> m_connection;
    std::unique_ptr<ModifierMapping> m_modifiers;
};

}  // namespace quilo::platform
