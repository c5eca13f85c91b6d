/*
 * Answers volume calls from a hash of mute flags keyed by device name, and fails for names a test
 * has listed as unreadable or unwritable.
 */
#include "platform/volume/FakeVolumeBackend.h"

namespace quilo::platform {

void FakeVolumeBackend::addDevice(const OutputDevice& device, bool muted)
{
    m_muted.insert(device.name, muted);
    // The first device added becomes the default unless setDefault has already chosen one.
    if (!m_default) m_default = device;
}

std::optional<bool> FakeVolumeBackend::isMuted(const OutputDevice& device)
{
    if (!m_muted.contains(device.name) || unreadable.contains(device.name)) return std::nullopt;
    return m_muted.value(device.name);
}

bool FakeVolumeBackend::setMuted(const OutputDevice& device, bool muted)
{
    if (!m_muted.contains(device.name) || unwritable.contains(device.name)) return false;
    m_muted[device.name] = muted;
    // Recorded even when the flag already had this value.
    writes.append({device.name, muted});
    return true;
}

}  // namespace quilo::platform
