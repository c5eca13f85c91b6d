#pragma once

#include "core/Paths.h"
#include "desktop/pipeline/TemporaryRecordings.h"
#include "platform/audio/AudioInput.h"
#include "transcription/RecordedAudio.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quilo {

class RecordingError {
public:
    enum class Case {
        recordingFailed,
        microphonePermissionDenied,
        microphoneUnavailable,
        recordingInProgress,
        noRecordingInProgress,
        fileNotFound,
    };

    static RecordingError recordingFailed(const QString& message) { return {Case::recordingFailed, message}; }
    static RecordingError microphonePermissionDenied() { return {Case::microphonePermissionDenied, {}}; }
    static RecordingError microphoneUnavailable() { return {Case::microphoneUnavailable, {}}; }
    static RecordingError recordingInProgress() { return {Case::recordingInProgress, {}}; }
    static RecordingError noRecordingInProgress() { return {Case::noRecordingInProgress, {}}; }
    static RecordingError fileNotFound() { return {Case::fileNotFound, {}}; }

    Case kind() const { return m_case; }
    const QString& message() const { return m_message; }

    // What the user is told.
    QString localizedDescription() const;
    QString debugDescription() const;

    friend bool operator==(const RecordingError&, const RecordingError&) = default;

private:
    RecordingError(Case c, QString message) : m_case(c), m_message(std::move(message)) {}
    Case m_case;
    QString m_message;
};

// A start fails with the recorder's error or, when the recorder itself could
// not be created, with that error unchanged.
using StartRecordingError = std::variant<RecordingError, platform::AudioRecorderError>;
QString localizedDescription(const StartRecordingError& error);

// Records the default microphone into a temporary AAC file, one recording at a
// time, measuring the loudest level heard so that silence can be told from
// speech. Its operations run one at a time, in the order they were called;
// state lives on the main thread and blocking work runs on the thread pool.
class RecordingService : public QObject {
    Q_OBJECT

public:
    static constexpr auto kMeteringInterval = std::chrono::milliseconds(100);
    static constexpr const char* kWarmUpFileName = "quilo_warmup.m4a";
    static const platform::RecorderSettings kRecorderSettings;
    // Recordings are also kept in memory at the rate the engines take.
    static constexpr int kCapturedSampleRate = RecordedAudio::kSampleRate;

    static RecordingService& shared();
    // Recordings go to `directory` when given, else to the private temporary folder.
    explicit RecordingService(platform::AudioInput& input, DirectoryProvider directory = {},
                              RecordingFileManager& fileManager = RecordingFileManager::defaultManager(),
                              QObject* parent = nullptr);
    ~RecordingService() override;

    // The folder that holds recordings and that the launch sweep cleans.
    static std::expected<QString, QString> recordingsDirectory();

    QCoro::Task<bool> requestMicrophonePermission();
    // Returns the new file's path.
    QCoro::Task<std::expected<QString, StartRecordingError>> startRecording();
    // Returns the finished file; the caller owns it from now on.
    QCoro::Task<std::expected<QString, RecordingError>> stopRecording();
    // Ends the recording without waiting for its file: returns the file (its
    // `fileWritten` finishes once it is complete) and the samples captured in
    // memory. The caller owns the file from now on.
    QCoro::Task<std::expected<RecordedAudio, RecordingError>> stopCapture();
    QCoro::Task<void> cancelRecording();
    QCoro::Task<void> warmUp();

    // The largest linear level measured since the current or last start.
    float peakAmplitude() const { return m_peakAmplitude; }
    // The level for the panel's meter: 0 when not recording.
    float currentLevel();
    bool isRecording() const { return m_audioRecorder != nullptr; }
    std::optional<QDateTime> recordingStartTime() const { return m_recordingStartTime; }
    // When the recording in progress first received audio (steady clock).
    std::optional<std::chrono::steady_clock::time_point> firstSampleTime() const;

Q_SIGNALS:
    void operationFinished();

private:
    class Turn;
    QCoro::Task<void> waitForTurn();
    void endTurn();
    void resetToIdle();
    void startMetering(std::shared_ptr<platform::AudioRecorder> recorder);
    void stopMetering();

    platform::AudioInput& m_input;
    DirectoryProvider m_directory;
    RecordingFileManager& m_fileManager;

    std::shared_ptr<platform::AudioRecorder> m_audioRecorder;
    std::optional<QString> m_recordingURL;
    std::optional<QDateTime> m_recordingStartTime;
    float m_peakAmplitude = 0.0f;
    std::unique_ptr<QTimer> m_meteringTimer;
    bool m_busy = false;
};

// 10^(dB/20): the linear level of a meter reading.
float linearLevel(float decibels);

}  // namespace quilo
