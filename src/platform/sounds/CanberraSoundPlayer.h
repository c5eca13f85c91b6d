/*
 * Declares a sound player that owns its playback state through a raw libcanberra context pointer,
 * null at first; copying is deleted because two copies would hold the same context.
 */
#pragma once

#include "platform/sounds/SoundPlayer.h"

// Forward declared, so that includers do not need the libcanberra header.
struct ca_context;

namespace quilo::platform {

// Event sounds through libcanberra and the freedesktop sound theme.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QString& eventId, std::function<void()> played = {}) override;

private:
    ca_context* context();

    ca_context* m_context = nullptr;
    bool m_contextFailed = false;
};

}  // namespace quilo::platform
