#pragma once

#include "platform/volume/AudioVolumeBackend.h"

#include <QHash>
#include <QList>

namespace quilo::platform {

// Output devices in memory, for logic tests. Devices are keyed by name; a
// device listed in `unreadable` cannot be read, one in `unwritable` refuses
// writes.
class FakeVolumeBackend final : public AudioVolumeBackend {
public:
    struct Write {
        QString device;
        bool muted = false;
        friend bool operator==(const Write&, const Write&) = default;
    };

    void addDevice(const OutputDevice& device, bool muted);
    void setDefault(const std::optional<OutputDevice>& device) { m_default = device; }
    // Changes the flag as someone else would (no write is recorded).
    void setMutedOutside(const QString& name, bool muted) { m_muted[name] = muted; }
    bool muted(const QString& name) const { return m_muted.value(name); }

    QList<QString> unreadable;
    QList<QString> unwritable;
    QList<Write> writes;  // every accepted write, in order

    std::optional<OutputDevice> defaultOutputDevice() override { return m_default; }
    std::optional<bool> isMuted(const OutputDevice& device) override;
    bool setMuted(const OutputDevice& device, bool muted) override;

private:
    std::optional<OutputDevice> m_default;
    QHash<QString, bool> m_muted;
};

}  // namespace quilo::platform
