/*
 * Takes the user from choosing an engine to a proven, loaded one. The analyzer goes from the
 * engine stage straight to verification; Whisper goes through the model stage, which downloads the
 * model if it is not on disk and verifies it on a further press. Only a successful verification
 * advances the wizard. The download and the verification are coroutines that may outlive the step,
 * so they hold a QPointer and test it after a wait before touching members; m_phase carries their
 * progress to the view through changed().
 */
#include "desktop/onboarding/TranscriptionStepModel.h"

#include "core/Log.h"
#include "core/SystemProfile.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelDownloadFailure.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/onboarding/OnboardingModel.h"
#include "desktop/text/Strings.h"
#include "platform/prefs/Preferences.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/TranscriptionEngineRouter.h"
#include "transcription/TranscriptionRuntime.h"
#include "transcription/WhisperModelManager.h"

namespace quilo {

TranscriptionStepServices TranscriptionStepServices::system()
{
    return {
        EngineSettings::shared(),
        TranscriptionRuntime::shared(),
        platform::Preferences::shared(),
        [] { return SettingsManager::shared().currentLanguage(); },
        [] { return SystemProfile::hasSpeechAnalyzer(); },
        [] { return AppleSpeechEngine::shared().supportedLanguageCodes(); },
        [] { return SystemProfile::isHighRAM(); },
    };
}

TranscriptionStepModel::TranscriptionStepModel(OnboardingModel& onboarding, TranscriptionStepServices services,
                                               QObject* parent)
    : QObject(parent), m_onboarding(onboarding), m_services(std::move(services))
{
    // The setters below rely on these two connections to announce a new choice, and a choice made
    // elsewhere refreshes the step as well.
    connect(&m_services.engineSettings, &EngineSettings::engineChanged, this, &TranscriptionStepModel::changed);
    connect(&m_services.engineSettings, &EngineSettings::whisperVariantChanged, this, &TranscriptionStepModel::changed);
}

TranscriptionStepModel::~TranscriptionStepModel()
{
    // Leaving the step ends its download; the task sees the cancellation.
    if (m_download) m_download->cancel();
}

TranscriptionEngine TranscriptionStepModel::engine() const { return m_services.engineSettings.engine(); }
const WhisperVariant& TranscriptionStepModel::selectedVariant() const
{
    return m_services.engineSettings.whisperVariant();
}

bool TranscriptionStepModel::isLocked(const WhisperVariant& variant) const
{
    return variant.requiresHighRAM && !m_services.isHighRAM();
}

bool TranscriptionStepModel::isDownloaded(const WhisperVariant& variant) const
{
    return WhisperModelManager::isDownloaded(variant.modelVariantName);
}

bool TranscriptionStepModel::isDownloading(const WhisperVariant& variant) const
{
    // Both tests are needed: when a download ends, the phase changes and is announced while
    // m_downloadingVariant is still set.
    return m_phase == Phase::downloading && m_downloadingVariant == variant.id;
}

bool TranscriptionStepModel::isActive(const WhisperVariant& variant) const
{
    return variant == selectedVariant() && !isLocked(variant);
}

const char* TranscriptionStepModel::modelStagePrimaryKey() const
{
    // The same disk test as in continueFromModelStage(), so the label matches what the press will
    // do.
    return isDownloaded(selectedVariant()) ? "onboarding_continue" : "onboarding_download_model";
}

void TranscriptionStepModel::setPhase(Phase phase, QString failure)
{
    m_phase = phase;
    // A failure text lives only as long as the failed phase; any later phase clears it.
    m_failure = phase == Phase::failed ? std::move(failure) : QString();
    Q_EMIT changed();
}

QCoro::Task<void> TranscriptionStepModel::appear()
{
    QPointer<TranscriptionStepModel> self(this);
    AnalyzerSupport support = AnalyzerSupport::unavailable;
    if (m_services.hasSpeechAnalyzer()) {
        auto languages = m_services.analyzerLanguages();
        const QSet<QString> codes = co_await languages;
        if (!self) co_return;
        // An empty set means the analyzer exists but offers no language, which is kept apart from
        // having no analyzer at all.
        support = codes.isEmpty() ? AnalyzerSupport::unsupportedLocale : AnalyzerSupport::available;
    }
    m_support = support;
    Q_EMIT changed();
    // A stored analyzer that cannot be used gives way to Whisper, never the reverse.
    if (support != AnalyzerSupport::available && engine() == TranscriptionEngine::appleSpeech)
        m_services.engineSettings.setEngine(TranscriptionEngine::whisper);
    // Nothing of this object is used after this wait, so no test of self follows.
    co_await m_services.engineSettings.refreshLanguageAvailability();
}

void TranscriptionStepModel::selectEngine(TranscriptionEngine engine)
{
    // Also refuses while the support check is still running, since only `available` counts as
    // selectable.
    if (engine == TranscriptionEngine::appleSpeech && !analyzerSelectable()) return;
    if (engine != this->engine()) dropVerification();
    m_services.engineSettings.setEngine(engine);
}

void TranscriptionStepModel::continueFromEngineStage()
{
    if (!engineStagePrimaryEnabled()) return;
    if (engine() == TranscriptionEngine::appleSpeech) {
        startVerification();
        return;
    }
    // A download started earlier in the model stage keeps running and stays on show.
    if (m_phase != Phase::downloading) setPhase(Phase::idle);
    m_stage = Stage::model;
    Q_EMIT changed();
}

void TranscriptionStepModel::backFromEngineStage() { m_onboarding.goBack(); }

// Only the stage changes: a running download keeps its phase and its token, and is shown again on
// return.
void TranscriptionStepModel::backFromModelStage()
{
    m_stage = Stage::engine;
    Q_EMIT changed();
}

void TranscriptionStepModel::selectVariant(const WhisperVariant& variant)
{
    if (isLocked(variant) || m_phase == Phase::downloading) return;
    if (variant != selectedVariant()) dropVerification();
    setPhase(Phase::idle);
    m_services.engineSettings.setWhisperVariant(variant);
}

// A model not on disk takes two presses: the first downloads it and ends in idle, the second finds
// it on disk and verifies it.
void TranscriptionStepModel::continueFromModelStage()
{
    if (!modelStagePrimaryEnabled()) return;
    if (isDownloaded(selectedVariant()))
        startVerification();
    else
        startDownload();
}

// The work itself is not stopped, only disowned: a run started as generation 3 finds 4 after its
// wait and leaves without a word. It will not reset the phase either, so that is done here.
void TranscriptionStepModel::dropVerification()
{
    ++m_verification;
    if (m_phase == Phase::verifying) setPhase(Phase::idle);
}

void TranscriptionStepModel::startDownload()
{
    if (m_download) return;  // one download at a time, however the step was reached
    // A copy, because selectedVariant() returns a reference into the settings, whose choice may
    // change during the download.
    const WhisperVariant variant = selectedVariant();
    m_downloadingVariant = variant.id;
    m_progress = 0;
    // The source and the fields above are set before runDownload(), which starts running at once
    // and clears them when it ends.
    m_download.emplace();
    setPhase(Phase::downloading);
    runDownload(QPointer<TranscriptionStepModel>(this), variant, m_download->token());
}

void TranscriptionStepModel::reportProgress(double fraction)
{
    // Progress posted from another thread can arrive after the download has ended.
    if (m_phase != Phase::downloading) return;
    m_progress = fraction;
    Q_EMIT changed();
}

QCoro::Task<void> TranscriptionStepModel::runDownload(QPointer<TranscriptionStepModel> self, WhisperVariant variant,
                                                      CancellationToken cancel)
{
    // The progress may come from any thread; it is applied on ours, to a step that still exists.
    WhisperModelManager::Progress progress = [self](double fraction) {
        if (!self) return;
        QMetaObject::invokeMethod(self.data(), [self, fraction] {
            if (self) self->reportProgress(fraction);
        });
    };
    auto download =
        WhisperModelManager::download(variant.modelVariantName, variant.approximateBytes, std::move(progress), cancel);
    const auto outcome = co_await download;
    if (!self) co_return;
    Q_EMIT self->diskChanged();
    if (outcome) {
        self->setPhase(Phase::idle);
        EngineSettings& settings = self->m_services.engineSettings;
        // The engine can be switched while a download runs; the model is loaded only if it is
        // still the one in use.
        if (settings.whisperVariant() == variant && settings.engine() == TranscriptionEngine::whisper) {
            // The pointer is a parameter, not a capture: the coroutine keeps its parameters, while
            // captures would die with this temporary lambda at the end of the statement. Nobody
            // waits for it, so the cleanup below follows without waiting for the engine to load.
            [](QPointer<EngineSettings> engineSettings) -> QCoro::Task<void> {
                if (!engineSettings) co_return;
                // Raised first, so an older preparation in flight gives way.
                co_await engineSettings->prepareIfNeeded();
            }(QPointer<EngineSettings>(&settings));
        }
    } else if (std::holds_alternative<Cancelled>(outcome.error())) {
        self->setPhase(Phase::idle);
        log(LogCategory::models).notice("Onboarding model download cancelled by user: {}", pub(variant.id));
    } else {
        const auto& failure = std::get<WhisperModelDownloadError>(outcome.error());
        self->setPhase(Phase::failed, modelDownloadFailureText(failure));
        log(LogCategory::models)
            .error("Onboarding model download failed: {} - {}", pub(variant.id), pub(failure.debugDescription()));
    }
    // Until m_download is reset, startDownload() refuses to begin, so a retry after a failure
    // depends on this. The closing changed() is needed because setPhase() spoke before these two
    // were cleared.
    self->m_downloadingVariant.reset();
    self->m_download.reset();
    Q_EMIT self->changed();
}

void TranscriptionStepModel::startVerification()
{
    const quint64 generation = ++m_verification;
    setPhase(Phase::verifying);
    runVerification(QPointer<TranscriptionStepModel>(this), generation, engine());
}

QCoro::Task<void> TranscriptionStepModel::runVerification(QPointer<TranscriptionStepModel> self, quint64 generation,
                                                          TranscriptionEngine engine)
{
    // No test of self yet: the caller is the living step, and the body runs directly up to its
    // first wait.
    const QString language = self->m_services.currentLanguage();
    TranscriptionRuntime& runtime = self->m_services.runtime;
    auto resolving = TranscriptionEngineRouter::resolve(language, self->m_services.defaults);
    const TranscriptionEngineRouter::Resolution resolution = co_await resolving;
    // Tested before preparing too, so a choice already abandoned is not loaded.
    if (!self || generation != self->m_verification) co_return;
    auto preparing = runtime.prepare(resolution);
    const auto outcome = co_await preparing;
    // A step that is gone, or whose choice has changed since, is not told:
    // this result no longer speaks for what the user sees.
    if (!self || generation != self->m_verification) co_return;
    if (outcome) {
        self->setPhase(Phase::idle);
        // Going back does not drop a verification, and advance() acts on whatever step is current:
        // without this test, a result arriving after Back would push the wizard on from the wrong
        // step.
        if (self->m_onboarding.step() == OnboardingStep::transcription) self->m_onboarding.advance();
        co_return;
    }
    self->setPhase(Phase::failed,
                   uiText(engine == TranscriptionEngine::whisper ? "onboarding_transcription_verify_failed_whisper"
                                                                 : "onboarding_transcription_verify_failed_apple"));
}

}  // namespace quilo
