/*
 * Turns audio samples into text segments with an encoder-decoder transformer, one window of
 * kChunkFrames mel frames at a time. For each window transcribe runs encode, which leaves the
 * cross-attention keys and values behind, then decodeWindow, which alternates decode, logits and a
 * token choice until the text ends. These steps hand their results on through member buffers sized
 * in the constructor, so encode has to come before decode and decode before logits. Because the
 * buffers are shared, one engine can serve one call at a time. Within a call the heavy loops are
 * split over the thread pool, with tasks writing separate parts of the output.
 */
#include "transcription/whisper/Engine.h"

#include "transcription/whisper/Kernels.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <limits>
#include <zlib.h>

namespace quilo::whisper {

namespace {
constexpr float kLayerNormEps = 1e-5f;
constexpr float kAttentionScale = 0.125f;  // 1 / sqrt(head size 64)
constexpr int kBlankToken = 220;           // " "
// transcribe reseeds the generator with this on each call, so draws at a temperature above zero do
// not depend on earlier calls.
constexpr uint32_t kSamplingSeed = 0x5eed;
constexpr double kFrameSeconds = 0.01;
// Marks a forbidden token; decodeWindow compares logits with this exact value to leave such tokens
// out of the draw.
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
// Also the row capacity of the decoder buffers and the spacing of the heads' score areas in
// decoderAttention, so changing it changes the memory layout as well as the switch point in
// linear.
constexpr int kBatchRows = 16;  // from here on a product goes to OpenBLAS
// Divided by the elements one unit of work reads to get the last argument of parallelFor: with
// 1280 inputs per output unit, 262144 / 1280 gives 204 units.
constexpr int kMinTaskElements = 1 << 18;
constexpr int kRowsPerTask = 32;  // weights per task in a decoding step: less is not worth a thread

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Repetitive text deflates well and scores high, which transcribe takes as a sign of a decoding
// loop: 300 bytes that shrink to 100 give 3.0. Empty text and a zlib failure both give 0.
float compressionRatio(const std::string& text)
{
    if (text.empty()) return 0.0f;
    // compressBound is the worst case for this length, so compress2 has room enough. The variable
    // goes in as the capacity and comes back as the compressed length.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION)
            != Z_OK
        || size == 0)
        return 0.0f;
    return float(double(text.size()) / double(size));
}

void addInPlace(float* x, const float* y, size_t n)
{
    for (size_t i = 0; i < n; ++i) x[i] += y[i];
}
}  // namespace

// Members initialise in the order the class declares them, so m_model has to stay ahead of the
// pool and the dimensions: they read m_model->hp, and the parameter has been moved from by then.
Engine::Engine(std::unique_ptr<Model> model, int threads)
    : m_model(std::move(model)), m_pool(threads), S(m_model->hp.nAudioState), H(m_model->hp.nAudioHead),
      V(m_model->hp.nVocab), M(m_model->hp.nMels)
{
    const size_t A = kAudioContext, T = kTextContext, s = size_t(S);
    // Both convolutions lay out their input here in turn, so the larger need decides. With 80
    // bands and a state of 384 that is 3000 * 3 * 80 = 720000 against 1500 * 3 * 384 = 1728000
    // floats.
    m_im2col.resize(std::max(size_t(kChunkFrames) * 3 * size_t(M), A * 3 * s));
    m_conv1.resize(size_t(kChunkFrames) * s);
    for (auto* b : {&m_x, &m_xn, &m_q, &m_k, &m_v, &m_att, &m_audio}) b->resize(A * s);
    m_mlp.resize(A * 4 * s);
    // One score for each pair of audio positions: a thread reuses its rows from head to head, so
    // there is no factor H. decoderAttention borrows the same buffer with a layout of its own.
    m_scores.resize(A * A);
    size_t largest = 0;  // the biggest half-precision matrix the batched products widen
    auto consider = [&](const Matrix& m) {
        if (m.half()) largest = std::max(largest, m.count());
    };
    for (const auto& b : m_model->encoder)
        for (const Matrix* w : {&b.attn.wq, &b.attn.wk, &b.attn.wv, &b.attn.wo, &b.mlp.w0, &b.mlp.w2}) consider(*w);
    // Of the decoder's matrices just these two are applied to all audio positions. The others see
    // fewer than kBatchRows rows and are read in half precision directly, without being widened.
    for (const auto& b : m_model->decoder)
        for (const Matrix* w : {&b.cross.wk, &b.cross.wv}) consider(*w);
    // Stays empty when no matrix considered above is in half precision; linear then multiplies
    // with the stored floats.
    m_weights.resize(largest);
    const int layers = m_model->hp.nTextLayer;
    for (auto* caches : {&m_crossK, &m_crossV}) {
        caches->resize(size_t(layers));
        for (HalfBuffer& b : *caches) b.resize(A * s);
    }
    for (auto* caches : {&m_selfK, &m_selfV}) {
        caches->resize(size_t(layers));
        for (Buffer& b : *caches) b.resize(T * s);
    }
    // decode works on at most kBatchRows - 1 rows at a time, so these suffice for a prompt of any
    // length.
    for (auto* b : {&m_dx, &m_dxn, &m_dq, &m_dk, &m_dv, &m_datt, &m_hidden}) b->resize(size_t(kBatchRows) * s);
    m_dmlp.resize(size_t(kBatchRows) * 4 * s);
    m_logits.resize(size_t(V));
    m_filtered.resize(size_t(V));
    // Touch every page now, so that the first transcription does not pay for it.
    for (Buffer* b :
         {&m_im2col,  &m_conv1, &m_x,   &m_xn, &m_q,  &m_k,  &m_v,    &m_att,  &m_mlp,    &m_scores, &m_audio,
          &m_weights, &m_dx,    &m_dxn, &m_dq, &m_dk, &m_dv, &m_datt, &m_dmlp, &m_hidden, &m_logits, &m_filtered})
        std::fill(b->begin(), b->end(), 0.0f);
    for (auto* caches : {&m_crossK, &m_crossV})
        for (HalfBuffer& b : *caches) std::fill(b.begin(), b.end(), uint16_t(0));
    for (auto* caches : {&m_selfK, &m_selfV})
        for (Buffer& b : *caches) std::fill(b.begin(), b.end(), 0.0f);
    // Our own threads split the products; OpenBLAS runs single-threaded inside each.
    openblas_set_num_threads(1);
    // The front end's memory for clips up to 30 s, the same way.
    const std::vector<float> silence(size_t(kChunkSamples), 0.0f);
    computeLogMel(silence, m_model->melFilters, M, m_mel, m_melScratch, &m_pool);
}

// Computes y = x * wᵀ + bias, where w holds one row of `in` weights per output unit; that layout
// is why the second operand is transposed. A null bias adds nothing.
void Engine::gemm(const float* x, int rows, int in, const float* w, const Weights* bias, int out, float* y,
                  bool withGelu)
{
    // Each thread multiplies its own block of rows with a single-threaded
    // OpenBLAS call, then adds the bias and applies GELU while the block is hot.
    m_pool.parallelFor(
        rows,
        [&](int r0, int r1) {
            float* yb = y + size_t(r0) * size_t(out);
            // A beta of 0 makes the call overwrite its block, so whatever an earlier step left in
            // y has no effect. x and y must not overlap.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, r1 - r0, out, in, 1.0f, x + size_t(r0) * size_t(in),
                        in, w, in, 0.0f, yb, out);
            const size_t count = size_t(r1 - r0) * size_t(out);
            if (bias)
                for (int r = r0; r < r1; ++r) addInPlace(y + size_t(r) * size_t(out), bias->data(), size_t(out));
            if (withGelu) geluRange(yb, count);
        },
        kRowsPerTask);
}

// Sets y[r][o] to the dot product of input row r and weight row o, plus bias[o] if there is a
// bias. The row count picks the path: the encoder's 1500 positions go to OpenBLAS, a single
// decoding step to the loop below. m_weights holds one widened matrix at a time, so two calls must
// not overlap.
void Engine::linear(const float* x, int rows, const Matrix& w, const Weights* bias, float* y, bool withGelu)
{
    const int in = w.cols, out = w.rows;
    if (rows >= kBatchRows) {
        // Many rows (the encoder, cross-attention keys): widen the matrix once and multiply with OpenBLAS.
        const float* wf = w.f32.data();
        if (w.half()) {
            const size_t n = w.count();
            // Works in blocks of 4096 elements, rounding up: 10000 elements make 3 blocks, and the
            // std::min below ends the last one at 10000 instead of 12288.
            m_pool.parallelFor(
                int((n + 4095) / 4096),
                [&](int c0, int c1) {
                    const size_t begin = size_t(c0) * 4096, end = std::min(n, size_t(c1) * 4096);
                    // f16 is offset in bytes, two per element, while the destination is offset in
                    // floats.
                    kernels::halfToFloat(w.f16 + 2 * begin, m_weights.data() + begin, end - begin);
                },
                16);
            wf = m_weights.data();
        }
        gemm(x, rows, in, wf, bias, out, y, withGelu);
        return;
    }
    // A few rows (a decoding step): memory-bound, one pass over the matrix split across the threads.
    m_pool.parallelFor(
        out,
        [&](int o0, int o1) {
            // Output units form the outer loop so that a weight row, once fetched from memory,
            // serves every input row before the next one is loaded.
            for (int o = o0; o < o1; ++o) {
                for (int r = 0; r < rows; ++r) {
                    const float* xr = x + size_t(r) * size_t(in);
                    const float v = w.half() ? kernels::dotHalf(xr, w.halfRow(o), in)
                                             : kernels::dot(xr, w.f32.data() + size_t(o) * size_t(in), in);
                    // Tasks own columns of y, not rows: two threads may write to the same row, but
                    // to different elements of it.
                    y[size_t(r) * size_t(out) + size_t(o)] = bias ? v + (*bias)[size_t(o)] : v;
                }
            }
        },
        std::max(1, kMinTaskElements / in));
    // A task above fills scattered columns rather than one contiguous block, so GELU waits for the
    // complete result.
    if (withGelu) geluRange(y, size_t(rows) * size_t(out));
}

// Expects three S by S matrices and three separate outputs. Units are numbered through all of
// them: with S = 384, unit 800 is row 32 of the third matrix, since 800 = 2 * 384 + 32. A task may
// therefore start in one projection and end in the next.
void Engine::stepProjections(const float* x, int rows, std::array<Projection, 3> projections)
{
    // The three projections of a decoding step in one hand-off: each thread
    // takes a run of output units across the concatenated matrices.
    const int out = S, in = S;
    m_pool.parallelFor(
        3 * out,
        [&](int u0, int u1) {
            for (int u = u0; u < u1; ++u) {
                const Projection& p = projections[size_t(u / out)];
                const int o = u % out;
                for (int r = 0; r < rows; ++r) {
                    const float* xr = x + size_t(r) * size_t(in);
                    const float v = p.w->half() ? kernels::dotHalf(xr, p.w->halfRow(o), in)
                                                : kernels::dot(xr, p.w->f32.data() + size_t(o) * size_t(in), in);
                    p.y[size_t(r) * size_t(out) + size_t(o)] = p.bias ? v + (*p.bias)[size_t(o)] : v;
                }
            }
        },
        std::max(1, kMinTaskElements / in));
}

// Normalises each row on its own to mean 0 and variance 1, then applies the learned scale and
// offset. The sums run in double to limit rounding over a long row.
void Engine::layerNorm(const float* x, int rows, const LayerNormWeights& ln, float* y)
{
    m_pool.parallelFor(
        rows,
        [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                const float* xr = x + size_t(r) * size_t(S);
                float* yr = y + size_t(r) * size_t(S);
                double mean = 0, var = 0;
                for (int i = 0; i < S; ++i) mean += xr[i];
                mean /= S;
                for (int i = 0; i < S; ++i) var += (xr[i] - mean) * (xr[i] - mean);
                var /= S;
                // The epsilon keeps a constant row finite: its variance is 0, the factor becomes
                // about 316, the differences are all 0 and the output is just the offset ln.b.
                const float inv = float(1.0 / std::sqrt(var + kLayerNormEps));
                const float m = float(mean);
                for (int i = 0; i < S; ++i) yr[i] = (xr[i] - m) * inv * ln.w[size_t(i)] + ln.b[size_t(i)];
            }
        },
        64);
}

void Engine::geluRange(float* x, size_t count) { kernels::gelu(x, count); }

// Normalises the first `valid` scores and zeroes the rest, so that the product over all keys that
// follows in attention gives masked keys no weight. The scores of masked keys are not read.
void Engine::softmaxRow(float* row, int valid, int cols)
{
    kernels::softmax(row, valid);
    std::fill(row + valid, row + cols, 0.0f);
}

// Scaled dot-product attention over rows of S values in which the heads lie side by side: head h
// starts at column h * kHeadSize. Passing S as the row stride lets OpenBLAS work on one head in
// place, without copying it out. A negative causalOffset lets every query see every key.
void Engine::attention(const float* q, const float* k, const float* v, int rows, int keys, int causalOffset, float* out)
{
    // Threads take blocks of query rows through every head; the score rows they
    // write are their own.
    m_pool.parallelFor(
        rows,
        [&](int r0, int r1) {
            const int n = r1 - r0;
            // Rows are addressed by their absolute number, which keeps the blocks of different
            // threads apart; each head overwrites the scores of the one before.
            float* scores = m_scores.data() + size_t(r0) * size_t(keys);
            for (int h = 0; h < H; ++h) {
                const size_t off = size_t(h) * kHeadSize;
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, keys, kHeadSize, kAttentionScale,
                            q + size_t(r0) * size_t(S) + off, S, k + off, S, 0.0f, scores, keys);
                for (int r = 0; r < n; ++r) {
                    // With causalOffset 0, query row 2 sees keys 0 to 2, itself included.
                    const int valid = causalOffset < 0 ? keys : std::min(keys, causalOffset + r0 + r + 1);
                    softmaxRow(scores + size_t(r) * size_t(keys), valid, keys);
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, kHeadSize, keys, 1.0f, scores, keys, v + off,
                            S, 0.0f, out + size_t(r0) * size_t(S) + off, S);
            }
        },
        kRowsPerTask);
}

// Puts value c of row r at kt[c * capacity + first + r]: with capacity 1500 and first 0, value 2
// of row 7 lands at 3007. Slots outside first to first + count - 1 stay untouched, which is how
// decode appends to a cache. first + count must not exceed capacity.
void Engine::storeTransposed(const float* rows, int count, int first, int capacity, float* kt)
{
    // In tiles, so that both sides stay in cache.
    constexpr int kTile = 32;
    for (int r0 = 0; r0 < count; r0 += kTile)
        for (int c0 = 0; c0 < S; c0 += kTile)
            for (int c = c0; c < std::min(S, c0 + kTile); ++c) {
                float* dst = kt + size_t(c) * size_t(capacity) + size_t(first);
                for (int r = r0; r < std::min(count, r0 + kTile); ++r) dst[r] = rows[size_t(r) * size_t(S) + size_t(c)];
            }
}

// T follows the cache: float for self-attention, half precision for cross-attention. With keys
// contiguous along positions, the scores build up one dimension at a time across all keys, where
// attention computes whole products. `rows` must stay below kBatchRows or the score areas of
// neighbouring heads would run into each other.
template <typename T>
void Engine::decoderAttention(const float* q, const T* kt, const T* vt, int capacity, int rows, int keys,
                              int causalOffset, float* out)
{
    // A head reads 2 * kHeadSize * keys * rows elements. One row over 1500 keys makes 192000, so
    // the last argument comes out as 1; short self-attention gives a larger number.
    m_pool.parallelFor(
        H,
        [&](int h0, int h1) {
            for (int h = h0; h < h1; ++h) {
                const T* k = kt + size_t(h) * kHeadSize * size_t(capacity);
                const T* v = vt + size_t(h) * kHeadSize * size_t(capacity);
                for (int r = 0; r < rows; ++r) {
                    // Each head has kBatchRows score rows of its own: head 2, row 1 uses score row
                    // 33.
                    float* scores = m_scores.data() + (size_t(h) * kBatchRows + size_t(r)) * size_t(capacity);
                    const float* qr = q + size_t(r) * size_t(S) + size_t(h) * kHeadSize;
                    // In a step with 5 tokens already cached, offset and row give 5 + 0 + 1 = 6
                    // visible keys. In a 4-token prompt at offset 0, row 1 sees 2.
                    const int valid = causalOffset < 0 ? keys : std::min(keys, causalOffset + r + 1);
                    // The loop below adds to the scores, so they have to start at zero.
                    std::fill(scores, scores + valid, 0.0f);
                    for (int d = 0; d < kHeadSize; ++d) {
                        const float a = kAttentionScale * qr[d];
                        if constexpr (std::is_same_v<T, float>)
                            kernels::axpy(a, k + size_t(d) * size_t(capacity), scores, valid);
                        else
                            kernels::axpyHalf(a, k + size_t(d) * size_t(capacity), scores, valid);
                    }
                    kernels::softmax(scores, valid);
                    float* o = out + size_t(r) * size_t(S) + size_t(h) * kHeadSize;
                    // The sums stop at `valid`, so the stale scores beyond it need no clearing
                    // here, unlike in softmaxRow.
                    for (int d = 0; d < kHeadSize; ++d) {
                        if constexpr (std::is_same_v<T, float>)
                            o[d] = kernels::dot(scores, v + size_t(d) * size_t(capacity), valid);
                        else
                            o[d] = kernels::dotHalf(scores, v + size_t(d) * size_t(capacity), valid);
                    }
                }
            }
        },
        std::max(1, kMinTaskElements / (2 * kHeadSize * keys * rows)));
}

// mel must hold kChunkFrames frames from seek on in each band, because the bounds below are those
// of the window. After false the features or the per-layer caches may be partly from an earlier
// window, so decode must not follow.
bool Engine::encode(const LogMel& mel, int seek, const CancellationToken& cancel)
{
    const Model& m = *m_model;
    const int frames = kChunkFrames, positions = kAudioContext;
    // conv1 as a product: each output frame sees 3 neighbouring frames of every band.
    m_pool.parallelFor(
        frames,
        [&](int t0, int t1) {
            for (int t = t0; t < t1; ++t) {
                float* row = m_im2col.data() + size_t(t) * 3 * size_t(M);
                for (int c = 0; c < M; ++c) {
                    const float* band = mel.band(c) + seek;
                    for (int k = 0; k < 3; ++k) {
                        const int i = t + k - 1;
                        // The three taps of a band lie next to each other, the order in which
                        // conv1w is multiplied. Neighbours outside the window count as zero, even
                        // where mel has frames there: frame 0 sees 0, band[0], band[1].
                        row[c * 3 + k] = (i >= 0 && i < frames) ? band[i] : 0.0f;
                    }
                }
            }
        },
        64);
    gemm(m_im2col.data(), frames, 3 * M, m.conv1w.data(), &m.conv1b, S, m_conv1.data(), true);
    // The second convolution moves two frames per position, halving 3000 frames to 1500. Position
    // 0 reads a zero and frames 0 and 1; position 1499 reads frames 2997 to 2999. m_im2col can be
    // refilled because the first product is done with it.
    m_pool.parallelFor(
        positions,
        [&](int p0, int p1) {
            for (int p = p0; p < p1; ++p) {
                float* row = m_im2col.data() + size_t(p) * 3 * size_t(S);
                for (int k = 0; k < 3; ++k) {
                    const int t = 2 * p + k - 1;
                    const float* src = (t >= 0 && t < frames) ? m_conv1.data() + size_t(t) * size_t(S) : nullptr;
                    for (int c = 0; c < S; ++c) row[c * 3 + k] = src ? src[c] : 0.0f;
                }
            }
        },
        64);
    gemm(m_im2col.data(), positions, 3 * S, m.conv2w.data(), &m.conv2b, S, m_x.data(), true);
    addInPlace(m_x.data(), m.encoderPositions.data(), m_x.size());

    // Each half of a block normalises a copy of the state, transforms it and adds the result back
    // to m_x. m_xn serves twice: as the normalised input, and, once that has been consumed, as the
    // output of the last projection.
    for (const EncoderBlock& b : m.encoder) {
        if (cancel.isCancelled()) return false;
        layerNorm(m_x.data(), positions, b.attnLn, m_xn.data());
        linear(m_xn.data(), positions, b.attn.wq, &b.attn.bq, m_q.data());
        linear(m_xn.data(), positions, b.attn.wk, nullptr, m_k.data());
        linear(m_xn.data(), positions, b.attn.wv, &b.attn.bv, m_v.data());
        attention(m_q.data(), m_k.data(), m_v.data(), positions, positions, -1, m_att.data());
        linear(m_att.data(), positions, b.attn.wo, &b.attn.bo, m_xn.data());
        addInPlace(m_x.data(), m_xn.data(), m_x.size());
        layerNorm(m_x.data(), positions, b.mlpLn, m_xn.data());
        linear(m_xn.data(), positions, b.mlp.w0, &b.mlp.b0, m_mlp.data(), true);
        linear(m_mlp.data(), positions, b.mlp.w2, &b.mlp.b2, m_xn.data());
        addInPlace(m_x.data(), m_xn.data(), m_x.size());
    }
    layerNorm(m_x.data(), positions, m.lnPost, m_audio.data());

    // Cross-attention keys and values depend on the audio only: once per window.
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        if (cancel.isCancelled()) return false;
        const DecoderBlock& b = m.decoder[l];
        linear(m_audio.data(), positions, b.cross.wk, nullptr, m_k.data());
        linear(m_audio.data(), positions, b.cross.wv, &b.cross.bv, m_v.data());
        // One task handles keys, the other values. m_q and m_att are free as scratch space by now,
        // since the encoder blocks have finished; the transposed floats are then narrowed into the
        // layer's cache.
        m_pool.parallelFor(2, [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i) {
                float* transposed = i == 0 ? m_q.data() : m_att.data();
                storeTransposed(i == 0 ? m_k.data() : m_v.data(), positions, 0, positions, transposed);
                kernels::floatToHalf(transposed, (i == 0 ? m_crossK[l] : m_crossV[l]).data(),
                                     size_t(positions) * size_t(S));
            }
        });
    }
    return true;
}

// Needs a completed encode, and self-attention caches that already hold positions 0 to offset - 1
// of the same sequence. Starting again at offset 0 needs no clearing: new entries overwrite old
// ones, and attention stops at offset + n, before any leftovers. offset plus the token count must
// fit kTextContext.
void Engine::decode(std::span<const int> tokens, int offset)
{
    // Buffers hold kBatchRows - 1 rows: longer sequences go in parts (then
    // `logits(row)` refers to the rows of the last part).
    if (int(tokens.size()) >= kBatchRows) {
        // 40 tokens at offset 0 run as 15, 15 and 10, at offsets 0, 15 and 30. Full parts of
        // kBatchRows would send linear down its OpenBLAS path, for which m_weights was sized
        // without regard to most decoder matrices.
        const int part = kBatchRows - 1;
        decode(tokens.first(size_t(part)), offset);
        return decode(tokens.subspan(size_t(part)), offset + part);
    }
    const Model& m = *m_model;
    const int n = int(tokens.size());
    const size_t s = size_t(S);
    for (int i = 0; i < n; ++i) {
        const int token = tokens[size_t(i)];
        float* x = m_dx.data() + size_t(i) * s;
        if (m.tokenEmbedding.half())
            kernels::halfToFloat(m.tokenEmbedding.halfRow(token), x, s);
        else
            std::copy_n(m.tokenEmbedding.f32.data() + size_t(token) * s, s, x);
        // The position is counted from the start of the sequence, not of this call, so splitting a
        // sequence gives the same embeddings.
        addInPlace(x, m.decoderPositions.data() + size_t(offset + i) * s, s);
    }
    const size_t used = size_t(n) * s;
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        const DecoderBlock& b = m.decoder[l];

        layerNorm(m_dx.data(), n, b.attnLn, m_dxn.data());
        stepProjections(m_dxn.data(), n,
                        {{{&b.attn.wq, &b.attn.bq, m_dq.data()},
                          {&b.attn.wk, nullptr, m_dk.data()},
                          {&b.attn.wv, &b.attn.bv, m_dv.data()}}});
        // The new keys and values go into the cache before attention runs, because each token also
        // attends to itself.
        storeTransposed(m_dk.data(), n, offset, kTextContext, m_selfK[l].data());
        storeTransposed(m_dv.data(), n, offset, kTextContext, m_selfV[l].data());
        decoderAttention(m_dq.data(), m_selfK[l].data(), m_selfV[l].data(), kTextContext, n, offset + n, offset,
                         m_datt.data());
        linear(m_datt.data(), n, b.attn.wo, &b.attn.bo, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);

        layerNorm(m_dx.data(), n, b.crossLn, m_dxn.data());
        linear(m_dxn.data(), n, b.cross.wq, &b.cross.bq, m_dq.data());
        // The whole window of audio is visible to each token, hence -1 for no mask. These caches
        // stay as encode left them through all steps and attempts.
        decoderAttention(m_dq.data(), m_crossK[l].data(), m_crossV[l].data(), kAudioContext, n, kAudioContext, -1,
                         m_datt.data());
        linear(m_datt.data(), n, b.cross.wo, &b.cross.bo, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);

        layerNorm(m_dx.data(), n, b.mlpLn, m_dxn.data());
        linear(m_dxn.data(), n, b.mlp.w0, &b.mlp.b0, m_dmlp.data(), true);
        linear(m_dmlp.data(), n, b.mlp.w2, &b.mlp.b2, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);
    }
    layerNorm(m_dx.data(), n, m.decoderLn, m_hidden.data());
    m_hiddenRows = n;
}

// `row` counts within the latest decode call, or within its last part if that was split. The
// result points into m_logits and lasts until the next call.
const float* Engine::logits(int row)
{
    // Tied weights: the token embedding is the output matrix.
    linear(m_hidden.data() + size_t(row) * size_t(S), 1, m_model->tokenEmbedding, nullptr, m_logits.data());
    return m_logits.data();
}

// Runs the decoder on the start token alone and picks the likeliest of the language tokens, which
// directly follow it in the vocabulary. It needs encoded audio and overwrites position 0 of the
// self-attention cache, so decoding has to begin again at offset 0 afterwards. On a tie the lower
// token wins.
int Engine::detectLanguage()
{
    const Vocabulary& vocab = m_model->vocab;
    const int sot = vocab.sot();
    decode(std::span<const int>(&sot, 1), 0);
    const float* l = logits(0);
    int best = sot + 1;
    for (int i = 1; i < vocab.numLanguages(); ++i)
        if (l[sot + 1 + i] > l[best]) best = sot + 1 + i;
    return best;
}

void Engine::filterLogits(float* l, int step, const DecodingOptions& options) const
{
    const Vocabulary& vocab = m_model->vocab;
    // Keeps the first sampled token from being a space or the end of the text.
    if (options.suppressBlank && step == 0) {
        l[kBlankToken] = kMinusInf;
        l[vocab.eot()] = kMinusInf;
    }
    for (int t : options.suppressTokens) {
        // -1 stands for the vocabulary's whole list of non-speech tokens; other ids outside the
        // vocabulary are ignored.
        if (t == -1) {
            for (int n : vocab.nonSpeechTokens()) l[n] = kMinusInf;
        } else if (t >= 0 && t < V) {
            l[t] = kMinusInf;
        }
    }
    // These belong in prompts, not in output. End of text is not in the list, since sampling it is
    // how decodeWindow stops before its limit.
    for (int t :
         {vocab.transcribe(), vocab.translate(), vocab.sot(), vocab.startOfPrev(), vocab.startOfLm(), vocab.noSpeech()})
        l[t] = kMinusInf;
    // Without timestamps no timestamp token may appear, nor the marker itself.
    if (options.withoutTimestamps)
        for (int t = vocab.noTimestamps(); t < V; ++t) l[t] = kMinusInf;
}

// Makes one attempt at a window, at one temperature. The prompt must contain the start token and
// stay below kBatchRows tokens, so that the row looked up for the no-speech probability exists
// after a single decode. Attempts share nothing but the encoded audio and the state of the
// generator.
std::expected<Engine::WindowResult, WhisperError> Engine::decodeWindow(const std::vector<int>& prompt,
                                                                       float temperature,
                                                                       const DecodingOptions& options,
                                                                       const CancellationToken& cancel)
{
    const Vocabulary& vocab = m_model->vocab;
    WindowResult r;
    r.temperature = temperature;
    r.sampled.reserve(size_t(options.sampleLength) + 1);
    decode(prompt, 0);
    ++m_timings.decoderSteps;

    // The no-speech probability is read where start-of-transcript stands.
    const int sotRow = int(std::find(prompt.begin(), prompt.end(), vocab.sot()) - prompt.begin());
    {
        const float* l = logits(sotRow);
        const float top = *std::max_element(l, l + V);
        double sum = 0;
        // Subtracting the largest logit keeps the exponents at or below 0, so the sum cannot
        // overflow; the shift cancels in the division.
        for (int i = 0; i < V; ++i) sum += std::exp(double(l[i] - top));
        r.noSpeechProb = float(std::exp(double(l[vocab.noSpeech()] - top)) / sum);
    }
    // The loop starts from m_logits, which must describe the last prompt token. For a 4-token
    // prompt with the start token first, row 0 was read above and row 3 is needed now; if the
    // start token is also the last, the logits are already right.
    if (sotRow != int(prompt.size()) - 1) logits(int(prompt.size()) - 1);

    // Prompt and output share the decoder's positions, so a long prompt leaves less room for
    // sampling.
    const int limit = std::min(options.sampleLength, kTextContext - int(prompt.size()));
    int textTokens = 0;
    for (int step = 0; step < limit; ++step) {
        if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
        float* l = m_filtered.data();
        std::copy(m_logits.begin(), m_logits.end(), l);
        filterLogits(l, step, options);

        float top = kMinusInf;
        int best = 0;
        // A comparison with NaN is false, so logits that are all NaN leave `top` at minus infinity
        // and end up in the branch below.
        for (int i = 0; i < V; ++i)
            if (l[i] > top) {
                top = l[i];
                best = i;
            }
        if (!(top > kMinusInf)) {
            // Everything is forbidden (or the model gives no numbers): the window ends here.
            r.sampled.push_back(vocab.eot());
            // Makes the average minus infinity too, which falls below any finite log-probability
            // threshold in transcribe.
            r.sumLogProb += kMinusInf;
            if (step == 0) r.firstLogProb = kMinusInf;
            break;
        }
        // Taken over the allowed tokens and without the temperature, so log probabilities from
        // different attempts can be held against the same thresholds.
        const double logSum = kernels::logSumExp(l, V, top);

        int token = best;
        if (temperature > 0.0f) {
            // Draw from the k likeliest tokens, at this temperature.
            const int k = std::max(1, options.topK);
            std::vector<std::pair<float, int>>& cand = m_candidates;
            cand.clear();
            // Keeps the best k in a heap whose front is the weakest, avoiding a sort of the
            // vocabulary. With k = 2 and logits 1, 3, 2, the heap fills with 1 and 3, then 2
            // replaces 1.
            for (int i = 0; i < V; ++i) {
                if (l[i] == kMinusInf) continue;
                if (int(cand.size()) < k) {
                    cand.emplace_back(l[i], i);
                    std::push_heap(cand.begin(), cand.end(), std::greater<>());
                } else if (l[i] > cand.front().first) {
                    std::pop_heap(cand.begin(), cand.end(), std::greater<>());
                    // pop_heap has moved the weakest candidate to the back, where it is
                    // overwritten.
                    cand.back() = {l[i], i};
                    std::push_heap(cand.begin(), cand.end(), std::greater<>());
                }
            }
            double total = 0;
            // Weights are relative to the best token, which gets 1. A token one logit lower gets
            // about 0.37 at temperature 1 and about 0.14 at 0.5, so lower temperatures favour the
            // best.
            for (auto& [v, i] : cand) total += std::exp(double(v - top) / temperature);
            double u = std::uniform_real_distribution<double>(0.0, total)(m_rng);
            // The fallback if rounding leaves u slightly above 0 after the last candidate.
            token = cand.back().second;
            for (auto& [v, i] : cand) {
                // Walks through the weights until u is used up: with weights 1 and 0.5 and u =
                // 1.2, the first leaves 0.2 and the second goes below zero, so the second is
                // taken.
                u -= std::exp(double(v - top) / temperature);
                if (u <= 0) {
                    token = i;
                    break;
                }
            }
        }
        const float logProb = float(double(l[token]) - logSum);
        if (step == 0) r.firstLogProb = logProb;
        r.sumLogProb += logProb;
        r.sampled.push_back(token);
        if (token == vocab.eot()) break;
        ++textTokens;
        // The last allowed token needs no further step, as nobody would read the logits.
        if (step + 1 == limit) break;
        const int next = token;
        // The token sampled in step 0 follows the prompt directly: after 4 prompt tokens it takes
        // position 4.
        decode(std::span<const int>(&next, 1), int(prompt.size()) + step);
        logits(0);
        ++m_timings.decoderSteps;
    }
    // The extra one stands for the end token, whose log probability is in the sum but which
    // textTokens leaves out: 3 text tokens and an end token with a sum of -2 average -0.5.
    r.avgLogProb = r.sumLogProb / float(textTokens + 1);
    r.compressionRatio = compressionRatio(vocab.decode(r.sampled, true));
    return r;
}

// Windows are decoded independently, with no text carried from one to the next. Cancellation or a
// failing window returns an error and drops the segments finished so far; empty audio with valid
// options gives an empty list.
std::expected<std::vector<Segment>, WhisperError> Engine::transcribe(std::span<const float> samples,
                                                                     const DecodingOptions& o,
                                                                     const CancellationToken& cancel)
{
    if (!o.withoutTimestamps)
        return std::unexpected(WhisperError::invalidArgument(QStringLiteral("timestamp decoding is not supported")));
    // The negated comparisons also reject NaN, which a plain `< 0` would let through.
    if (o.sampleLength < 1 || o.topK < 1 || !(o.temperature >= 0.0f) || o.temperatureFallbackCount < 0
        || o.temperatureFallbackCount > 100 || !(o.temperatureIncrementOnFallback >= 0.0f))
        return std::unexpected(WhisperError::invalidArgument(QStringLiteral("invalid decoding options")));

    const Vocabulary& vocab = m_model->vocab;
    m_timings = {};
    m_language.clear();
    m_rng.seed(kSamplingSeed);
    // Our own threads split the products; OpenBLAS runs single-threaded inside each.
    openblas_set_num_threads(1);

    std::optional<int> languageToken;
    bool detect = false;
    if (vocab.multilingual() && o.usePrefillPrompt) {
        if (o.language) {
            // A named language takes precedence over detection, and without either the prompt says
            // English. An unknown name is an error, reported before any audio is processed.
            languageToken = vocab.languageToken(*o.language);
            if (!languageToken)
                return std::unexpected(WhisperError::invalidArgument(
                    QStringLiteral("the model has no language \"%1\"").arg(QString::fromStdString(*o.language))));
        } else if (o.detectLanguage) {
            detect = true;
        } else {
            languageToken = vocab.languageToken("en");
        }
    }
    if (!vocab.multilingual())
        m_language = "en";
    else if (languageToken)
        m_language = vocab.languageCode(*languageToken);

    std::vector<Segment> segments;
    if (samples.empty()) return segments;
    if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        return std::unexpected(
            WhisperError::invalidArgument(QStringLiteral("the audio holds samples that are not numbers")));
    auto t0 = std::chrono::steady_clock::now();
    LogMel& mel = m_mel;
    computeLogMel(samples, m_model->melFilters, M, mel, m_melScratch, &m_pool);
    m_timings.melSeconds = secondsSince(t0);

    // Windows do not overlap: 7000 content frames give windows at 0, 3000 and 6000.
    for (int seek = 0; seek < mel.contentFrames; seek += kChunkFrames) {
        if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
        t0 = std::chrono::steady_clock::now();
        if (!encode(mel, seek, cancel)) return std::unexpected(WhisperError::cancelled());
        m_timings.encodeSeconds += secondsSince(t0);
        ++m_timings.windows;

        t0 = std::chrono::steady_clock::now();
        // Detection has to wait for encode, since it attends to the audio. It runs in the first
        // window alone, and its answer holds for the rest of the recording.
        if (detect) {
            languageToken = detectLanguage();
            m_language = vocab.languageCode(*languageToken);
            detect = false;
        }
        // A multilingual model gets start, language, task and the no-timestamps marker; an English
        // one gets start and marker. Without prefill the start token stands alone.
        std::vector<int> prompt{vocab.sot()};
        if (vocab.multilingual() && o.usePrefillPrompt) {
            prompt.push_back(*languageToken);
            prompt.push_back(o.task == DecodingOptions::Task::translate ? vocab.translate() : vocab.transcribe());
        }
        if (o.usePrefillPrompt) prompt.push_back(vocab.noTimestamps());

        WindowResult result;
        // A count of 5 with base 0 and increment 0.2 allows six attempts, at 0, 0.2 and so on to
        // 1.0. If none passes, the last one is kept. The encoder is not run again, since its
        // result does not depend on the temperature.
        for (int attempt = 0; attempt <= o.temperatureFallbackCount; ++attempt) {
            const float temperature = o.temperature + float(attempt) * o.temperatureIncrementOnFallback;
            auto decoded = decodeWindow(prompt, temperature, o, cancel);
            if (!decoded) return std::unexpected(decoded.error());
            result = std::move(*decoded);
            // Any one sign is enough: text that repeats itself, a low average, or an improbable
            // first token.
            bool fallback = result.compressionRatio > o.compressionRatioThreshold
                || result.avgLogProb < o.logProbThreshold || result.firstLogProb < o.firstTokenLogProbThreshold;
            // A window that looks like silence is not worth another try.
            if (result.noSpeechProb > o.noSpeechThreshold && result.avgLogProb < o.logProbThreshold) fallback = false;
            if (!fallback) break;
        }
        m_timings.decodeSeconds += secondsSince(t0);
        // Produces no segment when the window looks silent and its text is improbable. A high
        // no-speech probability alone does not discard confident text.
        if (result.noSpeechProb > o.noSpeechThreshold && result.avgLogProb <= o.logProbThreshold) continue;

        Segment seg;
        seg.tokens = prompt;
        seg.tokens.insert(seg.tokens.end(), result.sampled.begin(), result.sampled.end());
        // Either the sampled tokens alone, or prompt and output together with the special tokens
        // spelled out.
        seg.text = o.skipSpecialTokens ? vocab.decode(result.sampled, true) : vocab.decode(seg.tokens, false);
        seg.temperature = result.temperature;
        seg.avgLogProb = result.avgLogProb;
        seg.noSpeechProb = result.noSpeechProb;
        seg.compressionRatio = result.compressionRatio;
        seg.start = seek * kFrameSeconds;
        // The last window ends with the content, not with its padding: 7000 frames and seek 6000
        // give 60 to 70 seconds.
        seg.end = std::min(seek + kChunkFrames, mel.contentFrames) * kFrameSeconds;
        segments.push_back(std::move(seg));
    }
    return segments;
}

}  // namespace quilo::whisper
