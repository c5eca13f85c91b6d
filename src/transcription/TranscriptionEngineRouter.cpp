/*
 * Reads the stored choices into a Resolution, checks whether that can run and builds the matching
 * transcriber. resolve picks the engine first, then the model, then the language, since each step
 * depends on the one before. readinessFailure and makeTranscriber take the finished Resolution and
 * do not look at the preferences again.
 */
#include "transcription/TranscriptionEngineRouter.h"

#include "platform/prefs/Preferences.h"
#include "transcription/AppleSpeechEngine.h"
#include "transcription/AppleSpeechFileTranscriber.h"
#include "transcription/WhisperFileTranscriber.h"
#include "transcription/WhisperModelManager.h"

namespace quilo::TranscriptionEngineRouter {

// Equal keys mean that a loaded transcriber can be reused. The language is left out for Whisper,
// so going from "de" to "fr" keeps the same key, while for the speech analyzer it gives a new one.
// The prefixes keep the two engines' keys apart.
QString Resolution::cacheKey() const
{
    if (engine == TranscriptionEngine::whisper)
        return QStringLiteral("whisper:") + (whisperVariant ? whisperVariant->id : QStringLiteral("none"));
    return QStringLiteral("apple:") + languageCode;
}

TranscriptionEngine selectedEngine(const platform::Preferences& defaults)
{
    const QString stored = defaults.stringValue(TranscriptionSettingsKeys::engine).value_or(QString());
    // A stored speech analyzer choice counts only where the system offers it; a missing or unknown
    // value also ends at Whisper.
    if (stored == QLatin1String(TranscriptionEngineInfo::appleSpeechRawValue)
        && TranscriptionEngineInfo::isAvailable(TranscriptionEngine::appleSpeech))
        return TranscriptionEngine::appleSpeech;
    return TranscriptionEngine::whisper;
}

WhisperVariant selectedVariant(const platform::Preferences& defaults)
{
    return WhisperVariant::storedSelection(
        defaults.stringValue(TranscriptionSettingsKeys::whisperModel).value_or(QString()));
}

// Both preference reads happen before the first suspension, so the referenced object is not used
// after the co_await.
QCoro::Task<Resolution> resolve(QString language, const platform::Preferences& defaults)
{
    Resolution resolution;
    resolution.engine = selectedEngine(defaults);
    if (resolution.engine == TranscriptionEngine::whisper) resolution.whisperVariant = selectedVariant(defaults);
    const QSet<QString> supported =
        co_await TranscriptionLanguagePolicy::supportedCodes(resolution.engine, resolution.whisperVariant);
    resolution.languageCode = TranscriptionLanguagePolicy::resolvedLanguage(language, supported);
    // Compares the requested code, not the resolved one: "fr" with an English-only model gives
    // false, whatever language was substituted.
    resolution.isSelectedLanguageHonored = supported.contains(language);
    resolution.translateToEnglish =
        translatesToEnglish(resolution.engine, resolution.whisperVariant, resolution.languageCode);
    co_return resolution;
}

// Takes the resolved language, so a multilingual model translates when "en" is the outcome and
// transcribes in the spoken language's own code otherwise.
bool translatesToEnglish(TranscriptionEngine engine, const std::optional<WhisperVariant>& variant,
                         const QString& languageCode)
{
    return engine == TranscriptionEngine::whisper && variant && !variant->isEnglishOnly
        && languageCode == QLatin1String("en");
}

// Nothing is loaded here: Whisper is judged by its model files on disk, the speech analyzer by the
// system's support.
std::optional<EngineError> readinessFailure(const Resolution& resolution)
{
    if (resolution.engine == TranscriptionEngine::whisper) {
        if (!resolution.whisperVariant)
            return EngineError::modelNotDownloaded(QString::fromLatin1(WhisperVariant::defaultID));
        if (WhisperModelManager::isComplete(resolution.whisperVariant->modelVariantName,
                                            WhisperModelManager::baseDirectory()))
            return std::nullopt;
        return EngineError::modelNotDownloaded(resolution.whisperVariant->modelVariantName);
    }
    if (TranscriptionEngineInfo::isAvailable(TranscriptionEngine::appleSpeech)) return std::nullopt;
    return EngineError::needsNewerOS(QString::fromLatin1(AppleSpeechEngine::minimumSystem));
}

std::expected<std::shared_ptr<FileTranscriber>, EngineError> makeTranscriber(const Resolution& resolution)
{
    if (resolution.engine == TranscriptionEngine::whisper) {
        // Repeats the variant check because the optional is dereferenced below, and callers may
        // not have asked readinessFailure first. Whether the model files are complete is not
        // checked here.
        if (!resolution.whisperVariant)
            return std::unexpected(EngineError::modelNotDownloaded(QString::fromLatin1(WhisperVariant::defaultID)));
        return std::make_shared<WhisperFileTranscriber>(*resolution.whisperVariant);
    }
    if (!TranscriptionEngineInfo::isAvailable(TranscriptionEngine::appleSpeech))
        return std::unexpected(EngineError::needsNewerOS(QString::fromLatin1(AppleSpeechEngine::minimumSystem)));
    return std::make_shared<AppleSpeechFileTranscriber>(resolution.languageCode);
}

}  // namespace quilo::TranscriptionEngineRouter
