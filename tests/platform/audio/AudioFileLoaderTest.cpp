/*
 * Checks platform::AudioFileLoader::loadSamples from the outside: each test writes files into a
 * temporary folder with sox, espeak-ng, ffmpeg, python3 or plain byte writes, then hands a path or
 * name to the loader. Accepted input is judged by sample count at 16 kHz, by peak, or value for
 * value against sox's raw output; refused input by the error's kind and, in most cases, its
 * reason. The fixture owns the folder, so files last for one test and names may repeat between
 * tests. The external tools must be on the PATH, and the memory checks rely on Linux's /proc.
 */
#include "core/Log.h"
#include "platform/audio/AudioFileLoader.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"
#include "transcription/TranscriptTextCleaner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <future>
#include <gtest/gtest.h>

using namespace quilo;

namespace {

// Fixtures are made with sox and espeak-ng at test time.
class AudioFixtures : public ::testing::Test {
protected:
    // The path comes back even when sox fails: EXPECT_EQ only records the failure, because gtest's
    // ASSERT macros need a function that returns void. Calling it again with the same name in one
    // test overwrites the earlier file.
    QString make(const QString& name, const QStringList& soxArgs)
    {
        const QString path = dir.filePath(name);
        QStringList args = soxArgs;
        // The replacement works inside every argument and is case-sensitive, so no other argument
        // may contain the capitals OUT.
        args.replaceInStrings(QStringLiteral("OUT"), path);
        EXPECT_EQ(QProcess::execute(QStringLiteral("sox"), args), 0) << name.toStdString();
        return path;
    }
    // A 16000 x 16000 grey PNG: 256 MB of pixels in a 250 KB file.
    QString hugePicture(const QString& name)
    {
        const QString path = dir.filePath(name);
        // Each row is one zero filter byte plus 16,000 zero pixels, 16,001 bytes in all. Rows are
        // compressed one at a time, so the script never holds the whole picture, and the zeros
        // shrink to almost nothing.
        const char* script = R"(
import struct, sys, zlib
side = 16000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
pack = zlib.compressobj(9)
row = bytes(side + 1)
body = b''.join(pack.compress(row) for _ in range(side)) + pack.flush()
with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 0))
              + chunk(b'IDAT', body) + chunk(b'IEND', b''))
)";
        EXPECT_EQ(
            QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path}), 0);
        return path;
    }
    // Deleted with its contents when the fixture is destroyed; gtest builds a new fixture for each
    // test.
    QTemporaryDir dir;
};

// The most memory the process has held since the last reset, in kB; the
// kernel counts it, whatever allocates.
qint64 peakResidentKb() { return test::procKilobytes(0, "status", "VmHWM"); }
// Writing 5 here makes the kernel lower the recorded peak to the present resident size. Without it
// the peak can only rise, and an earlier high mark would hide the growth being measured.
bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Rewrites the rate fields of a 16-bit mono WAV's header, as a damaged or
// hostile file would carry them.
void setWavRate(const QString& path, quint32 rate)
{
    // ReadWrite keeps the existing contents, where WriteOnly would truncate the file. Only the
    // header changes: the samples stay as sox wrote them.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const quint32 fields[2] = {qToLittleEndian(rate), qToLittleEndian(rate * 2)};  // sample rate, byte rate
    // In a WAV whose fmt chunk comes first, bytes 24 to 27 hold the sample rate and 28 to 31 the
    // byte rate. A rate of 999 is written as 999 and 1998, two bytes for each mono sample.
    ASSERT_TRUE(file.seek(24));
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(fields), sizeof fields), qint64(sizeof fields));
}

// A long, silent 8-bit mono WAV written directly (sox takes seconds to synthesise hours).
QString writeSilentWav(const QString& path, quint32 rate, quint32 seconds)
{
    // One byte per sample, so 1000 Hz for 7201 seconds gives 7,201,000 bytes. The product plus 36
    // must fit in 32 bits, the width of the header's size fields.
    const quint32 dataBytes = rate * seconds;
    QByteArray header;
    const auto le32 = [&](quint32 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char*>(&v), 4);
    };
    const auto le16 = [&](quint16 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char*>(&v), 2);
    };
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, then the samples.
    le32(36 + dataBytes);
    header.append("WAVEfmt ");
    le32(16);
    le16(1);  // PCM
    le16(1);  // mono
    le32(rate);
    le32(rate);  // bytes per second
    le16(1);     // block size
    le16(8);     // bits per sample
    header.append("data");
    le32(dataBytes);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header);
    // 8-bit WAV samples are unsigned, so silence is the midpoint 0x80 and not 0. The file is
    // flushed and closed as the function returns, before a caller opens it.
    file.write(QByteArray(qsizetype(dataBytes), char(0x80)));
    return path;
}

// Reads sox's headerless f32 output as floats in the machine's byte order. A file that cannot be
// opened gives an empty vector, and trailing bytes too few for a float are dropped.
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
    const QString stereo =
        make(QStringLiteral("stereo.wav"),
             {"-n", "-r", "44100", "-c", "2", "-b", "16", "OUT", "synth", "1", "sine", "440", "sine", "660"});
    auto samples = platform::AudioFileLoader::loadSamples(stereo);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    // 64 samples are 4 ms at 16 kHz, room for what the rate conversion adds or loses at the ends.
    EXPECT_NEAR(double(samples->size()), 16'000.0, 64.0);
    float peak = 0;
    for (float s : *samples) peak = std::max(peak, std::fabs(s));
    // The lower bound shows that the signal survived; the upper one leaves a little room for a
    // resampling filter to overshoot full scale.
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 1.01f);

    // 16 kHz mono but 16-bit integers still converts.
    const QString ints = make(QStringLiteral("ints.wav"),
                              {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.5", "sine", "300"});
    samples = platform::AudioFileLoader::loadSamples(ints);
    ASSERT_TRUE(samples.has_value());
    EXPECT_NEAR(double(samples->size()), 8'000.0, 32.0);

    // Speech from espeak-ng (22,050 Hz).
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech, QStringLiteral("hello world")}),
        0);
    // The length of synthesised speech is not known beforehand, so the expected count comes from
    // soxi, whose -D prints the duration in seconds. Output that is not a number becomes 0, and
    // the count check below then fails.
    const double seconds = [&] {
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), speech});
        soxi.waitForFinished();
        return soxi.readAllStandardOutput().trimmed().toDouble();
    }();
    samples = platform::AudioFileLoader::loadSamples(speech);
    ASSERT_TRUE(samples.has_value());
    EXPECT_NEAR(double(samples->size()), seconds * 16'000.0, 64.0);
}

TEST_F(AudioFixtures, FloatMono16kArrivesUnchanged)
{
    // The file already has the rate, layout and sample type that the loader delivers, so nothing
    // needs converting.
    const QString path = make(QStringLiteral("float.wav"),
                              {"-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "OUT", "synth",
                               "0.7", "sine", "300", "vol", "0.5"});
    const QString raw = dir.filePath(QStringLiteral("float.raw"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), raw}), 0);
    const auto samples = platform::AudioFileLoader::loadSamples(path);
    ASSERT_TRUE(samples.has_value());
    // Compared without a tolerance: a resampling or rescaling step that altered even one value
    // would fail here.
    EXPECT_EQ(*samples, rawFloats(raw));
}

TEST_F(AudioFixtures, EmptyMissingAndCorruptFiles)
{
    // "trim 0 0" leaves a valid header with no samples after it. That counts as success with an
    // empty vector, not as an error.
    const QString empty = make(QStringLiteral("empty.wav"), {"-n", "-r", "16000", "-c", "1", "OUT", "trim", "0", "0"});
    auto samples = platform::AudioFileLoader::loadSamples(empty);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    EXPECT_TRUE(samples->empty());

    samples = platform::AudioFileLoader::loadSamples(dir.filePath(QStringLiteral("missing.m4a")));
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
    EXPECT_TRUE(samples.error().reason().startsWith(QStringLiteral("Could not open recording: ")));

    const QString corrupt = dir.filePath(QStringLiteral("corrupt.m4a"));
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray noise(4096, '\0');
    // Repeatable noise, the same on each run: the first bytes are 13, 252 and 235. The step is 239
    // modulo 256, which is odd, so all 256 byte values appear before the pattern repeats.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) & 0xff);
    file.write(noise);
    // Closing flushes the buffered bytes, so the loader sees all 4096 of them.
    file.close();
    samples = platform::AudioFileLoader::loadSamples(corrupt);
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);

    // A header that claims a sample rate of 0 is refused, not used to size anything.
    const QString wav = make(QStringLiteral("zero.wav"),
                             {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.1", "sine", "300"});
    // The 0.1 seconds of samples remain valid; the rate fields are all that differs from a file
    // that loads.
    setWavRate(wav, 0);
    samples = platform::AudioFileLoader::loadSamples(wav);
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
}

// Stereo recordings, straight at 16 kHz so that the mix-down is all the
// loader does; the expectation is computed from sox's own raw output.
TEST_F(AudioFixtures, ChannelsAreMixedDownAsTheirAverage)
{
    struct Case {
        const char* name;
        QStringList synth;
    };
    // Each case tells an average from another mix. Identical channels near 0.98 average to 0.98
    // but would sum to about 1.96; with one silent channel the result is half the other, about
    // 0.45 for a 0.9 peak.
    const Case cases[] = {
        {"loud, identical channels stay within full scale",
         {"synth", "0.5", "sine", "300", "sine", "300", "vol", "0.98"}},
        {"different channels", {"synth", "0.5", "sine", "300", "square", "70", "vol", "0.6"}},
        {"one silent channel", {"synth", "0.5", "sine", "300", "sine", "300", "remix", "1", "0", "vol", "0.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            make(QStringLiteral("stereo.wav"),
                 QStringList{"-n", "-r", "16000", "-c", "2", "-e", "floating-point", "-b", "32", "OUT"} + c.synth);
        const QString raw = dir.filePath(QStringLiteral("stereo.raw"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), raw}),
                  0);
        const std::vector<float> interleaved = rawFloats(raw);
        // Half a second at 16 kHz is 8,000 frames of two values each, left and right in turn.
        ASSERT_EQ(interleaved.size(), 16'000u);
        const auto samples = platform::AudioFileLoader::loadSamples(path);
        ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
        ASSERT_EQ(samples->size(), interleaved.size() / 2);
        float peak = 0, worst = 0;
        for (std::size_t i = 0; i < samples->size(); ++i) {
            peak = std::max(peak, std::fabs((*samples)[i]));
            // Frame i lies at 2i and 2i + 1 in the raw data. Keeping the largest difference lets
            // one check cover the whole recording.
            worst = std::max(worst, std::fabs((*samples)[i] - (interleaved[2 * i] + interleaved[2 * i + 1]) / 2));
        }
        EXPECT_LT(worst, 1e-5f);
        EXPECT_LE(peak, 1.0f);
    }
}

TEST_F(AudioFixtures, ImplausibleRatesAndOverlongAudioAreRefusedBeforeLoading)
{
    struct Case {
        const char* name;
        std::function<QString()> make;
        const char* reason;
    };
    // Returns a function that makes the file only when its case runs. The inner lambda copies the
    // rate, since the outer call has long returned by then.
    const auto withRate = [this](quint32 rate) {
        return [this, rate] {
            const QString path =
                make(QStringLiteral("rate%1.wav").arg(rate),
                     {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.1", "sine", "300"});
            setWavRate(path, rate);
            return path;
        };
    };
    // The long file is at 1000 Hz, the lowest rate accepted, so its length alone can cause the
    // refusal: 7201 seconds against a limit of 7200.
    const Case cases[] = {
        // 3,200 bytes at 1 Hz would stand for 26 minutes of audio.
        {"a rate of 1 Hz", withRate(1),
         "Could not open recording: the audio stream's sample rate of 1 Hz is below 1000 Hz"},
        {"a rate of 999 Hz", withRate(999),
         "Could not open recording: the audio stream's sample rate of 999 Hz is below 1000 Hz"},
        {"two hours and a second",
         [this] { return writeSilentWav(dir.filePath(QStringLiteral("long.wav")), 1000, 7201); },
         "The recording is longer than 2 hours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = platform::AudioFileLoader::loadSamples(c.make());
        ASSERT_FALSE(samples.has_value());
        EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
        EXPECT_EQ(samples.error().reason().toStdString(), c.reason);
    }

    // The lowest rate allowed still loads.
    const QString low = make(QStringLiteral("low.wav"),
                             {"-n", "-r", "1000", "-c", "1", "-b", "16", "OUT", "synth", "1", "sine", "100"});
    const auto samples = platform::AudioFileLoader::loadSamples(low);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    // One second at 1000 Hz becomes sixteen times as many samples.
    EXPECT_NEAR(double(samples->size()), 16'000.0, 64.0);
}

// Files that are not audio under an audio name: refused from their first
// bytes, before FFmpeg decodes anything of them.
TEST_F(AudioFixtures, OnlyAudioFormatsAreOpened)
{
    // The picture carries a .wav name, so a loader that trusted the extension would let it
    // through.
    const QString png = hugePicture(QStringLiteral("picture.wav"));
    // A playlist that names a local recording.
    const QString wav = make(QStringLiteral("listed.wav"),
                             {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.2", "sine", "300"});
    const QString playlist = dir.filePath(QStringLiteral("playlist.m3u8"));
    {
        // The inner block closes the file, and so flushes it, before the loader reads it.
        QFile file(playlist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + QFile::encodeName(wav) + "\n#EXT-X-ENDLIST\n");
    }
    struct Case {
        const char* name;
        QString path;
        const char* format;
    };
    // The last field is FFmpeg's own name for the format it recognised, which the error quotes; it
    // is found from the contents, as the picture's name says otherwise.
    const Case cases[] = {
        {"a huge picture", png, "png_pipe"},
        {"a playlist", playlist, "hls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = platform::AudioFileLoader::loadSamples(c.path);
        ASSERT_FALSE(samples.has_value());
        EXPECT_EQ(samples.error().kind, EngineError::Kind::transcriptionFailed);
        EXPECT_EQ(samples.error().reason(),
                  QStringLiteral("Could not open recording: the file is not in an audio format (%1)")
                      .arg(QLatin1String(c.format)));
    }
    // A recording in the program's own format still loads.
    const QString m4a = dir.filePath(QStringLiteral("own.m4a"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-i", wav, "-c:a", "aac", m4a}), 0);
    const auto own = platform::AudioFileLoader::loadSamples(m4a);
    ASSERT_TRUE(own.has_value()) << own.error().debugDescription().toStdString();
    // 0.2 seconds are 3,200 samples. AAC codes frames of 1024 samples and pads at the ends, hence
    // a tolerance of two frames.
    EXPECT_NEAR(double(own->size()), 3'200.0, 2'048.0);
}

// A picture costs what its pixels need once decoded (256 MB here): in a
// recording it is never decoded, whether it is the whole file or a cover or
// video track beside the audio, which still loads.
TEST_F(AudioFixtures, PicturesInOrAsAFileAreNeverDecoded)
{
    const QString png = hugePicture(QStringLiteral("picture.png"));
    const QString wav = make(QStringLiteral("voice.wav"),
                             {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.5", "sine", "300"});
    // Maps the voice and the picture into one file. Both callers copy the video stream, so the PNG
    // stays compressed in the result and would still cost its full size to decode.
    const auto ffmpeg = [&](const QString& name, const QStringList& args) {
        const QString path = dir.filePath(name);
        EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                    QStringList{"-loglevel", "error", "-i", wav, "-i", png, "-map", "0", "-map", "1"}
                                        + args + QStringList{path}),
                  0)
            << name.toStdString();
        return path;
    };
    QFile::copy(png, dir.filePath(QStringLiteral("picture.wav")));
    struct Case {
        const char* name;
        QString path;
        bool loads;
    };
    // The files are made here, before the measuring starts, and by child processes whose memory
    // does not count towards this one's.
    const Case cases[] = {
        {"a picture named .wav", dir.filePath(QStringLiteral("picture.wav")), false},
        {"an m4a with a cover",
         ffmpeg(QStringLiteral("covered.m4a"), {"-c:a", "aac", "-c:v", "copy", "-disposition:v", "attached_pic"}),
         true},
        {"a Matroska file with a picture track",
         ffmpeg(QStringLiteral("pictured.mkv"), {"-c:a", "pcm_s16le", "-c:v", "copy"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, directly before the baseline is read, so that one load's peak
        // cannot mask the next one's.
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = peakResidentKb();
        const auto samples = platform::AudioFileLoader::loadSamples(c.path);
        const qint64 grown = peakResidentKb() - before;
        // The limit is 64 MB, a quarter of what the decoded pixels need, so decoding the picture
        // would exceed it while an ordinary load has room.
        EXPECT_LT(grown, 64 * 1024) << "kB more at the peak";
        // The reason is read only on failure to load: calling error() on an expected that holds a
        // value is undefined.
        ASSERT_EQ(samples.has_value(), c.loads) << (samples ? std::string() : samples.error().reason().toStdString());
        if (c.loads) {
            EXPECT_NEAR(double(samples->size()), 8'000.0, 2'048.0);
        }
    }
}

TEST_F(AudioFixtures, OnlyLocalFilesAreRead)
{
    const QString wav = make(QStringLiteral("served.wav"),
                             {"-n", "-r", "16000", "-c", "1", "-b", "16", "OUT", "synth", "0.5", "sine", "300"});
    QFile served(wav);
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    // The server offers a valid recording, so a refusal cannot be put down to bad contents.
    const QByteArray bytes = served.readAll();
    test::LocalHttpServer server;
    server.setHandler(
        [&](const test::RecordedRequest&) { return test::ScriptedReply{200, {{"Content-Type", "audio/wav"}}, bytes}; });

    // Two names that FFmpeg itself could open: an HTTP address, and its concat protocol, which
    // joins the listed files into one stream.
    for (const QString& name : QStringList{server.url(QStringLiteral("/served.wav")),
                                           QStringLiteral("concat:") + wav + QStringLiteral("|") + wav}) {
        SCOPED_TRACE(name.toStdString());
        // Blocking: run it beside the event loop that serves the request.
        auto loading = std::async(std::launch::async, [name] { return platform::AudioFileLoader::loadSamples(name); });
        // A wait of zero only polls the future, leaving this thread free to run the event loop in
        // between. After a timeout the future's destructor still blocks until the load has ended.
        ASSERT_TRUE(
            test::waitUntil([&] { return loading.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                            std::chrono::seconds(30)));
        const auto samples = loading.get();
        ASSERT_FALSE(samples.has_value());
        EXPECT_TRUE(samples.error().reason().startsWith(QStringLiteral("Could not open recording: ")))
            << samples.error().reason().toStdString();
    }
    // The error alone could also follow a download; an empty request list shows that the server
    // was never contacted.
    EXPECT_TRUE(server.requests().isEmpty());
}
