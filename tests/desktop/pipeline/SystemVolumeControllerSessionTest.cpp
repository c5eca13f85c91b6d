// Output muting against the test session's sound server, checked with pactl.
#include "core/Paths.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "platform/volume/PulseVolumeBackend.h"
#include "support/ProgramRun.h"
#include "support/SoundServerTools.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace quilo;
using quilo::test::sinkMuted;
using quilo::test::waitUntil;

namespace {

// Works on the real default sink of the test session. Its mute flag outlives each controller, so
// it is cleared both before and after every test.
class SystemVolumeControllerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test body from running outside the test session, where it would mute the sink
        // actually in use.
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        const auto name = test::pactl({QStringLiteral("get-default-sink")});
        ASSERT_TRUE(name.has_value());
        sink = *name;
        ASSERT_TRUE(test::setSinkMuted(sink, false));
    }
    void TearDown() override { test::setSinkMuted(sink, false); }

    QString sink;
    platform::PulseVolumeBackend backend;
};

QString helperProgram()
{
    // The helper is looked up beside the test executable, so both must be built into the same
    // directory.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quilo-mute-session-helper"));
}

}  // namespace

TEST_F(SystemVolumeControllerSessionTest, SessionMutesTheDefaultSinkAndRestoresTheUsersFlag)
{
    // With true, the sink must stay muted after the session: ending it restores the earlier flag
    // and does not simply unmute.
    for (bool userHadMuted : {false, true}) {
        SCOPED_TRACE(userHadMuted);
        ASSERT_TRUE(test::setSinkMuted(sink, userHadMuted));
        SystemVolumeController controller(backend);
        const auto id = controller.beginMuteSession(true);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(sinkMuted(sink), true);
        ASSERT_TRUE(controller.saved().has_value());
        EXPECT_EQ(controller.saved()->deviceName, sink);
        controller.endMuteSession(*id);
        EXPECT_EQ(sinkMuted(sink), userHadMuted);
    }
}

TEST_F(SystemVolumeControllerSessionTest, OutsideUnmuteIsUndoneWhileTheSessionLasts)
{
    SystemVolumeController controller(backend);
    const auto id = controller.beginMuteSession(true);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(test::setSinkMuted(sink, false));
    // The controller reacts to the outside change asynchronously, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return sinkMuted(sink) == true; }, std::chrono::seconds(10)));
    controller.endMuteSession(*id);
    // What comes back is the flag from before the session, which was unmuted.
    EXPECT_EQ(sinkMuted(sink), false);
}

TEST_F(SystemVolumeControllerSessionTest, KilledRunIsUnmutedAtTheNextStart)
{
    // A separate process holds the session, so that it can be killed without taking the test down
    // with it.
    QProcess holder;
    holder.start(helperProgram(), {QStringLiteral("hold")});
    ASSERT_TRUE(holder.waitForStarted(10000)) << helperProgram().toStdString();
    // The helper's line signals that it has muted the sink; killing it earlier could leave nothing
    // to recover.
    ASSERT_TRUE(waitUntil([&] { return holder.canReadLine(); }, std::chrono::seconds(10)));
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("muted"));
    EXPECT_EQ(sinkMuted(sink), true);

    holder.kill();  // SIGKILL: nothing of the program runs any more
    ASSERT_TRUE(holder.waitForFinished(10000));
    // The sound server keeps the mute after its client dies, so only the note on disk can tell the
    // next start about it.
    EXPECT_EQ(sinkMuted(sink), true);
    const QString note =
        QDir(*Paths::privateTempDir()).filePath(QLatin1String(SystemVolumeController::kSessionFileName));
    EXPECT_TRUE(QFile::exists(note));

    // The program itself, launched as a user would after the crash.
    test::ProgramHome home;
    const auto launched = home.run(QStringLiteral("LaunchWiring: launch steps done"));
    ASSERT_TRUE(launched.finished);
    EXPECT_EQ(launched.exitCode, 0) << launched.errorOutput.toStdString();
    EXPECT_TRUE(launched.errorOutput.contains(QStringLiteral("left muted by an unfinished session")))
        << launched.errorOutput.toStdString();
    EXPECT_EQ(sinkMuted(sink), false);
    // The note must go once it is dealt with, or a later start could act on a session already
    // cleared up.
    EXPECT_FALSE(QFile::exists(note));
}
