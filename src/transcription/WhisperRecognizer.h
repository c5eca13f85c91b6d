#pragma once

#include "core/Cancellation.h"
#include "transcription/whisper/Whisper.h"

#include <QString>
#include <QStringList>
#include <expected>
#include <memory>
#include <span>

namespace quilo {

// A loaded Whisper model as the file transcriber uses it. Blocking calls, made
// from worker threads.
class WhisperRecognizer {
public:
    virtual ~WhisperRecognizer() = default;
    // The texts of the segments, in order.
    virtual std::expected<QStringList, whisper::WhisperError> transcribe(std::span<const float> samples16k,
                                                                         const whisper::DecodingOptions& options,
                                                                         const CancellationToken& cancel) = 0;
    // Whether the model has a token for the language.
    virtual bool hasLanguage(const QString& code) const = 0;
};

// Creates recognisers from a model folder holding one ggml file.
class WhisperRecognizerLoader {
public:
    virtual ~WhisperRecognizerLoader() = default;
    // Blocking; a cancelled token ends it early with a `cancelled` error.
    virtual std::expected<std::shared_ptr<WhisperRecognizer>, whisper::WhisperError> load(
        const QString& modelFolder, const CancellationToken& cancel) = 0;

    // Our Whisper inference engine.
    static WhisperRecognizerLoader& engine();
};

}  // namespace quilo
