#pragma once

// The on-device speech recogniser: Whisper inference over ggml model files,
// on the CPU. It knows nothing of the rest of the application.

#include "core/Cancellation.h"

#include <QString>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilo::whisper {

struct WhisperError {
    enum class Kind { cancelled, invalidModel, io, invalidArgument, internal };
    Kind kind = Kind::internal;
    QString message;

    static WhisperError cancelled() { return {Kind::cancelled, QStringLiteral("cancelled")}; }
    static WhisperError invalidModel(const QString& m) { return {Kind::invalidModel, m}; }
    static WhisperError io(const QString& m) { return {Kind::io, m}; }
    static WhisperError invalidArgument(const QString& m) { return {Kind::invalidArgument, m}; }
    static WhisperError internal(const QString& m) { return {Kind::internal, m}; }

    QString debugDescription() const;      // for logs
    QString localizedDescription() const;  // plain English sentence for users/logs
};

struct ModelConfig {
    QString modelPath;  // a folder holding exactly one ggml .bin file, or the file itself
    int threads = 0;    // 0 = min(4, cores)
};

struct DecodingOptions {
    enum class Task { transcribe, translate };
    Task task = Task::transcribe;
    std::optional<std::string> language;  // e.g. "de"; none with detectLanguage → detect, none without → "en"
    bool detectLanguage = false;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;          // at most this many sampled tokens per 30 s window
    int topK = 5;                    // sampling at a temperature above 0 draws from the k likeliest tokens
    bool usePrefillPrompt = true;    // off: only start-of-transcript is given, the model picks the rest
    bool skipSpecialTokens = false;  // off: segment text keeps special tokens as "<|...|>" text
    bool withoutTimestamps = true;   // timestamp decoding is not supported: must stay on
    bool suppressBlank = false;
    std::vector<int> suppressTokens;  // -1 stands for the usual set of non-speech symbols
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
};

struct Segment {
    std::string text;         // UTF-8
    std::vector<int> tokens;  // the window's start sequence and every sampled token, special ones included
    float temperature = 0, avgLogProb = 0, noSpeechProb = 0, compressionRatio = 0;
    double start = 0, end = 0;  // seconds of the window within the input
};

struct ModelInfo {
    int nVocab = 0, nAudioState = 0, nAudioHead = 0, nAudioLayer = 0;
    int nTextState = 0, nTextHead = 0, nTextLayer = 0, nMels = 0, fileType = 0;
    bool multilingual = false;
    int numLanguages = 0;
    QString filePath;
};

// Times of the last transcription, for benchmarks.
struct Timings {
    double melSeconds = 0, encodeSeconds = 0, decodeSeconds = 0;
    int windows = 0, decoderSteps = 0;
};

struct Model;
class Engine;

class Recognizer {
public:
    // Blocking; meant for a worker thread. Cancellable between tensors.
    static std::expected<std::unique_ptr<Recognizer>, WhisperError> load(const ModelConfig&,
                                                                         const CancellationToken& = {});
    // Blocking; 16 kHz mono float samples; successive 30 s windows; cancellable between steps.
    // One segment per window; a window the no-speech rule calls silent gives none. English-only
    // models ignore language and task; a language the model has no token for is invalidArgument.
    std::expected<std::vector<Segment>, WhisperError> transcribe(std::span<const float> samples, const DecodingOptions&,
                                                                 const CancellationToken& = {});
    bool hasLanguage(std::string_view code) const;                    // the loaded model has a token for it
    static const std::vector<std::string>& supportedLanguageCodes();  // 100 codes, in token order

    const ModelInfo& info() const;
    const Timings& lastTimings() const;
    // The language of the last transcription (given or detected); empty for English-only models.
    const std::string& lastLanguage() const;

    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

private:
    Recognizer();
    std::unique_ptr<Engine> m_engine;
    ModelInfo m_info;
};

}  // namespace quilo::whisper
