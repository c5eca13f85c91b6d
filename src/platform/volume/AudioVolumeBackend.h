#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace quilo::platform {

// An output device of the sound server: a sink. The name is its stable
// identity; the index is what the server calls it in this run.
struct OutputDevice {
    std::uint32_t index = 0;
    QString name;

    friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
};

// What muting during a recording asks of the sound system. Only the mute flag
// is touched: volume levels (per channel, possibly above 100 %) are never
// written, so nothing of the user's mix can be lost. Calls are synchronous and
// bounded in time.
class AudioVolumeBackend {
public:
    virtual ~AudioVolumeBackend() = default;

    virtual std::optional<OutputDevice> defaultOutputDevice() = 0;
    // Whether the device is muted; none when it cannot be read (gone, no server).
    virtual std::optional<bool> isMuted(const OutputDevice& device) = 0;
    // Sets the mute flag; whether the server accepted it.
    virtual bool setMuted(const OutputDevice& device, bool muted) = 0;
};

}  // namespace quilo::platform
