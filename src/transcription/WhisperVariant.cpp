/*
 * Holds the fixed table of models on offer and answers lookups on it by position, id, variant name
 * or memory need. The table is built once, on first use, and the references handed out point into
 * it, while the lookups that can miss return copies. The language lists are likewise built once,
 * from the engine's own codes.
 */
#include "transcription/WhisperVariant.h"

#include "transcription/whisper/Whisper.h"

namespace quilo {

namespace {
// Sizes are the published files' sizes, rounded.
const std::vector<WhisperVariant>& catalogue()
{
    // The order matters twice: it is the display order, and the named accessors below pick entries
    // by index. Inserting or moving an entry means adjusting those indexes too.
    static const std::vector<WhisperVariant> entries{
        {QStringLiteral("whisper-small.en"), QStringLiteral("ggml-small.en"), QStringLiteral("Whisper Small"),
         488'000'000, true, false, QStringLiteral("db8a495a91d927739e50b3fc1cc4c6b8f6c2d022")},
        {QStringLiteral("whisper-medium.en"), QStringLiteral("ggml-medium.en"), QStringLiteral("Whisper Medium"),
         1'530'000'000, true, false, QStringLiteral("8c30f0e44ce9560643ebd10bbe50cd20eafd3723")},
        {QStringLiteral("whisper-small"), QStringLiteral("ggml-small"), QStringLiteral("Whisper Small"), 488'000'000,
         false, false, QStringLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")},
        {QStringLiteral("whisper-large-v3-turbo"), QStringLiteral("ggml-large-v3-turbo"),
         QStringLiteral("Whisper Large Turbo"), 1'620'000'000, false, true,
         QStringLiteral("4af2b29d7ec73d781377bfd1758ca957a807e941")},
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
    // Matches the folder name, not the id: "ggml-small" finds the multilingual Small model,
    // "whisper-small" finds nothing.
    for (const WhisperVariant& v : catalogue())
        if (v.modelVariantName == variantName) return v;
    return std::nullopt;
}

std::vector<WhisperVariant> WhisperVariant::available(bool highRAM)
{
    std::vector<WhisperVariant> result;
    // Keeps the catalogue order. Without high RAM just "whisper-large-v3-turbo" drops out, which
    // leaves three entries.
    for (const WhisperVariant& v : catalogue())
        if (highRAM || !v.requiresHighRAM) result.push_back(v);
    return result;
}

WhisperVariant WhisperVariant::storedSelection(const QString& storedID)
{
    if (auto v = fromID(storedID)) return *v;
    // An unknown id such as "whisper-tiny" ends here and gets the entry for defaultID. The last
    // return is reached only if defaultID itself is no longer in the catalogue.
    if (auto v = fromID(QString::fromLatin1(defaultID))) return *v;
    return small();
}

const QStringList& WhisperLanguage::orderedCodes()
{
    // The recogniser's own table, so the two can never disagree.
    static const QStringList codes = [] {
        QStringList list;
        for (const std::string& code : whisper::Recognizer::supportedLanguageCodes())
            list.append(QString::fromStdString(code));
        return list;
    }();
    return codes;
}

const QSet<QString>& WhisperLanguage::supportedCodes()
{
    // Both iterators must come from the same list, which holds because orderedCodes() returns a
    // reference to one static object.
    static const QSet<QString> codes(orderedCodes().begin(), orderedCodes().end());
    return codes;
}

}  // namespace quilo
