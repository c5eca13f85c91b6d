/*
 * Drives a SystemVolumeController against a fake volume backend and a temporary folder, checking
 * how it mutes the output for a session and puts the user's own flag back. Three things are
 * observed together: the backend's flags and write list, the session note on disk, and the
 * captured log. A session opens with beginMuteSession(true), is kept muted by a periodic monitor,
 * and closes with endMuteSession on the id it returned. Tests of an unfinished run destroy the
 * controller without that last call, then build another on the same folder and backend and call
 * restoreAfterUnexpectedExit.
 */
#include "core/Async.h"
#include "core/Log.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "platform/volume/FakeVolumeBackend.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace quilo;
using platform::FakeVolumeBackend;
using platform::OutputDevice;
using quilo::test::waitUntil;

namespace {

// The monitor period handed to each controller, short enough for tests to wait for several rounds:
// four take 80 ms.
constexpr auto kFastMonitor = std::chrono::milliseconds(20);
// The index shows up in log lines such as "device 3", while the fake backend is asked about an
// output by its name.
const OutputDevice kSpeakers{3, QStringLiteral("alsa_output.speakers")};
const OutputDevice kHeadset{7, QStringLiteral("bluez_sink.headset")};

// The members are declared in dependency order. The controller comes last because makeController()
// uses dir and backend, and so it is also destroyed first, while both still exist.
class SystemVolumeControllerTest : public ::testing::Test {
protected:
    // Runs after the member initialisers, so the controller is built before the backend has any
    // output. The tests then count on the speakers being the default output without a setDefault
    // call.
    SystemVolumeControllerTest() { backend.addDevice(kSpeakers, false); }

    // A second call gives a controller that shares only the folder and the backend with the first,
    // which is how a test plays the next launch.
    std::unique_ptr<SystemVolumeController> makeController()
    {
        return std::make_unique<SystemVolumeController>(
            backend, [this]() -> std::expected<QString, QString> { return dir.path(); }, kFastMonitor);
    }

    QString sessionFile() const
    {
        return QDir(dir.path()).filePath(QLatin1String(SystemVolumeController::kSessionFileName));
    }
    // Lets about n monitor rounds pass. It serves checks that nothing further happens, for which
    // there is no condition to wait on.
    void ticks(int n) { quilo::test::runTask(sleepFor(kFastMonitor * n)); }

    QTemporaryDir dir;
    FakeVolumeBackend backend;
    LogCapture logs;
    std::unique_ptr<SystemVolumeController> controller = makeController();
};

}  // namespace

TEST_F(SystemVolumeControllerTest, NotWantedTouchesNothing)
{
    // An unwanted session yields no id, so there is nothing to end later and no note for the next
    // launch to act on.
    EXPECT_FALSE(controller->beginMuteSession(false).has_value());
    EXPECT_FALSE(controller->activeSessionID().has_value());
    EXPECT_TRUE(backend.writes.isEmpty());
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

TEST_F(SystemVolumeControllerTest, SessionMutesAndRestoresTheUsersFlag)
{
    // Both rounds use the same controller, so a flag left over from the first would show up in the
    // second.
    for (bool userHadMuted : {false, true}) {
        SCOPED_TRACE(userHadMuted);
        backend.setMutedOutside(kSpeakers.name, userHadMuted);
        const auto id = controller->beginMuteSession(true);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(controller->activeSessionID(), id);
        EXPECT_TRUE(backend.muted(kSpeakers.name));
        // saved() must hold the flag read before muting. Read afterwards it would be true in both
        // rounds, and the end would leave the speakers muted for a user who had them on.
        EXPECT_EQ(controller->saved(),
                  (SystemVolumeController::SavedState{kSpeakers.index, kSpeakers.name, userHadMuted}));
        controller->endMuteSession(*id);
        // With userHadMuted true the output stays muted after the end: the session restores a
        // flag, it does not simply unmute.
        EXPECT_EQ(backend.muted(kSpeakers.name), userHadMuted);
        EXPECT_FALSE(controller->activeSessionID().has_value());
        EXPECT_FALSE(controller->saved().has_value());
    }
}

TEST_F(SystemVolumeControllerTest, JoiningReturnsTheOpenSessionWithoutSavingAgain)
{
    const auto first = controller->beginMuteSession(true);
    const auto second = controller->beginMuteSession(true);
    EXPECT_EQ(first, second);
    // Joining writes nothing. Had the second call saved the flag again, it would have found the
    // speakers muted by the first, and the end would have kept them muted.
    EXPECT_EQ(backend.writes.size(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("SystemVolumeController: reusing active mute session")));
    // One end closes the session for both callers, since they hold the same id.
    controller->endMuteSession(*first);
    EXPECT_FALSE(backend.muted(kSpeakers.name));
}

TEST_F(SystemVolumeControllerTest, OutsideUnmuteIsUndoneAndTheEndRestoresTheEarlierFlag)
{
    const auto id = controller->beginMuteSession(true);
    // Changes the flag as another program would. Such changes do not count in backend.writes,
    // which holds what the controller did.
    backend.setMutedOutside(kSpeakers.name, false);
    // The mute comes back on a later monitor round, not within the call above, so the test has to
    // wait for it.
    ASSERT_TRUE(waitUntil([&] { return backend.muted(kSpeakers.name); }));
    EXPECT_EQ(logs.messages(LogCategory::recording)
                  .filter(QStringLiteral("re-muted active recording after mute drift on device 3"))
                  .size(),
              1);
    // Three more rounds, 60 ms, without a new drift must add no second message.
    ticks(3);
    EXPECT_EQ(logs.messages(LogCategory::recording).filter(QStringLiteral("re-muted")).size(), 1);
    controller->endMuteSession(*id);
    // Undoing the drift leaves the saved flag alone: it is still the false from before the
    // session, not a value seen during it.
    EXPECT_FALSE(backend.muted(kSpeakers.name));
}

TEST_F(SystemVolumeControllerTest, NewDefaultOutputIsMutedTooAndBothAreRestored)
{
    // The headset starts out muted, so restoring it means leaving it muted, unlike the speakers.
    backend.addDevice(kHeadset, true);
    const auto id = controller->beginMuteSession(true);
    backend.setDefault(kHeadset);
    // Waits on the number of writes because the headset's flag is true from the start and would
    // end the wait before the monitor had seen the new default.
    ASSERT_TRUE(waitUntil([&] { return backend.writes.size() >= 2; }));
    EXPECT_TRUE(backend.muted(kHeadset.name));
    // saved() goes on naming the output the session began with, even after another has joined.
    EXPECT_EQ(controller->saved()->deviceName, kSpeakers.name);
    controller->endMuteSession(*id);
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    EXPECT_TRUE(backend.muted(kHeadset.name));
    // Both outputs count as restored, including the headset whose flag ends as it began.
    EXPECT_TRUE(logs.contains(QStringLiteral("restoredDevices=2")));
}

TEST_F(SystemVolumeControllerTest, UnreadableOutputIsLoggedOncePerSessionAndMutedWhenItRecovers)
{
    // An output that cannot be read does not prevent the session. It opens with nothing muted, and
    // the monitor keeps trying.
    backend.unreadable = {kSpeakers.name};
    const auto id = controller->beginMuteSession(true);
    ASSERT_TRUE(id.has_value());
    // Four rounds meet the same unreadable output, yet the log may name it once.
    ticks(4);
    EXPECT_EQ(logs.messages(LogCategory::recording).filter(QStringLiteral("device 3 has no settable mute")).size(), 1);
    EXPECT_TRUE(backend.writes.isEmpty());
    backend.unreadable.clear();
    // After recovery a monitor round reads the flag, saves it and mutes, so the end below has a
    // value to restore.
    ASSERT_TRUE(waitUntil([&] { return backend.muted(kSpeakers.name); }));
    controller->endMuteSession(*id);
    EXPECT_FALSE(backend.muted(kSpeakers.name));
}

TEST_F(SystemVolumeControllerTest, NoDefaultOutputStillGivesASession)
{
    backend.setDefault(std::nullopt);
    const auto id = controller->beginMuteSession(true);
    // A session without an output still has an id, so callers can begin and end in the same way
    // whatever the hardware; the end then restores zero devices.
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("SystemVolumeController: no default output device during mute session")));
    controller->endMuteSession(*id);
    EXPECT_TRUE(logs.contains(QStringLiteral("restoredDevices=0")));
}

TEST_F(SystemVolumeControllerTest, StaleEndsAreIgnored)
{
    const auto old = controller->beginMuteSession(true);
    controller->endMuteSession(*old);
    const auto current = controller->beginMuteSession(true);
    // Each session needs an id of its own, otherwise a late end for the old one would close the
    // new one.
    ASSERT_NE(old, current);
    // The count is taken before the stale end, so any restore it caused would show as an extra
    // write.
    const int writes = int(backend.writes.size());
    controller->endMuteSession(*old);
    EXPECT_EQ(controller->activeSessionID(), current);
    EXPECT_EQ(backend.writes.size(), writes);
    EXPECT_TRUE(logs.contains(QStringLiteral("ignored stale restore for session ")
                              + old->toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(backend.muted(kSpeakers.name));

    controller->endMuteSession(*current);
    // The second end for the same id is stale as well. That makes two messages in all, one for the
    // old id and one here, while the first end of each session logs none.
    controller->endMuteSession(*current);
    EXPECT_EQ(logs.messages(LogCategory::recording).filter(QStringLiteral("ignored stale restore")).size(), 2);
    EXPECT_FALSE(backend.muted(kSpeakers.name));
}

TEST_F(SystemVolumeControllerTest, OpenSessionIsNotedPrivatelyAndForgottenAtTheEnd)
{
    const auto id = controller->beginMuteSession(true);
    ASSERT_TRUE(QFile::exists(sessionFile()));
    // None of the three bits in the mask may be set: the note is not readable by group or others,
    // nor writable by others.
    EXPECT_EQ(
        QFile::permissions(sessionFile()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
        0);
    controller->endMuteSession(*id);
    // The presence of the file is what marks a session as unfinished, so a proper end has to
    // remove it.
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

// A note the disk does not take in whole (a file size limit, as a full disk
// does) is said in the log, and the note before it stays as it was rather than
// a cut one taking its place: the next launch still unmutes what it names.
TEST_F(SystemVolumeControllerTest, ANoteTheDiskDoesNotTakeLeavesTheOneBeforeWhole)
{
    // Gives an empty array when the file cannot be opened; the check on the speakers' name below
    // would then fail.
    const auto read = [this] {
        QFile file(sessionFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    backend.addDevice(kHeadset, false);
    controller->beginMuteSession(true);
    const QByteArray noted = read();
    ASSERT_TRUE(noted.contains(kSpeakers.name.toUtf8())) << noted.toStdString();
    {
        // The note naming both outputs is longer than the one before.
        const test::ScopedFileSizeLimit limit(rlim_t(noted.size()));
        ASSERT_TRUE(limit.ok());
        // The new output is muted even though its note cannot be written: a failing note does not
        // stop the muting.
        backend.setDefault(kHeadset);
        ASSERT_TRUE(waitUntil([&] { return backend.muted(kHeadset.name); }));
    }
    // Byte for byte the earlier note. A write straight into the file would have cut it at the
    // limit and lost the speakers' entry.
    EXPECT_EQ(read().toStdString(), noted.toStdString());
    EXPECT_TRUE(logs.contains(QStringLiteral("SystemVolumeController: cannot note the mute session: ")));
    controller.reset();  // the run ends without closing the session
    makeController()->restoreAfterUnexpectedExit();
    EXPECT_FALSE(backend.muted(kSpeakers.name));
}

// The user hears of a note the disk does not take, with its cause, once while
// the writes go on failing (a new output, the monitor muting again, an output
// that refuses to be muted and is tried every tick), and again when the disk
// fails after it took a note.
TEST_F(SystemVolumeControllerTest, ANoteTheDiskDoesNotTakeIsToldOnceUntilOneIsTaken)
{
    // Collects each report in order. The connection is made before the first session so that no
    // early report is missed.
    QList<MuteNoteFailure> told;
    QObject::connect(controller.get(), &SystemVolumeController::noteFailed,
                     [&told](const MuteNoteFailure& failure) { told << failure; });
    // The expected report: false marks a note that could not be written, as opposed to true for
    // one that could not be removed. EFBIG is the error a write past the process's file size limit
    // gives.
    const MuteNoteFailure tooLarge{false, sessionFile(), QString::fromLocal8Bit(std::strerror(EFBIG)),
                                   MuteNoteFailure::Cause::fileSizeLimit};
    const OutputDevice dock{9, QStringLiteral("alsa_output.dock")};
    backend.addDevice(kHeadset, false);
    backend.addDevice(dock, false);
    const auto first = controller->beginMuteSession(true);
    ASSERT_TRUE(first.has_value());
    // The size of a note naming one output becomes the limit below: that note fits exactly, and
    // one with a second output does not.
    const qint64 noted = QFileInfo(sessionFile()).size();
    ASSERT_GT(noted, 0);
    {
        // Every note naming more outputs than the first is longer than it.
        const test::ScopedFileSizeLimit limit{rlim_t(noted)};
        ASSERT_TRUE(limit.ok());
        // Set before the dock becomes the default, so the first attempt to mute it is refused
        // already and each round tries again.
        backend.unwritable = {dock.name};
        backend.setDefault(dock);
        ticks(4);
        backend.unwritable.clear();
        ASSERT_TRUE(waitUntil([&] { return backend.muted(dock.name); }));
        backend.setDefault(kHeadset);
        ASSERT_TRUE(waitUntil([&] { return backend.muted(kHeadset.name); }));
        // A drift on the headset adds another occasion to write the note while the limit still
        // holds.
        backend.setMutedOutside(kHeadset.name, false);
        ASSERT_TRUE(waitUntil([&] { return backend.muted(kHeadset.name); }));
        // Two more rounds give a repeated report time to arrive before the count is checked.
        ticks(2);
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first(), tooLarge);

    // The limit is lifted here, so the end can clear the note without a further report.
    controller->endMuteSession(*first);
    EXPECT_FALSE(QFile::exists(sessionFile()));
    EXPECT_EQ(told.size(), 1) << "the note of a closed session is gone, as it should be";
    {
        // Eight bytes are too few for any note of this session, as the speakers' name alone takes
        // 20, so the very first write fails.
        const test::ScopedFileSizeLimit limit(8);
        ASSERT_TRUE(limit.ok());
        const auto second = controller->beginMuteSession(true);
        // The session is granted although no note of it could be kept.
        ASSERT_TRUE(second.has_value());
        ticks(2);
        controller->endMuteSession(*second);
    }
    // The same cause is reported anew, so reports are not suppressed merely for being equal to an
    // earlier one.
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told.last(), tooLarge);
}

// The note of a closed session that stays (a folder the user may no longer
// write) is told too: the next launch may unmute what the user muted since.
TEST_F(SystemVolumeControllerTest, ANoteThatCannotBeRemovedIsTold)
{
    // Permissions do not bind the superuser.
    if (test::rerunAsUnprivilegedUser()) return;
    QList<MuteNoteFailure> told;
    QObject::connect(controller.get(), &SystemVolumeController::noteFailed,
                     [&told](const MuteNoteFailure& failure) { told << failure; });
    const auto id = controller->beginMuteSession(true);
    ASSERT_TRUE(QFile::exists(sessionFile()));
    // Removing a file needs write permission on its folder, not on the file. Read and execute
    // stay, so the note can still be found.
    ASSERT_TRUE(QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    controller->endMuteSession(*id);
    // Write permission comes back before the checks, because a failing ASSERT leaves the test at
    // once and QTemporaryDir could then not delete the folder.
    QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The unmuting does not depend on the note being removed.
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first(),
              (MuteNoteFailure{true, sessionFile(), QString::fromLocal8Bit(std::strerror(EACCES)),
                               MuteNoteFailure::Cause::notWritable}));
}

TEST_F(SystemVolumeControllerTest, NextLaunchUnmutesWhatAnUnfinishedSessionMuted)
{
    backend.addDevice(kHeadset, true);
    controller->beginMuteSession(true);
    backend.setDefault(kHeadset);
    // Counts writes since the headset is already muted; its flag would not tell whether the
    // session has taken it in.
    ASSERT_TRUE(waitUntil([&] { return backend.writes.size() >= 2; }));
    controller.reset();  // the run ends without closing the session
    // Destroying the controller does not unmute. The note is then the only thing that still knows
    // the speakers were on.
    ASSERT_TRUE(backend.muted(kSpeakers.name));

    auto next = makeController();
    next->restoreAfterUnexpectedExit();
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    EXPECT_TRUE(backend.muted(kHeadset.name));  // the user had muted it
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

TEST_F(SystemVolumeControllerTest, UnreachableOutputIsKeptForTheNextLaunch)
{
    controller->beginMuteSession(true);
    controller.reset();
    backend.unreadable = {kSpeakers.name};
    makeController()->restoreAfterUnexpectedExit();
    // The note must outlive a launch that cannot reach the output, or the speakers would stay
    // muted for good.
    EXPECT_TRUE(QFile::exists(sessionFile()));
    backend.unreadable.clear();
    // A further launch finds the output again, unmutes it and only then drops the note.
    makeController()->restoreAfterUnexpectedExit();
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

TEST_F(SystemVolumeControllerTest, RestoreThatFailsIsKeptUntilALaterOneSucceeds)
{
    // The end cannot unmute: the output stays noted, and the next session in
    // the same run still knows the user had it unmuted.
    auto first = controller->beginMuteSession(true);
    // Refused from here on, after the mute has gone through, so it is the restore that fails.
    backend.unwritable = {kSpeakers.name};
    controller->endMuteSession(*first);
    ASSERT_TRUE(backend.muted(kSpeakers.name));
    EXPECT_TRUE(QFile::exists(sessionFile()));

    backend.unwritable.clear();
    auto second = controller->beginMuteSession(true);
    ASSERT_TRUE(controller->saved().has_value());
    // The speakers are still muted when the second session begins. Reading their flag afresh would
    // give true, so the false has to come from the entry kept after the failed end.
    EXPECT_FALSE(controller->saved()->wasMuted);
    controller->endMuteSession(*second);
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    EXPECT_FALSE(QFile::exists(sessionFile()));

    // Or the run ends first: the next launch unmutes.
    auto third = controller->beginMuteSession(true);
    backend.unwritable = {kSpeakers.name};
    controller->endMuteSession(*third);
    // Drops what the controller holds in memory, leaving the file as the only source for the
    // restore.
    controller.reset();
    backend.unwritable.clear();
    makeController()->restoreAfterUnexpectedExit();
    EXPECT_FALSE(backend.muted(kSpeakers.name));
    EXPECT_FALSE(QFile::exists(sessionFile()));
}

TEST_F(SystemVolumeControllerTest, CorruptSessionFileIsDiscardedWithoutTouchingOutputs)
{
    // Three ways to be unusable: no JSON at all, "devices" as an object instead of a list, and a
    // list whose entries have a negative index or a number for a name.
    for (const QByteArray& content :
         {QByteArray("not json"), QByteArray(R"({"devices":{}})"),
          QByteArray(R"({"devices":[{"index":-1,"name":"x","wasMuted":false},{"name":3}]})")}) {
        logs.clear();
        QFile file(sessionFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // With the speakers muted, a restore that acted on the broken note would have something to
        // unmute and would show as a write.
        backend.setMutedOutside(kSpeakers.name, true);
        makeController()->restoreAfterUnexpectedExit();
        EXPECT_TRUE(backend.writes.isEmpty()) << content.toStdString();
        // The file goes even though nothing was restored, so the next launch does not meet it
        // again.
        EXPECT_FALSE(QFile::exists(sessionFile())) << content.toStdString();
    }
}
