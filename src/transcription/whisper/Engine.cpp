#include "transcription/whisper/Engine.h"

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
constexpr uint32_t kSamplingSeed = 0x5eed;
constexpr double kFrameSeconds = 0.01;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

float compressionRatio(const std::string& text)
{
    if (text.empty()) return 0.0f;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0)
        return 0.0f;
    return float(double(text.size()) / double(size));
}

void addInPlace(float* x, const float* y, size_t n)
{
    for (size_t i = 0; i < n; ++i) x[i] += y[i];
}
}  // namespace

Engine::Engine(std::unique_ptr<Model> model, int threads)
    : m_model(std::move(model)),
      m_pool(threads),
      S(m_model->hp.nAudioState),
      H(m_model->hp.nAudioHead),
      V(m_model->hp.nVocab),
      M(m_model->hp.nMels)
{
    const size_t A = kAudioContext, T = kTextContext, s = size_t(S);
    m_im2col.resize(std::max(size_t(kChunkFrames) * 3 * size_t(M), A * 3 * s));
    m_conv1.resize(size_t(kChunkFrames) * s);
    for (auto* b : {&m_x, &m_xn, &m_q, &m_k, &m_v, &m_att, &m_audio}) b->resize(A * s);
    m_mlp.resize(A * 4 * s);
    m_scores.resize(A * A);
    const int layers = m_model->hp.nTextLayer;
    m_crossK.assign(size_t(layers), std::vector<float>(A * s));
    m_crossV.assign(size_t(layers), std::vector<float>(A * s));
    m_selfK.assign(size_t(layers), std::vector<float>(T * s));
    m_selfV.assign(size_t(layers), std::vector<float>(T * s));
    for (auto* b : {&m_dx, &m_dxn, &m_dq, &m_datt, &m_hidden}) b->resize(T * s);
    m_dmlp.resize(T * 4 * s);
    m_logits.resize(size_t(V));
    m_filtered.resize(size_t(V));
}

void Engine::linear(const float* x, int rows, int in, const Weights& w, const Weights* bias, int out, float* y)
{
    if (rows == 1) {
        if (bias) std::copy(bias->begin(), bias->end(), y);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, out, in, 1.0f, w.data(), in, x, 1, bias ? 1.0f : 0.0f, y, 1);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w.data(), in, 0.0f, y, out);
    if (!bias) return;
    const float* b = bias->data();
    m_pool.parallelFor(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) addInPlace(y + size_t(r) * size_t(out), b, size_t(out));
    }, 64);
}

void Engine::layerNorm(const float* x, int rows, const LayerNormWeights& ln, float* y)
{
    m_pool.parallelFor(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float* xr = x + size_t(r) * size_t(S);
            float* yr = y + size_t(r) * size_t(S);
            double mean = 0, var = 0;
            for (int i = 0; i < S; ++i) mean += xr[i];
            mean /= S;
            for (int i = 0; i < S; ++i) var += (xr[i] - mean) * (xr[i] - mean);
            var /= S;
            const float inv = float(1.0 / std::sqrt(var + kLayerNormEps));
            const float m = float(mean);
            for (int i = 0; i < S; ++i) yr[i] = (xr[i] - m) * inv * ln.w[size_t(i)] + ln.b[size_t(i)];
        }
    }, 64);
}

void Engine::gelu(float* x, size_t count)
{
    m_pool.parallelFor(int(count / 1024 + 1), [&](int c0, int c1) {
        const size_t end = std::min(count, size_t(c1) * 1024);
        for (size_t i = size_t(c0) * 1024; i < end; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    }, 16);
}

void Engine::softmaxRows(float* x, int rows, int cols, int stride, int causalOffset)
{
    m_pool.parallelFor(rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            float* row = x + size_t(r) * size_t(stride);
            const int valid = causalOffset < 0 ? cols : std::min(cols, causalOffset + r + 1);
            float top = row[0];
            for (int j = 1; j < valid; ++j) top = std::max(top, row[j]);
            float sum = 0;
            for (int j = 0; j < valid; ++j) {
                row[j] = std::exp(row[j] - top);
                sum += row[j];
            }
            const float inv = 1.0f / sum;
            for (int j = 0; j < valid; ++j) row[j] *= inv;
            for (int j = valid; j < cols; ++j) row[j] = 0.0f;
        }
    }, 16);
}

void Engine::attention(const float* q, const float* k, const float* v, int rows, int keys, int heads,
                       int causalOffset, float* out)
{
    for (int h = 0; h < heads; ++h) {
        const size_t off = size_t(h) * kHeadSize;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, kHeadSize, kAttentionScale, q + off, S,
                    k + off, S, 0.0f, m_scores.data(), keys);
        softmaxRows(m_scores.data(), rows, keys, keys, causalOffset);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, kHeadSize, keys, 1.0f, m_scores.data(), keys,
                    v + off, S, 0.0f, out + off, S);
    }
}

bool Engine::encode(const LogMel& mel, int seek, const CancellationToken& cancel)
{
    const Model& m = *m_model;
    const int frames = kChunkFrames, positions = kAudioContext;
    // conv1 as a product: each output frame sees 3 neighbouring frames of every band.
    m_pool.parallelFor(frames, [&](int t0, int t1) {
        for (int t = t0; t < t1; ++t) {
            float* row = m_im2col.data() + size_t(t) * 3 * size_t(M);
            for (int c = 0; c < M; ++c) {
                const float* band = mel.band(c) + seek;
                for (int k = 0; k < 3; ++k) {
                    const int i = t + k - 1;
                    row[c * 3 + k] = (i >= 0 && i < frames) ? band[i] : 0.0f;
                }
            }
        }
    }, 64);
    linear(m_im2col.data(), frames, 3 * M, m.conv1w, &m.conv1b, S, m_conv1.data());
    gelu(m_conv1.data(), m_conv1.size());
    m_pool.parallelFor(positions, [&](int p0, int p1) {
        for (int p = p0; p < p1; ++p) {
            float* row = m_im2col.data() + size_t(p) * 3 * size_t(S);
            for (int k = 0; k < 3; ++k) {
                const int t = 2 * p + k - 1;
                const float* src = (t >= 0 && t < frames) ? m_conv1.data() + size_t(t) * size_t(S) : nullptr;
                for (int c = 0; c < S; ++c) row[c * 3 + k] = src ? src[c] : 0.0f;
            }
        }
    }, 64);
    linear(m_im2col.data(), positions, 3 * S, m.conv2w, &m.conv2b, S, m_x.data());
    gelu(m_x.data(), m_x.size());
    addInPlace(m_x.data(), m.encoderPositions.data(), m_x.size());

    for (const EncoderBlock& b : m.encoder) {
        if (cancel.isCancelled()) return false;
        layerNorm(m_x.data(), positions, b.attnLn, m_xn.data());
        linear(m_xn.data(), positions, S, b.attn.wq, &b.attn.bq, S, m_q.data());
        linear(m_xn.data(), positions, S, b.attn.wk, nullptr, S, m_k.data());
        linear(m_xn.data(), positions, S, b.attn.wv, &b.attn.bv, S, m_v.data());
        attention(m_q.data(), m_k.data(), m_v.data(), positions, positions, H, -1, m_att.data());
        linear(m_att.data(), positions, S, b.attn.wo, &b.attn.bo, S, m_xn.data());
        addInPlace(m_x.data(), m_xn.data(), m_x.size());
        layerNorm(m_x.data(), positions, b.mlpLn, m_xn.data());
        linear(m_xn.data(), positions, S, b.mlp.w0, &b.mlp.b0, 4 * S, m_mlp.data());
        gelu(m_mlp.data(), m_mlp.size());
        linear(m_mlp.data(), positions, 4 * S, b.mlp.w2, &b.mlp.b2, S, m_xn.data());
        addInPlace(m_x.data(), m_xn.data(), m_x.size());
    }
    layerNorm(m_x.data(), positions, m.lnPost, m_audio.data());

    // Cross-attention keys and values depend on the audio only: once per window.
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        if (cancel.isCancelled()) return false;
        const DecoderBlock& b = m.decoder[l];
        linear(m_audio.data(), positions, S, b.cross.wk, nullptr, S, m_crossK[l].data());
        linear(m_audio.data(), positions, S, b.cross.wv, &b.cross.bv, S, m_crossV[l].data());
    }
    return true;
}

void Engine::decode(std::span<const int> tokens, int offset)
{
    const Model& m = *m_model;
    const int n = int(tokens.size());
    const size_t s = size_t(S);
    for (int i = 0; i < n; ++i) {
        const float* e = m.tokenEmbedding.data() + size_t(tokens[size_t(i)]) * s;
        const float* p = m.decoderPositions.data() + size_t(offset + i) * s;
        float* x = m_dx.data() + size_t(i) * s;
        for (size_t j = 0; j < s; ++j) x[j] = e[j] + p[j];
    }
    const size_t used = size_t(n) * s;
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        const DecoderBlock& b = m.decoder[l];
        float* selfK = m_selfK[l].data();
        float* selfV = m_selfV[l].data();
        layerNorm(m_dx.data(), n, b.attnLn, m_dxn.data());
        linear(m_dxn.data(), n, S, b.attn.wq, &b.attn.bq, S, m_dq.data());
        linear(m_dxn.data(), n, S, b.attn.wk, nullptr, S, selfK + size_t(offset) * s);
        linear(m_dxn.data(), n, S, b.attn.wv, &b.attn.bv, S, selfV + size_t(offset) * s);
        attention(m_dq.data(), selfK, selfV, n, offset + n, H, offset, m_datt.data());
        linear(m_datt.data(), n, S, b.attn.wo, &b.attn.bo, S, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);

        layerNorm(m_dx.data(), n, b.crossLn, m_dxn.data());
        linear(m_dxn.data(), n, S, b.cross.wq, &b.cross.bq, S, m_dq.data());
        attention(m_dq.data(), m_crossK[l].data(), m_crossV[l].data(), n, kAudioContext, H, -1, m_datt.data());
        linear(m_datt.data(), n, S, b.cross.wo, &b.cross.bo, S, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);

        layerNorm(m_dx.data(), n, b.mlpLn, m_dxn.data());
        linear(m_dxn.data(), n, S, b.mlp.w0, &b.mlp.b0, 4 * S, m_dmlp.data());
        gelu(m_dmlp.data(), size_t(n) * 4 * s);
        linear(m_dmlp.data(), n, 4 * S, b.mlp.w2, &b.mlp.b2, S, m_dxn.data());
        addInPlace(m_dx.data(), m_dxn.data(), used);
    }
    layerNorm(m_dx.data(), n, m.decoderLn, m_hidden.data());
    m_hiddenRows = n;
}

const float* Engine::logits(int row)
{
    // Tied weights: the token embedding is the output matrix.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, V, S, 1.0f, m_model->tokenEmbedding.data(), S,
                m_hidden.data() + size_t(row) * size_t(S), 1, 0.0f, m_logits.data(), 1);
    return m_logits.data();
}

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
    if (options.suppressBlank && step == 0) {
        l[kBlankToken] = kMinusInf;
        l[vocab.eot()] = kMinusInf;
    }
    for (int t : options.suppressTokens) {
        if (t == -1) {
            for (int n : vocab.nonSpeechTokens()) l[n] = kMinusInf;
        } else if (t >= 0 && t < V) {
            l[t] = kMinusInf;
        }
    }
    for (int t : {vocab.transcribe(), vocab.translate(), vocab.sot(), vocab.startOfPrev(), vocab.startOfLm(),
                  vocab.noSpeech()})
        l[t] = kMinusInf;
    // Without timestamps no timestamp token may appear, nor the marker itself.
    if (options.withoutTimestamps)
        for (int t = vocab.noTimestamps(); t < V; ++t) l[t] = kMinusInf;
}

std::expected<Engine::WindowResult, WhisperError> Engine::decodeWindow(const std::vector<int>& prompt,
                                                                      float temperature,
                                                                      const DecodingOptions& options,
                                                                      const CancellationToken& cancel)
{
    const Vocabulary& vocab = m_model->vocab;
    WindowResult r;
    r.temperature = temperature;
    decode(prompt, 0);
    ++m_timings.decoderSteps;

    // The no-speech probability is read where start-of-transcript stands.
    const int sotRow = int(std::find(prompt.begin(), prompt.end(), vocab.sot()) - prompt.begin());
    {
        const float* l = logits(sotRow);
        const float top = *std::max_element(l, l + V);
        double sum = 0;
        for (int i = 0; i < V; ++i) sum += std::exp(double(l[i] - top));
        r.noSpeechProb = float(std::exp(double(l[vocab.noSpeech()] - top)) / sum);
    }
    if (sotRow != int(prompt.size()) - 1) logits(int(prompt.size()) - 1);

    const int limit = std::min(options.sampleLength, kTextContext - int(prompt.size()));
    int textTokens = 0;
    for (int step = 0; step < limit; ++step) {
        if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
        float* l = m_filtered.data();
        std::copy(m_logits.begin(), m_logits.end(), l);
        filterLogits(l, step, options);

        float top = kMinusInf;
        int best = 0;
        for (int i = 0; i < V; ++i)
            if (l[i] > top) { top = l[i]; best = i; }
        double sum = 0;
        for (int i = 0; i < V; ++i)
            if (l[i] != kMinusInf) sum += std::exp(double(l[i] - top));
        const double logSum = double(top) + std::log(sum);

        int token = best;
        if (temperature > 0.0f) {
            // Draw from the k likeliest tokens, at this temperature.
            const int k = std::max(1, options.topK);
            std::vector<std::pair<float, int>>& cand = m_candidates;
            cand.clear();
            for (int i = 0; i < V; ++i) {
                if (l[i] == kMinusInf) continue;
                if (int(cand.size()) < k) {
                    cand.emplace_back(l[i], i);
                    std::push_heap(cand.begin(), cand.end(), std::greater<>());
                } else if (l[i] > cand.front().first) {
                    std::pop_heap(cand.begin(), cand.end(), std::greater<>());
                    cand.back() = {l[i], i};
                    std::push_heap(cand.begin(), cand.end(), std::greater<>());
                }
            }
            double total = 0;
            for (auto& [v, i] : cand) total += std::exp(double(v - top) / temperature);
            double u = std::uniform_real_distribution<double>(0.0, total)(m_rng);
            token = cand.back().second;
            for (auto& [v, i] : cand) {
                u -= std::exp(double(v - top) / temperature);
                if (u <= 0) { token = i; break; }
            }
        }
        const float logProb = float(double(l[token]) - logSum);
        if (step == 0) r.firstLogProb = logProb;
        r.sumLogProb += logProb;
        r.sampled.push_back(token);
        if (token == vocab.eot()) break;
        ++textTokens;
        if (step + 1 == limit) break;
        const int next = token;
        decode(std::span<const int>(&next, 1), int(prompt.size()) + step);
        logits(0);
        ++m_timings.decoderSteps;
    }
    r.avgLogProb = r.sumLogProb / float(textTokens + 1);
    r.compressionRatio = compressionRatio(vocab.decode(r.sampled, true));
    return r;
}

std::expected<std::vector<Segment>, WhisperError> Engine::transcribe(std::span<const float> samples,
                                                                     const DecodingOptions& o,
                                                                     const CancellationToken& cancel)
{
    if (!o.withoutTimestamps)
        return std::unexpected(WhisperError::invalidArgument(QStringLiteral("timestamp decoding is not supported")));
    if (o.sampleLength < 1 || o.topK < 1 || !(o.temperature >= 0.0f) || o.temperatureFallbackCount < 0
        || o.temperatureFallbackCount > 100 || !(o.temperatureIncrementOnFallback >= 0.0f))
        return std::unexpected(WhisperError::invalidArgument(QStringLiteral("invalid decoding options")));

    const Vocabulary& vocab = m_model->vocab;
    m_timings = {};
    m_language.clear();
    m_rng.seed(kSamplingSeed);
    openblas_set_num_threads(m_pool.size());

    std::optional<int> languageToken;
    bool detect = false;
    if (vocab.multilingual() && o.usePrefillPrompt) {
        if (o.language) {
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
    if (!vocab.multilingual()) m_language = "en";
    else if (languageToken) m_language = vocab.languageCode(*languageToken);

    std::vector<Segment> segments;
    if (samples.empty()) return segments;
    auto t0 = std::chrono::steady_clock::now();
    const LogMel mel = computeLogMel(samples, m_model->melFilters, M);
    m_timings.melSeconds = secondsSince(t0);

    for (int seek = 0; seek < mel.contentFrames; seek += kChunkFrames) {
        if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
        t0 = std::chrono::steady_clock::now();
        if (!encode(mel, seek, cancel)) return std::unexpected(WhisperError::cancelled());
        m_timings.encodeSeconds += secondsSince(t0);
        ++m_timings.windows;

        t0 = std::chrono::steady_clock::now();
        if (detect) {
            languageToken = detectLanguage();
            m_language = vocab.languageCode(*languageToken);
            detect = false;
        }
        std::vector<int> prompt{vocab.sot()};
        if (vocab.multilingual() && o.usePrefillPrompt) {
            prompt.push_back(*languageToken);
            prompt.push_back(o.task == DecodingOptions::Task::translate ? vocab.translate() : vocab.transcribe());
        }
        if (o.usePrefillPrompt) prompt.push_back(vocab.noTimestamps());

        WindowResult result;
        for (int attempt = 0; attempt <= o.temperatureFallbackCount; ++attempt) {
            const float temperature = o.temperature + float(attempt) * o.temperatureIncrementOnFallback;
            auto decoded = decodeWindow(prompt, temperature, o, cancel);
            if (!decoded) return std::unexpected(decoded.error());
            result = std::move(*decoded);
            bool fallback = result.compressionRatio > o.compressionRatioThreshold
                || result.avgLogProb < o.logProbThreshold || result.firstLogProb < o.firstTokenLogProbThreshold;
            // A window that looks like silence is not worth another try.
            if (result.noSpeechProb > o.noSpeechThreshold && result.avgLogProb < o.logProbThreshold) fallback = false;
            if (!fallback) break;
        }
        m_timings.decodeSeconds += secondsSince(t0);
        if (result.noSpeechProb > o.noSpeechThreshold && result.avgLogProb <= o.logProbThreshold) continue;

        Segment seg;
        seg.tokens = prompt;
        seg.tokens.insert(seg.tokens.end(), result.sampled.begin(), result.sampled.end());
        seg.text = o.skipSpecialTokens ? vocab.decode(result.sampled, true) : vocab.decode(seg.tokens, false);
        seg.temperature = result.temperature;
        seg.avgLogProb = result.avgLogProb;
        seg.noSpeechProb = result.noSpeechProb;
        seg.compressionRatio = result.compressionRatio;
        seg.start = seek * kFrameSeconds;
        seg.end = std::min(seek + kChunkFrames, mel.contentFrames) * kFrameSeconds;
        segments.push_back(std::move(seg));
    }
    return segments;
}

}  // namespace quilo::whisper
