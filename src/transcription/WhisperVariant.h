#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace quilo {

// One Whisper model that the program offers. Models are whisper.cpp-format files
// from the public model hub; `modelVariantName` names both the model's folder and
// (with ".bin") its one file.
struct WhisperVariant {
    QString id;                // persisted in the preferences
    QString modelVariantName;  // "ggml-small"
    QString displayName;
    std::int64_t approximateBytes = 0;
    bool isEnglishOnly = false;
    bool requiresHighRAM = false;
    QString sha1;  // of the published file, lower-case hex

    static const WhisperVariant& smallEnglish();
    static const WhisperVariant& mediumEnglish();
    static const WhisperVariant& small();
    static const WhisperVariant& largeTurbo();

    static constexpr const char* defaultID = "whisper-small";

    // The catalogue, in display order.
    static const std::vector<WhisperVariant>& all();
    // Exact, case-sensitive lookup by `id`.
    static std::optional<WhisperVariant> fromID(const QString& id);
    // Lookup by the model's variant name (the folder name).
    static std::optional<WhisperVariant> fromVariantName(const QString& variantName);
    // The catalogue without the high-memory models unless `highRAM`.
    static std::vector<WhisperVariant> available(bool highRAM);
    // The stored-selection rule: unknown or missing ids select the multilingual Small model.
    static WhisperVariant storedSelection(const QString& storedID);

    // The model's one file inside its folder.
    QString fileName() const { return modelVariantName + QStringLiteral(".bin"); }

    friend bool operator==(const WhisperVariant&, const WhisperVariant&) = default;
};

// The languages Whisper models transcribe: the 100 codes of the tokenizer.
struct WhisperLanguage {
    static constexpr const char* fallbackCode = "en";
    // In the tokenizer's order.
    static const QStringList& orderedCodes();
    static const QSet<QString>& supportedCodes();
    static bool isSupported(const QString& code) { return supportedCodes().contains(code); }
};

}  // namespace quilo
