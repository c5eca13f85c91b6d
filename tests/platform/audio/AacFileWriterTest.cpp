/*
 * Writes short recordings with the AAC writer and checks the files by decoding them again. The
 * writer is used in a fixed order: create checks the settings, open claims the path, write takes
 * samples in chunks of any size, and finish completes the file. The other tests cover existing
 * paths and links, impossible settings, a recording without samples, and encoder messages, which
 * belong in the log and not on stderr.
 */
#include "core/Log.h"
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileLoader.h"
#include "support/AudioFileDecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

using namespace quilo;
using platform::AacFileWriter;
using platform::RecorderSettings;

namespace {

// Mono samples of a sine wave. The count is rounded down, so 0.5 s at 44100 Hz gives 22050
// samples.
std::vector<float> sine(int sampleRate, double seconds, double frequency, float amplitude)
{
    std::vector<float> samples(std::size_t(sampleRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / sampleRate));
    return samples;
}

}  // namespace

TEST(AacFileWriter, WritesAnM4aThatDecodesBackToTheSignal)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("tone.m4a"));
    auto writer = AacFileWriter::create(RecorderSettings{});
    ASSERT_TRUE(writer.has_value()) << writer.error().toStdString();
    ASSERT_TRUE((*writer)->open(path).has_value());

    // Odd chunk sizes, as the capture thread delivers them.
    const std::vector<float> tone = sine(44100, 1.0, 440.0, 0.5f);
    // 44100 samples make 56 chunks of 777 and a last one of 588, which is why the size is capped
    // at what is left.
    for (std::size_t at = 0; at < tone.size(); at += 777)
        ASSERT_TRUE((*writer)->write(tone.data() + at, std::min<std::size_t>(777, tone.size() - at)).has_value());
    ASSERT_TRUE((*writer)->finish().has_value());

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read or write a recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An MP4 file begins with a four-byte box size, which is skipped here, followed by the box
    // type "ftyp" and the brand "M4A ".
    EXPECT_EQ(file.read(12).mid(4, 8), QByteArray("ftypM4A "));

    const auto decoded = test::decodeAudioFile(path, 16000);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    // One second at 16 kHz, with 10 % to spare because AAC works in whole frames and can add a
    // little at the ends.
    EXPECT_NEAR(double(decoded->size()), 16000.0, 1600.0);
    // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354. This
    // catches a wrong level or silence that the length check would miss.
    EXPECT_NEAR(test::rms(*decoded), 0.5 / std::sqrt(2.0), 0.05);
}

TEST(AacFileWriter, NeverReusesOrFollowsAnExistingPath)
{
    QTemporaryDir dir;
    const QString existing = QDir(dir.path()).filePath(QStringLiteral("quilo_recording_x.m4a"));
    {
        // The inner block closes the file, so its content is on disk before the writer tries the
        // path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // Never created, so the link dangles. Opening through the link would create this file, and the
    // last check looks for exactly that.
    const QString target = QDir(dir.path()).filePath(QStringLiteral("elsewhere"));
    const QString link = QDir(dir.path()).filePath(QStringLiteral("quilo_recording_link.m4a"));
    ASSERT_TRUE(QFile::link(target, link));

    for (const QString& path : {existing, link}) {
        auto writer = AacFileWriter::create(RecorderSettings{});
        ASSERT_TRUE(writer.has_value());
        // The refusal comes from open; create knows nothing of the path and succeeds.
        EXPECT_FALSE((*writer)->open(path).has_value()) << path.toStdString();
    }
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFile::exists(target));
}

TEST(AacFileWriter, RefusesImpossibleSettings)
{
    // A sample rate of zero, then zero channels; both are refused in create, before any file is
    // touched.
    EXPECT_FALSE(AacFileWriter::create(RecorderSettings{0, 1, 128000}).has_value());
    EXPECT_FALSE(AacFileWriter::create(RecorderSettings{44100, 0, 128000}).has_value());
}

TEST(AacFileWriter, EmptyRecordingStillHoldsAnAudioTrack)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("empty.m4a"));
    auto writer = AacFileWriter::create(RecorderSettings{});
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->open(path).has_value());
    // finish directly after open, without a single write, must still give a file that decodes.
    ASSERT_TRUE((*writer)->finish().has_value());
    const auto decoded = test::decodeAudioFile(path, 16000);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
    EXPECT_EQ(test::peak(*decoded), 0.0f);
    // Transcription reads it as silence, not as a broken file.
    const auto loaded = platform::AudioFileLoader::loadSamples(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debugDescription().toStdString();
    EXPECT_EQ(test::peak(*loaded), 0.0f);
}

TEST(AacFileWriter, EncoderRemarksGoToTheProgramLogNotToStderr)
{
    QTemporaryDir dir;
    const QString errPath = QDir(dir.path()).filePath(QStringLiteral("stderr.txt"));
    LogCapture logs;
    // Everything written to fd 2 meanwhile lands in errPath.
    const int saved = ::dup(2);
    const int sink = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both descriptors are checked before fd 2 is replaced, so a failure here leaves stderr as it
    // was.
    ASSERT_GE(saved, 0);
    ASSERT_GE(sink, 0);
    ::dup2(sink, 2);
    {
        auto writer = AacFileWriter::create(RecorderSettings{});
        // Plain ifs instead of ASSERT: an early return would leave fd 2 pointing at the file for
        // all later tests. A writer that failed still shows up below, as the log would lack the
        // encoder's lines.
        if (writer) {
            const std::vector<float> tone = sine(44100, 0.5, 440.0, 0.5f);
            if ((*writer)->open(QDir(dir.path()).filePath(QStringLiteral("remarks.m4a")))) {
                (void)(*writer)->write(tone.data(), tone.size());
                (void)(*writer)->finish();
            }
        }
    }  // the encoder prints its statistics when it is freed
    ::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(sink);

    QFile err(errPath);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(err.readAll(), QByteArray());
    const QStringList lines = logs.messages(LogCategory::recording);
    // At least one line must have arrived in the log; otherwise an empty stderr could just mean
    // that the encoder had nothing to say.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("FFmpeg: "));
    })) << lines.join(u'\n').toStdString();
    for (const auto& record : logs.records())
        if (record.message.startsWith(QStringLiteral("FFmpeg: "))) {
            EXPECT_EQ(record.level, LogLevel::debug);
        }
}
