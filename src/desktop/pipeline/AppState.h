#pragma once

#include "core/Cancellation.h"
#include "core/EngineError.h"
#include "desktop/model/StoreTypes.h"
#include "desktop/pipeline/ContextDetector.h"
#include "desktop/pipeline/DictationPanelPresenting.h"
#include "desktop/pipeline/DictationResult.h"
#include "desktop/pipeline/MainWindowTab.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/StatusIconPresenting.h"
#include "desktop/pipeline/TemporaryRecordingLease.h"
#include "transcription/TranscriptionEngineRouter.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quilo::platform {
class Preferences;
class FrontmostApplicationProvider;
}  // namespace quilo::platform

namespace quilo {

class AIEngine;
class ClipboardService;
class EngineSettings;
class ModelContainer;
class ModelContext;
class SettingsManager;
class SoundService;
class TranscriptionRuntime;
class VolumeController;

// The dictation coordinator and the observable state of the application: it
// drives one recording at a time from the confirmed hold of the dictation key
// to the pasted text or the stored note. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(quilo::AppState::RecordingStatus recordingStatus READ recordingStatus NOTIFY recordingStatusChanged)
    Q_PROPERTY(quilo::AppState::RecordingMode currentRecordingMode READ currentRecordingMode NOTIFY currentRecordingModeChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool storeHealthy READ storeHealthy WRITE setStoreHealthy NOTIFY storeHealthyChanged)
    Q_PROPERTY(bool isOnboarded READ isOnboarded WRITE setIsOnboarded NOTIFY isOnboardedChanged)
    Q_PROPERTY(quilo::MainWindowTab mainWindowTab READ mainWindowTab WRITE setMainWindowTab NOTIFY mainWindowTabChanged)

public:
    enum class RecordingMode { dictation, note };
    Q_ENUM(RecordingMode)

    struct RecordingStatus {
        enum class Kind { error, idle, recording, processing };
        Kind kind = Kind::idle;
        QString message;  // error only

        static RecordingStatus error(QString message) { return {Kind::error, std::move(message)}; }
        static RecordingStatus idle() { return {Kind::idle, {}}; }
        static RecordingStatus recording() { return {Kind::recording, {}}; }
        static RecordingStatus processing() { return {Kind::processing, {}}; }

        bool isError() const { return kind == Kind::error; }
        // The case name, with the message for an error.
        QString description() const;
        QString debugDescription() const { return description(); }
        friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
    };

    using Resolution = TranscriptionEngineRouter::Resolution;
    using ReadinessCheck = std::function<std::optional<EngineError>(const Resolution&)>;
    // Whether the dictation key is physically down right now; none when that
    // cannot be told.
    using KeyHeldProbe = std::function<std::optional<bool>()>;

    // Seconds from an error to the automatic return to idle.
    static constexpr auto kErrorRecoveryDelay = std::chrono::milliseconds(5000);
    // "Glass" follows the delivered text by this much.
    static constexpr double kCompletionSoundDelaySeconds = 0.3;
    // A recording whose loudest level stays below this (-40 dB) is silence.
    static constexpr float kSilenceThreshold = 0.01f;
    // How often a running recording checks that its key is still held.
    static constexpr auto kKeyWatchInterval = std::chrono::milliseconds(250);

    // What the coordinator works with; `sharedServices()` gives the program's own.
    struct Services {
        RecordingService* recorder = nullptr;
        platform::FrontmostApplicationProvider* frontmost = nullptr;
        SoundService* sounds = nullptr;
        VolumeController* volume = nullptr;
        SettingsManager* settings = nullptr;
        platform::Preferences* defaults = nullptr;
        EngineSettings* engineSettings = nullptr;
        TranscriptionRuntime* runtime = nullptr;
        AIEngine* ai = nullptr;
        ClipboardService* clipboard = nullptr;
        ReadinessCheck readinessFailure;  // the router's check when empty
        KeyHeldProbe dictationKeyHeld;    // none: only the key watch's release stops a recording
        std::chrono::milliseconds errorRecoveryDelay = kErrorRecoveryDelay;
    };
    static Services sharedServices();
    // Reads the dictation key named in the preferences (the key watch's
    // preference, else its default key) from the system's key state.
    static KeyHeldProbe dictationKeyProbe(platform::Preferences& preferences);

    // With the program's shared services.
    explicit AppState(QObject* parent = nullptr);
    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // Published state.
    RecordingStatus recordingStatus() const { return m_recordingStatus; }
    RecordingMode currentRecordingMode() const { return m_currentRecordingMode; }
    // Empty while no error has been shown (an error message is never empty).
    QString lastError() const { return m_lastError.value_or(QString()); }
    const std::optional<DictationResult>& lastResult() const { return m_lastResult; }
    bool storeHealthy() const { return m_storeHealthy; }
    void setStoreHealthy(bool healthy);
    bool isOnboarded() const { return m_isOnboarded; }
    void setIsOnboarded(bool onboarded);
    MainWindowTab mainWindowTab() const { return m_mainWindowTab; }
    void setMainWindowTab(MainWindowTab tab);

    // What termination waits for.
    bool isTransitioning() const { return m_isTransitioning; }
    bool isStarting() const { return m_isStarting; }
    std::optional<QUuid> volumeMuteSessionID() const { return m_volumeMuteSessionID; }
    bool hasProcessingRecordingFile() const { return m_processingRecordingFile != nullptr; }
    const TemporaryRecordingLease* processingRecordingFile() const { return m_processingRecordingFile.get(); }
    const std::optional<Resolution>& activeResolution() const { return m_activeResolution; }

    // The wiring hands these over; each may be absent.
    void setModelContainer(ModelContainer* container) { m_modelContainer = container; }
    ModelContainer* modelContainer() const { return m_modelContainer; }
    // The floating panel (not owned); none shows nothing. Closing it while it
    // shows a dictation being processed cancels that dictation.
    void setPanel(DictationPanelPresenting* panel);
    // The tray icon (not owned); none until launch has created it.
    void setStatusIcon(StatusIconPresenting* icon);
    // Asked while a recording runs, so that a release the key watch never
    // reported cannot leave the microphone on.
    void setDictationKeyProbe(KeyHeldProbe probe) { m_keyHeldProbe = std::move(probe); }

    RecordingService& recordingService() { return *m_services.recorder; }

    // The delegate's key callbacks.
    void startRecording(RecordingMode mode);
    void stopRecording();
    // The user gave up on the dictation still being processed (Escape, or the
    // panel's close control): nothing is pasted or stored and the recording is
    // deleted. Does nothing unless a dictation is being processed.
    void cancelProcessing();

    void showError(const QString& message);
    void clearError();
    void restoreVolume();
    // Cancels the recorder, deletes the file being processed and unmutes; the
    // dictation in flight makes no further paste, panel change or sound.
    QCoro::Task<void> prepareForTermination();

    // Onboarding finished and the chosen engine usable.
    static bool isOnboardedAtLaunch(ModelContext& context, const EngineSettings& engineSettings);

    static const char* modeName(RecordingMode mode);

Q_SIGNALS:
    void recordingStatusChanged();
    void currentRecordingModeChanged();
    void lastErrorChanged();
    void lastResultChanged();
    void storeHealthyChanged();
    void isOnboardedChanged();
    void mainWindowTabChanged();
    // A dictation or note has been handled (delivered, stored, or failed to);
    // for tests and benchmarks.
    void dictationFinished();

private:
    QCoro::Task<void> runStart(RecordingMode mode, CancellationToken cancel);
    QCoro::Task<void> runStop(CancellationToken cancel);
    void finishStart();
    void startRecordingSafetyCheck(const Resolution& resolution);
    void startEnginePreparation();
    // The stages of runStop, in order; each says whether the run goes on.
    struct StopRun;
    QCoro::Task<bool> stopRecorder(StopRun& run);
    // The status is processing and the panel says the text is on its way.
    void showProcessing();
    // The microphone is done with: the sound comes back and the stop sound plays.
    void recordingEnded();
    bool heardSomething(StopRun& run);
    void chooseText(StopRun& run);
    QCoro::Task<bool> transcribe(StopRun& run);
    QCoro::Task<bool> polishText(StopRun& run);
    bool keepNote(StopRun& run);
    QCoro::Task<bool> pasteDictation(StopRun& run);
    void finishStop(StopRun& run);
    // The run's exits: nothing heard, or a failure the user must see.
    void nothingCaught(StopRun& run);
    void failStop(StopRun& run, const QString& message);
    // After each wait of a run: whether it may still act. Gone or cancelled,
    // it leaves without an effect.
    static bool stillWanted(const QPointer<AppState>& self, const CancellationToken& cancel);
    // The end of a processing run whose dictation was cancelled: the flags are
    // left to a newer dictation when one has begun since.
    void leaveAbandoned();
    // The tray icon shows the status (and the mode while recording).
    void updateStatusItem();
    void discardProcessingRecording(TemporaryRecordingLease* lease);
    void setRecordingStatus(RecordingStatus status);
    void setLastError(std::optional<QString> error);
    void show(const DictationPanelState& state);
    void endProcessing();
    void startKeyWatch();
    void stopKeyWatch();
    void checkKeyHeld();
    bool abandoned(const CancellationToken& cancel) const;

    Services m_services;

    RecordingStatus m_recordingStatus;
    RecordingMode m_currentRecordingMode = RecordingMode::dictation;
    std::optional<QString> m_lastError;
    std::optional<DictationResult> m_lastResult;
    bool m_storeHealthy = true;
    bool m_isOnboarded = false;
    MainWindowTab m_mainWindowTab = MainWindowTab::status;
    bool m_isTransitioning = false;
    bool m_isStarting = false;
    bool m_stopRequestedDuringStart = false;
    std::unique_ptr<QTimer> m_errorRecovery;
    ModelContainer* m_modelContainer = nullptr;
    DictationPanelPresenting* m_panel = nullptr;
    StatusIconPresenting* m_statusIcon = nullptr;
    KeyHeldProbe m_keyHeldProbe;
    QTimer m_keyWatch;
    std::optional<Resolution> m_activeResolution;
    std::optional<QUuid> m_volumeMuteSessionID;
    std::unique_ptr<TemporaryRecordingLease> m_processingRecordingFile;
    // Cancelled at termination: the dictation in flight then has no more effects.
    CancellationSource m_dictationCancel;
};

}  // namespace quilo

Q_DECLARE_METATYPE(quilo::AppState::RecordingStatus)
Q_DECLARE_METATYPE(quilo::MainWindowTab)
