/*
 * Combines the engine settings, the model files on disk and one running download into the state a
 * view draws. Rows are computed on demand, so `changed` is the cue to ask for them again, while a
 * progress report raises `progressChanged` alone. download() sets the state and hands over to the
 * runDownload() coroutine, which waits for the model manager and then records success,
 * cancellation or failure. The model may be destroyed during a wait, so the coroutines look at a
 * QPointer to it before they touch its members again.
 */
#include "desktop/model/TranscriptionSectionModel.h"

#include "core/Log.h"
#include "core/SystemProfile.h"
#include "desktop/model/ModelDownloadFailure.h"
#include "desktop/text/Strings.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/WhisperModelManager.h"

#include <QCoreApplication>
#include <QPointer>

namespace quilo {

TranscriptionSectionModel::TranscriptionSectionModel(EngineSettings& engineSettings, QObject* parent)
    : QObject(parent), m_engineSettings(&engineSettings)
{
    connect(&engineSettings, &EngineSettings::engineChanged, this, &TranscriptionSectionModel::changed);
    connect(&engineSettings, &EngineSettings::whisperVariantChanged, this, &TranscriptionSectionModel::changed);
    connect(&engineSettings, &EngineSettings::languageAvailabilityChanged, this, &TranscriptionSectionModel::changed);
}

// Leaving the section stops its download.
TranscriptionSectionModel::~TranscriptionSectionModel() { cancelDownload(); }

TranscriptionSectionModel::Row TranscriptionSectionModel::row(const WhisperVariant& variant) const
{
    Row row;
    row.variant = variant;
    row.installed = WhisperModelManager::isDownloaded(variant.modelVariantName);
    // `selected` implies `installed`: a variant chosen in the settings whose files are missing is
    // not marked as in use.
    row.selected = row.installed && m_engineSettings->whisperVariant() == variant;
    row.needsMoreMemory = variant.requiresHighRAM && !SystemProfile::isHighRAM();
    row.downloadingThis = m_phase == Phase::downloading && m_downloadingVariant == variant.id;
    return row;
}

// Adds up the listed approximate sizes, not sizes measured on disk.
std::int64_t TranscriptionSectionModel::installedBytes() const
{
    std::int64_t total = 0;
    for (const WhisperVariant& variant : WhisperVariant::all())
        if (WhisperModelManager::isDownloaded(variant.modelVariantName)) total += variant.approximateBytes;
    return total;
}

bool TranscriptionSectionModel::enginePickerEnabled() const
{
    // m_appleAvailable is empty until refreshAppleAvailability() has an answer, and an empty
    // optional does not equal false, so the picker stays enabled meanwhile. With Apple known to be
    // unavailable it is disabled only if Whisper is already chosen; otherwise the user could not
    // switch away from the Apple engine.
    return !(m_appleAvailable == false && m_engineSettings->engine() == TranscriptionEngine::whisper);
}

void TranscriptionSectionModel::chooseEngine(TranscriptionEngine engine)
{
    if (engine == m_engineSettings->engine()) return;
    m_engineSettings->setEngine(engine);
    // Without the model on disk there is nothing to load, so the engine changes without a notice.
    if (engine == TranscriptionEngine::whisper
        && WhisperModelManager::isDownloaded(m_engineSettings->whisperVariant().modelVariantName))
        Q_EMIT modelLoadingNotice();
}

void TranscriptionSectionModel::useVariant(const WhisperVariant& variant)
{
    if (m_engineSettings->whisperVariant() == variant) return;
    m_engineSettings->setWhisperVariant(variant);
    Q_EMIT modelLoadingNotice();
}

void TranscriptionSectionModel::download(const WhisperVariant& variant)
{
    // A second request during a download is dropped, not queued, even for another variant. After a
    // failure a new one may start.
    if (m_phase == Phase::downloading) return;
    m_phase = Phase::downloading;
    m_failureMessage.clear();
    m_downloadingVariant = variant.id;
    m_downloadProgress = 0;
    // Each run gets its own source, so cancelling an earlier run cannot reach this token. The
    // state above must be set before runDownload(), whose progress reports are checked against the
    // phase and the variant id.
    m_downloadTask.emplace();
    Q_EMIT changed();
    runDownload(variant, m_downloadTask->token());
}

void TranscriptionSectionModel::cancelDownload()
{
    // Only asks for the stop: the phase changes when runDownload() gets its result back.
    if (m_downloadTask) m_downloadTask->cancel();
}

// The variant and the token are taken by value because the coroutine still needs them after the
// caller's reference may have ended.
QCoro::Task<void> TranscriptionSectionModel::runDownload(WhisperVariant variant, CancellationToken cancel)
{
    QPointer<TranscriptionSectionModel> self(this);
    const QString id = variant.id;
    // Reports may come from any thread; they reach the state through the event loop.
    auto progress = [self, id](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, fraction] {
                // A queued report can arrive late. One that still says 0.98 after the run has
                // ended, or when another variant is downloading, is dropped here and cannot
                // overwrite newer state.
                if (!self || self->m_phase != Phase::downloading || self->m_downloadingVariant != id) return;
                self->m_downloadProgress = fraction;
                Q_EMIT self->progressChanged();
            },
            Qt::QueuedConnection);
    };
    auto task =
        WhisperModelManager::download(variant.modelVariantName, variant.approximateBytes, std::move(progress), cancel);
    const auto result = co_await task;
    if (!self) co_return;
    if (result) {
        m_phase = Phase::idle;
        Q_EMIT changed();
        // The selected model was missing and can load now.
        if (m_engineSettings->whisperVariant() == variant) {
            EngineSettings* engineSettings = m_engineSettings;
            co_await engineSettings->prepareIfNeeded();
            if (!self) co_return;
        }
    } else if (std::holds_alternative<Cancelled>(result.error()) || cancel.isCancelled()) {
        m_phase = Phase::idle;
        log(LogCategory::models).notice("Settings model download cancelled by user: {}", pub(id));
    } else {
        m_phase = Phase::failed;
        // Cancelled is ruled out by the branch above; std::get would throw on it.
        const auto& failure = std::get<WhisperModelDownloadError>(result.error());
        m_failureMessage = modelDownloadFailureText(failure);
        log(LogCategory::models)
            .error("Settings model download failed: {} - {}", pub(id), pub(failure.debugDescription()));
    }
    ++m_diskGeneration;
    m_downloadingVariant.reset();
    m_downloadTask.reset();
    Q_EMIT changed();
}

QCoro::Task<void> TranscriptionSectionModel::deleteVariant(WhisperVariant variant)
{
    QPointer<TranscriptionSectionModel> self(this);
    EngineSettings* engineSettings = m_engineSettings;
    co_await engineSettings->deleteModel(variant);
    if (!self) co_return;
    ++m_diskGeneration;
    Q_EMIT changed();
}

QCoro::Task<void> TranscriptionSectionModel::refreshAppleAvailability()
{
    if (!SystemProfile::hasSpeechAnalyzer()) {
        m_appleAvailable = false;
        Q_EMIT changed();
        co_return;
    }
    QPointer<TranscriptionSectionModel> self(this);
    auto task = AppleSpeechEngine::shared().supportedLanguageCodes();
    const QSet<QString> codes = co_await task;
    if (!self) co_return;
    // An engine that reports no languages counts as unavailable.
    m_appleAvailable = !codes.isEmpty();
    Q_EMIT changed();
}

}  // namespace quilo
