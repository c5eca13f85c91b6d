#include "transcription/WhisperVariant.h"

namespace quilo {

namespace {
// Sizes are the published files' sizes, rounded.
const std::vector<WhisperVariant>& catalogue()
{
    static const std::vector<WhisperVariant> entries{
        {QStringLiteral("whisper-small.en"), QStringLiteral("ggml-small.en"), QStringLiteral("Whisper Small"),
         488'000'000, true, false, QStringLiteral("db8a495a91d927739e50b3fc1cc4c6b8f6c2d022")},
        {QStringLiteral("whisper-medium.en"), QStringLiteral("ggml-medium.en"), QStringLiteral("Whisper Medium"),
         1'530'000'000, true, false, QStringLiteral("8c30f0e44ce9560643ebd10bbe50cd20eafd3723")},
        {QStringLiteral("whisper-small"), QStringLiteral("ggml-small"), QStringLiteral("Whisper Small"),
         488'000'000, false, false, QStringLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")},
        {QStringLiteral("whisper-large-v3-turbo"), QStringLiteral("ggml-large-v3-turbo"), QStringLiteral("Whisper Large Turbo"),
         1'620'000'000, false, true, QStringLiteral("4af2b29d7ec73d781377bfd1758ca957a807e941")},
    };
    return entries;
}
}  // namespace

const WhisperVariant& WhisperVariant::smallEnglish() { return catalogue()[0]; }
const WhisperVariant& WhisperVariant::mediumEnglish() { return catalogue()[1]; }
const WhisperVariant& WhisperVariant::small() { return catalogue()[2]; }
const WhisperVariant& WhisperVariant::largeTurbo() { return catalogue()[3]; }

const std::vector<WhisperVariant>& WhisperVariant::all() { return catalogue(); }

std::optional<WhisperVariant> WhisperVariant::fromID(const QString& id)
{
    for (const WhisperVariant& v : catalogue())
        if (v.id == id) return v;
    return std::nullopt;
}

std::optional<WhisperVariant> WhisperVariant::fromVariantName(const QString& variantName)
{
    for (const WhisperVariant& v : catalogue())
        if (v.modelVariantName == variantName) return v;
    return std::nullopt;
}

std::vector<WhisperVariant> WhisperVariant::available(bool highRAM)
{
    std::vector<WhisperVariant> result;
    for (const WhisperVariant& v : catalogue())
        if (highRAM || !v.requiresHighRAM) result.push_back(v);
    return result;
}

WhisperVariant WhisperVariant::storedSelection(const QString& storedID)
{
    if (auto v = fromID(storedID)) return *v;
    if (auto v = fromID(QString::fromLatin1(defaultID))) return *v;
    return small();
}

const QStringList& WhisperLanguage::orderedCodes()
{
    static const QStringList codes{
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
    };
    return codes;
}

const QSet<QString>& WhisperLanguage::supportedCodes()
{
    static const QSet<QString> codes(orderedCodes().begin(), orderedCodes().end());
    return codes;
}

}  // namespace quilo
