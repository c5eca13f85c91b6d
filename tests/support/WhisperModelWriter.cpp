/*
 * Builds a ggml Whisper model in memory and saves it in one go: header, mel filters, vocabulary,
 * then the tensors of the encoder and the decoder. Random weights come from one SplitMix
 * generator, so the same options give the same numbers, and adding or moving a random tensor
 * changes the weights drawn after it. Each tensor's values go through the caller's `adjust`, get a
 * storage type from `typeOf`, and are encoded by putTensor, which hands quantised ones to
 * quantiseBlock 32 values at a time.
 */
#include "support/WhisperModelWriter.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace quilo::test {

using whisper::TensorType;

// The state moves by a fixed odd step, so it passes through all 2^64 values before it repeats, and
// the shifts and multiplications scramble a copy of it. Unsigned overflow wraps, which the method
// relies on.
uint64_t SplitMix::next()
{
    uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

// Collects the file's bytes. Values are copied as they lie in memory, so numbers are stored in the
// byte order of the machine.
class Out {
public:
    void i32(int32_t v) { raw(&v, 4); }
    void u16(uint16_t v) { raw(&v, 2); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), qsizetype(n)); }
    QByteArray bytes;
};

void putHalf(Out& out, float v) { out.u16(whisper::floatToHalf(v)); }

// Quantises one block of 32 values the way ggml's reference quantisers do.
void quantiseBlock(Out& out, TensorType type, const float* x)
{
    // `amax` is the largest magnitude and `max` the value that has it, sign included: for -3 and 2
    // they are 3 and -3. The types without a stored minimum scale by these, the others by `lo` and
    // `hi`.
    float amax = 0, max = 0, lo = x[0], hi = x[0];
    for (int j = 0; j < 32; ++j) {
        if (std::fabs(x[j]) > amax) {
            amax = std::fabs(x[j]);
            max = x[j];
        }
        lo = std::min(lo, x[j]);
        hi = std::max(hi, x[j]);
    }
    unsigned char qs[16] = {};
    switch (type) {
    case TensorType::q8_0: {
        // The largest magnitude becomes 127 or -127: with amax 2.54 the step is 0.02 and 1.0 is
        // stored as 50. A block of zeros has step 0, and `id` is then 0 to avoid a division by
        // zero.
        const float d = amax / 127.0f, id = d ? 1.0f / d : 0.0f;
        putHalf(out, d);
        int8_t q[32];
        for (int j = 0; j < 32; ++j) q[j] = int8_t(std::lround(x[j] * id));
        out.raw(q, 32);
        return;
    }
    case TensorType::q4_0: {
        // The extreme value lands on code 0 whatever its sign. With max 4 the step is -0.5: 4
        // gives 0, 0 gives 8, and -4 would give 16, which the clamp brings down to 15.
        const float d = max / -8.0f, id = d ? 1.0f / d : 0.0f;
        putHalf(out, d);
        for (int j = 0; j < 16; ++j) {
            const int a = std::min(15, int(x[j] * id + 8.5f));
            const int b = std::min(15, int(x[j + 16] * id + 8.5f));
            // The low half of the byte holds value j, the high half value j + 16.
            qs[j] = uint8_t(a | b << 4);
        }
        out.raw(qs, 16);
        return;
    }
    case TensorType::q4_1: {
        // Codes count steps up from the minimum: from -1 to 2 the step is 0.2, and 0 becomes code
        // 5. In a block of equal values all codes are 0 and the stored minimum carries the value.
        const float d = (hi - lo) / 15.0f, id = d ? 1.0f / d : 0.0f;
        putHalf(out, d);
        putHalf(out, lo);
        for (int j = 0; j < 16; ++j) {
            const int a = std::min(15, int((x[j] - lo) * id + 0.5f));
            const int b = std::min(15, int((x[j + 16] - lo) * id + 0.5f));
            qs[j] = uint8_t(a | b << 4);
        }
        out.raw(qs, 16);
        return;
    }
    case TensorType::q5_0:
    case TensorType::q5_1: {
        const bool withMin = type == TensorType::q5_1;
        // The same two schemes with five bits: 31 steps up from the minimum for q5_1, and for q5_0
        // codes centred on 16 with the extreme value at 0.
        const float d = withMin ? (hi - lo) / 31.0f : max / -16.0f, id = d ? 1.0f / d : 0.0f;
        putHalf(out, d);
        if (withMin) putHalf(out, lo);
        uint32_t h = 0;
        for (int j = 0; j < 16; ++j) {
            const int a = withMin ? std::min(31, int((x[j] - lo) * id + 0.5f)) : std::min(31, int(x[j] * id + 16.5f));
            const int b =
                withMin ? std::min(31, int((x[j + 16] - lo) * id + 0.5f)) : std::min(31, int(x[j + 16] * id + 16.5f));
            qs[j] = uint8_t((a & 15) | (b & 15) << 4);
            // The fifth bits are gathered in one word, value j at bit j. Code 21 at j = 3 leaves 5
            // in the nibble and sets bit 3 of `h`.
            h |= uint32_t(a >> 4) << j | uint32_t(b >> 4) << (j + 16);
        }
        out.raw(&h, 4);
        out.raw(qs, 16);
        return;
    }
    default: return;
    }
}

void putTensor(Out& out, const std::string& name, std::vector<int32_t> ne, TensorType type, const std::vector<float>& v)
{
    // The dimensions stand fastest-varying first, so {in, out} describes `out` rows of `in`
    // values, which is the row-major order of `v`.
    out.i32(int32_t(ne.size()));
    out.i32(int32_t(name.size()));
    out.i32(int32_t(type));
    for (int32_t d : ne) out.i32(d);
    out.raw(name.data(), name.size());
    switch (type) {
    case TensorType::f32: out.raw(v.data(), v.size() * 4); break;
    case TensorType::f16: {
        std::vector<uint16_t> halves(v.size());
        for (size_t i = 0; i < v.size(); ++i) halves[i] = whisper::floatToHalf(v[i]);
        out.raw(halves.data(), halves.size() * 2);
        break;
    }
    default:
        // Only whole blocks are written. The rows of the quantised matrices are S or 4 * S long,
        // so with S a multiple of 64 nothing is left over.
        for (size_t i = 0; i + 32 <= v.size(); i += 32) quantiseBlock(out, type, v.data() + i);
        break;
    }
}

// Triangular filters on the mel scale, area-normalised like the published ones.
std::vector<float> melFilters(int nMels)
{
    const int bins = 201;
    auto toMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    auto toHz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> edges(size_t(nMels) + 2);
    // The edges are evenly spaced in mel from 0 to 8000 Hz. Filter m rises from edge m to m + 1
    // and falls to m + 2, which is why nMels filters need two edges more.
    for (int i = 0; i < nMels + 2; ++i) edges[size_t(i)] = toHz(toMel(8000.0) * i / (nMels + 1));
    std::vector<float> f(size_t(nMels) * bins, 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const double a = edges[size_t(m)], b = edges[size_t(m) + 1], c = edges[size_t(m) + 2];
        for (int k = 0; k < bins; ++k) {
            const double hz = k * 8000.0 / 200.0;
            double w = 0;
            if (hz > a && hz <= b)
                w = (hz - a) / (b - a);
            else if (hz > b && hz < c)
                w = (c - hz) / (c - b);
            // A triangle of height 1 over c - a has the area (c - a) / 2, so this factor makes
            // each area 1. A filter 100 Hz wide peaks at 0.02.
            f[size_t(m) * bins + size_t(k)] = float(w * 2.0 / (c - a));
        }
    }
    return f;
}

}  // namespace

bool writeTinyWhisperModel(const QString& path, const TinyWhisperModelOptions& o)
{
    const int S = o.nState, M = o.nMels, V = o.nVocab;
    const int nHead = std::max(1, S / 64);
    SplitMix rng(o.seed);
    Out out;
    // About the size of an f32 file, so that appending never copies.
    out.bytes.reserve(
        qsizetype(4)
        * (qsizetype(S) * (V + 1500 + 448 + 3 * M + 12 * S * (o.nAudioLayer + o.nTextLayer)) + 20 * 1024 * 1024));
    out.i32(0x67676d6c);
    // The fields have no names in the file, so their order is fixed. 1500 and 448 must match the
    // lengths of the two positional embeddings written below.
    for (int v : {V, 1500, S, nHead, o.nAudioLayer, 448, S, nHead, o.nTextLayer, M, whisper::fileTypeFor(o.type)})
        out.i32(v);
    out.i32(M);
    out.i32(201);
    for (float f : melFilters(M)) out.f32(f);

    // With -1, a vocabulary of 51864 gets 50256 entries, and 51865 or 51866 gets 50257. Zero is
    // kept and writes no entries.
    const int nTokens = o.nTokens >= 0 ? o.nTokens : (V >= 51865 ? 50257 : 50256);
    out.i32(nTokens);
    for (int i = 0; i < nTokens; ++i) {
        std::string t;
        if (size_t(i) < o.leadingTokens.size())
            t = o.leadingTokens[size_t(i)];
        else if (i < 256)
            t = std::string(1, char(i));
        else
            t = " w" + std::to_string(i);
        // The length comes first, so the entry for id 0, a single zero byte, is stored like the
        // others.
        out.i32(int32_t(t.size()));
        out.raw(t.data(), t.size());
    }

    const bool quantised = o.type != TensorType::f32 && o.type != TensorType::f16;
    auto fill = [&](size_t n, float scale, float offset = 0.0f) {
        std::vector<float> v(n);
        for (float& x : v) x = offset + scale * rng.uniform();
        return v;
    };
    // Type of a tensor in a real file of this storage type.
    auto typeOf = [&](const std::string& name, size_t dims) {
        // In a quantised file the three-dimensional convolution weights stay f16. The names have
        // to be checked because the convolution biases and positional embeddings have two
        // dimensions and would otherwise pass for matrices.
        if (o.type == TensorType::f32) return TensorType::f32;
        const bool keepF32 = name.find("positional_embedding") != std::string::npos
            || name.find("conv1.bias") != std::string::npos || name.find("conv2.bias") != std::string::npos;
        if (dims < 2 || keepF32) return TensorType::f32;
        if (dims == 3 || !quantised) return TensorType::f16;
        return o.type;
    };
    auto tensor = [&](const std::string& name, std::vector<int32_t> ne, std::vector<float> v) {
        // `adjust` runs after the values are drawn, so it does not shift the random sequence. It
        // must keep their number, since `ne` is written as given.
        if (o.adjust) o.adjust(name, v);
        putTensor(out, name, ne, typeOf(name, ne.size()), v);
    };
    const float invRoot = 1.0f / std::sqrt(float(S)) * std::sqrt(3.0f);  // uniform with std 1/sqrt(S)
    auto matrix = [&](const std::string& name, int in, int outDim) {
        // Uniform values in [-a, a) have the variance a * a / 3, so this scale gives 1 / in, and a
        // sum over `in` inputs keeps about their size. For 64 inputs the scale is about 0.217.
        tensor(name, {in, outDim}, fill(size_t(in) * size_t(outDim), std::sqrt(3.0f / float(in))));
    };
    auto vec = [&](const std::string& name, int n, float scale = 0.05f, float offset = 0.0f) {
        tensor(name, {n}, fill(size_t(n), scale, offset));
    };
    // Whisper's key projection has no bias, hence no tensor for one.
    auto attention = [&](const std::string& p) {
        matrix(p + ".query.weight", S, S);
        vec(p + ".query.bias", S);
        matrix(p + ".key.weight", S, S);
        matrix(p + ".value.weight", S, S);
        vec(p + ".value.bias", S);
        matrix(p + ".out.weight", S, S);
        vec(p + ".out.bias", S);
    };
    auto layerNorm = [&](const std::string& p) {
        // Gains between 0.9 and 1.1 keep the normalisation close to plain.
        vec(p + ".weight", S, 0.1f, 1.0f);
        vec(p + ".bias", S, 0.1f);
    };
    auto mlp = [&](const std::string& p) {
        matrix(p + ".0.weight", S, 4 * S);
        vec(p + ".0.bias", 4 * S);
        matrix(p + ".2.weight", 4 * S, S);
        vec(p + ".2.bias", S);
    };

    // Whisper's encoder uses fixed sinusoids, so nothing is drawn from the generator here. Each
    // row holds S / 2 sines and then their cosines, with frequencies falling from 1 to 1/10000.
    std::vector<float> pe(size_t(1500) * size_t(S));
    for (int p = 0; p < 1500; ++p)
        for (int i = 0; i < S / 2; ++i) {
            const double arg = p * std::exp(-i * std::log(10000.0) / (S / 2 - 1));
            pe[size_t(p) * size_t(S) + size_t(i)] = float(std::sin(arg));
            pe[size_t(p) * size_t(S) + size_t(S / 2 + i)] = float(std::cos(arg));
        }
    tensor("encoder.positional_embedding", {S, 1500}, pe);
    tensor("encoder.conv1.weight", {3, M, S}, fill(size_t(3) * size_t(M) * size_t(S), std::sqrt(3.0f / float(3 * M))));
    tensor("encoder.conv1.bias", {1, S}, fill(size_t(S), 0.05f));
    tensor("encoder.conv2.weight", {3, S, S}, fill(size_t(3) * size_t(S) * size_t(S), std::sqrt(3.0f / float(3 * S))));
    tensor("encoder.conv2.bias", {1, S}, fill(size_t(S), 0.05f));
    for (int i = 0; i < o.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        layerNorm(p + ".attn_ln");
        mlp(p + ".mlp");
        layerNorm(p + ".mlp_ln");
    }
    layerNorm("encoder.ln_post");
    tensor("decoder.positional_embedding", {S, 448}, fill(size_t(448) * size_t(S), 0.1f));
    tensor("decoder.token_embedding.weight", {S, V}, fill(size_t(V) * size_t(S), invRoot));
    for (int i = 0; i < o.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        layerNorm(p + ".attn_ln");
        attention(p + ".cross_attn");
        layerNorm(p + ".cross_attn_ln");
        mlp(p + ".mlp");
        layerNorm(p + ".mlp_ln");
    }
    layerNorm("decoder.ln");

    // QSaveFile writes to a temporary file and puts it in place on commit, so an early return
    // leaves an existing model at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(out.bytes) != out.bytes.size()) return false;
    return file.commit();
}

}  // namespace quilo::test
