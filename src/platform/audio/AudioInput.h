#pragma once

#include <QString>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quilo::platform {

// How every recording (and the warm-up) is encoded: AAC in an MPEG-4 (.m4a) file.
struct RecorderSettings {
    int sampleRate = 44100;
    int channels = 1;
    int bitRate = 128000;  // bits per second
    // When above 0, the captured audio is also kept in memory as mono samples
    // at this rate, for whoever needs it as soon as the recording ends.
    int memorySampleRate = 0;
};

// Why a recorder could not be created; its text is shown as it stands.
struct AudioRecorderError {
    QString message;

    QString localizedDescription() const { return message; }
    QString debugDescription() const { return QStringLiteral("AudioRecorderError(%1)").arg(message); }
    friend bool operator==(const AudioRecorderError&, const AudioRecorderError&) = default;
};

// Whether this program may capture the microphone. There is no per-application
// grant on Linux: the sound server either answers with a usable source or not.
enum class MicrophoneAuthorization { notDetermined, denied, authorized };

// One recording into one file, driven by its owner: prepare, record, stop.
// Capture runs on the recorder's own thread; the calls below are safe from any
// one thread at a time.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    // Creates the file (exclusively: an existing file is never reused) and
    // connects to the input without capturing yet. Blocking.
    virtual bool prepareToRecord() = 0;
    // Prepares when needed and starts capturing into the file. Blocking.
    virtual bool record() = 0;
    // Stops capturing; the file is completed by stop(). Blocking, brief;
    // harmless when idle.
    virtual void stopCapture() = 0;
    // Stops capturing and completes the file. Blocking; harmless when idle.
    virtual void stop() = 0;
    // After stopCapture: the samples kept in memory (see memorySampleRate),
    // handed over once; none when none were kept or they were given up (a
    // recording too long to hold, a failed conversion).
    virtual std::optional<std::vector<float>> takeCapturedSamples() = 0;
    // When the first captured audio reached the recorder (steady clock).
    virtual std::optional<std::chrono::steady_clock::time_point> firstSampleTime() const = 0;

    // Refreshes the meter from the audio heard most recently.
    virtual void updateMeters() = 0;
    // The meter's average power in decibels of full scale (-160 for silence).
    virtual float averagePower(int channel) const = 0;

    // Why the last prepare or record failed, for the log.
    virtual QString lastFailure() const = 0;
};

// The system's audio input. Every call may block on the sound server: call
// them off the main thread.
class AudioInput {
public:
    static constexpr float kSilencePowerDb = -160.0f;

    virtual ~AudioInput() = default;

    virtual MicrophoneAuthorization authorizationStatus() = 0;
    // Asks again; true unless the system refuses this program.
    virtual bool requestAccess() = 0;
    // A default capture device exists and is a real input, not the monitor of
    // an output (a machine without a microphone must not record its speakers).
    virtual bool hasDefaultCaptureDevice() = 0;

    // A recorder for the file at `path`; the file is made by prepareToRecord.
    virtual std::expected<std::unique_ptr<AudioRecorder>, AudioRecorderError> makeRecorder(
        const QString& path, const RecorderSettings& settings) = 0;
};

}  // namespace quilo::platform
