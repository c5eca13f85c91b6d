/*
 * Turns recordings into text with one Whisper model that is loaded on first need and kept in
 * m_whisper until unload(). Both transcription entry points go through prepare(), which returns at
 * once when the model is held, and end in decode(), which picks the options, runs the engine and
 * cleans the segments. File lookup, loading, reading and decoding are separate steps, and a
 * failure in one of them ends the request with its error. Blocking work goes to the thread pool
 * through small helpers, while members are read and written only between suspensions. Since
 * m_whisper can change during a suspension, a decode works on its own shared reference.
 */
#include "transcription/WhisperFileTranscriber.h"

#include "core/Async.h"
#include "core/Log.h"
#include "platform/audio/AudioFileLoader.h"
#include "transcription/TranscriptTextCleaner.h"
#include "transcription/WhisperModelManager.h"

#include <QElapsedTimer>
#include <QTimer>

namespace quilo {

namespace {
Logger& log() { return QuiloLog::transcription(); }
// Two decimals for the log: 1500 ms becomes "1.50".
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 2); }
const QString kEngine = QString::fromLatin1(WhisperFileTranscriber::engineLabel);

// The engine's outcome in a form that crosses the thread pool's futures.
template <typename T>
struct BlockingOutcome {
    // Needed because prepare() declares its outcome first and assigns it after the load.
    BlockingOutcome() = default;
    // On failure `value` stays default, a null recognizer or an empty list, so callers must test
    // `error` before using it.
    explicit BlockingOutcome(std::expected<T, whisper::WhisperError> outcome)
    {
        if (outcome)
            value = std::move(*outcome);
        else
            error = outcome.error();
    }
    T value{};
    std::optional<whisper::WhisperError> error;
};

// The blocking steps, started outside the coroutines so that no closure lives
// in a coroutine frame across a suspension.
QCoro::Task<BlockingOutcome<std::shared_ptr<WhisperRecognizer>>> loadInBackground(WhisperRecognizerLoader& loader,
                                                                                  const QString& folder,
                                                                                  const CancellationToken& cancel)
{
    // The folder and the token are copied into the closure, since the references may be gone by
    // the time a pool thread runs it. The loader is captured by reference and must outlive the
    // load.
    return runBlocking([&loader, folder, cancel] { return BlockingOutcome(loader.load(folder, cancel)); });
}

QCoro::Task<std::expected<std::vector<float>, EngineError>> readInBackground(const QString& path)
{
    return runBlocking([path] { return platform::AudioFileLoader::loadSamples(path); });
}

QCoro::Task<BlockingOutcome<QStringList>> decodeInBackground(std::shared_ptr<WhisperRecognizer> recognizer,
                                                             std::shared_ptr<const std::vector<float>> audio,
                                                             whisper::DecodingOptions options,
                                                             const CancellationToken& cancel)
{
    // The closure shares ownership of the model and the samples, so both stay valid until the
    // engine returns, even if unload() drops the transcriber's reference meanwhile.
    return runBlocking([recognizer, audio, options, cancel] {
        return BlockingOutcome(recognizer->transcribe(*audio, options, cancel));
    });
}

// Only logs: a load that takes long shows up in the log every interval.
class StillLoadingWatchdog {
public:
    StillLoadingWatchdog(const QString& variantID, std::chrono::milliseconds interval)
    {
        m_timer.setInterval(interval);
        // Capturing `this` without a context object works because the timer is a member: its
        // connection ends with it, so no tick can reach a destroyed watchdog.
        QObject::connect(&m_timer, &QTimer::timeout, [this, variantID] {
            // Adds up ticks instead of reading a clock: with the default interval the third
            // message says 30s.
            m_elapsedSeconds +=
                qint64(std::chrono::duration_cast<std::chrono::seconds>(WhisperFileTranscriber::kStillLoadingInterval)
                           .count());
            log().notice("Whisper.prepare still loading variant={} elapsed={}s (model loading may still be running)",
                         pub(variantID), pub(m_elapsedSeconds));
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
    qint64 m_elapsedSeconds = 0;
};
}  // namespace

WhisperFileTranscriber::WhisperFileTranscriber(WhisperVariant variant, WhisperRecognizerLoader& loader,
                                               std::chrono::milliseconds stillLoadingInterval)
    : m_variant(std::move(variant)), m_loader(loader), m_stillLoadingInterval(stillLoadingInterval)
{}

QCoro::Task<TranscriptionResult<void>> WhisperFileTranscriber::prepare(CancellationToken cancel)
{
    // A held model answers without looking at the disk again, so files removed after loading do
    // not matter here.
    if (m_whisper) {
        log().debug("Whisper.prepare cache hit variant={}", pub(m_variant.id));
        co_return TranscriptionResult<void>();
    }
    const QString base = WhisperModelManager::baseDirectory();
    // Checked before the loader is involved, so that an absent or half-installed model is reported
    // as not downloaded and not as an engine failure.
    if (!WhisperModelManager::isComplete(m_variant.modelVariantName, base))
        co_return std::unexpected(TranscriptionError(EngineError::modelNotDownloaded(m_variant.modelVariantName)));

    QElapsedTimer timer;
    timer.start();
    const QString folder = WhisperModelManager::modelFolder(m_variant.modelVariantName, base);
    log().info("Whisper.prepare starting variant={} folder={} prewarm=true load=true download=false", pub(m_variant.id),
               pub(folder));

    // Declared outside the block so that the outcome outlives the watchdog, whose ticks end as
    // soon as the load returns.
    BlockingOutcome<std::shared_ptr<WhisperRecognizer>> loaded;
    {
        StillLoadingWatchdog watchdog(m_variant.id, m_stillLoadingInterval);
        loaded = co_await loadInBackground(m_loader, folder, cancel);
    }

    // Success is tested before the token: a model that finished loading despite a late cancel is
    // kept and reported as ready.
    if (!loaded.error) {
        m_whisper = loaded.value;
        log().info("Whisper.prepare loaded variant={} in {}s", pub(m_variant.id), pub(seconds(timer.elapsed())));
        co_return TranscriptionResult<void>();
    }
    // A load that fails for another reason after the token was cancelled also counts as cancelled,
    // so no engine error is shown for a request already given up.
    if (loaded.error->kind == whisper::WhisperError::Kind::cancelled || cancel.isCancelled()) {
        log().notice("Whisper.prepare cancelled variant={}", pub(m_variant.id));
        co_return std::unexpected(TranscriptionError(Cancelled{}));
    }
    const QString description = loaded.error->localizedDescription();
    log().error("Whisper.prepare failed variant={} after {}s: {}", pub(m_variant.id), pub(seconds(timer.elapsed())),
                pub(description));
    co_return std::unexpected(TranscriptionError(EngineError::engineUnavailable(kEngine, description)));
}

QCoro::Task<void> WhisperFileTranscriber::unload()
{
    if (!m_whisper) co_return;
    // A decode that is still running holds its own reference to the model.
    m_whisper.reset();
    log().info("Whisper.unload variant={} unloaded", pub(m_variant.id));
}

// Builds the options afresh for each decode. Only the task and the language depend on the
// arguments; the rest is fixed.
whisper::DecodingOptions WhisperFileTranscriber::decodingOptions(const WhisperVariant& variant,
                                                                 const std::optional<QString>& languageCode,
                                                                 bool translateToEnglish,
                                                                 const WhisperRecognizer& recognizer)
{
    whisper::DecodingOptions options;
    // Five increments of 0.2 starting from 0.0 end at 1.0.
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.skipSpecialTokens = false;  // the cleaner removes them
    options.withoutTimestamps = true;
    options.suppressBlank = false;
    options.suppressTokens.clear();
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;

    options.task = whisper::DecodingOptions::Task::transcribe;
    options.detectLanguage = false;
    const std::string english = WhisperLanguage::fallbackCode;
    // Tested first, so an English-only model ignores both other wishes: with "de" and translation
    // requested it still transcribes as English.
    if (variant.isEnglishOnly) {
        options.language = english;
    } else if (translateToEnglish) {
        // Translation leaves the language unset and turns detection on, so a given language code
        // has no effect here.
        options.task = whisper::DecodingOptions::Task::translate;
        options.language.reset();
        options.detectLanguage = true;
    } else if (languageCode && WhisperLanguage::isSupported(*languageCode) && recognizer.hasLanguage(*languageCode)) {
        // The code must be known to the app and to the loaded model. A missing code or one that
        // fails either test falls through to the fallback language, with detection still off.
        options.language = languageCode->toStdString();
    } else {
        options.language = english;
    }
    return options;
}

QCoro::Task<TranscriptionResult<QString>> WhisperFileTranscriber::transcribe(QString filePath,
                                                                             std::optional<QString> languageCode,
                                                                             bool translateToEnglish)
{
    // An empty token is passed, so a load started from here cannot be cancelled by the caller.
    const auto prepared = co_await prepare({});
    if (!prepared) co_return std::unexpected(prepared.error());
    if (!m_whisper)
        co_return std::unexpected(
            TranscriptionError(EngineError::engineUnavailable(kEngine, QStringLiteral("model not loaded"))));
    // Taken before the file is read: an unload() during that suspension clears m_whisper, but not
    // this reference.
    const std::shared_ptr<WhisperRecognizer> recognizer = m_whisper;

    auto samples = co_await readInBackground(filePath);
    if (!samples) co_return std::unexpected(TranscriptionError(samples.error()));
    // The samples are moved into shared ownership, which avoids copying a long recording.
    co_return co_await decode(recognizer, std::make_shared<const std::vector<float>>(std::move(*samples)),
                              std::move(languageCode), translateToEnglish, {});
}

QCoro::Task<TranscriptionResult<QString>> WhisperFileTranscriber::transcribeRecording(
    RecordedAudio audio, std::optional<QString> languageCode, bool translateToEnglish, CancellationToken cancel)
{
    if (!audio.samples)
        co_return co_await FileTranscriber::transcribeRecording(std::move(audio), std::move(languageCode),
                                                                translateToEnglish, cancel);
    // The caller's token is not handed on here: it stops the decode, not a load that this call has
    // to start.
    const auto prepared = co_await prepare({});
    if (!prepared) co_return std::unexpected(prepared.error());
    if (!m_whisper)
        co_return std::unexpected(
            TranscriptionError(EngineError::engineUnavailable(kEngine, QStringLiteral("model not loaded"))));
    co_return co_await decode(m_whisper, std::move(audio.samples), std::move(languageCode), translateToEnglish,
                              std::move(cancel));
}

QCoro::Task<TranscriptionResult<QString>> WhisperFileTranscriber::decode(
    std::shared_ptr<WhisperRecognizer> recognizer, std::shared_ptr<const std::vector<float>> audio,
    std::optional<QString> languageCode, bool translateToEnglish, CancellationToken cancel)
{
    // No samples give an empty text, not an error, and the engine is not run. `audio` itself must
    // not be null; both callers see to that.
    if (audio->empty()) co_return QString();

    const whisper::DecodingOptions options = decodingOptions(m_variant, languageCode, translateToEnglish, *recognizer);
    QElapsedTimer timer;
    timer.start();
    const auto segments = co_await decodeInBackground(recognizer, audio, options, cancel);
    // Includes any wait for a free pool thread, as the timer starts before the work is queued.
    const qint64 decodeMs = timer.elapsed();
    // The token counts only together with an error, so a decode that completes despite a late
    // cancel still delivers its text.
    if (segments.error && (segments.error->kind == whisper::WhisperError::Kind::cancelled || cancel.isCancelled())) {
        log().notice("Whisper.transcribe cancelled variant={} after {}s", pub(m_variant.id), pub(seconds(decodeMs)));
        co_return std::unexpected(TranscriptionError(Cancelled{}));
    }
    if (segments.error)
        co_return std::unexpected(
            TranscriptionError(EngineError::transcriptionFailed(segments.error->localizedDescription())));

    // Special tokens are still in the segments, because the options keep them, and are removed
    // here.
    const QString text = TranscriptTextCleaner::clean(segments.value);
    log().info("Whisper.transcribe variant={} audio={}s decode={}s chars={}", pub(m_variant.id),
               pub(QString::number(double(audio->size()) / platform::AudioFileLoader::kTargetSampleRate, 'f', 1)),
               pub(seconds(decodeMs)), pub(qint64(text.size())));
    co_return text;
}

}  // namespace quilo
