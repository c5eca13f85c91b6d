#pragma once

// Model files and audio shared by the Whisper engine's tests.

#include "support/WhisperModelWriter.h"
#include "transcription/whisper/Whisper.h"

#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <vector>

namespace quilo::whisper::testing {

inline constexpr int kClipSamples = 20800;  // 1.3 s

// Two tones, a chirp and a fade; make_reference.py builds the same clip.
inline std::vector<float> referenceClip()
{
    std::vector<float> x(kClipSamples);
    for (int i = 0; i < kClipSamples; ++i) {
        const double t = i / 16000.0;
        x[size_t(i)] =
            float(0.4 * std::sin(2 * M_PI * 440.0 * t) * std::min(1.0, t * 4.0) + 0.15 * std::sin(2 * M_PI * 1234.5 * t)
                  + 0.1 * std::sin(2 * M_PI * (300.0 * t + 900.0 * t * t)));
    }
    return x;
}

// The model the reference values were computed from.
inline test::TinyWhisperModelOptions referenceModelOptions()
{
    test::TinyWhisperModelOptions o;
    o.nVocab = 51865;
    o.nState = 128;
    o.nAudioLayer = 2;
    o.nTextLayer = 2;
    o.seed = 20261214;
    return o;
}

// A model whose decoder ignores its input: every position gives the same
// logits, `boosts` for the listed ids and 0 elsewhere.
inline test::TinyWhisperModelOptions flatModelOptions(int nVocab, std::map<int, float> boosts)
{
    test::TinyWhisperModelOptions o;
    o.nVocab = nVocab;
    o.adjust = [boosts, S = o.nState](const std::string& name, std::vector<float>& v) {
        if (name == "decoder.ln.weight") {
            std::fill(v.begin(), v.end(), 0.0f);
        } else if (name == "decoder.ln.bias") {
            std::fill(v.begin(), v.end(), 0.0f);
            v[0] = 1.0f;
        } else if (name == "decoder.token_embedding.weight") {
            for (size_t r = 0; r < v.size() / size_t(S); ++r) v[r * size_t(S)] = 0.0f;
            for (auto [id, boost] : boosts) v[size_t(id) * size_t(S)] = boost;
        }
    };
    return o;
}

}  // namespace quilo::whisper::testing
