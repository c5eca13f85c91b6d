#pragma once

#include "platform/audio/AudioInput.h"
#include "platform/pulse/PulseClient.h"

#include <memory>

namespace quilo::platform {

// The Linux audio input: the sound server's default source, captured on the
// recorder's own thread and encoded to AAC with FFmpeg.
class PulseAudioInput final : public AudioInput {
public:
    PulseAudioInput();
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    MicrophoneAuthorization authorizationStatus() override;
    bool requestAccess() override;
    bool hasDefaultCaptureDevice() override;
    std::expected<std::unique_ptr<AudioRecorder>, AudioRecorderError> makeRecorder(
        const QString& path, const RecorderSettings& settings) override;

    // The default source's name when it is a real input; a monitor of a sink
    // counts as no microphone.
    static std::expected<QString, PulseError> usableDefaultSource(PulseClient& client);

    class Standby;

private:
    std::expected<QString, PulseError> askForSource();

    // Shared with the recorders, which may outlive this object.
    std::shared_ptr<Standby> m_standby;
};

}  // namespace quilo::platform
