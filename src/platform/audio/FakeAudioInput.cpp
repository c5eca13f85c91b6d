/*
 * Stands in for the microphone in tests: the input hands out recorders that hold a reference to
 * it, read its config as they are called and report their activity back into its counters. A
 * recorder must therefore not outlive its input. The counters, the path list and the meter
 * sequence are used here under the input's mutex, while a recorder's own flags have no lock and
 * rely on one caller at a time.
 */
#include "platform/audio/FakeAudioInput.h"

#include <QFile>

namespace quilo::platform {

class FakeAudioRecorder final : public AudioRecorder {
public:
    FakeAudioRecorder(FakeAudioInput& input, QString path, bool keepsSamples)
        : m_input(input), m_path(std::move(path)), m_keepsSamples(keepsSamples)
    {}

    bool prepareToRecord() override
    {
        // record() comes through here again after an explicit prepare; without this return,
        // NewOnly would refuse the file the recorder itself made, and the attempt would be counted
        // twice.
        if (m_prepared) return true;
        {
            // Counted ahead of the failure checks, so prepareCount() includes attempts that fail.
            std::lock_guard lock(m_input.m_mutex);
            ++m_input.m_prepares;
        }
        if (m_input.config.prepareFails) {
            m_failure = QStringLiteral("fake failure");
            return false;
        }
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_failure = file.errorString();
            return false;
        }
        file.write("fake m4a");
        m_prepared = true;
        return true;
    }

    bool record() override
    {
        if (!prepareToRecord()) return false;
        // Preparation has already succeeded here, so a failed start leaves the placeholder file on
        // disk.
        if (m_input.config.recordFails) {
            m_failure = QStringLiteral("fake failure");
            return false;
        }
        m_recording = true;
        m_firstSample = std::chrono::steady_clock::now();
        return true;
    }

    void stopCapture() override
    {
        // Lets stop() follow stopCapture() without effect; a recorder that never started keeps
        // m_captureEnded false and so has no samples to give.
        if (!m_recording) return;
        m_recording = false;
        m_captureEnded = true;
        if (m_input.config.stopLosesFile) QFile::remove(m_path);
    }

    void stop() override { stopCapture(); }

    std::optional<std::vector<float>> takeCapturedSamples() override
    {
        // The exchange clears the flag on the first call after a capture, so a second call gets
        // nullopt. Testing m_captureEnded first keeps a call made too early from using up that one
        // handover.
        if (!m_captureEnded || !std::exchange(m_keepsSamples, false)) return std::nullopt;
        std::lock_guard lock(m_input.m_mutex);
        return m_input.config.capturedSamples;
    }

    std::optional<std::chrono::steady_clock::time_point> firstSampleTime() const override { return m_firstSample; }

    void updateMeters() override
    {
        std::lock_guard lock(m_input.m_mutex);
        ++m_input.m_meterUpdates;
        auto& sequence = m_input.config.powerSequenceDb;
        // With -50 and -20 queued, successive updates give -50, -20, -20; an empty queue leaves
        // the previous power in place.
        if (sequence.empty()) return;
        m_power = sequence.front();
        if (sequence.size() > 1) sequence.pop_front();
    }

    float averagePower(int channel) const override { return channel == 0 ? m_power : AudioInput::kSilencePowerDb; }
    QString lastFailure() const override { return m_failure; }

private:
    FakeAudioInput& m_input;
    QString m_path;
    bool m_keepsSamples = false;
    bool m_prepared = false;
    bool m_recording = false;
    bool m_captureEnded = false;
    std::optional<std::chrono::steady_clock::time_point> m_firstSample;
    float m_power = AudioInput::kSilencePowerDb;
    QString m_failure;
};

MicrophoneAuthorization FakeAudioInput::authorizationStatus() { return config.status; }

bool FakeAudioInput::requestAccess()
{
    std::lock_guard lock(m_mutex);
    ++m_requests;
    return config.grantOnRequest;
}

bool FakeAudioInput::hasDefaultCaptureDevice() { return config.hasDevice; }

std::expected<std::unique_ptr<AudioRecorder>, AudioRecorderError> FakeAudioInput::makeRecorder(
    const QString& path, const RecorderSettings& settings)
{
    {
        std::lock_guard lock(m_mutex);
        // Noted before the configured error is looked at, so refused creations are listed too.
        m_paths.append(path);
    }
    if (config.creationError) return std::unexpected(*config.creationError);
    return std::make_unique<FakeAudioRecorder>(*this, path, settings.memorySampleRate > 0);
}

int FakeAudioInput::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}
QStringList FakeAudioInput::recorderPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}
int FakeAudioInput::prepareCount() const
{
    std::lock_guard lock(m_mutex);
    return m_prepares;
}
int FakeAudioInput::meterUpdates() const
{
    std::lock_guard lock(m_mutex);
    return m_meterUpdates;
}

}  // namespace quilo::platform
