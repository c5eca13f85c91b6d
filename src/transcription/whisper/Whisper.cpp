/*
 * Builds a ready recognizer from a configuration and forwards transcription and queries to the
 * engine that holds the model. Loading resolves the path, reads the model, picks a thread count,
 * copies the model's figures into the info record and then hands the model to the engine. Errors
 * from the first two steps are returned unchanged. The forwarding methods use the engine without a
 * check, so they need an object that load returned.
 */
#include "transcription/whisper/Whisper.h"

#include "core/Log.h"
#include "transcription/whisper/Engine.h"

#include <algorithm>
#include <thread>

namespace quilo::whisper {

namespace {
constexpr int kDefaultMaxThreads = 4;
}  // namespace

Recognizer::Recognizer() = default;
Recognizer::~Recognizer() = default;

std::expected<std::unique_ptr<Recognizer>, WhisperError> Recognizer::load(const ModelConfig& config,
                                                                          const CancellationToken& cancel)
{
    if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
    auto file = resolveModelFile(config.modelPath);
    if (!file) return std::unexpected(file.error());
    auto model = readModel(*file, cancel);
    if (!model) return std::unexpected(model.error());
    // hardware_concurrency may return 0 when the count is unknown.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // An explicit count is taken as given, even above the core count; the default is 4 on 16 cores
    // and 2 on 2.
    const int threads = config.threads > 0 ? config.threads : std::min(kDefaultMaxThreads, cores);

    std::unique_ptr<Recognizer> r(new Recognizer());
    ModelInfo info;
    const HParams& hp = (*model)->hp;
    info.nVocab = hp.nVocab;
    info.nAudioState = hp.nAudioState;
    info.nAudioHead = hp.nAudioHead;
    info.nAudioLayer = hp.nAudioLayer;
    info.nTextState = hp.nTextState;
    info.nTextHead = hp.nTextHead;
    info.nTextLayer = hp.nTextLayer;
    info.nMels = hp.nMels;
    info.fileType = hp.fileType;
    info.multilingual = (*model)->vocab.multilingual();
    info.numLanguages = (*model)->vocab.numLanguages();
    info.filePath = *file;
    r->m_info = info;
    // Must follow the copying above, because this empties the pointer that those reads go through.
    r->m_engine = std::make_unique<Engine>(std::move(*model), threads);
    // A cancellation that arrives while the engine is being built still discards the finished
    // recognizer.
    if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
    return r;
}

std::expected<std::vector<Segment>, WhisperError> Recognizer::transcribe(std::span<const float> samples,
                                                                         const DecodingOptions& options,
                                                                         const CancellationToken& cancel)
{
    return m_engine->transcribe(samples, options, cancel);
}

// Answers for the loaded model, whereas supportedLanguageCodes lists all codes whatever the model;
// an English-only model accepts just "en".
bool Recognizer::hasLanguage(std::string_view code) const { return m_engine->vocab().languageToken(code).has_value(); }

const std::vector<std::string>& Recognizer::supportedLanguageCodes() { return Vocabulary::languageCodes(); }

const ModelInfo& Recognizer::info() const { return m_info; }

const Timings& Recognizer::lastTimings() const { return m_engine->timings(); }

const std::string& Recognizer::lastLanguage() const { return m_engine->language(); }

}  // namespace quilo::whisper
