/*
 * Supplies the fallback for engines that work from files: it ignores the captured samples and goes
 * through the file instead.
 */
#include "transcription/FileTranscriber.h"

#include <QCoro/QCoroFuture>

namespace quilo {

QCoro::Task<TranscriptionResult<QString>> FileTranscriber::transcribeRecording(RecordedAudio audio,
                                                                               std::optional<QString> languageCode,
                                                                               bool translateToEnglish,
                                                                               CancellationToken)
{
    // Has to come before the read, which could otherwise meet a half-written file.
    co_await audio.fileWritten;
    co_return co_await transcribe(audio.filePath, std::move(languageCode), translateToEnglish);
}

}  // namespace quilo
