/*
 * Runs the current GoogleTest case a second time as user id 65534 when the process belongs to the
 * superuser. The parent prepares a scratch folder with its own home folders and a copy of the test
 * binary, starts that copy through setpriv with a filter naming the current test, and turns the
 * outcome into a test failure or a pass. A marker in the child's environment tells it that it is
 * the rerun. Past the first check every path answers true, so the caller has to return even when
 * the rerun could not be started.
 */
#include "support/Unprivileged.h"

#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilo::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
const char* const kChildMarker = "QUILO_TEST_UNPRIVILEGED_RERUN";

// Mode 0700 keeps the folder to its new owner, which the XDG rules demand of XDG_RUNTIME_DIR. The
// superuser can still work inside it afterwards.
bool giveToNobody(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return ::chown(native.constData(), kNobody, kNoGroup) == 0 && ::chmod(native.constData(), 0700) == 0;
}
}  // namespace

// An unset or non-numeric variable reads as 0 and so counts as no rerun.
bool isUnprivilegedRerun() { return qEnvironmentVariableIntValue(kChildMarker) == 1; }

bool rerunAsUnprivilegedUser(Bus bus)
{
    if (::geteuid() != 0) return false;
    // Without this stop a child that is still root would start another child, and so on without
    // end.
    if (isUnprivilegedRerun()) {
        ADD_FAILURE() << "the rerun still has the superuser's rights";
        return true;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        ADD_FAILURE() << "setpriv (util-linux) is needed to run this case as an unprivileged user";
        return true;
    }
    // GoogleTest gives a null pointer here outside a running test, so the call must come from
    // inside a test body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString testName =
        QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());

    // A scratch home in the shared temporary folder: the session's own folders
    // are private to the superuser.
    QTemporaryDir scratch(QStringLiteral("/tmp/quilo-unprivileged-XXXXXX"));
    if (!scratch.isValid()) {
        ADD_FAILURE() << "cannot make a scratch folder for the unprivileged rerun";
        return true;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList homes{QStringLiteral("home"),   QStringLiteral("tmp"),   QStringLiteral("data"),
                            QStringLiteral("config"), QStringLiteral("cache"), QStringLiteral("state"),
                            QStringLiteral("run")};
    // The outer folder is handed over first. After the first failure the `&&` chain skips the
    // remaining folders.
    bool owned = giveToNobody(scratch.path());
    for (const QString& name : homes)
        owned = owned && QDir(scratch.path()).mkdir(name) && giveToNobody(scratch.filePath(name));
    if (!owned) {
        ADD_FAILURE() << "cannot hand the scratch folder to the unprivileged user";
        return true;
    }
    // The build tree may lie where the user cannot reach it (under /root, say):
    // the child runs a copy of this binary, with the program beside it that
    // launch tests start from the binary's folder.
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    const QString self = bin + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop");
    // The folder stays the superuser's, and 0755 lets the child enter it and run the copies
    // without changing them. The explicit chmod is needed because a umask may narrow the mode
    // mkdir gives.
    bool copied = QDir().mkdir(bin) && ::chmod(QFile::encodeName(bin).constData(), 0755) == 0
        && QFile::copy(QCoreApplication::applicationFilePath(), self);
    // A missing program is no error here: `copied` stays true.
    if (copied && QFileInfo::exists(program)) copied = QFile::copy(program, bin + QStringLiteral("/quilo-desktop"));
    if (!copied) {
        ADD_FAILURE() << "cannot copy the test binary for the unprivileged rerun";
        return true;
    }
    env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("TMPDIR"), scratch.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), scratch.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
    env.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(scratch.path());
    // Clearing the groups drops the superuser's supplementary groups, which a change of ids alone
    // would keep. With no-new-privs a set-uid program cannot give the rights back.
    QStringList arguments{QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNoGroup),
                          QStringLiteral("--clear-groups"), QStringLiteral("--no-new-privs")};
    if (bus == Bus::own) {
        const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (runSession.isEmpty()) {
            ADD_FAILURE() << "dbus-run-session is needed to give the unprivileged rerun a session bus";
            return true;
        }
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        arguments << runSession << QStringLiteral("--");
    }
    arguments << self << QStringLiteral("--gtest_filter=") + testName << QStringLiteral("--gtest_color=no");
    child.start(setpriv, arguments);
    // The child has 10 s to start and 240 s to finish. After that its process tree is ended and it
    // gets 5 s more, so that the output read below holds what it printed before the end.
    if (!child.waitForStarted(10'000) || !child.waitForFinished(240'000)) {
        endProcessTree(child.processId());
        child.waitForFinished(5'000);
        ADD_FAILURE() << "the unprivileged rerun of " << testName.toStdString() << " did not finish:\n"
                      << child.readAll().toStdString();
        return true;
    }
    const QString output = QString::fromUtf8(child.readAll());
    const bool passed = rerunPassed(child, output);
    EXPECT_TRUE(passed) << "as an unprivileged user, " << testName.toStdString() << " gave:\n" << output.toStdString();
    return true;
}

}  // namespace quilo::test
