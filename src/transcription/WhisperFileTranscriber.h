#pragma once

#include "transcription/FileTranscriber.h"
#include "transcription/WhisperRecognizer.h"
#include "transcription/WhisperVariant.h"

#include <chrono>
#include <memory>

namespace quilo {

// The Whisper engine's transcriber: loads one model of the catalogue from the
// model store and turns recordings into cleaned text. Loading and decoding run
// on the thread pool; the object itself lives on the main thread.
class WhisperFileTranscriber final : public FileTranscriber {
public:
    static constexpr const char* engineLabel = "Whisper";
    static constexpr auto kStillLoadingInterval = std::chrono::seconds(10);

    explicit WhisperFileTranscriber(WhisperVariant variant,
                                    WhisperRecognizerLoader& loader = WhisperRecognizerLoader::engine(),
                                    std::chrono::milliseconds stillLoadingInterval = kStillLoadingInterval);

    const WhisperVariant& variant() const { return m_variant; }
    bool isLoaded() const { return bool(m_whisper); }

    QCoro::Task<TranscriptionResult<void>> prepare(CancellationToken cancel) override;
    QCoro::Task<void> unload() override;
    QCoro::Task<TranscriptionResult<QString>> transcribe(QString filePath, std::optional<QString> languageCode,
                                                         bool translateToEnglish) override;
    // Decodes the captured samples as they are; without them, the file.
    QCoro::Task<TranscriptionResult<QString>> transcribeRecording(RecordedAudio audio,
                                                                  std::optional<QString> languageCode,
                                                                  bool translateToEnglish,
                                                                  CancellationToken cancel = {}) override;

    // The fixed decoding options with the task and language of the language rule.
    static whisper::DecodingOptions decodingOptions(const WhisperVariant& variant,
                                                    const std::optional<QString>& languageCode, bool translateToEnglish,
                                                    const WhisperRecognizer& recognizer);

private:
    QCoro::Task<TranscriptionResult<QString>> decode(std::shared_ptr<WhisperRecognizer> recognizer,
                                                     std::shared_ptr<const std::vector<float>> audio,
                                                     std::optional<QString> languageCode, bool translateToEnglish,
                                                     CancellationToken cancel);

    const WhisperVariant m_variant;
    WhisperRecognizerLoader& m_loader;
    const std::chrono::milliseconds m_stillLoadingInterval;
    std::shared_ptr<WhisperRecognizer> m_whisper;
};

}  // namespace quilo
