#pragma once

#include "transcription/WhisperVariant.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QSet>
#include <QString>
#include <optional>

namespace quilo {

// Which engine transcribes. The raw values are stored in the preferences and
// must never change.
enum class TranscriptionEngine { appleSpeech, whisper };

namespace TranscriptionEngineInfo {
inline constexpr const char* appleSpeechRawValue = "appleSpeech";
inline constexpr const char* whisperRawValue = "whisper";

QString rawValue(TranscriptionEngine engine);
// Exact, case-sensitive match of a raw value.
std::optional<TranscriptionEngine> fromRawValue(const QString& raw);
// Whisper always; the speech analyzer only where the system has one.
bool isAvailable(TranscriptionEngine engine);
inline constexpr TranscriptionEngine allCases[] = {TranscriptionEngine::appleSpeech, TranscriptionEngine::whisper};
}  // namespace TranscriptionEngineInfo

// Preference keys of the engine choice.
namespace TranscriptionSettingsKeys {
inline const QString engine = QStringLiteral("quilo.transcription.engine");
inline const QString whisperModel = QStringLiteral("quilo.transcription.whisperModel");
}  // namespace TranscriptionSettingsKeys

// The language codes the current engine accepts; never empty.
class LanguageAvailability {
public:
    LanguageAvailability() : LanguageAvailability(QSet<QString>{}) {}
    explicit LanguageAvailability(QSet<QString> codes);

    const QSet<QString>& codes() const { return m_codes; }
    bool contains(const QString& code) const { return m_codes.contains(code); }

    friend bool operator==(const LanguageAvailability&, const LanguageAvailability&) = default;

private:
    QSet<QString> m_codes;
};

namespace TranscriptionLanguagePolicy {
// The codes the engine accepts; never empty. Asynchronous because the speech
// analyzer's list may have to be fetched.
QCoro::Task<QSet<QString>> supportedCodes(TranscriptionEngine engine, std::optional<WhisperVariant> variant);
// The language that will be used for a requested one, against the user's current locale.
QString resolvedLanguage(const QString& requested, const QSet<QString>& supported);
QString resolvedLanguage(const QString& requested, const QSet<QString>& supported, const QLocale& currentLocale);
bool supportsLanguageSelection(TranscriptionEngine engine, const std::optional<WhisperVariant>& variant);
}  // namespace TranscriptionLanguagePolicy

}  // namespace quilo
