#pragma once

// Writes small Whisper models in the real ggml file format with random
// weights, for tests (and, with real shapes, for benchmarks).

#include "transcription/whisper/GgmlFormat.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quilo::test {

struct TinyWhisperModelOptions {
    int nVocab = 51864;  // 51864 English-only, 51865 multilingual, 51866 large-v3 layout
    whisper::TensorType type = whisper::TensorType::f16;  // storage of the matrices
    int nState = 64;                                      // a multiple of 64 (one head per 64)
    int nAudioLayer = 1;
    int nTextLayer = 1;
    int nMels = 80;
    uint64_t seed = 1;
    int nTokens = -1;  // vocabulary entries written; -1: 50256 or 50257 like converted files
    // Text of the first vocabulary entries (id = index); the rest are the 256
    // single bytes at their own ids and then " w<id>".
    std::vector<std::string> leadingTokens;
    // Lets a test shape the weights (fp32, PyTorch row-major order) before they are stored.
    std::function<void(const std::string& name, std::vector<float>& values)> adjust;
};

// Returns false when the file cannot be written.
bool writeTinyWhisperModel(const QString& path, const TinyWhisperModelOptions& options = {});

// The deterministic generator the writer draws from (uniform in [-1, 1)).
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : m_state(seed) {}
    uint64_t next();
    float uniform() { return float(double(next() >> 40) / double(1ull << 24) * 2.0 - 1.0); }

private:
    uint64_t m_state;
};

}  // namespace quilo::test
