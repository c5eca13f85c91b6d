/*
 * Drives RecordingService through start, stop, cancel, metering and warm-up against a fake audio
 * input whose config picks the device state and the failure to provoke. The fixture runs the
 * service's asynchronous tasks to their end, so a test reads as a plain sequence of calls. The
 * service gets its folder from a callback, which here gives a temporary one, so tests can compare
 * the returned path or error with what is left on disk. Tests that need a different set-up for
 * each case build their own fake and service over that same folder.
 */
#include "core/Async.h"
#include "core/Log.h"
#include "desktop/pipeline/RecordingService.h"
#include "platform/audio/FakeAudioInput.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quilo;
using platform::MicrophoneAuthorization;
using quilo::test::runTask;

namespace {

class RecordingServiceTest : public ::testing::Test {
protected:
    RecordingServiceTest() : service(input, [this]() -> std::expected<QString, QString> { return dir.path(); }) {}

    // Hidden files are listed too, so a leftover whose name starts with a dot also counts.
    QStringList filesLeft() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    std::expected<QString, StartRecordingError> start() { return runTask(service.startRecording()); }
    std::expected<QString, RecordingError> stop() { return runTask(service.stopRecording()); }

    // A start can fail with a RecordingError or with the recorder's own error. The second kind
    // gives nullopt, so comparing the result with an expected case fails the check instead of
    // throwing.
    static std::optional<RecordingError::Case> recordingCase(const StartRecordingError& error)
    {
        if (const auto* e = std::get_if<RecordingError>(&error)) return e->kind();
        return std::nullopt;
    }

    // Declaration order matters: the service is built last and destroyed first, so the folder its
    // callback reads and the input it works on both outlive it.
    QTemporaryDir dir;
    platform::FakeAudioInput input;
    RecordingService service;
};

}  // namespace

TEST_F(RecordingServiceTest, RecordsIntoAManagedFileOfThePrivateFolder)
{
    const auto started = start();
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(service.isRecording());
    EXPECT_TRUE(service.recordingStartTime().has_value());
    const QString name = QFileInfo(*started).fileName();
    EXPECT_EQ(QFileInfo(*started).absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_TRUE(isManagedRecordingName(name)) << name.toStdString();
    // The prefix has 16 characters, so the whole name must have 16 + 36 + 4 = 56.
    EXPECT_EQ(name.size(), qsizetype(QStringLiteral("quilo_recording_").size() + 36 + 4));
    EXPECT_EQ(name, name.toLower());

    const auto stopped = stop();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, *started);
    EXPECT_TRUE(QFile::exists(*stopped));
    EXPECT_FALSE(service.isRecording());
    EXPECT_FALSE(service.recordingStartTime().has_value());
    // With the fake's default config, a start goes ahead without asking for microphone permission.
    EXPECT_EQ(input.requestCount(), 0);
}

TEST_F(RecordingServiceTest, SecondStartFailsAndLeavesTheFirstRecording)
{
    const auto first = start();
    ASSERT_TRUE(first.has_value());
    const auto second = start();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(recordingCase(second.error()), RecordingError::Case::recordingInProgress);
    // Still one path: the second start was turned away before a recorder was made for it.
    EXPECT_EQ(input.recorderPaths().size(), 1);
    const auto stopped = stop();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, *first);
}

TEST_F(RecordingServiceTest, StopWithoutRecordingFails)
{
    // The second round shows that a refused stop leaves the service in the same idle state.
    for (int i = 0; i < 2; ++i) {
        const auto stopped = stop();
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().kind(), RecordingError::Case::noRecordingInProgress);
    }
    ASSERT_TRUE(start().has_value());
    ASSERT_TRUE(stop().has_value());
    // Having completed one recording must not make a further stop succeed or return the old path
    // again.
    const auto again = stop();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), RecordingError::Case::noRecordingInProgress);
}

TEST_F(RecordingServiceTest, FailedStartsLeaveNoFileAndStayIdle)
{
    // One row of the table: setUp changes the fake's config before the service is built, and the
    // other fields say what the failed start must show.
    struct Case {
        const char* name;
        std::function<void(platform::FakeAudioInput::Config&)> setUp;
        std::optional<RecordingError::Case> expected;  // none: the recorder's own error
        int requests;
    };
    // Only the first row expects a permission request, because it alone sets the status to
    // notDetermined. The others fail later, at the device, creation, prepare or record step.
    const Case cases[] = {
        {"permission refused",
         [](auto& c) {
             c.status = MicrophoneAuthorization::notDetermined;
             c.grantOnRequest = false;
         },
         RecordingError::Case::microphonePermissionDenied, 1},
        {"no input device", [](auto& c) { c.hasDevice = false; }, RecordingError::Case::microphoneUnavailable, 0},
        {"recorder not created",
         [](auto& c) { c.creationError = platform::AudioRecorderError{QStringLiteral("no encoder")}; }, std::nullopt,
         0},
        {"prepare fails", [](auto& c) { c.prepareFails = true; }, RecordingError::Case::recordingFailed, 0},
        {"record fails after the file was made", [](auto& c) { c.recordFails = true; },
         RecordingError::Case::recordingFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake and service for each row keep the counters at zero and stop one failure from
        // influencing the next.
        platform::FakeAudioInput fake;
        c.setUp(fake.config);
        RecordingService fresh(fake, [this]() -> std::expected<QString, QString> { return dir.path(); });
        const auto started = runTask(fresh.startRecording());
        ASSERT_FALSE(started.has_value());
        if (c.expected) {
            EXPECT_EQ(recordingCase(started.error()), *c.expected);
        } else {
            // No RecordingError case is expected here: the recorder's error must come through
            // unwrapped, with its message unchanged.
            const auto* own = std::get_if<platform::AudioRecorderError>(&started.error());
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->message, QStringLiteral("no encoder"));
        }
        EXPECT_EQ(fake.requestCount(), c.requests);
        EXPECT_FALSE(fresh.isRecording());
        // The folder is shared by all rows, so a file left by one row would also show up in the
        // rows after it.
        EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
        EXPECT_FALSE(runTask(fresh.stopRecording()).has_value());
    }
}

// The folder callback's error text becomes the description the user sees. The empty path list
// shows that the folder is asked for before any recorder is made.
TEST_F(RecordingServiceTest, NoPrivateFolderIsTheRecordersCreationError)
{
    RecordingService homeless(input, []() -> std::expected<QString, QString> {
        return std::unexpected(QStringLiteral("no private folder"));
    });
    const auto started = runTask(homeless.startRecording());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(localizedDescription(started.error()), QStringLiteral("no private folder"));
    EXPECT_TRUE(input.recorderPaths().isEmpty());
    EXPECT_FALSE(homeless.isRecording());
}

// The description joins the fixed prefix "Recording failed: " with the detail of the step that
// failed.
TEST_F(RecordingServiceTest, RecordFailureSaysSo)
{
    input.config.recordFails = true;
    const auto started = start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(localizedDescription(started.error()), QStringLiteral("Recording failed: Failed to start recording"));
}

TEST_F(RecordingServiceTest, NotDeterminedButGrantedStarts)
{
    // Only the status is changed, so this relies on the fake granting a request by default.
    input.config.status = MicrophoneAuthorization::notDetermined;
    ASSERT_TRUE(start().has_value());
    EXPECT_EQ(input.requestCount(), 1);
    ASSERT_TRUE(stop().has_value());
}

TEST_F(RecordingServiceTest, FileMissingAfterStopIsReportedAndServiceIsIdle)
{
    input.config.stopLosesFile = true;
    ASSERT_TRUE(start().has_value());
    const auto stopped = stop();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind(), RecordingError::Case::fileNotFound);
    EXPECT_FALSE(service.isRecording());
    // The lost file must not block later use: a new start works straight away.
    EXPECT_TRUE(start().has_value());
}

// Readings are in decibels and become amplitudes by 10^(dB/20): -30 gives about 0.032, -6 about
// 0.501 and -20 gives 0.1. The peak must therefore be 0.501, although a quieter reading follows
// it.
TEST_F(RecordingServiceTest, PeakIsTheLoudestMeterReadingAndOutlivesTheStop)
{
    input.config.powerSequenceDb = {-30.0f, -6.0f, -20.0f};
    ASSERT_TRUE(start().has_value());
    EXPECT_EQ(service.peakAmplitude(), 0.0f);
    // Waiting for four updates goes past the three listed readings, so the loudest has been seen
    // before the stop.
    ASSERT_TRUE(quilo::test::waitUntil([&] { return input.meterUpdates() >= 4; }));
    ASSERT_TRUE(stop().has_value());
    EXPECT_NEAR(service.peakAmplitude(), std::pow(10.0, -6.0 / 20.0), 1e-4);

    // No measurement after the stop; the next start begins again from 0.
    const int updates = input.meterUpdates();
    // Three intervals give a meter that was still running ample time to show itself in the update
    // count.
    runTask(sleepFor(RecordingService::kMeteringInterval * 3));
    EXPECT_EQ(input.meterUpdates(), updates);
    EXPECT_NEAR(service.peakAmplitude(), std::pow(10.0, -6.0 / 20.0), 1e-4);
    input.config.powerSequenceDb = {-160.0f};
    ASSERT_TRUE(start().has_value());
    // The 0.501 of the previous recording must be gone as soon as the new start has succeeded.
    EXPECT_EQ(service.peakAmplitude(), 0.0f);
    ASSERT_TRUE(stop().has_value());
}

// A reading of -3 dB would give about 0.708, so a peak of zero shows that stopping takes no last
// measurement of its own.
TEST_F(RecordingServiceTest, RecordingStoppedAtOnceReportsZeroPeak)
{
    input.config.powerSequenceDb = {-3.0f};
    ASSERT_TRUE(start().has_value());
    ASSERT_TRUE(stop().has_value());
    EXPECT_EQ(service.peakAmplitude(), 0.0f);
}

// The peak is reset only by a start that succeeds. A start refused for lack of a device must leave
// the last result readable.
TEST_F(RecordingServiceTest, FailedStartKeepsTheEarlierPeak)
{
    input.config.powerSequenceDb = {-10.0f};
    ASSERT_TRUE(start().has_value());
    ASSERT_TRUE(quilo::test::waitUntil([&] { return service.peakAmplitude() > 0.0f; }));
    ASSERT_TRUE(stop().has_value());
    const float peak = service.peakAmplitude();
    input.config.hasDevice = false;
    ASSERT_FALSE(start().has_value());
    // Exact comparison is right here, since the stored value must not have been touched at all.
    EXPECT_EQ(service.peakAmplitude(), peak);
}

TEST_F(RecordingServiceTest, CurrentLevelFollowsTheMeterOnlyWhileRecording)
{
    input.config.powerSequenceDb = {-20.0f};
    EXPECT_EQ(service.currentLevel(), 0.0f);
    ASSERT_TRUE(start().has_value());
    // -20 dB is 10^(-1) = 0.1. There is no wait before this check, so the level must be readable
    // as soon as the start has finished.
    EXPECT_NEAR(service.currentLevel(), 0.1f, 1e-5);
    ASSERT_TRUE(stop().has_value());
    EXPECT_EQ(service.currentLevel(), 0.0f);
}

TEST_F(RecordingServiceTest, CancelDeletesTheRecordingAndIsHarmlessWhenIdle)
{
    // Cancelling with nothing to cancel must return normally and leave the service able to start.
    runTask(service.cancelRecording());
    const auto started = start();
    ASSERT_TRUE(started.has_value());
    // Checked first, so that the file's absence after the cancel proves a deletion.
    ASSERT_TRUE(QFile::exists(*started));
    runTask(service.cancelRecording());
    EXPECT_FALSE(QFile::exists(*started));
    EXPECT_FALSE(service.isRecording());
    EXPECT_FALSE(stop().has_value());
}

// Both calls are made before either result is awaited. If the stop did not queue behind the start,
// it could find no recording and fail with noRecordingInProgress.
TEST_F(RecordingServiceTest, OperationsRunOneAtATimeInCallOrder)
{
    // A stop called while the start is still under way waits for it.
    auto starting = service.startRecording();
    auto stopping = service.stopRecording();
    const auto started = runTask(std::move(starting));
    const auto stopped = runTask(std::move(stopping));
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, *started);
}

TEST_F(RecordingServiceTest, WarmUpPreparesOnceAndLeavesNothing)
{
    runTask(service.warmUp());
    EXPECT_EQ(input.prepareCount(), 1);
    EXPECT_EQ(input.recorderPaths(), QStringList{QDir(dir.path()).filePath(QStringLiteral("quilo_warmup.m4a"))});
    EXPECT_TRUE(filesLeft().isEmpty());

    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs a single one.
    for (auto setUp : {+[](platform::FakeAudioInput::Config& c) { c.status = MicrophoneAuthorization::notDetermined; },
                       +[](platform::FakeAudioInput::Config& c) { c.hasDevice = false; }}) {
        platform::FakeAudioInput fake;
        setUp(fake.config);
        RecordingService fresh(fake, [this]() -> std::expected<QString, QString> { return dir.path(); });
        runTask(fresh.warmUp());
        // Without permission or a device the warm-up gives up before preparing, and it must not
        // raise a permission request by itself.
        EXPECT_EQ(fake.prepareCount(), 0);
        EXPECT_EQ(fake.requestCount(), 0);
    }
}

TEST_F(RecordingServiceTest, WarmUpCreationFailureIsLoggedAtDebug)
{
    // The capture has to exist before the warm-up runs, or the message would be missed.
    LogCapture logs;
    input.config.creationError = platform::AudioRecorderError{QStringLiteral("no encoder")};
    runTask(service.warmUp());
    EXPECT_TRUE(logs.contains(QStringLiteral("warmUp failed: AudioRecorderError(no encoder)")));
}

TEST(RecordingErrorText, DescriptionsAreTheUsersTexts)
{
    EXPECT_EQ(RecordingError::recordingFailed(QStringLiteral("x")).localizedDescription(),
              QStringLiteral("Recording failed: x"));
    EXPECT_EQ(RecordingError::recordingInProgress().localizedDescription(),
              QStringLiteral("Recording is already in progress."));
    EXPECT_EQ(RecordingError::noRecordingInProgress().localizedDescription(),
              QStringLiteral("No recording in progress."));
    EXPECT_EQ(RecordingError::fileNotFound().localizedDescription(), QStringLiteral("Recording file not found."));
    // The wording is left open for these two. The check is that the user gets a real text and not
    // the bare lookup key.
    EXPECT_NE(RecordingError::microphonePermissionDenied().localizedDescription(),
              QStringLiteral("error_mic_permission_denied"));
    EXPECT_NE(RecordingError::microphoneUnavailable().localizedDescription(), QStringLiteral("error_mic_unavailable"));
}
