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
    static const char* const names[] = {"recordingFailed", "microphonePermissionDenied", "microphoneUnavailable",
                                        "recordingInProgress", "noRecordingInProgress", "fileNotFound"};
    const QString name = QString::fromLatin1(names[int(m_case)]);
    return m_message.isEmpty() ? QStringLiteral("RecordingError.%1").arg(name)
                               : QStringLiteral("RecordingError.%1(%2)").arg(name, m_message);
}

QString localizedDescription(const StartRecordingError& error)
{
    return std::visit([](const auto& e) { return e.localizedDescription(); }, error);
}

float linearLevel(float decibels)
{
    return float(std::pow(10.0, double(decibels) / 20.0));
}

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

RecordingService::RecordingService(platform::AudioInput& input, DirectoryProvider directory, RecordingFileManager& fileManager,
                                   QObject* parent)
    : QObject(parent), m_input(input), m_directory(std::move(directory)), m_fileManager(fileManager)
{
    if (!m_directory) m_directory = &RecordingService::recordingsDirectory;
}

RecordingService::~RecordingService()
{
    stopMetering();
}

std::expected<QString, QString> RecordingService::recordingsDirectory()
{
    return Paths::privateTempDir();
}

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

QCoro::Task<std::expected<QString, StartRecordingError>> RecordingService::startRecording()
{
    co_await waitForTurn();
    Turn turn(this);
    if (m_audioRecorder) co_return std::unexpected(RecordingError::recordingInProgress());

    platform::AudioInput* input = &m_input;
    // Both answers in one trip to the pool when no permission request comes between them.
    auto readStatusAndDevice = [input] {
        const auto status = input->authorizationStatus();
        const bool device = status == platform::MicrophoneAuthorization::authorized && input->hasDefaultCaptureDevice();
        return std::pair(status, device);
    };
    auto [status, hasDevice] = co_await runBlocking(readStatusAndDevice);
    if (status != platform::MicrophoneAuthorization::authorized) {
        if (!co_await requestMicrophonePermission()) co_return std::unexpected(RecordingError::microphonePermissionDenied());
        auto readDevice = [input] { return input->hasDefaultCaptureDevice(); };
        hasDevice = co_await runBlocking(readDevice);
    }
    if (!hasDevice) co_return std::unexpected(RecordingError::microphoneUnavailable());

    // Without its private folder the recorder cannot be made: that is its creation error.
    auto directory = m_directory();
    if (!directory) co_return std::unexpected(platform::AudioRecorderError{directory.error()});
    const QString url = *directory + QLatin1Char('/') + QLatin1String(kManagedRecordingPrefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QLatin1Char('.')
        + QLatin1String(kManagedRecordingExtension);
    m_recordingURL = url;

    auto cleanUpFailedStart = [this, &url] {
        resetToIdle();
        deleteManagedRecordingFile(url, m_fileManager);
    };

    platform::RecorderSettings settings = kRecorderSettings;
    settings.memorySampleRate = kCapturedSampleRate;
    auto made = m_input.makeRecorder(url, settings);
    if (!made) {
        cleanUpFailedStart();
        co_return std::unexpected(made.error());
    }
    std::shared_ptr<platform::AudioRecorder> recorder = std::move(*made);
    auto startWork = [recorder] { return recorder->record(); };
    const bool started = co_await runBlocking(startWork);
    if (!started) {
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
    co_return url;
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
    audio.fileWritten = QtConcurrent::run(QThreadPool::globalInstance(), [recorder] { recorder->stop(); });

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
        return input->authorizationStatus() == platform::MicrophoneAuthorization::authorized && input->hasDefaultCaptureDevice();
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
    auto made = m_input.makeRecorder(path, kRecorderSettings);
    if (!made) {
        log(LogCategory::recording).debug("warmUp failed: {}", made.error());
        co_return;
    }
    auto prepareWork = [recorder = std::shared_ptr<platform::AudioRecorder>(std::move(*made)), path]() mutable {
        recorder->prepareToRecord();
        recorder.reset();
        ::unlink(QFile::encodeName(path).constData());
    };
    co_await runBlocking(std::move(prepareWork));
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
