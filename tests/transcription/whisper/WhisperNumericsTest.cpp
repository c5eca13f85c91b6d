// The front end and the network against values computed once by an
// independent float64 numpy implementation (reference/make_reference.py).

#include "WhisperTestModels.h"
#include "transcription/whisper/Engine.h"
#include "transcription/whisper/LogMel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

using namespace quilo;
using namespace quilo::whisper;
using namespace quilo::whisper::testing;

namespace {

struct Reference {
    QString modelSha256;
    int melFrames = 0;
    double melMin = 0, melMax = 0, melMean = 0, noSpeech = 0;
    // Two indices and the expected number: band and frame for mel, position and feature for audio,
    // prompt row and token id for logits.
    struct Value {
        int a, b;
        double v;
    };
    std::vector<Value> mel, audio, logits;
    std::vector<int> greedy;
    std::vector<double> greedyLogProbs;
};

// Parses lines made of a key followed by numbers, separated by spaces. Unknown keys are skipped.
// If the file can't be opened, the failure is recorded and the vectors stay empty, which is why
// the tests check for empty lists before looping over them.
Reference readReference(const QString& path = QStringLiteral(QUILO_TESTS_DIR
                                                             "/transcription/whisper/reference/reference.txt"))
{
    Reference r;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QStringList p = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (p.isEmpty() || p[0].startsWith(QLatin1Char('#'))) continue;
        const QString& k = p[0];
        if (k == QLatin1String("model_sha256"))
            r.modelSha256 = p[1];
        else if (k == QLatin1String("mel_frames"))
            r.melFrames = p[1].toInt();
        else if (k == QLatin1String("mel_min"))
            r.melMin = p[1].toDouble();
        else if (k == QLatin1String("mel_max"))
            r.melMax = p[1].toDouble();
        else if (k == QLatin1String("mel_mean"))
            r.melMean = p[1].toDouble();
        else if (k == QLatin1String("no_speech"))
            r.noSpeech = p[1].toDouble();
        else if (k == QLatin1String("mel"))
            r.mel.push_back({p[1].toInt(), p[2].toInt(), p[3].toDouble()});
        else if (k == QLatin1String("audio"))
            r.audio.push_back({p[1].toInt(), p[2].toInt(), p[3].toDouble()});
        else if (k == QLatin1String("logit"))
            r.logits.push_back({p[1].toInt(), p[2].toInt(), p[3].toDouble()});
        else if (k == QLatin1String("greedy"))
            for (int i = 1; i < p.size(); ++i) r.greedy.push_back(p[i].toInt());
        else if (k == QLatin1String("greedy_logprobs"))
            for (int i = 1; i < p.size(); ++i) r.greedyLogProbs.push_back(p[i].toDouble());
    }
    return r;
}

class WhisperNumerics : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one model file and one parsed reference
    // and should treat both as read-only. The directory must exist before the path is built from
    // it.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        path = dir->filePath(QStringLiteral("reference.bin"));
        ASSERT_TRUE(test::writeTinyWhisperModel(path, referenceModelOptions()));
        reference = new Reference(readReference());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the model file from disk.
        delete dir;
        delete reference;
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline QString path;
    static inline Reference* reference = nullptr;
};

}  // namespace

// Writes the model make_reference.py reads (run on purpose, with --gtest_also_run_disabled_tests).
TEST(WhisperReference, DISABLED_WriteReferenceModel)
{
    // Goes to the system's temporary directory, not a QTemporaryDir, because the file has to
    // outlive this process for the script to read it.
    const QString out = QDir::temp().filePath(QStringLiteral("whisper-reference.bin"));
    ASSERT_TRUE(test::writeTinyWhisperModel(out, referenceModelOptions()));
    std::printf("wrote %s\n", qPrintable(out));
}

TEST_F(WhisperNumerics, TheWriterStillWritesTheReferenceModel)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The reference numbers hold for exactly these bytes. When this hash differs, failures in the
    // tests that compare with them say nothing about the network code.
    const QByteArray digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(QString::fromLatin1(digest), reference->modelSha256)
        << "the writer changed: regenerate reference.txt with make_reference.py";
}

TEST_F(WhisperNumerics, LogMelMatchesTheReference)
{
    auto model = readModel(path, {});
    ASSERT_TRUE(model.has_value());
    const auto clip = referenceClip();
    const LogMel mel = computeLogMel(clip, (*model)->melFilters, 80);
    EXPECT_EQ(mel.contentFrames, kClipSamples / 160);
    // Must stop the test on a mismatch, since the loop below indexes frames by numbers from the
    // reference.
    ASSERT_EQ(mel.nFrames, reference->melFrames);
    EXPECT_NEAR(*std::min_element(mel.data.begin(), mel.data.end()), reference->melMin, 1e-4);
    EXPECT_NEAR(*std::max_element(mel.data.begin(), mel.data.end()), reference->melMax, 1e-4);
    double sum = 0;
    for (float v : mel.data) sum += v;
    // Minimum, maximum and mean cover the whole spectrogram, while the reference lists single
    // values by band and frame; together they catch both a global shift and a misplaced value.
    EXPECT_NEAR(sum / double(mel.data.size()), reference->melMean, 1e-4);
    ASSERT_FALSE(reference->mel.empty());
    for (const auto& [m, t, v] : reference->mel) ASSERT_NEAR(mel.band(m)[t], v, 2e-4) << "band " << m << " frame " << t;
}

TEST_F(WhisperNumerics, LogMelOfSilenceIsFlat)
{
    auto model = readModel(path, {});
    ASSERT_TRUE(model.has_value());
    const std::vector<float> silence(4000, 0.0f);
    const LogMel mel = computeLogMel(silence, (*model)->melFilters, 80);
    // 4000 samples at 160 per frame make 25 frames, followed by 3000 frames of padding.
    EXPECT_EQ(mel.nFrames, 25 + 3000);
    // Whisper floors the mel power at 1e-10, whose log10 is -10, and then scales it: (-10 + 4) / 4
    // = -1.5.
    for (float v : mel.data) ASSERT_FLOAT_EQ(v, -1.5f);
    // 100 samples are less than one hop of 160, so the content count rounds down to 0 and just the
    // padding remains.
    const LogMel tiny = computeLogMel(std::vector<float>(100, 0.25f), (*model)->melFilters, 80);
    EXPECT_EQ(tiny.contentFrames, 0);
    EXPECT_EQ(tiny.nFrames, 3000);
}

// Compares the audio features and the logits of the first decoder pass; returns the largest logit difference.
double compareNetwork(const QString& modelPath, const Reference& reference, double tolerance)
{
    auto model = readModel(modelPath, {});
    EXPECT_TRUE(model.has_value());
    // A function that returns a value can't use ASSERT, so it leaves by hand with a difference too
    // large to be mistaken for a good result.
    if (!model) return 1e9;
    // The engine takes over the model; from here on it is reached through engine.model().
    Engine engine(std::move(*model), 2);
    const auto clip = referenceClip();
    const LogMel mel = computeLogMel(clip, engine.model().melFilters, engine.model().hp.nMels);
    // Has to come before the features are read and before decoding, as the decoder attends to the
    // encoded audio.
    EXPECT_TRUE(engine.encode(mel, 0, {}));
    const int S = engine.model().hp.nAudioState;
    EXPECT_FALSE(reference.audio.empty());
    // Features are stored position after position, S values each, so feature j of position pos is
    // at pos * S + j.
    for (const auto& [pos, j, v] : reference.audio)
        EXPECT_NEAR(engine.audioFeatures()[size_t(pos) * size_t(S) + size_t(j)], v, tolerance) << pos << " " << j;

    const Vocabulary& vocab = engine.vocab();
    const std::vector<int> prompt = {vocab.sot(), *vocab.languageToken("en"), vocab.transcribe(), vocab.noTimestamps()};
    engine.decode(prompt, 0);
    // The logits are copied out, so the comparisons below don't depend on how long the engine's
    // pointers stay valid.
    std::vector<std::vector<float>> rows;
    // The prompt has four tokens. Row 0 follows the start token and row 3 the last one, where the
    // first new token would be chosen.
    for (int row : {0, 3}) {
        const float* l = engine.logits(row);
        rows.emplace_back(l, l + vocab.size());
    }
    double spread = 0, worst = 0;
    EXPECT_FALSE(reference.logits.empty());
    for (const auto& [row, id, v] : reference.logits) {
        // Row 0 maps to the first copy and any other number to the second, so the reference must
        // list rows 0 and 3 and no others.
        const double got = rows[row == 0 ? 0 : 1][size_t(id)];
        EXPECT_NEAR(got, v, tolerance) << "row " << row << " id " << id;
        worst = std::max(worst, std::fabs(got - v));
        spread = std::max(spread, std::fabs(v));
    }
    EXPECT_GT(spread, 1.0);  // the comparison is not between near-zero numbers

    const auto& l0 = rows[0];
    const float top = *std::max_element(l0.begin(), l0.end());
    double sum = 0;
    // Subtracting the maximum keeps each exponent at or below 0, so nothing overflows; the factor
    // cancels in the quotient. The no-speech probability is the softmax of row 0, right after the
    // start token.
    for (float v : l0) sum += std::exp(double(v - top));
    EXPECT_NEAR(std::exp(double(l0[size_t(vocab.noSpeech())] - top)) / sum, reference.noSpeech, 1e-5);
    return worst;
}

// The returned difference is not needed here, because mismatches are already recorded inside.
TEST_F(WhisperNumerics, EncoderAndFirstDecoderStepMatchTheReference) { compareNetwork(path, *reference, 2e-3); }

// A check by hand on a model of real shapes (see make_reference.py):
//   QUILO_WHISPER_MODEL=tiny.bin QUILO_WHISPER_REFERENCE=tiny.txt transcription_whisper_unit_tests
//       --gtest_also_run_disabled_tests --gtest_filter='*RealShapes*'
// (tiny.bin from whisper-make-model --size tiny --vocab multi, tiny.txt from make_reference.py.)
TEST(WhisperReference, DISABLED_RealShapesMatchAReferenceFile)
{
    const QString model = qEnvironmentVariable("QUILO_WHISPER_MODEL");
    const QString file = qEnvironmentVariable("QUILO_WHISPER_REFERENCE");
    // Both variables are required; without them the test fails instead of passing with nothing
    // compared.
    ASSERT_FALSE(model.isEmpty() || file.isEmpty());
    const double worst = compareNetwork(model, readReference(file), 1e-2);
    std::printf("largest logit difference: %g\n", worst);
}

TEST_F(WhisperNumerics, GreedyDecodingMatchesTheReference)
{
    auto recognizer = Recognizer::load({path, 2});
    ASSERT_TRUE(recognizer.has_value());
    DecodingOptions o;
    o.language = "en";
    // Without fallbacks a poor score can't trigger another attempt, which random weights would
    // easily cause.
    o.temperatureFallbackCount = 0;
    o.noSpeechThreshold = 1.0f;  // random weights: keep whatever comes out
    // Limits sampling to the reference's length, so the token lists can be compared whole.
    o.sampleLength = int(reference->greedy.size());
    const auto clip = referenceClip();
    auto segments = (*recognizer)->transcribe(clip, o);
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 1u);
    const Segment& s = segments->front();
    // The segment's tokens start with the four prompt tokens, which the next comparison skips.
    ASSERT_EQ(s.tokens.size(), 4 + reference->greedy.size());
    EXPECT_EQ(std::vector<int>(s.tokens.begin() + 4, s.tokens.end()), reference->greedy);
    double sum = 0;
    for (double lp : reference->greedyLogProbs) sum += lp;
    const bool endedWithEot = reference->greedy.back() == 50257;
    // The divisor is the number of text tokens plus one, so the end token counts once whether or
    // not it was reached. Ten tokens ending in 50257 give 10 - 1 + 1 = 10; ten without it give 11.
    const double avg = sum / double(reference->greedy.size() - (endedWithEot ? 1 : 0) + 1);
    EXPECT_NEAR(s.avgLogProb, avg, 1e-3);
    EXPECT_NEAR(s.noSpeechProb, reference->noSpeech, 1e-6);
}
