/*
 * Checks that AudioFileLoader turns audio files into 16 kHz mono float samples, and that
 * TranscriptTextCleaner removes tokens and non-speech segments from transcripts. The audio tests
 * run sox, soxi and espeak-ng as child processes, so these must be installed, and write into a
 * temporary directory owned by the fixture. A load yields samples or an EngineError: a valid file
 * without audio is a success with no samples, while a missing or unreadable one is
 * transcriptionFailed.
 */
#include "core/Log.h"
#include "support/TestSupport.h"
#include "transcription/AudioFileLoader.h"
#include "transcription/TranscriptTextCleaner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Fixtures are made with sox and espeak-ng at test time.
class AudioFixtures : public ::testing::Test {
protected:
    // Runs sox with OUT replaced by the full path of the new file. The replacement works on
    // substrings, so no other argument may contain OUT. EXPECT is used because ASSERT cannot
    // return from a function with a result; the path is therefore returned even if sox failed.
    QString make(const QString& name, const QStringList& soxArgs)
    {
        const QString path = dir.filePath(name);
        QStringList args = soxArgs;
        args.replaceInStrings(QStringLiteral("OUT"), path);
        EXPECT_EQ(QProcess::execute(QStringLiteral("sox"), args), 0) << name.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

// Reads a headerless file as floats in the machine's byte order. The division drops an incomplete
// last value, so 10 bytes give 2 floats; a file that cannot be opened gives an empty vector.
std::vector<float> rawFloats(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> values(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    return values;
}

}  // namespace

TEST_F(AudioFixtures, ConvertsAnyRateAndLayoutTo16kMonoFloat)
{
    // 44.1 kHz stereo, one second: about 16,000 samples, the two channels down-mixed.
    const QString stereo = make(QStringLiteral("stereo.wav"), {"-n", "-r", "44100", "-c", "2", "-b", "16", "OUT", "synth", "1", "sine", "440", "sine", "440"});
    auto samples = AudioFileLoader::loadSamples(stereo);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    // The tolerance of 64 samples is 4 ms at 16 kHz, room for the resampler's edges.
    EXPECT_NEAR(double(samples->size()), 16'000.0, 64.0);
    float peak = 0;
    for (float s : *samples) peak = std::max(peak, std::fabs(s));
    // Both channels carry the same sine, so an averaged mix keeps its level. A plain sum would
    // come near 2 and break the upper bound, which leaves only a little room for overshoot.
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.01f);

    // 16 kHz mono but 16-bit integers still converts.
    const QString ints = make(QStringLiteral("ints.wav"), {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.5", "sine", "300"});
    samples = AudioFileLoader::loadSamples(ints);
    ASSERT_TRUE(samples.has_value());
    EXPECT_NEAR(double(samples->size()), 8'000.0, 32.0);

    // Speech from espeak-ng (22,050 Hz).
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech, QStringLiteral("hello world")}), 0);
    // The length of the speech depends on the synthesizer, so the expected count comes from the
    // file's own duration. If soxi fails, this is 0 and the comparison below fails.
    const double seconds = [&] {
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), speech});
        soxi.waitForFinished();
        return soxi.readAllStandardOutput().trimmed().toDouble();
    }();
    samples = AudioFileLoader::loadSamples(speech);
    ASSERT_TRUE(samples.has_value());
    EXPECT_NEAR(double(samples->size()), seconds * 16'000.0, 64.0);
}

TEST_F(AudioFixtures, FloatMono16kArrivesUnchanged)
{
    const QString path = make(QStringLiteral("float.wav"), {"-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "OUT", "synth", "0.7", "sine", "300", "vol", "0.5"});
    const QString raw = dir.filePath(QStringLiteral("float.raw"));
    // The reference comes from the same WAV, with sox stripping the header.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), raw}), 0);
    const auto samples = AudioFileLoader::loadSamples(path);
    ASSERT_TRUE(samples.has_value());
    // Exact equality without a tolerance: any resampling or scaling of input already in the target
    // format would show.
    EXPECT_EQ(*samples, rawFloats(raw));
}

TEST_F(AudioFixtures, EmptyMissingAndCorruptFiles)
{
    // Trimming to zero length leaves a valid header with no samples after it.
    const QString empty = make(QStringLiteral("empty.wav"), {"-n", "-r", "16000", "-c", "1", "OUT", "trim", "0", "0"});
    auto samples = AudioFileLoader::loadSamples(empty);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    EXPECT_TRUE(samples->empty());

    samples = AudioFileLoader::loadSamples(dir.filePath(QStringLiteral("missing.m4a")));
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
    EXPECT_TRUE(samples.error().reason().startsWith(QStringLiteral("Could not open recording: ")));

    const QString corrupt = dir.filePath(QStringLiteral("corrupt.m4a"));
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray noise(4096, '\0');
    // Fixed arithmetic instead of random data, so each run sees the same bytes: 13, then 7932 &
    // 0xff = 252, and so on.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) & 0xff);
    file.write(noise);
    // Flushes the buffered bytes to disk before the loader opens the file by its path.
    file.close();
    samples = AudioFileLoader::loadSamples(corrupt);
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);

    // A header that claims a sample rate of 0 is refused, not used to size anything.
    const QString wav = make(QStringLiteral("zero.wav"), {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.1", "sine", "300"});
    QFile zero(wav);
    // ReadWrite keeps the content; WriteOnly alone would truncate the file and leave no header to
    // patch.
    ASSERT_TRUE(zero.open(QIODevice::ReadWrite));
    zero.seek(24);  // the fmt chunk's sample rate
    const char nothing[4] = {0, 0, 0, 0};
    zero.write(nothing, 4);
    zero.close();
    samples = AudioFileLoader::loadSamples(wav);
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
}

TEST(TranscriptTextCleaner, DropsTokensAndNonSpeechSegments)
{
    struct Case {
        QStringList segments;
        const char* expected;
    };
    // Tokens vanish without leaving a space, hence "onetwo". A segment is dropped whole when
    // nothing but brackets, punctuation or symbols remains, even if the pair is mismatched; one
    // with words outside its brackets is kept whole, brackets included. Digits count as speech.
    const Case cases[] = {
        {{"<|en|><|transcribe|> Hello there.<|endoftext|>", " And again."}, "Hello there. And again."},
        {{"one<|notimestamps|>two"}, "onetwo"},
        {{"[silence]", "(music)", "{applause}", "Words."}, "Words."},
        {{"[mismatched)", "((nested))", "...", "♪", "   "}, ""},
        {{"[laughs] and then words"}, "[laughs] and then words"},
        {{"outer [a (inner) b] text"}, "outer [a (inner) b] text"},
        {{"2024"}, "2024"},
        {{}, ""},
        {{"\n Привет мир \n", "<|0.00|>"}, "Привет мир"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptTextCleaner::clean(c.segments).toStdString(), std::string(c.expected)) << c.segments.join(QLatin1Char('|')).toStdString();
    // Removing "(word)" leaves "()", which holds no speech. In the next case "[a  c]" remains, and
    // its letters make it speech.
    EXPECT_TRUE(TranscriptTextCleaner::isNonSpeech(QStringLiteral("((word))"))) << "one pass leaves an empty outer pair";
    EXPECT_FALSE(TranscriptTextCleaner::isNonSpeech(QStringLiteral("[a (b) c]"))) << "one pass removes only the inner pair";
    // Stripping tokens also trims the spaces they leave at both ends.
    EXPECT_EQ(TranscriptTextCleaner::stripTokens(QStringLiteral(" <|en|> hi <|x|> ")), QStringLiteral("hi"));
}
