/*
 * Tests reading a model file: valid files in several storage types, damaged files, the choice of a
 * file within a folder, and cancellation. The fixture writes a small valid model for each test and
 * keeps its bytes in memory. The corruption test edits a copy of those bytes, and load writes the
 * copy to disk and reads it back, so errors arise on the same path as for a real file. The storage
 * test writes its own models and compares each with an f32 model of the same vocabulary size.
 */
#include "WhisperTestModels.h"
#include "transcription/whisper/Model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::whisper;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A failed assertion returns from this helper alone; the calling test carries on. Truncation
// matters because load reuses one file name, and a shorter case must not keep the tail of a longer
// one.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Overwrites four bytes in place, so at + 4 must not exceed the size. memcpy copes with unaligned
// offsets, and the non-const data() detaches the array, leaving other copies of it unchanged.
void putI32(QByteArray& b, qsizetype at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

class WhisperModelFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        good = dir.filePath(QStringLiteral("good.bin"));
        ASSERT_TRUE(test::writeTinyWhisperModel(good));
        bytes = readAll(good);
    }

    // Each call replaces case.bin in the fixture's directory, so the outcome depends on the given
    // content alone.
    std::expected<std::unique_ptr<Model>, WhisperError> load(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("case.bin"));
        writeAll(path, content);
        return readModel(path, {});
    }

    QTemporaryDir dir;
    QString good;
    QByteArray bytes;
};

// Where the first vocabulary entry starts: header, filter header and 80×201 filters.
constexpr qsizetype kTokenCountOffset = 48 + 8 + 80 * 201 * 4;

}  // namespace

TEST_F(WhisperModelFile, ReadsEveryVocabularySizeAndStorageType)
{
    struct Case {
        int nVocab;
        TensorType type;
        // Largest absolute difference allowed for any single weight, not an average.
        double tolerance;
    };
    const Case cases[] = {
        {51864, TensorType::f32, 0},
        {51865, TensorType::f16, 1e-3},
        {51866, TensorType::f16, 1e-3},
        // The _0 types clamp the top of the far side of each block to 7/8 (q4) or 15/16 (q5) of its peak.
        {51864, TensorType::q8_0, 2e-3},
        {51864, TensorType::q5_0, 1.5e-2},
        {51864, TensorType::q5_1, 8e-3},
        {51864, TensorType::q4_0, 3e-2},
        {51864, TensorType::q4_1, 1.6e-2},
    };
    // One f32 model per vocabulary size, made on first use. Six of the cases share 51864 and so
    // read that reference once.
    std::map<int, std::unique_ptr<Model>> exact;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nVocab << " " << int(c.type));
        test::TinyWhisperModelOptions o;
        o.nVocab = c.nVocab;
        o.nMels = c.nVocab == 51866 ? 128 : 80;
        o.type = c.type;
        const QString path = dir.filePath(QStringLiteral("m.bin"));
        ASSERT_TRUE(test::writeTinyWhisperModel(path, o));
        auto model = readModel(path, {});
        ASSERT_TRUE(model.has_value()) << model.error().debugDescription().toStdString();
        EXPECT_EQ((*model)->hp.nVocab, c.nVocab);
        EXPECT_EQ((*model)->hp.nMels, o.nMels);
        EXPECT_EQ((*model)->melFilters.size(), size_t(o.nMels) * 201);
        EXPECT_EQ((*model)->tokenEmbedding.toFloat().size(), size_t(c.nVocab) * 64);
        // Quantised types are expected to end up as half floats in memory too, not just files
        // stored as f16.
        EXPECT_EQ((*model)->tokenEmbedding.half(), c.type != TensorType::f32);

        // The same weights stored in f32 agree within the storage type's precision.
        o.type = TensorType::f32;
        // Indexing the map inserts a null pointer for a new size, which the next test detects. For
        // the f32 case the model is written a second time with the same options, and its tolerance
        // of 0 requires equal weights.
        auto& reference = exact[c.nVocab];
        if (!reference) {
            const QString exactPath = dir.filePath(QStringLiteral("exact.bin"));
            ASSERT_TRUE(test::writeTinyWhisperModel(exactPath, o));
            auto read = readModel(exactPath, {});
            ASSERT_TRUE(read.has_value());
            reference = std::move(*read);
        }
        // The loop runs over the size of a, so b must have at least as many elements.
        auto maxDiff = [](const Buffer& a, const Buffer& b) {
            double d = 0;
            for (size_t i = 0; i < a.size(); ++i) d = std::max(d, double(std::fabs(a[i] - b[i])));
            return d;
        };
        EXPECT_LE(maxDiff((*model)->tokenEmbedding.toFloat(), reference->tokenEmbedding.toFloat()), c.tolerance);
        EXPECT_LE(maxDiff((*model)->decoder[0].mlp.w2.toFloat(), reference->decoder[0].mlp.w2.toFloat()), c.tolerance);
        // These two bounds do not follow the case's tolerance: conv1w gets the same margin for all
        // types, and the encoder positions must match exactly whatever the storage type.
        EXPECT_LE(maxDiff((*model)->conv1w, reference->conv1w), 1e-3);
        EXPECT_EQ(maxDiff((*model)->encoderPositions, reference->encoderPositions), 0.0);
    }
}

TEST_F(WhisperModelFile, RejectsCorruptFiles)
{
    // The tensor name serves as an anchor. It follows its record's fields, and with two dimensions
    // these lie at fixed distances before it: dimension count at -20, name length at -16, type at
    // -12 and the sizes at -8 and -4.
    const qsizetype firstName = bytes.indexOf("encoder.positional_embedding");
    const qsizetype lastName = bytes.lastIndexOf("decoder.ln.bias");
    ASSERT_GT(firstName, 0);
    ASSERT_GT(lastName, firstName);
    const qsizetype lastRecord = lastName - 4 - 12;  // one dimension, then the three header fields

    struct Case {
        const char* what;
        std::function<void(QByteArray&)> change;
        // A fragment of the expected message. All cases share one error kind, so this text shows
        // which check rejected the file.
        const char* message;
    };
    // The last cases depend on where lastRecord lies. Cutting six bytes after it leaves one header
    // field and half of the next; cutting exactly there ends the file on a record border, so the
    // loss shows up as a missing tensor; appending from there repeats a complete record.
    const std::vector<Case> cases = {
        {"bad magic", [](QByteArray& b) { b[0] = 'x'; }, "bad magic"},
        {"empty", [](QByteArray& b) { b.clear(); }, "too short"},
        {"header cut", [](QByteArray& b) { b.truncate(20); }, "header is truncated"},
        {"odd vocabulary", [](QByteArray& b) { putI32(b, 4, 51000); }, "vocabulary size"},
        {"short audio context", [](QByteArray& b) { putI32(b, 8, 1499); }, "context sizes"},
        {"heads do not fit", [](QByteArray& b) { putI32(b, 16, 3); }, "widths"},
        // 2^26 more heads of 64 make the same width in 32 bits.
        {"head count past 32 bits",
         [](QByteArray& b) {
             // For a width of 64 this gives 67108865 heads, and 67108865 * 64 = 2^32 + 64, which
             // wraps to 64 in 32 bits. The check must therefore multiply in a wider type or
             // divide.
             const qint32 heads = qFromLittleEndian<qint32>(b.constData() + 12) / 64 + (1 << 26);
             putI32(b, 16, heads);
             putI32(b, 32, heads);
         },
         "widths"},
        {"too many layers", [](QByteArray& b) { putI32(b, 20, 1000); }, "layer counts"},
        {"negative state",
         [](QByteArray& b) {
             // -64 is still divisible by 64, so a test for divisibility alone would accept it.
             putI32(b, 12, -64);
             putI32(b, 28, -64);
         },
         "widths"},
        {"unknown file type", [](QByteArray& b) { putI32(b, 44, 5); }, "file type"},
        {"filter shape", [](QByteArray& b) { putI32(b, 52, 200); }, "mel filters"},
        {"too many tokens", [](QByteArray& b) { putI32(b, kTokenCountOffset, 60000); }, "vocabulary entries"},
        {"huge token", [](QByteArray& b) { putI32(b, kTokenCountOffset + 4, 0x7fffffff); }, "has length"},
        {"cut in the vocabulary", [](QByteArray& b) { b.truncate(kTokenCountOffset + 5000); },
         "vocabulary is truncated"},
        {"unknown tensor", [&](QByteArray& b) { b[firstName + 3] = 'X'; }, "unknown tensor"},
        {"wrong shape", [&](QByteArray& b) { putI32(b, firstName - 8, 96); }, "has shape"},
        {"unknown type", [&](QByteArray& b) { putI32(b, firstName - 12, 5); }, "unknown type"},
        {"too many dimensions", [&](QByteArray& b) { putI32(b, firstName - 20, 7); }, "dimensions"},
        {"cut in a tensor", [](QByteArray& b) { b.chop(10); }, "is truncated"},
        {"cut in a record header", [&](QByteArray& b) { b.truncate(lastRecord + 6); }, "truncated"},
        {"missing tensor", [&](QByteArray& b) { b.truncate(lastRecord); }, "is missing"},
        {"tensor twice", [&](QByteArray& b) { b.append(b.mid(lastRecord)); }, "appears twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the valid bytes each time, so the edits do not add up and the order of cases
        // is free.
        QByteArray b = bytes;
        c.change(b);
        auto model = load(b);
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error().kind, WhisperError::Kind::invalidModel);
        EXPECT_TRUE(model.error().message.contains(QLatin1String(c.message))) << model.error().message.toStdString();
        EXPECT_FALSE(model.error().localizedDescription().isEmpty());
    }
    // The unedited bytes must load through the same helper; otherwise the rejections above would
    // prove nothing.
    EXPECT_TRUE(load(bytes).has_value());
}

TEST_F(WhisperModelFile, FindsTheOneModelFileOfAFolder)
{
    // A folder of its own, since the fixture's directory already contains good.bin. An existing
    // folder without a model counts as invalid, a missing path as an input error.
    QTemporaryDir folder;
    EXPECT_EQ(resolveModelFile(folder.path()).error().kind, WhisperError::Kind::invalidModel);
    EXPECT_EQ(resolveModelFile(folder.filePath(QStringLiteral("nothing"))).error().kind, WhisperError::Kind::io);
    writeAll(folder.filePath(QStringLiteral("ggml-tiny.bin")), bytes);
    writeAll(folder.filePath(QStringLiteral(".complete")), "ok");
    EXPECT_EQ(*resolveModelFile(folder.path()), QDir(folder.path()).absoluteFilePath(QStringLiteral("ggml-tiny.bin")));
    EXPECT_EQ(*resolveModelFile(good), good);
    // With a second .bin file the choice is ambiguous, and that has to be an error instead of a
    // pick by name or order.
    writeAll(folder.filePath(QStringLiteral("ggml-base.bin")), bytes);
    EXPECT_EQ(resolveModelFile(folder.path()).error().kind, WhisperError::Kind::invalidModel);
}

TEST_F(WhisperModelFile, LoadingStopsWhenCancelled)
{
    CancellationSource source;
    // Cancelled before reading starts. The file is valid, so cancellation is what must make the
    // load fail.
    source.cancel();
    auto model = readModel(good, source.token());
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().kind, WhisperError::Kind::cancelled);
}
