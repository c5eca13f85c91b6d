// The recorder against the test session's sound server: its default source is
// fed by playing into $QUILO_TEST_MIC_SINK.
#include "core/Async.h"
#include "core/Paths.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/TemporaryRecordingLease.h"
#include "platform/audio/PulseAudioInput.h"
#include "support/AudioFileDecoder.h"
#include "support/SoundServerTools.h"
#include "support/TestSupport.h"
#include "transcription/AudioFileLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quilo;
using quilo::test::runTask;
using quilo::test::waitUntil;

namespace {

constexpr float kSilenceThreshold = 0.01f;

class RecordingServiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        auto dir = Paths::privateTempDir();
        ASSERT_TRUE(dir.has_value());
        privateDir = *dir;
    }

    QStringList privateFiles() const { return QDir(privateDir).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Records while `wav` plays into the test microphone; returns the finished file.
    QString recordWhile(const QString& wav, bool waitForSignal, float* peak)
    {
        const auto started = runTask(service.startRecording());
        if (!started) {
            ADD_FAILURE() << localizedDescription(started.error()).toStdString();
            return {};
        }
        test::MicrophoneFeed feed(wav);
        if (waitForSignal) {
            EXPECT_TRUE(waitUntil([&] { return service.peakAmplitude() > kSilenceThreshold; }, std::chrono::seconds(15)));
            EXPECT_GT(service.currentLevel(), 0.0f);
        }
        // Let some more of the signal (or of the silence) reach the file.
        runTask(sleepFor(std::chrono::milliseconds(800)));
        const auto stopped = runTask(service.stopRecording());
        *peak = service.peakAmplitude();
        if (!stopped) {
            ADD_FAILURE() << stopped.error().localizedDescription().toStdString();
            return {};
        }
        return *stopped;
    }

    QTemporaryDir work;
    QString privateDir;
    platform::PulseAudioInput input;
    RecordingService service{input};
};

}  // namespace

TEST_F(RecordingServiceSessionTest, FedSourceGivesANonSilentM4aInThePrivateFolder)
{
    struct Case { const char* name; std::function<QString()> makeWav; };
    const Case cases[] = {
        {"tone", [&] { return test::writeToneWav(work.path(), 4.0); }},
        {"speech", [&] { return test::writeSpeechWav(work.path(), QStringLiteral("Please write this down: the meeting moves to Thursday.")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = c.makeWav();
        ASSERT_FALSE(wav.isEmpty());
        float peak = 0;
        const QString file = recordWhile(wav, true, &peak);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_GT(peak, kSilenceThreshold);

        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(privateDir).absolutePath());
        EXPECT_TRUE(isManagedRecordingName(QFileInfo(file).fileName()));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(privateDir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // Read back the way transcription reads it.
        const auto samples = AudioFileLoader::loadSamples(file);
        ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
        EXPECT_GT(samples->size(), 8000u);
        EXPECT_GT(test::peak(*samples), kSilenceThreshold);
        EXPECT_GT(test::rms(*samples), 0.003);

        { TemporaryRecordingLease lease(file); }
        EXPECT_FALSE(QFile::exists(file));
    }
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

TEST_F(RecordingServiceSessionTest, SilentSourceStaysBelowTheSilenceThreshold)
{
    const QString wav = test::writeSilenceWav(work.path(), 3.0);
    ASSERT_FALSE(wav.isEmpty());
    float peak = 1;
    const QString file = recordWhile(wav, false, &peak);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_LT(peak, kSilenceThreshold);
    const auto samples = AudioFileLoader::loadSamples(file);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    EXPECT_FALSE(samples->empty());
    EXPECT_LT(test::peak(*samples), kSilenceThreshold);

    // A run that ended before the lease let go leaves the file to the launch sweep.
    EXPECT_EQ(removeAbandonedRecordings(privateDir, RecordingFileManager::defaultManager()), 1);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(RecordingServiceSessionTest, MonitorOnlyDefaultSourceIsNoMicrophone)
{
    const auto sink = test::pactl({QStringLiteral("get-default-sink")});
    ASSERT_TRUE(sink.has_value());
    test::ScopedDefaultSource monitorOnly(*sink + QStringLiteral(".monitor"));
    ASSERT_TRUE(monitorOnly.ok());

    EXPECT_FALSE(input.hasDefaultCaptureDevice());
    EXPECT_NE(input.authorizationStatus(), platform::MicrophoneAuthorization::authorized);
    const auto started = runTask(service.startRecording());
    ASSERT_FALSE(started.has_value());
    const auto* error = std::get_if<RecordingError>(&started.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), RecordingError::Case::microphoneUnavailable);
    runTask(service.warmUp());
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

TEST_F(RecordingServiceSessionTest, WarmUpAndCancelLeaveNothingBehind)
{
    runTask(service.warmUp());
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();

    const auto started = runTask(service.startRecording());
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(QFile::exists(*started));
    runTask(service.cancelRecording());
    EXPECT_FALSE(QFile::exists(*started));
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}
