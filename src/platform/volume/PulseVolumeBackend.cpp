#include "platform/volume/PulseVolumeBackend.h"

namespace quilo::platform {

namespace {
// Calls run on the main thread: a server that hangs must not hang the program.
constexpr auto kServerTimeout = std::chrono::milliseconds(1500);
}  // namespace

PulseVolumeBackend::PulseVolumeBackend() : m_client("Quilo", kServerTimeout) {}

std::optional<OutputDevice> PulseVolumeBackend::defaultOutputDevice()
{
    auto name = m_client.defaultSinkName();
    if (!name) return std::nullopt;
    auto info = m_client.sinkInfo(*name);
    if (!info) return std::nullopt;
    return OutputDevice{info->index, info->name};
}

std::optional<bool> PulseVolumeBackend::isMuted(const OutputDevice& device)
{
    auto info = m_client.sinkInfo(device.name);
    if (!info) return std::nullopt;
    return info->muted;
}

bool PulseVolumeBackend::setMuted(const OutputDevice& device, bool muted)
{
    return m_client.setSinkMute(device.name, muted).has_value();
}

}  // namespace quilo::platform
