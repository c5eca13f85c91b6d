#pragma once

#include "core/EngineError.h"
#include "transcription/TranscriptionEngine.h"
#include "transcription/WhisperVariant.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

namespace quilo::platform {
class Preferences;
}

namespace quilo {

class FileTranscriber;

// Turns the stored engine and model choice and a requested language into the
// configuration of one recording. Reads the preferences at every call.
namespace TranscriptionEngineRouter {

struct Resolution {
    TranscriptionEngine engine = TranscriptionEngine::whisper;
    std::optional<WhisperVariant> whisperVariant;  // exactly when the engine is Whisper
    QString languageCode;
    bool isSelectedLanguageHonored = false;
    bool translateToEnglish = false;

    // One loaded Whisper model serves every language; the speech analyzer is
    // prepared per language.
    QString cacheKey() const;

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

TranscriptionEngine selectedEngine(const platform::Preferences& defaults);
WhisperVariant selectedVariant(const platform::Preferences& defaults);
QCoro::Task<Resolution> resolve(QString language, const platform::Preferences& defaults);
bool translatesToEnglish(TranscriptionEngine engine, const std::optional<WhisperVariant>& variant,
                         const QString& languageCode);
std::optional<EngineError> readinessFailure(const Resolution& resolution);
// A new, unloaded transcriber for the resolution.
std::expected<std::shared_ptr<FileTranscriber>, EngineError> makeTranscriber(const Resolution& resolution);

}  // namespace TranscriptionEngineRouter

}  // namespace quilo
