#pragma once

#include "core/Cancellation.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/WhisperVariant.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>

namespace quilo {

class EngineSettings;
class OnboardingModel;
class TranscriptionRuntime;
namespace platform {
class Preferences;
}

// What the transcription step works with; `system()` is the program's own.
struct TranscriptionStepServices {
    EngineSettings& engineSettings;
    TranscriptionRuntime& runtime;
    platform::Preferences& defaults;
    std::function<QString()> currentLanguage;
    // Whether the system has a speech analyzer at all, and the languages it offers.
    std::function<bool()> hasSpeechAnalyzer;
    std::function<QCoro::Task<QSet<QString>>()> analyzerLanguages;
    std::function<bool()> isHighRAM;

    static TranscriptionStepServices system();
};

// The transcription step: choose the engine and, for Whisper, a model, which
// it downloads on request, then prove that the engine loads before the wizard
// moves on. Every choice goes to the engine settings at once.
//
// Work that outlives a moment of the step (the download, the verification)
// reports back only while this object exists, and a verification reports only
// while the choice it verified is still the one on screen: leaving the step,
// or choosing another engine or model, drops its result. The download is
// cancelled when the step goes; within the step it keeps running (and is
// shown) across the engine and model stages, and it is never started twice.
// Main thread.
class TranscriptionStepModel : public QObject {
    Q_OBJECT
public:
    enum class Stage { engine, model };
    enum class AnalyzerSupport { checking, available, unsupportedLocale, unavailable };
    enum class Phase { idle, downloading, verifying, failed };

    TranscriptionStepModel(OnboardingModel& onboarding, TranscriptionStepServices services, QObject* parent = nullptr);
    ~TranscriptionStepModel() override;

    Stage stage() const { return m_stage; }
    AnalyzerSupport analyzerSupport() const { return m_support; }
    Phase phase() const { return m_phase; }
    QString failureMessage() const { return m_failure; }  // failed only
    double downloadProgress() const { return m_progress; }
    std::optional<QString> downloadingVariant() const { return m_downloadingVariant; }

    TranscriptionEngine engine() const;
    const WhisperVariant& selectedVariant() const;
    bool isLocked(const WhisperVariant& variant) const;
    bool isDownloaded(const WhisperVariant& variant) const;
    bool isDownloading(const WhisperVariant& variant) const;
    bool isActive(const WhisperVariant& variant) const;
    bool analyzerSelectable() const { return m_support == AnalyzerSupport::available; }

    bool engineStagePrimaryEnabled() const { return m_phase != Phase::verifying; }
    bool modelStagePrimaryEnabled() const { return m_phase != Phase::downloading && m_phase != Phase::verifying; }
    bool modelCardsEnabled() const { return m_phase != Phase::downloading; }
    // "onboarding_continue" or "onboarding_download_model".
    const char* modelStagePrimaryKey() const;

    // Runs the analyzer check, then refreshes the languages. Call once when shown.
    QCoro::Task<void> appear();

    void selectEngine(TranscriptionEngine engine);
    void continueFromEngineStage();
    void backFromEngineStage();
    void backFromModelStage();
    void selectVariant(const WhisperVariant& variant);
    void continueFromModelStage();

Q_SIGNALS:
    void changed();
    // A download ended: whether models are on disk must be read again.
    void diskChanged();

private:
    void setPhase(Phase phase, QString failure = {});
    void startDownload();
    void startVerification();
    // Results of the verification in flight are no longer wanted.
    void dropVerification();
    void reportProgress(double fraction);
    static QCoro::Task<void> runDownload(QPointer<TranscriptionStepModel> self, WhisperVariant variant,
                                         CancellationToken cancel);
    static QCoro::Task<void> runVerification(QPointer<TranscriptionStepModel> self, quint64 generation,
                                             TranscriptionEngine engine);

    OnboardingModel& m_onboarding;
    TranscriptionStepServices m_services;
    Stage m_stage = Stage::engine;
    AnalyzerSupport m_support = AnalyzerSupport::checking;
    Phase m_phase = Phase::idle;
    QString m_failure;
    double m_progress = 0;
    std::optional<QString> m_downloadingVariant;
    std::optional<CancellationSource> m_download;
    quint64 m_verification = 0;
};

}  // namespace quilo
