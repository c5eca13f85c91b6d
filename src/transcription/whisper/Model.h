#pragma once

// A Whisper model read from a ggml file: hyper-parameters, mel filters,
// vocabulary and the weights, all converted to fp32.

#include "transcription/whisper/Buffer.h"
#include "transcription/whisper/Vocabulary.h"
#include "transcription/whisper/Whisper.h"

#include <QFile>
#include <memory>
#include <vector>

namespace quilo::whisper {

struct HParams {
    int nVocab = 0, nAudioCtx = 0, nAudioState = 0, nAudioHead = 0, nAudioLayer = 0;
    int nTextCtx = 0, nTextState = 0, nTextHead = 0, nTextLayer = 0, nMels = 0, fileType = 0;
};

using Weights = Buffer;

// A weight matrix [rows = outputs][cols = inputs], kept in half precision
// when the file stores it in f16 or a quantised type (half the memory and
// half the memory traffic per decoded token), else in f32. Half-precision
// data of an f16 file is read in place from the mapped file.
struct Matrix {
    int rows = 0, cols = 0;
    Buffer f32;
    const unsigned char* f16 = nullptr;  // rows × cols halves, any alignment
    HalfBuffer ownedHalf;                // converted from a quantised type

    bool half() const { return f16 != nullptr; }
    size_t count() const { return size_t(rows) * size_t(cols); }
    const unsigned char* halfRow(int r) const { return f16 + size_t(r) * size_t(cols) * 2; }
    size_t bytes() const { return f32.size() * 4 + ownedHalf.size() * 2; }  // heap memory only
    Buffer toFloat() const;                                                 // for tests and comparisons
};

struct LayerNormWeights {
    Weights w, b;
};
struct AttentionWeights {  // keys have no bias
    Matrix wq, wk, wv, wo;
    Weights bq, bv, bo;
};
struct MlpWeights {
    Matrix w0, w2;
    Weights b0, b2;
};

struct EncoderBlock {
    LayerNormWeights attnLn;
    AttentionWeights attn;
    LayerNormWeights mlpLn;
    MlpWeights mlp;
};

struct DecoderBlock {
    LayerNormWeights attnLn;
    AttentionWeights attn;
    LayerNormWeights crossLn;
    AttentionWeights cross;
    LayerNormWeights mlpLn;
    MlpWeights mlp;
};

struct Model {
    std::unique_ptr<QFile> file;  // stays mapped: f16 weights are read from it
    size_t mappedBytes = 0;
    HParams hp;
    std::vector<float> melFilters;  // [nMels][201]
    Vocabulary vocab{51864, {}};

    Weights encoderPositions;  // [1500][S]
    Weights conv1w, conv1b;    // [S][nMels][3], [S]
    Weights conv2w, conv2b;    // [S][S][3], [S]
    std::vector<EncoderBlock> encoder;
    LayerNormWeights lnPost;

    Weights decoderPositions;  // [448][S]
    Matrix tokenEmbedding;     // [nVocab][S], also the output projection
    std::vector<DecoderBlock> decoder;
    LayerNormWeights decoderLn;

    size_t weightBytes() const;  // memory held by the weights
};

inline constexpr int kAudioContext = 1500;
inline constexpr int kTextContext = 448;
inline constexpr int kFftBins = 201;
inline constexpr int kHeadSize = 64;

// Finds the model file: `path` itself, or the only ".bin" file in the folder `path`.
std::expected<QString, WhisperError> resolveModelFile(const QString& path);

// Reads and checks a whole ggml Whisper file. Cancellable between tensors.
std::expected<std::unique_ptr<Model>, WhisperError> readModel(const QString& filePath, const CancellationToken& cancel);
// The same for a model file's bytes already in memory. Half-precision weights
// point into `data`, which must outlive the model.
std::expected<std::unique_ptr<Model>, WhisperError> parseModel(const unsigned char* data, qint64 size,
                                                               const CancellationToken& cancel);

}  // namespace quilo::whisper
