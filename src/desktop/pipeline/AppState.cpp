#include "desktop/pipeline/AppState.h"

#include "core/Async.h"
#include "core/Log.h"
#include "desktop/ai/AIEngine.h"
#include "desktop/model/AppSettings.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/Recording.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/model/StoreFailure.h"
#include "desktop/pipeline/ClipboardService.h"
#include "desktop/pipeline/DictationDelivery.h"
#include "desktop/pipeline/DictationErrorTexts.h"
#include "desktop/pipeline/DictationText.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/text/Strings.h"
#include "platform/PlatformFactory.h"
#include "platform/keys/HotKeyEventSource.h"
#include "platform/keys/KeyStateProbe.h"
#include "platform/prefs/Preferences.h"
#include "transcription/TranscriptionRuntime.h"

#include <QElapsedTimer>
#include <QScopeGuard>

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
    s.dictationKeyHeld = dictationKeyProbe(platform::Preferences::shared());
    return s;
}

AppState::KeyHeldProbe AppState::dictationKeyProbe(platform::Preferences& preferences)
{
    std::shared_ptr<platform::KeyStateProbe> probe = platform::PlatformFactory::makeKeyStateProbe();
    QPointer<platform::Preferences> prefs(&preferences);
    return [probe, prefs]() -> std::optional<bool> {
        QString key = QString::fromLatin1(platform::kDefaultDictationKey);
        if (prefs) key = prefs->stringValue(QString::fromLatin1(HotKeyManager::kDictationKeyPreference)).value_or(key);
        return probe->isKeyDown(key);
    };
}

AppState::AppState(QObject* parent) : AppState(sharedServices(), parent) {}

AppState::AppState(Services services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    if (!m_services.readinessFailure) m_services.readinessFailure = &TranscriptionEngineRouter::readinessFailure;
    m_keyHeldProbe = m_services.dictationKeyHeld;
    m_keyWatch.setInterval(kKeyWatchInterval);
    connect(&m_keyWatch, &QTimer::timeout, this, &AppState::checkKeyHeld);
    // The tray icon shows the published state: no step of a dictation sets it by hand.
    connect(this, &AppState::recordingStatusChanged, this, &AppState::updateStatusItem);
    connect(this, &AppState::currentRecordingModeChanged, this, &AppState::updateStatusItem);
}

AppState::~AppState() { m_dictationCancel.cancel(); }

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
        showError(DictationErrorTexts::forEngine(*failure));
        m_services.sounds->playBasso();
        finishStart();
        co_return;
    }
    m_activeResolution = resolution;
    startRecordingSafetyCheck(resolution);

    // The recorder's start goes to its pool first; the tray and the panel
    // follow the new status while the sound server answers.
    auto starting = m_services.recorder->startRecording();
    setRecordingStatus(RecordingStatus::recording());
    const auto started = co_await std::move(starting);
    if (!self) co_return;
    if (abandoned(cancel)) {
        // Termination has cancelled the recorder behind this start.
        finishStart();
        co_return;
    }
    if (!started) {
        recLog().error("startRecording: error - {}", localizedDescription(started.error()));
        showError(DictationErrorTexts::forStart(started.error()));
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
        recLog().debug("cancelProcessing: nothing is being processed, current status: {}",
                       m_recordingStatus.description());
        return;
    }
    recLog().info("cancelProcessing: the user cancelled the dictation; nothing will be pasted");
    // The run in flight sees its token cancelled after its current wait and leaves without an effect.
    m_dictationCancel.cancel();
    if (m_processingRecordingFile && !m_processingRecordingFile->isDiscarded()) m_processingRecordingFile->discard();
    m_processingRecordingFile.reset();
    m_activeResolution.reset();
    restoreVolume();
    if (m_panel) m_panel->dismiss();
    setRecordingStatus(RecordingStatus::idle());
    endProcessing();
}

void AppState::endProcessing()
{
    m_isTransitioning = false;
    Q_EMIT dictationFinished();
}

// One dictation's way from the released key to its delivered text: a stage
// per step, each a screen at most. A stage returns whether the run goes on;
// after every wait it asks `stillWanted` first, and a stage that ends the run
// has shown the outcome and called `endProcessing` (or left the flags to a
// newer dictation).
struct AppState::StopRun {
    RecordingMode mode = RecordingMode::dictation;
    CancellationToken cancel;
    // The file (still being completed) and the samples as captured.
    RecordedAudio audio;
    TemporaryRecordingLease* lease = nullptr;
    DictationText::PromptChoice prompt;
    std::optional<QString> bundleIdentifier;
    // The window active at release: the text is pasted only while it still is.
    std::optional<platform::FrontmostApplication> destination;
    std::optional<Resolution> resolution;
    QString transcript;
    DictationResult result;
    bool transcribed = false;  // the engine answered (text or failure) and the run was still wanted
    bool delivered = false;
};

bool AppState::stillWanted(const QPointer<AppState>& self, const CancellationToken& cancel)
{
    if (!self) return false;
    if (!self->abandoned(cancel)) return true;
    self->leaveAbandoned();
    return false;
}

QCoro::Task<void> AppState::runStop(CancellationToken cancel)
{
    StopRun run;
    run.mode = m_currentRecordingMode;
    run.cancel = cancel;
    // Readying the engine for the next dictation waits until this one's text is out, whichever way the run ends.
    const auto prepareEngine = qScopeGuard([self = QPointer<AppState>(this), &run] {
        if (self && run.transcribed) self->startEnginePreparation();
    });
    if (!co_await stopRecorder(run)) co_return;
    if (!heardSomething(run)) co_return;
    if (!co_await transcribe(run)) co_return;
    if (!co_await polishText(run)) co_return;
    if (run.mode == RecordingMode::note) {
        if (!keepNote(run)) co_return;
    } else if (!co_await pasteDictation(run)) {
        co_return;
    }
    finishStop(run);
}

QCoro::Task<bool> AppState::stopRecorder(StopRun& run)
{
    QPointer<AppState> self(this);
    recLog().info("stopRecording: stopping...");
    // Nothing else runs here until the engine has the samples: the tray and
    // the panel follow the new status once it decodes.
    QCoro::Task<std::expected<RecordedAudio, RecordingError>> stopping = m_services.recorder->stopCapture();
    auto stopped = co_await std::move(stopping);
    if (self && abandoned(run.cancel) && stopped) TemporaryRecordingLease(stopped->filePath).discard();
    if (!stillWanted(self, run.cancel)) co_return false;
    if (!stopped) {
        showProcessing();
        restoreVolume();
        recLog().error("stopRecording: error - {}", stopped.error());
        failStop(run, DictationErrorTexts::forRecording(stopped.error()));
        co_return false;
    }
    recLog().info("stopRecording: got audio file at {}", stopped->filePath);
    // The file may still be being completed; deleting it meanwhile is safe, the
    // writer only ever holds it open.
    m_processingRecordingFile = std::make_unique<TemporaryRecordingLease>(stopped->filePath);
    run.lease = m_processingRecordingFile.get();
    // The engine takes the samples as captured; the file is for whoever reads files.
    run.audio = std::move(*stopped);
    co_return true;
}

void AppState::showProcessing()
{
    if (m_recordingStatus.kind == RecordingStatus::Kind::processing) return;
    setRecordingStatus(RecordingStatus::processing());
    show(DictationPanelState::transcribing());
}

void AppState::recordingEnded()
{
    restoreVolume();
    m_services.sounds->playPop();
}

bool AppState::heardSomething(StopRun& run)
{
    if (m_services.recorder->peakAmplitude() >= kSilenceThreshold) return true;
    showProcessing();
    recordingEnded();
    recLog().info("stopRecording: silent recording detected, skipping transcription");
    nothingCaught(run);
    return false;
}

void AppState::chooseText(StopRun& run)
{
    SettingsManager& settings = *m_services.settings;
    if (run.mode == RecordingMode::note) {
        run.prompt =
            DictationText::choosePrompt(true, settings.defaultPrompt(), settings.skipPolishingForDefault(), false);
        recLog().debug("stopRecording: NOTE mode - prompt={}, skipPolishing={}", run.prompt.prompt,
                       run.prompt.skipPolishing);
        return;
    }
    // Read now, not at the start: the user may have switched windows while speaking.
    // One look serves both: each asks the window server several questions,
    // and on a busy machine every answer waits for its turn.
    run.destination = m_services.frontmost->frontmostApplication();
    const ContextDetector::Context context = ContextDetector::contextOf(run.destination);
    run.bundleIdentifier = context.bundleIdentifier;
    // The prompt lookup logs which rule applied, or why none did.
    run.prompt = DictationText::choosePrompt(false, settings.getPromptForContext(run.bundleIdentifier),
                                             settings.skipPolishingForDefault(),
                                             settings.matchingRule(run.bundleIdentifier).has_value());
    recLog().debug("stopRecording: DICTATION mode - app: {}, prompt={}, skipPolishing={}",
                   context.name.value_or(QStringLiteral("nil")), run.prompt.prompt, run.prompt.skipPolishing);
}

QCoro::Task<bool> AppState::transcribe(StopRun& run)
{
    QPointer<AppState> self(this);
    // The window the text is meant for first, as it is at the release: the
    // tray and the panel below take their time to change.
    chooseText(run);
    run.resolution = std::exchange(m_activeResolution, std::nullopt);
    if (!run.resolution) {
        showProcessing();
        run.resolution =
            co_await TranscriptionEngineRouter::resolve(m_services.settings->currentLanguage(), *m_services.defaults);
        if (!stillWanted(self, run.cancel)) co_return false;
    }

    recLog().info("stopRecording: transcribing with {}...",
                  pub(TranscriptionEngineInfo::rawValue(run.resolution->engine)));
    QElapsedTimer timer;
    timer.start();
    // The engine starts on the samples before the sound comes back and the
    // tray and the panel change: those are settled while it decodes.
    // A dictation given up (Escape, a quit) stops the engine's work too.
    auto decoding = m_services.runtime->transcribe(std::move(run.audio), *run.resolution, run.cancel);
    showProcessing();
    recordingEnded();
    const auto transcript = co_await std::move(decoding);
    if (!stillWanted(self, run.cancel)) co_return false;
    run.transcribed = true;
    if (!transcript) {
        recLog().error("stopRecording: error - {}", transcript.error());
        const EngineError* engineError = transcript.error().engineError();
        // A transcription overtaken by a newer engine preparation has no engine error of its own.
        failStop(run,
                 engineError ? DictationErrorTexts::forEngine(*engineError) : uiText("error_transcription_failed"));
        co_return false;
    }
    recLog().info("stopRecording: transcribed in {}s", pub(seconds(timer.elapsed())));
    if (DictationText::isEmptyTranscript(*transcript)) {
        recLog().info("stopRecording: empty transcript, nothing to paste");
        nothingCaught(run);
        co_return false;
    }
    run.transcript = *transcript;
    co_return true;
}

QCoro::Task<bool> AppState::polishText(StopRun& run)
{
    QPointer<AppState> self(this);
    std::optional<QString> answer;
    if (!DictationText::shouldPolish(run.prompt, m_services.ai->isConfigured())) {
        recLog().debug("stopRecording: polishing skipped (skipPolishing={}, emptyPrompt={})", run.prompt.skipPolishing,
                       run.prompt.prompt.isEmpty());
        recLog().debug("polish: skipped (emptyPrompt={})", run.prompt.prompt.isEmpty());
    } else {
        show(DictationPanelState::polishing(run.transcript));
        QElapsedTimer timer;
        timer.start();
        const auto polished = co_await m_services.ai->polish(run.transcript, run.prompt.prompt, run.cancel);
        // A cancelled request ends here, quietly.
        if (!stillWanted(self, run.cancel)) co_return false;
        if (!polished)
            recLog().error("polish: failed - {}", polished.error().description());
        else if (polished->trimmed().isEmpty())
            recLog().error("polish: engine returned empty text, keeping the transcript");
        else
            recLog().info("polish: rewrote in {}s", pub(seconds(timer.elapsed())));
        if (polished) answer = *polished;
    }
    run.result = DictationText::polishedOrRaw(run.transcript, answer);
    m_lastResult = run.result;
    Q_EMIT lastResultChanged();
    co_return true;
}

bool AppState::keepNote(StopRun& run)
{
    const QString& text = run.result.content;
    if (auto saved = DictationDelivery::saveNote(m_modelContainer, text, m_services.settings->currentLanguage());
        !saved) {
        // A note that could not be kept is a failure the user must see, and why.
        failStop(run, uiText("panel_note_not_saved") + QLatin1Char(' ') + storeFailureReason(saved.error()));
        return false;
    }
    show(DictationPanelState::finished(ToastMode::noteSaved(text)));
    run.delivered = true;
    return true;
}

QCoro::Task<bool> AppState::pasteDictation(StopRun& run)
{
    QPointer<AppState> self(this);
    recLog().debug("handleResult: processing result");
    const QString& text = run.result.content;
    const auto outcome = co_await m_services.clipboard->insertText(text, true, run.cancel, run.destination);
    if (!stillWanted(self, run.cancel)) co_return false;
    run.delivered = outcome == ClipboardService::InsertOutcome::acknowledged;
    if (run.delivered)
        recLog().debug("handleResult: inserted into active input");
    else
        recLog().notice("handleResult: the text was not pasted ({})", pub(insertOutcomeName(outcome)));
    // Saved before the panel says how it went: a row that could not be kept
    // (a full disk) is something the user must see, not only the log.
    const auto kept = DictationDelivery::saveToHistory(m_modelContainer, text, m_services.settings->currentLanguage(),
                                                       run.bundleIdentifier);
    // Not pasted: the text is on the panel's copy control (and in the history when kept).
    ToastMode mode = run.delivered ? ToastMode::copied(text) : ToastMode::notPasted(text);
    if (!kept) mode = std::move(mode).notKept(storeFailureReason(kept.error()));
    show(DictationPanelState::finished(std::move(mode)));
    recLog().debug("handleResult: completed");
    co_return true;
}

void AppState::finishStop(StopRun& run)
{
    setRecordingStatus(RecordingStatus::idle());
    // Success sounds only for text that really arrived.
    if (run.delivered) m_services.sounds->playGlass(kCompletionSoundDelaySeconds);
    discardProcessingRecording(run.lease);
    endProcessing();
}

void AppState::nothingCaught(StopRun& run)
{
    show(DictationPanelState::showMessage(uiText("panel_didnt_catch_that"), false));
    setRecordingStatus(RecordingStatus::idle());
    discardProcessingRecording(run.lease);
    endProcessing();
}

void AppState::failStop(StopRun& run, const QString& message)
{
    discardProcessingRecording(run.lease);
    showError(message);
    m_services.sounds->playBasso();
    endProcessing();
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
    setLastError(message);

    m_errorRecovery = std::make_unique<QTimer>();
    m_errorRecovery->setSingleShot(true);
    connect(m_errorRecovery.get(), &QTimer::timeout, this, [this] {
        m_errorRecovery.release()->deleteLater();
        if (!m_recordingStatus.isError()) return;
        setRecordingStatus(RecordingStatus::idle());
    });
    m_errorRecovery->start(m_services.errorRecoveryDelay);
}

void AppState::clearError()
{
    m_errorRecovery.reset();
    setLastError(std::nullopt);
    if (m_recordingStatus.isError()) setRecordingStatus(RecordingStatus::idle());
}

void AppState::updateStatusItem()
{
    if (!m_statusIcon) return;
    StatusVisualState state = StatusVisualState::idle;
    switch (m_recordingStatus.kind) {
    case RecordingStatus::Kind::idle: state = StatusVisualState::idle; break;
    case RecordingStatus::Kind::recording:
        state = m_currentRecordingMode == RecordingMode::note ? StatusVisualState::recordingNote
                                                              : StatusVisualState::recording;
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

bool AppState::isOnboardedAtLaunch(ModelContext& context, const EngineSettings& engineSettings)
{
    if (!AppSettings::resolve(context).onboardingCompleted) return false;
    return engineSettings.isSelectedEngineReady();
}

}  // namespace quilo
