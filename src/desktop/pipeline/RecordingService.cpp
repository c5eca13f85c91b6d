#include "desktop/pipeline/RecordingService.h"

#include "core/Async.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "desktop/text/Strings.h"
#include "platform/PlatformFactory.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QUuid>
#include <cmath>
#include <unistd.h>

namespace quilo {

const platform::RecorderSettings RecordingService::kRecorderSettings{44100, 1, 128000};

QString RecordingError::localizedDescription() const
{
    switch (m_case) {
    case Case::recordingFailed: return QStringLiteral("Recording failed: ") + m_message;
    case Case::microphonePermissionDenied: return uiText("error_mic_permission_denied");
    case Case::microphoneUnavailable: return uiText("error_mic_unavailable");
    case Case::recordingInProgress: return QStringLiteral("Recording is already in progress.");
    case Case::noRecordingInProgress: return QStringLiteral("No recording in progress.");
    case Case::fileNotFound: return QStringLiteral("Recording file not found.");
    }
    return {};
}

QString RecordingError::debugDescription() const
{
    static const char* const names[] = {"recordingFailed",     "microphonePermissionDenied", "microphoneUnavailable",
                                        "recordingInProgress", "noRecordingInProgress",      "fileNotFound"};
    const QString name = QString::fromLatin1(names[int(m_case)]);
    return m_message.isEmpty() ? QStringLiteral("RecordingError.%1").arg(name)
                               : QStringLiteral("RecordingError.%1(%2)").arg(name, m_message);
}

QString localizedDescription(const StartRecordingError& error)
{
    return std::visit([](const auto& e) { return e.localizedDescription(); }, error);
}

float linearLevel(float decibels) { return float(std::pow(10.0, double(decibels) / 20.0)); }

// Holds the service's one turn for the life of an operation.
class RecordingService::Turn {
public:
    explicit Turn(RecordingService* service) : m_service(service) {}
    ~Turn()
    {
        if (m_service) m_service->endTurn();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    // A background operation may end after the service is gone.
    QPointer<RecordingService> m_service;
};

RecordingService& RecordingService::shared()
{
    // Never destroyed: the last recording may still be stopping while the process exits.
    static auto* service = new RecordingService(platform::PlatformFactory::audioInput());
    return *service;
}

RecordingService::RecordingService(platform::AudioInput& input, DirectoryProvider directory,
                                   RecordingFileManager& fileManager, QObject* parent)
    : QObject(parent), m_input(input), m_directory(std::move(directory)), m_fileManager(fileManager)
{
    if (!m_directory) m_directory = &RecordingService::recordingsDirectory;
}

RecordingService::~RecordingService() { stopMetering(); }

std::expected<QString, QString> RecordingService::recordingsDirectory() { return Paths::privateTempDir(); }

QCoro::Task<void> RecordingService::waitForTurn()
{
    while (m_busy) co_await nextEmission(this, &RecordingService::operationFinished);
    m_busy = true;
}

void RecordingService::endTurn()
{
    m_busy = false;
    Q_EMIT operationFinished();
}

// The recorder's background work runs on the computing pool (runBlocking):
// its sound server calls are bounded, and a dictation must never queue behind
// waits on the keyring or the desktop.
QCoro::Task<bool> RecordingService::requestMicrophonePermission()
{
    platform::AudioInput* input = &m_input;
    auto request = [input] { return input->requestAccess(); };
    co_return co_await runBlocking(request);
}

namespace {

// What one trip to the pool learned and made on the way to a capture. Each
// step runs only when the one before it succeeded, in the order in which
// their failures are reported.
struct StartAttempt {
    platform::MicrophoneAuthorization status = platform::MicrophoneAuthorization::notDetermined;
    bool hasDevice = false;
    std::optional<std::expected<std::shared_ptr<platform::AudioRecorder>, platform::AudioRecorderError>> made;
    bool started = false;
};

// Asks whether the microphone may be and can be used, and when both hold and
// `path` is known, makes the recorder for it and starts the capture.
StartAttempt attemptStart(platform::AudioInput& input, const std::optional<QString>& path,
                          const platform::RecorderSettings& settings, bool askForStatus)
{
    StartAttempt attempt;
    attempt.status = askForStatus ? input.authorizationStatus() : platform::MicrophoneAuthorization::authorized;
    if (attempt.status != platform::MicrophoneAuthorization::authorized) return attempt;
    attempt.hasDevice = input.hasDefaultCaptureDevice();
    if (!attempt.hasDevice || !path) return attempt;
    auto made = input.makeRecorder(*path, settings);
    if (!made) {
        attempt.made = std::unexpected(made.error());
        return attempt;
    }
    std::shared_ptr<platform::AudioRecorder> recorder = std::move(*made);
    attempt.started = recorder->record();
    attempt.made = std::move(recorder);
    return attempt;
}

}  // namespace

QCoro::Task<std::expected<QString, StartRecordingError>> RecordingService::startRecording()
{
    co_await waitForTurn();
    Turn turn(this);
    if (m_audioRecorder) co_return std::unexpected(RecordingError::recordingInProgress());

    // The file's name is chosen first, so that the questions to the sound
    // server, the recorder and its capture take one trip to the pool: the
    // first words are spoken while this runs. Without its private folder the
    // recorder cannot be made: that is its creation error, reported after the
    // microphone's own.
    auto directory = m_directory();
    std::optional<QString> url;
    if (directory)
        url = *directory + QLatin1Char('/') + QLatin1String(kManagedRecordingPrefix)
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QLatin1Char('.')
            + QLatin1String(kManagedRecordingExtension);

    platform::AudioInput* input = &m_input;
    platform::RecorderSettings settings = kRecorderSettings;
    settings.memorySampleRate = kCapturedSampleRate;
    auto startWork = [input, url, settings] { return attemptStart(*input, url, settings, true); };
    StartAttempt attempt = co_await runBlocking(startWork);
    if (attempt.status != platform::MicrophoneAuthorization::authorized) {
        if (!co_await requestMicrophonePermission())
            co_return std::unexpected(RecordingError::microphonePermissionDenied());
        auto grantedWork = [input, url, settings] { return attemptStart(*input, url, settings, false); };
        attempt = co_await runBlocking(grantedWork);
    }
    if (!attempt.hasDevice) co_return std::unexpected(RecordingError::microphoneUnavailable());
    if (!url) co_return std::unexpected(platform::AudioRecorderError{directory.error()});
    m_recordingURL = url;

    auto cleanUpFailedStart = [this, &url] {
        resetToIdle();
        deleteManagedRecordingFile(*url, m_fileManager);
    };

    if (!*attempt.made) {
        cleanUpFailedStart();
        co_return std::unexpected(attempt.made->error());
    }
    std::shared_ptr<platform::AudioRecorder> recorder = std::move(**attempt.made);
    if (!attempt.started) {
        log(LogCategory::recording).debug("startRecording: the recorder did not start: {}", recorder->lastFailure());
        // Closing the failed recorder may wait on the sound server.
        auto dropWork = [dropped = std::move(recorder)]() mutable { dropped.reset(); };
        co_await runBlocking(std::move(dropWork));
        cleanUpFailedStart();
        co_return std::unexpected(RecordingError::recordingFailed(QStringLiteral("Failed to start recording")));
    }

    m_audioRecorder = recorder;
    m_recordingStartTime = QDateTime::currentDateTime();
    m_peakAmplitude = 0.0f;
    startMetering(recorder);
    co_return *url;
}

QCoro::Task<std::expected<QString, RecordingError>> RecordingService::stopRecording()
{
    auto stopped = co_await stopCapture();
    if (!stopped) co_return std::unexpected(stopped.error());
    co_await stopped->fileWritten;
    co_return stopped->filePath;
}

QCoro::Task<std::expected<RecordedAudio, RecordingError>> RecordingService::stopCapture()
{
    co_await waitForTurn();
    Turn turn(this);
    if (!m_audioRecorder || !m_recordingURL) co_return std::unexpected(RecordingError::noRecordingInProgress());

    stopMetering();
    std::shared_ptr<platform::AudioRecorder> recorder = std::exchange(m_audioRecorder, nullptr);
    RecordedAudio audio;
    audio.filePath = *std::exchange(m_recordingURL, std::nullopt);
    m_recordingStartTime.reset();
    auto captureWork = [recorder] {
        recorder->stopCapture();
        return recorder->takeCapturedSamples();
    };
    auto samples = co_await runBlocking(std::move(captureWork));
    if (samples) audio.samples = std::make_shared<const std::vector<float>>(std::move(*samples));
    // Nobody needs to wait for the file to be complete but who reads it.
    audio.fileWritten = QtConcurrent::run(QThreadPool::globalInstance(), [recorder, path = audio.filePath] {
        recorder->stop();
        // The transcript comes from memory, so a file that could not be
        // written (a full disk) would otherwise go unnoticed.
        if (const QString failure = recorder->lastFailure(); !failure.isEmpty())
            log(LogCategory::recording)
                .error("stopRecording: the recording did not end cleanly, its file {} may be incomplete - {}", path,
                       failure);
    });

    if (!m_fileManager.fileExists(audio.filePath)) co_return std::unexpected(RecordingError::fileNotFound());
    co_return audio;
}

QCoro::Task<void> RecordingService::cancelRecording()
{
    co_await waitForTurn();
    Turn turn(this);
    stopMetering();
    std::shared_ptr<platform::AudioRecorder> recorder = std::exchange(m_audioRecorder, nullptr);
    const std::optional<QString> url = std::exchange(m_recordingURL, std::nullopt);
    m_recordingStartTime.reset();
    if (recorder) {
        auto stopWork = [recorder] { recorder->stop(); };
        co_await runBlocking(stopWork);
    }
    if (url) deleteManagedRecordingFile(*url, m_fileManager);
}

QCoro::Task<void> RecordingService::warmUp()
{
    co_await waitForTurn();
    Turn turn(this);
    platform::AudioInput* input = &m_input;
    auto probe = [input] {
        return input->authorizationStatus() == platform::MicrophoneAuthorization::authorized
            && input->hasDefaultCaptureDevice();
    };
    QPointer<RecordingService> self(this);
    const bool usable = co_await runBlocking(probe);
    // The warm-up runs in the background: its recorder may be gone by now.
    if (!self || !usable) co_return;

    auto directory = m_directory();
    if (!directory) {
        log(LogCategory::recording).debug("warmUp failed: {}", platform::AudioRecorderError{directory.error()});
        co_return;
    }
    const QString path = *directory + QLatin1Char('/') + QLatin1String(kWarmUpFileName);
    // Making the recorder opens its encoder, which takes a while: off the main thread too.
    auto prepareWork = [input, path] {
        auto made = input->makeRecorder(path, kRecorderSettings);
        if (!made) return std::optional(made.error());
        (*made)->prepareToRecord();
        made->reset();
        ::unlink(QFile::encodeName(path).constData());
        return std::optional<platform::AudioRecorderError>();
    };
    if (const auto failure = co_await runBlocking(std::move(prepareWork)))
        log(LogCategory::recording).debug("warmUp failed: {}", *failure);
}

std::optional<std::chrono::steady_clock::time_point> RecordingService::firstSampleTime() const
{
    return m_audioRecorder ? m_audioRecorder->firstSampleTime() : std::nullopt;
}

float RecordingService::currentLevel()
{
    if (!m_audioRecorder) return 0.0f;
    m_audioRecorder->updateMeters();
    return linearLevel(m_audioRecorder->averagePower(0));
}

void RecordingService::resetToIdle()
{
    stopMetering();
    if (auto recorder = std::exchange(m_audioRecorder, nullptr)) recorder->stop();
    m_recordingURL.reset();
    m_recordingStartTime.reset();
}

void RecordingService::startMetering(std::shared_ptr<platform::AudioRecorder> recorder)
{
    stopMetering();
    m_meteringTimer = std::make_unique<QTimer>();
    m_meteringTimer->setTimerType(Qt::PreciseTimer);
    m_meteringTimer->setInterval(kMeteringInterval);
    connect(m_meteringTimer.get(), &QTimer::timeout, this, [this, recorder] {
        recorder->updateMeters();
        const float level = linearLevel(recorder->averagePower(0));
        if (level > m_peakAmplitude) m_peakAmplitude = level;
    });
    m_meteringTimer->start();
}

void RecordingService::stopMetering()
{
    if (m_meteringTimer) {
        m_meteringTimer->stop();
        m_meteringTimer.reset();
    }
}

}  // namespace quilo
