#pragma once

#include "platform/pulse/PulseClient.h"
#include "platform/volume/AudioVolumeBackend.h"

namespace quilo::platform {

// The default sink's mute flag through the sound server. Keeps one connection
// and makes a new one when the server went away.
class PulseVolumeBackend final : public AudioVolumeBackend {
public:
    PulseVolumeBackend();

    std::optional<OutputDevice> defaultOutputDevice() override;
    std::optional<bool> isMuted(const OutputDevice& device) override;
    bool setMuted(const OutputDevice& device, bool muted) override;

private:
    PulseClient m_client;
};

}  // namespace quilo::platform
