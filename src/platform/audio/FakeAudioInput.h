#pragma once

#include "platform/audio/AudioInput.h"

#include <QStringList>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quilo::platform {

// An audio input for logic tests: answers as configured, records what it was
// asked, and writes a small placeholder file where a real recorder would write
// the recording. The meter plays back `powerSequenceDb`, one value per update
// (the last value repeats).
class FakeAudioInput final : public AudioInput {
public:
    struct Config {
        MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
        bool grantOnRequest = true;
        bool hasDevice = true;
        std::optional<AudioRecorderError> creationError;
        bool prepareFails = false;
        bool recordFails = false;
        bool stopLosesFile = false;  // the recorder leaves no file behind
        std::deque<float> powerSequenceDb;
        // What a recording made with memorySampleRate hands over after its capture.
        std::vector<float> capturedSamples;
    };

    Config config;

    MicrophoneAuthorization authorizationStatus() override;
    bool requestAccess() override;
    bool hasDefaultCaptureDevice() override;
    std::expected<std::unique_ptr<AudioRecorder>, AudioRecorderError> makeRecorder(
        const QString& path, const RecorderSettings& settings) override;

    int requestCount() const;
    QStringList recorderPaths() const;
    int prepareCount() const;
    int meterUpdates() const;

private:
    friend class FakeAudioRecorder;
    mutable std::mutex m_mutex;
    int m_requests = 0;
    int m_prepares = 0;
    int m_meterUpdates = 0;
    QStringList m_paths;
};

}  // namespace quilo::platform
