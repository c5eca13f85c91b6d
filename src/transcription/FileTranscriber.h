#pragma once

#include "core/Cancellation.h"
#include "core/EngineError.h"
#include "transcription/RecordedAudio.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <expected>
#include <optional>
#include <variant>

namespace quilo {

// What a transcription step fails with: an engine error, or a cancellation that
// callers tell apart and treat as no failure of the engine.
class TranscriptionError {
public:
    TranscriptionError(EngineError error) : m_value(std::move(error)) {}  // NOLINT: implicit by design
    TranscriptionError(Cancelled cancelled) : m_value(cancelled) {}       // NOLINT

    bool isCancelled() const { return std::holds_alternative<Cancelled>(m_value); }
    const EngineError* engineError() const { return std::get_if<EngineError>(&m_value); }
    QString debugDescription() const
    {
        return isCancelled() ? std::get<Cancelled>(m_value).debugDescription()
                             : std::get<EngineError>(m_value).debugDescription();
    }

    friend bool operator==(const TranscriptionError&, const TranscriptionError&) = default;

private:
    std::variant<EngineError, Cancelled> m_value;
};

template <typename T>
using TranscriptionResult = std::expected<T, TranscriptionError>;

// One engine's transcriber. The runtime loads it (`prepare`), transcribes with it
// and unloads it; `transcribe` also prepares by itself when needed. Main thread.
class FileTranscriber {
public:
    virtual ~FileTranscriber() = default;

    // Returns at once when already prepared. The token stops a load in progress.
    virtual QCoro::Task<TranscriptionResult<void>> prepare(CancellationToken cancel) = 0;
    // Releases what `prepare` acquired; `prepare` may run again afterwards.
    virtual QCoro::Task<void> unload() = 0;
    // The cleaned transcript of the audio file; may be empty.
    virtual QCoro::Task<TranscriptionResult<QString>> transcribe(QString filePath, std::optional<QString> languageCode,
                                                                 bool translateToEnglish) = 0;
    // A fresh recording: engines that take samples use the captured ones; this
    // default waits for the file to be complete and transcribes it. The token
    // stops a decode of the samples under way (it ends as cancelled).
    virtual QCoro::Task<TranscriptionResult<QString>> transcribeRecording(RecordedAudio audio,
                                                                          std::optional<QString> languageCode,
                                                                          bool translateToEnglish,
                                                                          CancellationToken cancel = {});
};

}  // namespace quilo
