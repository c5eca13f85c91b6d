/*
 * Maps engines to their stored names and settles which language a transcription uses. The
 * supported codes are gathered first, per engine and model, and a requested language is then
 * resolved against that set. Sets that would come out empty get a fallback code, so callers have
 * at least one language to offer.
 */
#include "transcription/TranscriptionEngine.h"

#include "platform/speech/SpeechAnalyzer.h"
#include "transcription/AppleSpeechEngine.h"

#include <algorithm>

namespace quilo {

QString TranscriptionEngineInfo::rawValue(TranscriptionEngine engine)
{
    return QString::fromLatin1(engine == TranscriptionEngine::appleSpeech ? appleSpeechRawValue : whisperRawValue);
}

std::optional<TranscriptionEngine> TranscriptionEngineInfo::fromRawValue(const QString& raw)
{
    // An unknown or empty string gives no engine, which leaves the choice of a default to the
    // caller.
    if (raw == QLatin1String(appleSpeechRawValue)) return TranscriptionEngine::appleSpeech;
    if (raw == QLatin1String(whisperRawValue)) return TranscriptionEngine::whisper;
    return std::nullopt;
}

bool TranscriptionEngineInfo::isAvailable(TranscriptionEngine engine)
{
    return engine == TranscriptionEngine::whisper || platform::SpeechAnalyzer::shared().isAvailable();
}

LanguageAvailability::LanguageAvailability(QSet<QString> codes) : m_codes(std::move(codes))
{
    if (m_codes.isEmpty()) m_codes.insert(QString::fromLatin1(WhisperLanguage::fallbackCode));
}

namespace TranscriptionLanguagePolicy {

namespace {
const QString kEnglish = QStringLiteral("en");

QSet<QString> nonEmpty(QSet<QString> codes)
{
    if (codes.isEmpty()) codes.insert(kEnglish);
    return codes;
}
}  // namespace

QCoro::Task<QSet<QString>> supportedCodes(TranscriptionEngine engine, std::optional<WhisperVariant> variant)
{
    if (engine == TranscriptionEngine::whisper) {
        // Without a chosen model nothing is known about its languages, so English alone is
        // offered, as for an English-only model.
        if (!variant || variant->isEnglishOnly) co_return QSet<QString>{kEnglish};
        co_return nonEmpty(WhisperLanguage::supportedCodes());
    }
    QSet<QString> codes = co_await AppleSpeechEngine::shared().supportedLanguageCodes();
    co_return nonEmpty(std::move(codes));
}

QString resolvedLanguage(const QString& requested, const QSet<QString>& supported)
{
    return resolvedLanguage(requested, supported, QLocale());
}

// Tries the request, the locale's language, English and then the smallest supported code. With
// "xx" requested, a German locale and {"en", "de"} supported, the result is "de". An empty set
// still yields "en".
QString resolvedLanguage(const QString& requested, const QSet<QString>& supported, const QLocale& currentLocale)
{
    if (supported.contains(requested)) return requested;
    const QLocale::Language language = currentLocale.language();
    // The C locale and AnyLanguage name no real user language, so they must not decide the
    // outcome.
    if (language != QLocale::C && language != QLocale::AnyLanguage) {
        const QString localeCode = QLocale::languageToCode(language);
        if (!localeCode.isEmpty() && supported.contains(localeCode)) return localeCode;
    }
    if (supported.contains(kEnglish)) return kEnglish;
    // QSet has no stable iteration order; taking the minimum makes {"fr", "de"} give "de" on every
    // run.
    if (!supported.isEmpty()) return *std::min_element(supported.begin(), supported.end());
    return kEnglish;
}

bool supportsLanguageSelection(TranscriptionEngine engine, const std::optional<WhisperVariant>& variant)
{
    if (engine == TranscriptionEngine::appleSpeech) return true;
    return variant && !variant->isEnglishOnly;
}

}  // namespace TranscriptionLanguagePolicy

}  // namespace quilo
