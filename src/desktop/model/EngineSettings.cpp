/*
 * Keeps the chosen transcription engine and Whisper model in step with the preferences, the
 * runtime and the published preparation state. A setter stores the choice, takes a new revision,
 * resets the state to idle and starts a background run that refreshes the languages, unloads the
 * runtime and prepares the new choice. These steps are coroutines on the main thread, so the
 * object may be gone or the choice changed after any suspension; that is why they recheck `self`
 * and the revision before going on.
 */
#include "desktop/model/EngineSettings.h"

#include "core/Async.h"
#include "core/Log.h"
#include "core/SystemProfile.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/text/Strings.h"
#include "platform/prefs/Preferences.h"
#include "transcription/WhisperModelManager.h"

#include <QElapsedTimer>
#include <QPointer>

namespace quilo {

namespace {
Logger& recordingLog() { return QuiloLog::recording(); }
Logger& modelsLog() { return QuiloLog::models(); }

QString mirroredLanguage() { return SettingsManager::shared().currentLanguage(); }
}  // namespace

QString EngineSettings::PreparationState::debugDescription() const
{
    switch (kind) {
    case Kind::loading: return QStringLiteral("loading(%1)").arg(modelName);
    case Kind::ready: return QStringLiteral("ready(%1)").arg(modelName);
    case Kind::failed: return QStringLiteral("failed(%1)").arg(modelName);
    case Kind::idle: return QStringLiteral("idle");
    }
    return {};
}

// An empty `currentLanguage` falls back to the settings mirror. Members are set directly here, so
// no change signal is emitted and no preparation starts.
EngineSettings::EngineSettings(platform::Preferences& defaults, TranscriptionRuntime& runtime,
                               CurrentLanguage currentLanguage, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_runtime(runtime),
      m_currentLanguage(currentLanguage ? std::move(currentLanguage) : CurrentLanguage(&mirroredLanguage))
{
    m_engine = TranscriptionEngineRouter::selectedEngine(defaults);
    m_whisperVariant = TranscriptionEngineRouter::selectedVariant(defaults);
    if (m_engine == TranscriptionEngine::whisper
        && !WhisperModelManager::isDownloaded(m_whisperVariant.modelVariantName)) {
        // The stored model may have been removed since the last run. The fallback is written back
        // so that the preferences and this object agree; without one the stored choice stays, and
        // preparation later reports it as failed.
        if (const auto fallback =
                WhisperModelManager::installedFallback(m_whisperVariant, SystemProfile::isHighRAM())) {
            m_defaults.setValue(TranscriptionSettingsKeys::whisperModel, fallback->id);
            modelsLog().notice("Recovered unavailable stored Whisper selection {} with installed fallback {}",
                               pub(m_whisperVariant.id), pub(fallback->id));
            m_whisperVariant = *fallback;
        }
    }
}

EngineSettings& EngineSettings::shared()
{
    // Allocated once and never deleted, so it is not torn down during static destruction at exit.
    static EngineSettings* instance =
        new EngineSettings(platform::Preferences::shared(), TranscriptionRuntime::shared());
    return *instance;
}

void EngineSettings::setEngine(TranscriptionEngine engine)
{
    // Choosing the same engine again must not take a revision, as that would abandon a preparation
    // already under way.
    if (engine == m_engine) return;
    m_engine = engine;
    Q_EMIT engineChanged();
    m_defaults.setValue(TranscriptionSettingsKeys::engine, TranscriptionEngineInfo::rawValue(engine));
    // The revision goes up before the state is reset: a run holding 4 finds 5 at its next
    // checkpoint and stops, so it cannot overwrite the idle state.
    const qint64 revision = ++m_preparationRevision;
    setPreparationState(PreparationState::idle());
    startReconfiguration(revision);
}

void EngineSettings::setWhisperVariant(const WhisperVariant& variant)
{
    if (variant == m_whisperVariant) return;
    m_whisperVariant = variant;
    Q_EMIT whisperVariantChanged();
    m_defaults.setValue(TranscriptionSettingsKeys::whisperModel, variant.id);
    // With the other engine active the model is only remembered for later; the runtime and its
    // state are left alone.
    if (m_engine != TranscriptionEngine::whisper) return;
    const qint64 revision = ++m_preparationRevision;
    setPreparationState(PreparationState::idle());
    startReconfiguration(revision);
}

void EngineSettings::setPreparationState(PreparationState state)
{
    if (state == m_preparationState) return;
    m_preparationState = std::move(state);
    Q_EMIT preparationStateChanged();
}

// The lambda captures nothing and takes its data as parameters, because parameters are copied into
// the coroutine frame while captures would vanish with the temporary closure.
void EngineSettings::startReconfiguration(qint64 revision)
{
    // Superseded by the revision rule, never cancelled: the handle is not kept.
    [](QPointer<EngineSettings> self, qint64 revision) -> QCoro::Task<void> {
        // Runs from the event loop, after the change that started it has returned.
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!self) co_return;
        co_await self->refreshLanguageAvailability();
        // A newer choice has started its own run, which does its own unloading and preparing.
        if (!self || self->m_preparationRevision != revision) co_return;
        co_await self->m_runtime.unload();
        if (!self || self->m_preparationRevision != revision) co_return;
        co_await self->prepareIfNeeded(revision);
    }(QPointer<EngineSettings>(this), revision);
}

QCoro::Task<void> EngineSettings::refreshLanguageAvailability()
{
    QPointer<EngineSettings> self(this);
    const std::optional<WhisperVariant> variant =
        m_engine == TranscriptionEngine::whisper ? std::optional<WhisperVariant>(m_whisperVariant) : std::nullopt;
    // Engine and variant are read before the suspension, so both describe the same moment.
    const QSet<QString> codes = co_await TranscriptionLanguagePolicy::supportedCodes(m_engine, variant);
    if (!self) co_return;
    const LanguageAvailability availability(codes);
    if (availability == m_languageAvailability) co_return;
    m_languageAvailability = availability;
    Q_EMIT languageAvailabilityChanged();
}

bool EngineSettings::supportsLanguageSelection() const
{
    return TranscriptionLanguagePolicy::supportsLanguageSelection(m_engine, m_whisperVariant);
}

QList<SupportedLanguage> EngineSettings::supportedLanguages() const
{
    QList<SupportedLanguage> result;
    // Walks the full list instead of the code set, because a QSet has no stable order to show.
    for (const SupportedLanguage& language : SupportedLanguage::all())
        if (m_languageAvailability.contains(language.code)) result.append(language);
    return result;
}

bool EngineSettings::isSelectedEngineReady() const
{
    // Ready means that the model is downloaded here, not that the runtime has loaded it.
    if (m_engine == TranscriptionEngine::whisper)
        return WhisperModelManager::isDownloaded(m_whisperVariant.modelVariantName);
    return TranscriptionEngineInfo::isAvailable(TranscriptionEngine::appleSpeech);
}

bool EngineSettings::translatesToEnglish(const QString& languageCode) const
{
    // Compares the resolved code, not the one passed in, so a code the policy maps to "en" counts
    // as well. English-only models are ruled out because they have nothing to translate from.
    return m_engine == TranscriptionEngine::whisper && !m_whisperVariant.isEnglishOnly
        && TranscriptionLanguagePolicy::resolvedLanguage(languageCode, m_languageAvailability.codes())
        == QLatin1String("en");
}

QString EngineSettings::displayName(const TranscriptionEngineRouter::Resolution& resolution) const
{
    // Names what the router picked, which need not match the user's choice; chosenEngineName()
    // names the choice.
    return resolution.whisperVariant ? resolution.whisperVariant->displayName : uiText("onboarding_engine_apple_name");
}

QString EngineSettings::chosenEngineName() const
{
    return m_engine == TranscriptionEngine::whisper ? m_whisperVariant.displayName
                                                    : uiText("onboarding_engine_apple_name");
}

// Takes a fresh revision and so supersedes any run in progress. The overload below expects a
// revision its caller has already taken.
QCoro::Task<void> EngineSettings::prepareIfNeeded() { co_await prepareIfNeeded(++m_preparationRevision); }

QCoro::Task<void> EngineSettings::prepareIfNeeded(qint64 revision)
{
    QPointer<EngineSettings> self(this);
    // Checked before routing, so a missing model is reported under the name the user chose.
    // Nothing follows the unload, so no further checkpoint is needed.
    if (!isSelectedEngineReady()) {
        const QString name = chosenEngineName();
        setPreparationState(PreparationState::failed(name));
        recordingLog().error("Engine preparation unavailable: {} failed its readiness check", pub(name));
        co_await m_runtime.unload();
        co_return;
    }
    const QString language = m_currentLanguage();
    const auto resolution = co_await TranscriptionEngineRouter::resolve(language, m_defaults);
    // `self` is tested first, since reading the revision of a destroyed object would be invalid.
    if (!self || m_preparationRevision != revision) co_return;
    const QString reason = QString::fromLatin1(reasonActiveConfiguration);
    co_await prepare(resolution, revision, reason);
}

QCoro::Task<void> EngineSettings::prepare(TranscriptionEngineRouter::Resolution resolution, qint64 revision,
                                          QString reason)
{
    QPointer<EngineSettings> self(this);
    const QString name = displayName(resolution);
    const TranscriptionRuntime::Residency residency = m_runtime.residency(resolution);
    // The caller may hand in a revision that is already out of date, so it is checked before
    // anything is published.
    if (m_preparationRevision != revision) co_return;
    // A resident model goes straight to ready without passing through loading, so observers see no
    // needless change.
    if (residency == TranscriptionRuntime::Residency::ready) {
        setPreparationState(PreparationState::ready(name));
        recordingLog().debug("Engine preparation already ready: {} ({})", pub(name), pub(reason));
        co_return;
    }
    setPreparationState(PreparationState::loading(name));
    recordingLog().info("Engine preparation started: {}, runtime={}, reason={}", pub(name),
                        pub(TranscriptionRuntime::rawValue(residency)), pub(reason));
    QElapsedTimer timer;
    timer.start();

    const auto outcome = co_await m_runtime.prepare(resolution);
    // An outdated outcome, good or bad, is dropped in silence because the newer request now owns
    // the state.
    if (!self || m_preparationRevision != revision) co_return;
    if (outcome) {
        setPreparationState(PreparationState::ready(name));
        recordingLog().info("Engine preparation ready: {} after {}s", pub(name),
                            pub(QString::number(double(timer.elapsed()) / 1000.0, 'f', 2)));
    } else if (outcome.error().isCancelled()) {
        // Cancellation is not a fault of the model, so the state returns to idle instead of
        // failed.
        setPreparationState(PreparationState::idle());
        recordingLog().notice("Engine preparation cancelled: {}", pub(name));
    } else {
        setPreparationState(PreparationState::failed(name));
        recordingLog().error("Engine preparation failed: {} - {}", pub(name), pub(outcome.error().debugDescription()));
    }
}

// `variant` is taken by value because the coroutine suspends and a reference could dangle by the
// time the files are removed.
QCoro::Task<void> EngineSettings::deleteModel(WhisperVariant variant)
{
    QPointer<EngineSettings> self(this);
    const bool selected = variant == m_whisperVariant;
    if (m_engine == TranscriptionEngine::whisper && selected) {
        // Keeps a running preparation of this model from publishing ready or loading after the
        // reset.
        ++m_preparationRevision;
        setPreparationState(PreparationState::idle());
        // The model must be out of use before its files go.
        co_await m_runtime.unload();
        if (!self) co_return;
    }
    WhisperModelManager::remove(variant.modelVariantName);
    // The selection may have moved during the unload, so the earlier `selected` is not enough; a
    // newer choice is left as it is.
    if (!selected || m_whisperVariant != variant) {
        modelsLog().info("Deleted inactive Whisper model: {}", pub(variant.id));
        co_return;
    }
    if (const auto fallback = WhisperModelManager::installedFallback(variant, SystemProfile::isHighRAM())) {
        modelsLog().info("Deleted selected Whisper model {}; selecting installed fallback {}", pub(variant.id),
                         pub(fallback->id));
        // The setter stores and announces the fallback, and prepares it if Whisper is the active
        // engine.
        setWhisperVariant(*fallback);
        co_return;
    }
    modelsLog().notice("Deleted selected Whisper model {}; no installed fallback remains", pub(variant.id));
    // The deleted variant stays selected. With Whisper active the readiness check then fails,
    // which publishes the failed state with the model's name.
    co_await prepareIfNeeded();
}

}  // namespace quilo
