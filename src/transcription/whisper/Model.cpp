/*
 * Loads a ggml speech model file into a Model. The path is resolved to a single file, which is
 * mapped into memory and parsed front to back: header, mel filters, vocabulary, then tensor
 * records until the bytes run out. Before the records are read, a table of expected names and
 * shapes is built from the header, and each record must match an unused entry in it.
 * Half-precision matrices stay in the mapping and are only pointed at, while other weights are
 * copied or converted into memory the model owns. The file handle therefore moves into the model,
 * to keep the mapping alive for as long as it is needed.
 */
#include "transcription/whisper/Model.h"

#include "transcription/whisper/GgmlFormat.h"
#include "transcription/whisper/Kernels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstring>
#include <map>

namespace quilo::whisper {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
// Upper limits for values read from the file, so that a damaged one fails with a message instead
// of asking for enormous allocations.
constexpr int kMaxState = 4096;
constexpr int kMaxLayers = 64;
constexpr uint32_t kMaxTokenBytes = 1024;

// A bounds-checked reader over memory it does not own. A failed read leaves the position where it
// was, so error messages can report it.
class Cursor {
public:
    Cursor(const unsigned char* data, qint64 size) : m_data(data), m_size(size) {}

    bool readI32(int32_t& v)
    {
        if (remaining() < 4) return false;
        // Fields follow names of arbitrary length and may be unaligned, hence the copy instead of
        // a cast.
        std::memcpy(&v, m_data + m_pos, 4);
        m_pos += 4;
        return true;
    }
    const unsigned char* take(qint64 n)
    {
        // Compares n with what is left rather than adding it to the position, so a huge n cannot
        // overflow.
        if (n < 0 || remaining() < n) return nullptr;
        // The result points into the source buffer and lives only as long as that does.
        const unsigned char* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    qint64 remaining() const { return m_size - m_pos; }
    qint64 position() const { return m_pos; }

private:
    const unsigned char* m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

// One tensor the file has to supply. Exactly one of target and matrix is set: target weights are
// always expanded to fp32, while a matrix may stay in half precision.
struct Expected {
    Weights* target;
    Matrix* matrix;
    std::array<int64_t, 3> ne;  // ggml order, padded with 1
    bool seen = false;
};

WhisperError bad(const QString& what) { return WhisperError::invalidModel(what); }

}  // namespace

Buffer Matrix::toFloat() const
{
    // An fp32 matrix is returned as a copy; a half-precision one is expanded into a new buffer,
    // and the matrix itself is left unchanged.
    if (!half()) return f32;
    Buffer out(count());
    kernels::halfToFloat(f16, out.data(), count());
    return out;
}

size_t Model::weightBytes() const
{
    // These buffers hold fp32, hence 4 bytes per element.
    size_t n = 4
        * (encoderPositions.size() + conv1w.size() + conv1b.size() + conv2w.size() + conv2b.size() + lnPost.w.size()
           + lnPost.b.size() + decoderPositions.size() + decoderLn.w.size() + decoderLn.b.size());
    n += tokenEmbedding.bytes();
    auto attn = [](const AttentionWeights& a) {
        return a.wq.bytes() + a.wk.bytes() + a.wv.bytes() + a.wo.bytes()
            + 4 * (a.bq.size() + a.bv.size() + a.bo.size());
    };
    auto mlp = [](const MlpWeights& m) { return m.w0.bytes() + m.w2.bytes() + 4 * (m.b0.size() + m.b2.size()); };
    // An encoder block has two layer norms, each with a weight and a bias of the same width: 2 * 2
    // * 4 = 16 bytes per element. A decoder block has a third one for cross-attention, so it takes
    // 24.
    for (const auto& b : encoder) n += 16 * b.attnLn.w.size() + attn(b.attn) + mlp(b.mlp);
    for (const auto& b : decoder) n += 24 * b.attnLn.w.size() + attn(b.attn) + attn(b.cross) + mlp(b.mlp);
    return n;
}

std::expected<QString, WhisperError> resolveModelFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) return std::unexpected(WhisperError::io(QStringLiteral("no model at %1").arg(path)));
    // A file named directly is accepted whatever its extension; the .bin filter applies to folders
    // only.
    if (info.isFile()) return info.absoluteFilePath();
    const QStringList bins = QDir(path).entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
    if (bins.isEmpty())
        return std::unexpected(
            WhisperError::invalidModel(QStringLiteral("the model folder %1 holds no .bin file").arg(path)));
    // Several candidates are an error rather than a silent choice of the first.
    if (bins.size() > 1)
        return std::unexpected(WhisperError::invalidModel(
            QStringLiteral("the model folder %1 holds %2 .bin files, expected one").arg(path).arg(bins.size())));
    return QDir(path).absoluteFilePath(bins.first());
}

// Opens and maps the file, then leaves the decoding to parseModel. If parsing fails, the local
// QFile is destroyed on return and the mapping goes with it, so errors must carry their own text
// and not point into the data.
std::expected<std::unique_ptr<Model>, WhisperError> readModel(const QString& filePath, const CancellationToken& cancel)
{
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        return std::unexpected(
            WhisperError::io(QStringLiteral("cannot open %1: %2").arg(filePath, file->errorString())));
    const qint64 size = file->size();
    if (size < 4) return std::unexpected(bad(QStringLiteral("the file is too short to be a model")));
    // The f16 weights are read in place from this mapping while the model is
    // loaded: a model file must be replaced by renaming or deleted, never
    // rewritten in place.
    const unsigned char* data = file->map(0, size, QFileDevice::MapPrivateOption);
    if (!data)
        return std::unexpected(
            WhisperError::io(QStringLiteral("cannot map %1: %2").arg(filePath, file->errorString())));
    auto model = parseModel(data, size, cancel);
    // Only the pointer moves; the QFile object stays where it is and the mapping remains valid.
    // Without this the f16 matrices would dangle as soon as the function returns.
    if (model) (*model)->file = std::move(file);
    return model;
}

// The caller must keep `data` alive and unchanged for as long as the returned model is used,
// because f16 matrices keep pointers into it. Any inconsistency ends the load with an error, and
// the partly filled model is dropped.
std::expected<std::unique_ptr<Model>, WhisperError> parseModel(const unsigned char* data, qint64 size,
                                                               const CancellationToken& cancel)
{
    if (size < 4) return std::unexpected(bad(QStringLiteral("the file is too short to be a model")));
    Cursor in(data, size);
    int32_t magic = 0;
    // Cannot fail, as the size was checked above.
    in.readI32(magic);
    if (uint32_t(magic) != kMagic) return std::unexpected(bad(QStringLiteral("not a ggml model file (bad magic)")));

    auto model = std::make_unique<Model>();
    model->mappedBytes = size_t(size);
    HParams& hp = model->hp;
    // The order of this list is the order of the fields in the file; rearranging it would assign
    // values to the wrong parameters.
    int32_t* fields[] = {&hp.nVocab,     &hp.nAudioCtx, &hp.nAudioState, &hp.nAudioHead, &hp.nAudioLayer, &hp.nTextCtx,
                         &hp.nTextState, &hp.nTextHead, &hp.nTextLayer,  &hp.nMels,      &hp.fileType};
    for (int32_t* f : fields)
        if (!in.readI32(*f)) return std::unexpected(bad(QStringLiteral("the header is truncated")));

    if (!Vocabulary::isKnownSize(hp.nVocab))
        return std::unexpected(bad(QStringLiteral("unsupported vocabulary size %1").arg(hp.nVocab)));
    if (hp.nAudioCtx != kAudioContext || hp.nTextCtx != kTextContext)
        return std::unexpected(
            bad(QStringLiteral("unsupported context sizes %1/%2").arg(hp.nAudioCtx).arg(hp.nTextCtx)));
    // Encoder and decoder must share one width, since the shapes below all use a single S. The
    // products are taken in 64 bits, because a damaged head count could overflow an int.
    if (hp.nAudioState != hp.nTextState || hp.nAudioState <= 0 || hp.nAudioState > kMaxState || hp.nAudioHead <= 0
        || hp.nTextHead <= 0 || hp.nAudioState != int64_t(hp.nAudioHead) * kHeadSize
        || hp.nTextState != int64_t(hp.nTextHead) * kHeadSize)
        return std::unexpected(bad(QStringLiteral("unsupported widths: state %1/%2, heads %3/%4")
                                       .arg(hp.nAudioState)
                                       .arg(hp.nTextState)
                                       .arg(hp.nAudioHead)
                                       .arg(hp.nTextHead)));
    if (hp.nAudioLayer <= 0 || hp.nAudioLayer > kMaxLayers || hp.nTextLayer <= 0 || hp.nTextLayer > kMaxLayers)
        return std::unexpected(
            bad(QStringLiteral("unsupported layer counts %1/%2").arg(hp.nAudioLayer).arg(hp.nTextLayer)));
    if (hp.nMels != 80 && hp.nMels != 128)
        return std::unexpected(bad(QStringLiteral("unsupported mel band count %1").arg(hp.nMels)));
    // Negative values are refused separately, as -1000 % 1000 is 0 and would pass for f32. The
    // number is only validated here; how a tensor is decoded depends on the type in its own
    // record.
    if (hp.fileType < 0 || !tensorTypeForFileType(hp.fileType))
        return std::unexpected(bad(QStringLiteral("unknown file type %1").arg(hp.fileType)));

    int32_t filterMels = 0, filterFft = 0;
    if (!in.readI32(filterMels) || !in.readI32(filterFft))
        return std::unexpected(bad(QStringLiteral("the mel filters are truncated")));
    // Fixes both dimensions before they are multiplied into a byte count.
    if (filterMels != hp.nMels || filterFft != kFftBins)
        return std::unexpected(bad(QStringLiteral("mel filters of %1×%2, expected %3×%4")
                                       .arg(filterMels)
                                       .arg(filterFft)
                                       .arg(hp.nMels)
                                       .arg(kFftBins)));
    const qint64 filterCount = qint64(filterMels) * filterFft;
    const unsigned char* filters = in.take(filterCount * 4);
    if (!filters) return std::unexpected(bad(QStringLiteral("the mel filters are truncated")));
    model->melFilters.resize(size_t(filterCount));
    std::memcpy(model->melFilters.data(), filters, size_t(filterCount) * 4);

    int32_t nTokens = 0;
    if (!in.readI32(nTokens)) return std::unexpected(bad(QStringLiteral("the vocabulary is truncated")));
    // Fewer entries than the vocabulary size are allowed, and Vocabulary receives both the full
    // size and the list.
    if (nTokens < 0 || nTokens > hp.nVocab)
        return std::unexpected(bad(QStringLiteral("%1 vocabulary entries for %2 tokens").arg(nTokens).arg(hp.nVocab)));
    std::vector<std::string> tokens;
    tokens.reserve(size_t(nTokens));
    for (int i = 0; i < nTokens; ++i) {
        int32_t len = 0;
        if (!in.readI32(len)) return std::unexpected(bad(QStringLiteral("the vocabulary is truncated")));
        // The sign is tested first, since a negative length would turn into a large one in the
        // cast.
        if (len < 0 || uint32_t(len) > kMaxTokenBytes)
            return std::unexpected(bad(QStringLiteral("vocabulary entry %1 has length %2").arg(i).arg(len)));
        const unsigned char* bytes = in.take(len);
        if (!bytes) return std::unexpected(bad(QStringLiteral("the vocabulary is truncated")));
        // The length is passed explicitly, so an entry may be empty or contain zero bytes.
        tokens.emplace_back(reinterpret_cast<const char*>(bytes), size_t(len));
    }
    model->vocab = Vocabulary(hp.nVocab, std::move(tokens));

    // Every tensor the architecture needs, with its shape in file order.
    const int64_t S = hp.nAudioState, M = hp.nMels, V = hp.nVocab;
    // Maps each name to the place its data goes to. The entries hold raw pointers into the model,
    // so nothing they point at may move until loading is done.
    std::map<std::string, Expected> expected;
    auto want = [&](const std::string& name, Weights& target, std::array<int64_t, 3> ne) {
        expected.emplace(name, Expected{&target, nullptr, ne});
    };
    auto wantMatrix = [&](const std::string& name, Matrix& target, int64_t in, int64_t out) {
        // Dimensions come fastest-varying first: `in` is the length of a row and `out` the number
        // of rows. The first MLP matrix, S in and 4 * S out, is thus 4 * S rows of S columns.
        target.rows = int(out);
        target.cols = int(in);
        expected.emplace(name, Expected{nullptr, &target, {in, out, 1}});
    };
    auto wantAttention = [&](const std::string& prefix, AttentionWeights& a) {
        wantMatrix(prefix + ".query.weight", a.wq, S, S);
        want(prefix + ".query.bias", a.bq, {S, 1, 1});
        wantMatrix(prefix + ".key.weight", a.wk, S, S);
        // The key projection has no bias, so a file that contains one fails as an unknown tensor.
        wantMatrix(prefix + ".value.weight", a.wv, S, S);
        want(prefix + ".value.bias", a.bv, {S, 1, 1});
        wantMatrix(prefix + ".out.weight", a.wo, S, S);
        want(prefix + ".out.bias", a.bo, {S, 1, 1});
    };
    auto wantLn = [&](const std::string& prefix, LayerNormWeights& ln) {
        want(prefix + ".weight", ln.w, {S, 1, 1});
        want(prefix + ".bias", ln.b, {S, 1, 1});
    };
    auto wantMlp = [&](const std::string& prefix, MlpWeights& m) {
        wantMatrix(prefix + ".0.weight", m.w0, S, 4 * S);
        want(prefix + ".0.bias", m.b0, {4 * S, 1, 1});
        wantMatrix(prefix + ".2.weight", m.w2, 4 * S, S);
        want(prefix + ".2.bias", m.b2, {S, 1, 1});
    };
    want("encoder.positional_embedding", model->encoderPositions, {S, kAudioContext, 1});
    // Kernel width 3, then input channels, then output channels.
    want("encoder.conv1.weight", model->conv1w, {3, M, S});
    // The bias is stored with a leading dimension of 1, so a plain [S] would not match.
    want("encoder.conv1.bias", model->conv1b, {1, S, 1});
    want("encoder.conv2.weight", model->conv2w, {3, S, S});
    want("encoder.conv2.bias", model->conv2b, {1, S, 1});
    // Sized before the loop takes addresses of its elements; growing the vector afterwards would
    // leave the table pointing at freed memory.
    model->encoder.resize(size_t(hp.nAudioLayer));
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        auto& b = model->encoder[size_t(i)];
        wantAttention(p + ".attn", b.attn);
        wantLn(p + ".attn_ln", b.attnLn);
        wantMlp(p + ".mlp", b.mlp);
        wantLn(p + ".mlp_ln", b.mlpLn);
    }
    wantLn("encoder.ln_post", model->lnPost);
    want("decoder.positional_embedding", model->decoderPositions, {S, kTextContext, 1});
    // One row of S values per token, V rows in all.
    wantMatrix("decoder.token_embedding.weight", model->tokenEmbedding, S, V);
    model->decoder.resize(size_t(hp.nTextLayer));
    for (int i = 0; i < hp.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        auto& b = model->decoder[size_t(i)];
        wantAttention(p + ".attn", b.attn);
        wantLn(p + ".attn_ln", b.attnLn);
        wantAttention(p + ".cross_attn", b.cross);
        wantLn(p + ".cross_attn_ln", b.crossLn);
        wantMlp(p + ".mlp", b.mlp);
        wantLn(p + ".mlp_ln", b.mlpLn);
    }
    wantLn("decoder.ln", model->decoderLn);

    size_t loaded = 0;
    std::vector<float> rowScratch;
    // The file has no tensor count: records are read until the data ends, and stray bytes at the
    // end are reported as a bad record. Cancellation is polled once per tensor.
    while (in.remaining() > 0) {
        if (cancel.isCancelled()) return std::unexpected(WhisperError::cancelled());
        int32_t nDims = 0, nameLen = 0, type = 0;
        if (!in.readI32(nDims) || !in.readI32(nameLen) || !in.readI32(type))
            return std::unexpected(bad(QStringLiteral("a tensor header is truncated at byte %1").arg(in.position())));
        if (nDims < 1 || nDims > 3)
            return std::unexpected(bad(QStringLiteral("a tensor has %1 dimensions").arg(nDims)));
        if (nameLen <= 0 || nameLen > 256)
            return std::unexpected(bad(QStringLiteral("a tensor name has length %1").arg(nameLen)));
        // Missing dimensions stay 1, so a one-dimensional record [S] compares equal to {S, 1, 1}.
        std::array<int64_t, 3> ne{1, 1, 1};
        for (int d = 0; d < nDims; ++d) {
            int32_t v = 0;
            if (!in.readI32(v)) return std::unexpected(bad(QStringLiteral("a tensor header is truncated")));
            if (v <= 0 || v > (1 << 20)) return std::unexpected(bad(QStringLiteral("a tensor dimension is %1").arg(v)));
            ne[size_t(d)] = v;
        }
        const unsigned char* nameBytes = in.take(nameLen);
        if (!nameBytes) return std::unexpected(bad(QStringLiteral("a tensor name is truncated")));
        const std::string name(reinterpret_cast<const char*>(nameBytes), size_t(nameLen));
        // Used for messages only; the lookup compares the raw bytes.
        const QString qname = QString::fromUtf8(name.data(), qsizetype(name.size()));
        auto it = expected.find(name);
        if (it == expected.end()) return std::unexpected(bad(QStringLiteral("unknown tensor \"%1\"").arg(qname)));
        Expected& e = it->second;
        // A second copy would replace data already loaded and also upset the count that is
        // compared at the end.
        if (e.seen) return std::unexpected(bad(QStringLiteral("tensor \"%1\" appears twice").arg(qname)));
        // Checked before any size is computed, so the allocations below follow from the validated
        // header and not from the record.
        if (ne != e.ne)
            return std::unexpected(bad(QStringLiteral("tensor \"%1\" has shape [%2, %3, %4], expected [%5, %6, %7]")
                                           .arg(qname)
                                           .arg(ne[0])
                                           .arg(ne[1])
                                           .arg(ne[2])
                                           .arg(e.ne[0])
                                           .arg(e.ne[1])
                                           .arg(e.ne[2])));
        const auto layout = typeLayout(type);
        if (!layout)
            return std::unexpected(bad(QStringLiteral("tensor \"%1\" has unknown type %2").arg(qname).arg(type)));
        // Blocks do not span rows. The convolution kernels, whose rows have 3 elements, can
        // therefore only be stored as f32 or f16.
        if (ne[0] % layout->blockElements != 0)
            return std::unexpected(
                bad(QStringLiteral("tensor \"%1\" rows do not fill %2 blocks").arg(qname, layout->name)));
        const int64_t count = ne[0] * ne[1] * ne[2];
        // Divides before multiplying, which is exact after the check above. A 1280 by 1280 matrix
        // in q5_0 takes 1638400 / 32 * 22 = 1126400 bytes.
        const int64_t bytes = count / layout->blockElements * layout->blockBytes;
        const unsigned char* raw = in.take(bytes);
        if (!raw)
            return std::unexpected(bad(QStringLiteral("tensor \"%1\" is truncated (needs %2 bytes, %3 left)")
                                           .arg(qname)
                                           .arg(bytes)
                                           .arg(in.remaining())));
        // Biases, norms, positions and convolutions end up as fp32 whatever type the file uses, so
        // their consumers need to handle just one format.
        if (e.target) {
            e.target->resize(size_t(count));
            dequantize(TensorType(type), raw, e.target->data(), size_t(count));
        } else if (TensorType(type) == TensorType::f32) {
            e.matrix->f32.resize(size_t(count));
            std::memcpy(e.matrix->f32.data(), raw, size_t(count) * 4);
        } else if (TensorType(type) == TensorType::f16) {
            // No copy: the matrix points straight into the caller's buffer, at whatever alignment
            // the file happens to give.
            e.matrix->f16 = raw;
        } else {
            // Quantised rows go through f32 into half precision, one row at a time.
            e.matrix->ownedHalf.resize(size_t(count));
            // Taken after the resize, as resizing may move the storage; ownedHalf must keep its
            // size from here on.
            e.matrix->f16 = reinterpret_cast<const unsigned char*>(e.matrix->ownedHalf.data());
            // One row of fp32 is enough at a time, which avoids holding the whole matrix expanded
            // to four bytes per element. The buffer is reused across tensors.
            rowScratch.resize(size_t(ne[0]));
            const size_t rowBytes = size_t(ne[0] / layout->blockElements * layout->blockBytes);
            // Going through ne[1] rows covers the whole tensor, because matrices are registered
            // with a third dimension of 1.
            for (int64_t r = 0; r < ne[1]; ++r) {
                dequantize(TensorType(type), raw + size_t(r) * rowBytes, rowScratch.data(), size_t(ne[0]));
                kernels::floatToHalf(rowScratch.data(), e.matrix->ownedHalf.data() + size_t(r * ne[0]), size_t(ne[0]));
            }
        }
        // Set only once the data is in place.
        e.seen = true;
        ++loaded;
    }
    // Unknown and repeated names were refused above, so equal counts mean that the table is
    // complete. Otherwise the first missing tensor in name order is reported.
    if (loaded != expected.size()) {
        for (const auto& [name, e] : expected)
            if (!e.seen)
                return std::unexpected(bad(QStringLiteral("tensor \"%1\" is missing (%2 of %3 present)")
                                               .arg(QString::fromStdString(name))
                                               .arg(loaded)
                                               .arg(expected.size())));
    }
    return model;
}

}  // namespace quilo::whisper
