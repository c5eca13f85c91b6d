/*
 * Adapts the Whisper engine to the recogniser and loader interfaces. The shared loader from
 * engine() turns a model folder into a recogniser, whose transcribe() runs one decode at a time
 * and keeps just the text of each segment. Engine errors are passed on unchanged as the error
 * value.
 */
#include "transcription/WhisperRecognizer.h"

#include <mutex>

namespace quilo {

namespace {

class EngineRecognizer final : public WhisperRecognizer {
public:
    explicit EngineRecognizer(std::unique_ptr<whisper::Recognizer> recognizer) : m_recognizer(std::move(recognizer)) {}

    std::expected<QStringList, whisper::WhisperError> transcribe(std::span<const float> samples16k,
                                                                 const whisper::DecodingOptions& options,
                                                                 const CancellationToken& cancel) override
    {
        // Two decodes may overlap; the engine's buffers are not shared between them.
        std::lock_guard lock(m_mutex);
        auto segments = m_recognizer->transcribe(samples16k, options, cancel);
        if (!segments) return std::unexpected(segments.error());
        QStringList texts;
        for (const whisper::Segment& segment : *segments) texts.append(QString::fromStdString(segment.text));
        return texts;
    }

    // Does not take m_mutex, so the answer does not wait for a running decode.
    bool hasLanguage(const QString& code) const override { return m_recognizer->hasLanguage(code.toStdString()); }

private:
    std::mutex m_mutex;
    std::unique_ptr<whisper::Recognizer> m_recognizer;
};

class EngineLoader final : public WhisperRecognizerLoader {
public:
    std::expected<std::shared_ptr<WhisperRecognizer>, whisper::WhisperError> load(
        const QString& modelFolder, const CancellationToken& cancel) override
    {
        auto recognizer = whisper::Recognizer::load(whisper::ModelConfig{modelFolder, 0}, cancel);
        if (!recognizer) return std::unexpected(recognizer.error());
        // The wrapper becomes the sole owner of the engine object; callers share the wrapper, and
        // the engine goes away with the last of their pointers.
        return std::make_shared<EngineRecognizer>(std::move(*recognizer));
    }
};

}  // namespace

WhisperRecognizerLoader& WhisperRecognizerLoader::engine()
{
    // Built on the first call and without state of its own, so one instance serves every caller.
    static EngineLoader loader;
    return loader;
}

}  // namespace quilo
