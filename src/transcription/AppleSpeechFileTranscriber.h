/*
 * Declares a transcriber tied to one language: the code is a const member set by the constructor,
 * so another language needs another instance.
 */
#pragma once

#include "transcription/AppleSpeechEngine.h"
#include "transcription/FileTranscriber.h"

#include <optional>

namespace quilo {

// The speech analyzer's transcriber: keeps one locale's assets reserved while
// the language stays the same and runs the analyzer over a recording.
class AppleSpeechFileTranscriber final : public FileTranscriber {
public:
    using Locale = platform::SpeechLocale;

    // The engine is kept by reference and the analyzer as a plain pointer, so what they refer to
    // has to outlive this object.
    explicit AppleSpeechFileTranscriber(QString languageCode, AppleSpeechEngine& engine = AppleSpeechEngine::shared(),
                                        platform::SpeechAnalyzer* analyzer = nullptr);

    const QString& languageCode() const { return m_languageCode; }
    const std::optional<Locale>& reservedLocale() const { return m_reservedLocale; }

    QCoro::Task<TranscriptionResult<void>> prepare(CancellationToken cancel) override;
    QCoro::Task<void> unload() override;
    // Path and language come by value, so a coroutine body has its own copies after it suspends.
    QCoro::Task<TranscriptionResult<QString>> transcribe(QString filePath, std::optional<QString> languageCode,
                                                         bool translateToEnglish) override;

    QCoro::Task<TranscriptionResult<void>> ensureReservation(Locale locale);

private:
    static void logFailure(const QString& stage, const QString& locale, const platform::SpeechError& error);
    platform::SpeechAnalyzer& analyzer() const;

    const QString m_languageCode;
    AppleSpeechEngine& m_engine;
    platform::SpeechAnalyzer* m_analyzer;
    // Empty while no locale is recorded as reserved.
    std::optional<Locale> m_reservedLocale;
};

}  // namespace quilo
