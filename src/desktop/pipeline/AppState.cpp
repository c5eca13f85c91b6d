#include "desktop/pipeline/AppState.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/NoteActions.h"
#include "desktop/model/SaveApart.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "platform/keys/KeyStateProbe.h"
#include "platform/keys/X11HotKeyEventSource.h"
#include "platform/prefs/Preferences.h"
#include "transcription/TranscriptionRuntime.h"

#include <QElapsedTimer>

namespace quilo {

namespace {
Logger& recLog() { return log(LogCategory::recording); }

QString seconds(qint64 elapsedMs) { return QString::number(double(elapsedMs) / 1000.0, 'f', 2); }
}  // namespace

QString AppState::RecordingStatus::description() const
{
    switch (kind) {
    case Kind::error: return QStringLiteral("error(%1)").arg(message);
    case Kind::idle: return QStringLiteral("idle");
    case Kind::recording: return QStringLiteral("recording");
    case Kind::processing: return QStringLiteral("processing");
    }
    return {};
}

const char* AppState::modeName(RecordingMode mode) { return mode == RecordingMode::note ? "note" : "dictation"; }

AppState::Services AppState::sharedServices()
{
    Services s;
    s.recorder = &RecordingService::shared();
    s.frontmost = &ClipboardService::shared().frontmost();
    s.sounds = &SoundService::shared();
    s.volume = &SystemVolumeController::shared();
    s.settings = &SettingsManager::shared();
    s.defaults = &platform::Preferences::shared();
    s.engineSettings = &EngineSettings::shared();
    s.runtime = &TranscriptionRuntime::shared();
    s.ai = &AIEngine::shared();
    s.clipboard = &ClipboardService::shared();
    s.dictationKeyHeld = x11DictationKeyProbe(platform::Preferences::shared());
    return s;
}

AppState::KeyHeldProbe AppState::x11DictationKeyProbe(platform::Preferences& preferences)
{
    auto probe = std::make_shared<platform::X11KeyStateProbe>();
    QPointer<platform::Preferences> prefs(&preferences);
    return [probe, prefs]() -> std::optional<bool> {
        QString key = QString::fromLatin1(platform::X11HotKeyEventSource::kDefaultDictationKey);
        if (prefs) key = prefs->stringValue(QString::fromLatin1(HotKeyManager::kDictationKeyPreference)).value_or(key);
        return probe->isKeyDown(key);
    };
}

AppState::AppState(QObject* parent) : AppState(sharedServices(), parent) {}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_contextDetector(std::make_unique<ContextDetector>(*m_services.frontmost))
{
    if (!m_services.readinessFailure) m_services.readinessFailure = &TranscriptionEngineRouter::readinessFailure;
    m_keyHeldProbe = m_services.dictationKeyHeld;
    m_keyWatch.setInterval(kKeyWatchInterval);
    connect(&m_keyWatch, &QTimer::timeout, this, &AppState::checkKeyHeld);
}

AppState::~AppState()
{
    m_dictationCancel.cancel();
}

// MARK: published state

void AppState::setRecordingStatus(RecordingStatus status)
{
    if (status == m_recordingStatus) return;
    m_recordingStatus = std::move(status);
    Q_EMIT recordingStatusChanged();
}

void AppState::setLastError(std::optional<QString> error)
{
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void AppState::setStoreHealthy(bool healthy)
{
    if (healthy == m_storeHealthy) return;
    m_storeHealthy = healthy;
    Q_EMIT storeHealthyChanged();
}

void AppState::setIsOnboarded(bool onboarded)
{
    if (onboarded == m_isOnboarded) return;
    m_isOnboarded = onboarded;
    Q_EMIT isOnboardedChanged();
}

void AppState::setMainWindowTab(MainWindowTab tab)
{
    if (tab == m_mainWindowTab) return;
    m_mainWindowTab = tab;
    Q_EMIT mainWindowTabChanged();
}

void AppState::setStatusIcon(StatusIconPresenting* icon)
{
    m_statusIcon = icon;
    updateStatusItem();
}

void AppState::show(const DictationPanelState& state)
{
    if (m_panel) m_panel->show(state);
}

bool AppState::abandoned(const CancellationToken& cancel) const { return cancel.isCancelled(); }

void AppState::leaveAbandoned()
{
    // Every dictation gets a fresh source, so one that is not cancelled belongs to a newer dictation.
    if (m_dictationCancel.isCancelled()) m_isTransitioning = false;
}

void AppState::setPanel(DictationPanelPresenting* panel)
{
    if (m_panel && m_panel != panel) m_panel->setCancelHandler({});
    m_panel = panel;
    if (!m_panel) return;
    QPointer<AppState> self(this);
    m_panel->setCancelHandler([self] {
        if (self) self->cancelProcessing();
    });
}

// MARK: start

void AppState::startRecording(RecordingMode mode)
{
    if (m_recordingStatus.isError()) clearError();
    if (m_recordingStatus.kind != RecordingStatus::Kind::idle) {
        recLog().debug("startRecording: not idle, current status: {}", m_recordingStatus.description());
        return;
    }
    if (m_isTransitioning) {
        recLog().debug("startRecording: already transitioning, ignoring");
        return;
    }
    m_isTransitioning = true;
    m_isStarting = true;
    m_stopRequestedDuringStart = false;
    if (m_currentRecordingMode != mode) {
        m_currentRecordingMode = mode;
        Q_EMIT currentRecordingModeChanged();
    }
    // Each dictation has its own token: termination cancels the one in flight.
    m_dictationCancel = CancellationSource();
    runStart(mode, m_dictationCancel.token());
}

QCoro::Task<void> AppState::runStart(RecordingMode mode, CancellationToken cancel)
{
    QPointer<AppState> self(this);
    recLog().info("startRecording: starting in {} mode...", pub(modeName(mode)));

    const QString language = m_services.settings->currentLanguage();
    const Resolution resolution = co_await TranscriptionEngineRouter::resolve(language, *m_services.defaults);
    if (!self) co_return;
    if (abandoned(cancel)) {
        finishStart();
        co_return;
    }

    if (const auto failure = m_services.readinessFailure(resolution)) {
        recLog().error("startRecording: engine not ready - {}", *failure);
        showError(engineErrorMessage(*failure));
        m_services.sounds->playBasso();
        finishStart();
        co_return;
    }
    m_activeResolution = resolution;
    startRecordingSafetyCheck(resolution);

    setRecordingStatus(RecordingStatus::recording());
    updateStatusItem();

    const auto started = co_await m_services.recorder->startRecording();
    if (!self) co_return;
    if (abandoned(cancel)) {
        // Termination has cancelled the recorder behind this start.
        finishStart();
        co_return;
    }
    if (!started) {
        recLog().error("startRecording: error - {}", localizedDescription(started.error()));
        showError(errorMessage(started.error()));
        m_services.sounds->playBasso();
        finishStart();
        co_return;
    }

    // Muting at once would cut the start sound off: the session begins when it
    // has ended, provided this recording is still going then.
    m_services.sounds->playTink([self, cancel] {
        if (!self || cancel.isCancelled() || self->m_recordingStatus.kind != RecordingStatus::Kind::recording
            || self->m_volumeMuteSessionID)
            return;
        self->m_volumeMuteSessionID =
            self->m_services.volume->beginMuteSession(self->m_services.settings->muteAudioWhileRecording());
    });
    if (m_panel) {
        RecordingService* recorder = m_services.recorder;
        m_panel->setLevelProvider([recorder] { return recorder->currentLevel(); });
    }
    show(DictationPanelState::listening(mode == RecordingMode::note));
    recLog().info("startRecording: recording started successfully");
    startKeyWatch();
    finishStart();
}

void AppState::finishStart()
{
    m_isTransitioning = false;
    m_isStarting = false;
    if (m_stopRequestedDuringStart) {
        m_stopRequestedDuringStart = false;
        if (m_recordingStatus.kind == RecordingStatus::Kind::recording) {
            recLog().debug("startRecording: replaying stop requested during start");
            stopRecording();
            return;
        }
    }
    checkKeyHeld();
}

void AppState::startRecordingSafetyCheck(const Resolution& resolution)
{
    // Loads the engine while the user speaks; nobody waits for it.
    EngineSettings* engineSettings = m_services.engineSettings;
    [](QPointer<EngineSettings> settings, Resolution resolution) -> QCoro::Task<void> {
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!settings) co_return;
        co_await settings->prepare(resolution, settings->preparationRevision(),
                                   QString::fromLatin1(EngineSettings::reasonRecordingSafetyCheck));
    }(QPointer<EngineSettings>(engineSettings), resolution);
}

void AppState::startEnginePreparation()
{
    [](QPointer<EngineSettings> settings) -> QCoro::Task<void> {
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!settings) co_return;
        co_await settings->prepareIfNeeded();
    }(QPointer<EngineSettings>(m_services.engineSettings));
}

// MARK: the key watch

void AppState::startKeyWatch()
{
    if (m_keyHeldProbe) m_keyWatch.start();
}

void AppState::stopKeyWatch() { m_keyWatch.stop(); }

void AppState::checkKeyHeld()
{
    if (!m_keyHeldProbe || m_recordingStatus.kind != RecordingStatus::Kind::recording || m_isTransitioning) {
        if (m_recordingStatus.kind != RecordingStatus::Kind::recording) stopKeyWatch();
        return;
    }
    const std::optional<bool> held = m_keyHeldProbe();
    if (!held || *held) return;
    recLog().notice("stopRecording: the dictation key is up but its release was never reported; stopping");
    stopRecording();
}

// MARK: stop

void AppState::stopRecording()
{
    if (m_isStarting) {
        m_stopRequestedDuringStart = true;
        recLog().debug("stopRecording: start in flight, deferring stop");
        return;
    }
    if (m_recordingStatus.kind != RecordingStatus::Kind::recording) {
        recLog().debug("stopRecording: not recording, current status: {}", m_recordingStatus.description());
        return;
    }
    if (m_isTransitioning) {
        recLog().debug("stopRecording: already transitioning, ignoring");
        return;
    }
    m_isTransitioning = true;
    stopKeyWatch();
    runStop(m_dictationCancel.token());
}

void AppState::cancelProcessing()
{
    if (m_recordingStatus.kind != RecordingStatus::Kind::processing || !m_isTransitioning) {
        recLog().debug("cancelProcessing: nothing is being processed, current status: {}", m_recordingStatus.description());
        return;
    }
    recLog().info("cancelProcessing: the user cancelled the dictation; nothing will be pasted");
    // The run in flight sees its token cancelled at its next step and leaves without an effect.
    m_dictationCancel.cancel();
    if (m_processingRecordingFile && !m_processingRecordingFile->isDiscarded()) m_processingRecordingFile->discard();
    m_processingRecordingFile.reset();
    m_activeResolution.reset();
    restoreVolume();
    if (m_panel) m_panel->dismiss();
    setRecordingStatus(RecordingStatus::idle());
    updateStatusItem();
    endProcessing();
}

void AppState::endProcessing()
{
    m_isTransitioning = false;
    Q_EMIT dictationFinished();
}

QCoro::Task<void> AppState::runStop(CancellationToken cancel)
{
    QPointer<AppState> self(this);
    const RecordingMode mode = m_currentRecordingMode;
    recLog().info("stopRecording: stopping...");
    // The capture ends on the pool while the tray and the panel change.
    QCoro::Task<std::expected<RecordedAudio, RecordingError>> stopping = m_services.recorder->stopCapture();
    setRecordingStatus(RecordingStatus::processing());
    updateStatusItem();
    show(DictationPanelState::transcribing());

    const auto stopped = co_await std::move(stopping);
    if (!self) co_return;
    if (abandoned(cancel)) {
        if (stopped) TemporaryRecordingLease(stopped->filePath).discard();
        leaveAbandoned();
        co_return;
    }
    if (!stopped) {
        restoreVolume();
        recLog().error("stopRecording: error - {}", stopped.error());
        showError(errorMessage(stopped.error()));
        m_services.sounds->playBasso();
        endProcessing();
        co_return;
    }

    restoreVolume();
    m_services.sounds->playPop();
    recLog().info("stopRecording: got audio file at {}", stopped->filePath);
    // The file may still be being completed; deleting it meanwhile is safe, the
    // writer only ever holds it open.
    m_processingRecordingFile = std::make_unique<TemporaryRecordingLease>(stopped->filePath);
    TemporaryRecordingLease* lease = m_processingRecordingFile.get();
    // The engine takes the samples as captured; the file is for whoever reads files.
    RecordedAudio audio = std::move(*stopped);

    const float peak = m_services.recorder->peakAmplitude();
    if (peak < kSilenceThreshold) {
        recLog().info("stopRecording: silent recording detected, skipping transcription");
        show(DictationPanelState::showMessage(uiText("panel_didnt_catch_that"), false));
        setRecordingStatus(RecordingStatus::idle());
        updateStatusItem();
        discardProcessingRecording(lease);
        endProcessing();
        co_return;
    }

    SettingsManager& settings = *m_services.settings;
    QString prompt;
    bool skipPolishing = false;
    std::optional<QString> bundleIdentifier;
    std::optional<platform::FrontmostApplication> destination;
    if (mode == RecordingMode::note) {
        prompt = settings.defaultPrompt();
        skipPolishing = settings.skipPolishingForDefault();
        recLog().debug("stopRecording: NOTE mode - prompt={}, skipPolishing={}", prompt, skipPolishing);
    } else {
        // Read now, not at the start: the user may have switched windows while speaking.
        destination = m_services.frontmost->frontmostApplication();
        const ContextDetector::Context context = m_contextDetector->detect();
        bundleIdentifier = context.bundleIdentifier;
        prompt = settings.getPromptForContext(bundleIdentifier);
        skipPolishing = settings.matchingRule(bundleIdentifier) ? false : settings.skipPolishingForDefault();
        recLog().debug("stopRecording: DICTATION mode - app: {}, prompt={}, skipPolishing={}",
                       context.name.value_or(QStringLiteral("nil")), prompt, skipPolishing);
    }

    std::optional<Resolution> resolution = std::exchange(m_activeResolution, std::nullopt);
    if (!resolution) {
        resolution = co_await TranscriptionEngineRouter::resolve(settings.currentLanguage(), *m_services.defaults);
        if (!self) co_return;
        if (abandoned(cancel)) {
            leaveAbandoned();
            co_return;
        }
    }

    recLog().info("stopRecording: transcribing with {}...", pub(TranscriptionEngineInfo::rawValue(resolution->engine)));
    QElapsedTimer transcriptionTimer;
    transcriptionTimer.start();
    const auto transcript = co_await m_services.runtime->transcribe(std::move(audio), *resolution);
    if (!self) co_return;
    if (abandoned(cancel)) {
        leaveAbandoned();
        co_return;
    }
    if (!transcript) {
        startEnginePreparation();
        discardProcessingRecording(lease);
        recLog().error("stopRecording: error - {}", transcript.error());
        const EngineError* engineError = transcript.error().engineError();
        // A transcription overtaken by a newer engine preparation has no engine error of its own.
        showError(engineError ? engineErrorMessage(*engineError) : uiText("error_transcription_failed"));
        m_services.sounds->playBasso();
        endProcessing();
        co_return;
    }
    startEnginePreparation();
    recLog().info("stopRecording: transcribed in {}s", pub(seconds(transcriptionTimer.elapsed())));

    if (transcript->trimmed().isEmpty()) {
        recLog().info("stopRecording: empty transcript, nothing to paste");
        show(DictationPanelState::showMessage(uiText("panel_didnt_catch_that"), false));
        setRecordingStatus(RecordingStatus::idle());
        updateStatusItem();
        discardProcessingRecording(lease);
        endProcessing();
        co_return;
    }

    const bool shouldPolish = !skipPolishing && !prompt.isEmpty() && m_services.ai->isConfigured();
    if (!shouldPolish)
        recLog().debug("stopRecording: polishing skipped (skipPolishing={}, emptyPrompt={})", skipPolishing, prompt.isEmpty());
    else
        show(DictationPanelState::polishing(*transcript));

    const DictationResult result = co_await polish(*transcript, prompt, shouldPolish, cancel);
    if (!self) co_return;
    if (abandoned(cancel)) {
        leaveAbandoned();
        co_return;
    }
    m_lastResult = result;
    Q_EMIT lastResultChanged();

    bool delivered = false;
    if (mode == RecordingMode::note) {
        delivered = handleNoteResult(result.content);
        if (!delivered) {
            // A note that could not be kept is a failure the user must see.
            showError(uiText("panel_note_not_saved"));
            m_services.sounds->playBasso();
            discardProcessingRecording(lease);
            endProcessing();
            co_return;
        }
    } else {
        delivered = co_await handleResult(result.content, bundleIdentifier, destination, cancel);
        if (!self) co_return;
        if (abandoned(cancel)) {
            leaveAbandoned();
            co_return;
        }
    }

    setRecordingStatus(RecordingStatus::idle());
    updateStatusItem();
    // Success sounds only for text that really arrived.
    if (delivered) m_services.sounds->playGlass(kCompletionSoundDelaySeconds);
    discardProcessingRecording(lease);
    endProcessing();
}

QCoro::Task<DictationResult> AppState::polish(QString transcript, QString prompt, bool shouldPolish,
                                              CancellationToken cancel)
{
    if (!shouldPolish) {
        recLog().debug("polish: skipped (emptyPrompt={})", prompt.isEmpty());
        co_return DictationResult{transcript, transcript, false};
    }
    QElapsedTimer timer;
    timer.start();
    const auto answer = co_await m_services.ai->polish(transcript, prompt, cancel);
    // A dictation the user gave up on ends here, quietly.
    if (!answer && cancel.isCancelled()) co_return DictationResult{transcript, transcript, false};
    if (!answer) {
        recLog().error("polish: failed - {}", answer.error().description());
        co_return DictationResult{transcript, transcript, false};
    }
    const QString trimmed = answer->trimmed();
    if (trimmed.isEmpty()) {
        recLog().error("polish: engine returned empty text, keeping the transcript");
        co_return DictationResult{transcript, transcript, false};
    }
    recLog().info("polish: rewrote in {}s", pub(seconds(timer.elapsed())));
    co_return DictationResult{trimmed, transcript, true};
}

QCoro::Task<bool> AppState::handleResult(QString text, std::optional<QString> bundleIdentifier,
                                         std::optional<platform::FrontmostApplication> destination,
                                         CancellationToken cancel)
{
    QPointer<AppState> self(this);
    recLog().debug("handleResult: processing result");
    const auto outcome = co_await m_services.clipboard->insertText(text, true, cancel, std::move(destination));
    if (!self || abandoned(cancel)) co_return false;
    const bool received = outcome == ClipboardService::InsertOutcome::acknowledged;
    if (received) {
        recLog().debug("handleResult: inserted into active input");
        show(DictationPanelState::finished(ToastMode::copied(text)));
    } else {
        // The text is in the history and on the panel's copy control, not in the application.
        recLog().notice("handleResult: the text was not pasted ({})", pub(insertOutcomeName(outcome)));
        show(DictationPanelState::finished(ToastMode::notPasted(text)));
    }
    saveToHistory(text, bundleIdentifier);
    recLog().debug("handleResult: completed");
    co_return received;
}

void AppState::saveToHistory(const QString& text, const std::optional<QString>& contextApp)
{
    if (!m_modelContainer) {
        recLog().error("saveToHistory: no modelContainer available");
        return;
    }
    ModelContext& context = m_modelContainer->mainContext();
    Recording recording = Recording::make(text, m_services.settings->currentLanguage(), std::nullopt, contextApp);
    if (auto saved = saveRows(context, [&recording](ModelContext& c) { c.insert(recording); }); !saved) {
        recLog().error("saveToHistory: failed to save - {}", saved.error().message);
        return;
    }
    recLog().debug("saveToHistory: saved recording");
}

bool AppState::handleNoteResult(const QString& text)
{
    recLog().debug("handleNoteResult: processing result");
    if (!m_modelContainer) {
        recLog().error("handleNoteResult: no modelContainer available");
        return false;
    }
    Recording recording = Recording::make(text, m_services.settings->currentLanguage());
    const auto saved = NoteActions(m_modelContainer->mainContext(), NoteOrigin::dictation)
                           .saveNote(text, std::nullopt, [&recording](ModelContext& c) { c.insert(recording); });
    if (!saved) return false;
    recLog().debug("handleNoteResult: completed");
    show(DictationPanelState::finished(ToastMode::noteSaved(text)));
    return true;
}

StoreResult<void> AppState::saveRows(ModelContext& context, const std::function<void(ModelContext&)>& insertRows)
{
    return saveApart(context, insertRows);
}

void AppState::discardProcessingRecording(TemporaryRecordingLease* lease)
{
    // A lease no longer held was released, and its file deleted, by its owner.
    if (!lease || m_processingRecordingFile.get() != lease) return;
    if (!lease->isDiscarded()) lease->discard();
    m_processingRecordingFile.reset();
}

// MARK: errors, icon, volume, termination

void AppState::showError(const QString& message)
{
    m_errorRecovery.reset();
    show(DictationPanelState::showMessage(message, true));
    setRecordingStatus(RecordingStatus::error(message));
    updateStatusItem();
    setLastError(message);

    m_errorRecovery = std::make_unique<QTimer>();
    m_errorRecovery->setSingleShot(true);
    connect(m_errorRecovery.get(), &QTimer::timeout, this, [this] {
        m_errorRecovery.release()->deleteLater();
        if (!m_recordingStatus.isError()) return;
        setRecordingStatus(RecordingStatus::idle());
        updateStatusItem();
    });
    m_errorRecovery->start(m_services.errorRecoveryDelay);
}

void AppState::clearError()
{
    m_errorRecovery.reset();
    setLastError(std::nullopt);
    if (m_recordingStatus.isError()) {
        setRecordingStatus(RecordingStatus::idle());
        updateStatusItem();
    }
}

void AppState::updateStatusItem()
{
    if (!m_statusIcon) return;
    StatusVisualState state = StatusVisualState::idle;
    switch (m_recordingStatus.kind) {
    case RecordingStatus::Kind::idle: state = StatusVisualState::idle; break;
    case RecordingStatus::Kind::recording:
        state = m_currentRecordingMode == RecordingMode::note ? StatusVisualState::recordingNote : StatusVisualState::recording;
        break;
    case RecordingStatus::Kind::processing: state = StatusVisualState::processing; break;
    case RecordingStatus::Kind::error: state = StatusVisualState::error; break;
    }
    m_statusIcon->setState(state);
}

void AppState::restoreVolume()
{
    if (const auto id = std::exchange(m_volumeMuteSessionID, std::nullopt)) m_services.volume->endMuteSession(*id);
}

QCoro::Task<void> AppState::prepareForTermination()
{
    QPointer<AppState> self(this);
    // The dictation in flight must not paste, show or sound once the program is leaving.
    m_dictationCancel.cancel();
    stopKeyWatch();
    co_await m_services.recorder->cancelRecording();
    if (!self) co_return;
    co_await sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    if (m_processingRecordingFile && !m_processingRecordingFile->isDiscarded()) m_processingRecordingFile->discard();
    m_processingRecordingFile.reset();
    restoreVolume();
    m_activeResolution.reset();
}

// MARK: messages

QString AppState::engineErrorMessage(const EngineError& error)
{
    switch (error.kind) {
    case EngineError::Kind::modelNotDownloaded: return uiText("error_model_not_downloaded");
    case EngineError::Kind::engineUnavailable: return uiText("error_engine_unavailable");
    case EngineError::Kind::localeUnsupported: return uiText("error_language_unsupported");
    case EngineError::Kind::needsNewerOS: return uiText("error_engine_needs_newer_os");
    case EngineError::Kind::transcriptionFailed: return uiText("error_transcription_failed");
    case EngineError::Kind::emptyResult: return uiText("error_no_speech");
    }
    return uiText("error_transcription_failed");
}

QString AppState::errorMessage(const RecordingError& error)
{
    switch (error.kind()) {
    case RecordingError::Case::microphonePermissionDenied: return uiText("error_mic_permission_denied");
    case RecordingError::Case::microphoneUnavailable: return uiText("error_mic_unavailable");
    default: return uiText("error_transcription_failed");
    }
}

QString AppState::errorMessage(const StartRecordingError& error)
{
    if (const auto* recording = std::get_if<RecordingError>(&error)) return errorMessage(*recording);
    // The platform recorder's own failure keeps its own description.
    return localizedDescription(error);
}

bool AppState::isOnboardedAtLaunch(ModelContext& context, const EngineSettings& engineSettings)
{
    if (!AppSettings::resolve(context).onboardingCompleted) return false;
    return engineSettings.isSelectedEngineReady();
}

}  // namespace quilo
