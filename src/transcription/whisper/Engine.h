#pragma once

// The network and its decoding loop over one loaded model. Every buffer is
// allocated once, when the engine is made.

#include "transcription/whisper/LogMel.h"
#include "transcription/whisper/Model.h"
#include "transcription/whisper/ThreadPool.h"

#include <array>
#include <random>

namespace quilo::whisper {

class Engine {
public:
    Engine(std::unique_ptr<Model> model, int threads);

    const Model& model() const { return *m_model; }
    const Vocabulary& vocab() const { return m_model->vocab; }
    int threads() const { return m_pool.size(); }

    // Runs the encoder over mel frames [seek, seek + 3000) and prepares the
    // cross-attention keys and values. False when cancelled.
    bool encode(const LogMel& mel, int seek, const CancellationToken& cancel);
    // Runs the decoder over `tokens` at positions offset…, filling the
    // self-attention cache; afterwards `logits(row)` gives a row's logits.
    void decode(std::span<const int> tokens, int offset);
    const float* logits(int row);

    std::expected<std::vector<Segment>, WhisperError> transcribe(std::span<const float> samples,
                                                                 const DecodingOptions& options,
                                                                 const CancellationToken& cancel);
    const Timings& timings() const { return m_timings; }
    const std::string& language() const { return m_language; }

    const float* audioFeatures() const { return m_audio.data(); }  // [1500][S], after encode()

private:
    struct WindowResult {
        std::vector<int> sampled;  // eot included when it was sampled
        float sumLogProb = 0, avgLogProb = 0, firstLogProb = 0, noSpeechProb = 0, compressionRatio = 0;
        float temperature = 0;
    };

    std::expected<WindowResult, WhisperError> decodeWindow(const std::vector<int>& prompt, float temperature,
                                                           const DecodingOptions& options,
                                                           const CancellationToken& cancel);
    void filterLogits(float* logits, int step, const DecodingOptions& options) const;
    int detectLanguage();

    void linear(const float* x, int rows, const Matrix& w, const Weights* bias, float* y, bool withGelu = false);
    void gemm(const float* x, int rows, int in, const float* w, const Weights* bias, int out, float* y,
              bool withGelu = false);
    struct Projection {
        const Matrix* w;
        const Weights* bias;
        float* y;
    };
    void stepProjections(const float* x, int rows, std::array<Projection, 3> projections);
    void layerNorm(const float* x, int rows, const LayerNormWeights& ln, float* y);
    static void geluRange(float* x, size_t count);
    static void softmaxRow(float* row, int valid, int cols);
    void attention(const float* q, const float* k, const float* v, int rows, int keys, int causalOffset, float* out);
    // Attention of a few query rows over keys and values stored per head and
    // dimension ([H][64][capacity]), so that the long axis is contiguous.
    template <typename T>
    void decoderAttention(const float* q, const T* kt, const T* vt, int capacity, int rows, int keys, int causalOffset,
                          float* out);
    void storeTransposed(const float* rows, int count, int first, int capacity, float* kt);

    std::unique_ptr<Model> m_model;
    ThreadPool m_pool;
    int S, H, V, M;

    // Encoder buffers.
    Buffer m_im2col, m_conv1, m_x, m_xn, m_q, m_k, m_v, m_att, m_mlp, m_scores, m_audio, m_weights;
    // Decoder buffers.
    // [H][64][positions]; the cross-attention ones, read in full at every
    // step, in half precision (they are the largest memory stream after the weights).
    std::vector<HalfBuffer> m_crossK, m_crossV;
    std::vector<Buffer> m_selfK, m_selfV;
    Buffer m_dx, m_dxn, m_dq, m_dk, m_dv, m_datt, m_dmlp, m_hidden, m_logits, m_filtered;
    int m_hiddenRows = 0;

    LogMel m_mel;
    MelScratch m_melScratch;
    std::vector<std::pair<float, int>> m_candidates;
    std::mt19937 m_rng;
    Timings m_timings;
    std::string m_language;
};

}  // namespace quilo::whisper
