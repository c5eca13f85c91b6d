#include "support/OwnProcesses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/types.h>

// scripts/with-test-session stops what it started, and nothing else: other
// sessions start their keyrings at the same time (developers' sessions side
// by side), and a process number it kept from another's could by then be
// any process's.
namespace {

const QString kSource = QStringLiteral(QUILO_SOURCE_DIR);

// Running, not a process that ended and waits to be reaped.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() && line.at(end + 2) != 'Z' && line.at(end + 2) != 'X';
}

TEST(TestSessionScript, StopsOnlyTheKeyringItStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Another session's keyring, as the process table shows it: a process
    // named like the daemon, in another session's folder.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleep.isEmpty());
    const QString other = dir.filePath(QStringLiteral("gnome-keyring-daemon-elsewhere"));
    ASSERT_TRUE(QFile::copy(sleep, other));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    const QString pidFile = dir.filePath(QStringLiteral("other.pid"));

    struct Case {
        const char* name;
        // Starts the other keyring; the environment the session is started with.
        std::function<qint64(QProcessEnvironment&)> prepare;
    };
    const auto startOther = [&] {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILO_SESSION_ROOT"), dir.filePath(QStringLiteral("another-session")));
        process.setProcessEnvironment(env);
        process.setProgram(other);
        process.setArguments({QStringLiteral("600")});
        qint64 pid = 0;
        return process.startDetached(&pid) ? pid : qint64(0);
    };
    const Case cases[] = {
        // Started just after this session's own keyring, before the session
        // looks for it: the newest keyring of the user is not its own.
        {"another session's keyring started alongside",
         [&](QProcessEnvironment& env) {
             QFile wrapper(dir.filePath(QStringLiteral("bin/gnome-keyring-daemon")));
             if (!wrapper.open(QIODevice::WriteOnly)) return qint64(0);
             wrapper.write("#!/bin/sh\n"
                           "PATH=${PATH#*:}\n"
                           "gnome-keyring-daemon \"$@\" || exit\n"
                           "QUILO_SESSION_ROOT='" + QFile::encodeName(dir.filePath(QStringLiteral("another-session")))
                           + "' '" + QFile::encodeName(other) + "' 600 </dev/null >/dev/null 2>&1 &\n"
                           "echo $! >'" + QFile::encodeName(pidFile) + "'\n");
             wrapper.close();
             wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner);
             env.insert(QStringLiteral("PATH"),
                        dir.filePath(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));
             return qint64(-1);  // known once the session has started
         }},
        // A desktop that names its own keyring in the environment.
        {"the desktop's keyring named in the environment",
         [&](QProcessEnvironment& env) {
             const qint64 pid = startOther();
             env.insert(QStringLiteral("GNOME_KEYRING_PID"), QString::number(pid));
             return pid;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pidFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Started from outside any session, even when this test runs in one.
        for (const char* name : {"QUILO_SESSION_INNER", "QUILO_SESSION_ROOT", "GNOME_KEYRING_PID"})
            env.remove(QString::fromLatin1(name));
        qint64 otherPid = c.prepare(env);
        ASSERT_NE(otherPid, 0);
        const auto stopOther = qScopeGuard([&] {
            if (otherPid > 0) ::kill(pid_t(otherPid), SIGKILL);
        });

        QProcess session;
        session.setProcessEnvironment(env);
        session.setProcessChannelMode(QProcess::MergedChannels);
        session.start(QStringLiteral("bash"),
                      {kSource + QStringLiteral("/scripts/with-test-session"), QStringLiteral("true")});
        ASSERT_TRUE(session.waitForFinished(300'000));
        const QString output = QString::fromUtf8(session.readAll());
        EXPECT_EQ(session.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("with-test-session:"))) << output.toStdString();

        if (otherPid < 0) {
            QFile file(pidFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << output.toStdString();
            otherPid = file.readAll().trimmed().toLongLong();
        }
        EXPECT_TRUE(alive(otherPid)) << "the session stopped a keyring that was not its own";
    }
}

// A test that stopped the session's keyring (SIGSTOP) and ended before it let
// it go on: the keyring ends with the session all the same, not left stopped
// for good.
TEST(TestSessionScript, AKeyringLeftStoppedEndsWithTheSession)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QUILO_SESSION_INNER", "QUILO_SESSION_ROOT"}) env.remove(QString::fromLatin1(name));
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QStringLiteral("bash"),
                  {kSource + QStringLiteral("/scripts/with-test-session"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                  "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
                                  "string:org.freedesktop.secrets | sed -n 's/.*uint32 //p')\n"
                                  "echo \"keyring $pid\"; kill -STOP \"$pid\"")});
    ASSERT_TRUE(session.waitForFinished(300'000));
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    const qsizetype at = output.indexOf(QStringLiteral("keyring "));
    ASSERT_GE(at, 0) << output.toStdString();
    const qint64 keyring = output.mid(at + 8).section(u'\n', 0, 0).trimmed().toLongLong();
    ASSERT_GT(keyring, 0) << output.toStdString();
    const auto endLeftOver = qScopeGuard([&] {
        const auto status = quilo::test::processStatus(keyring);
        if (alive(keyring) && status && status->name.startsWith(QLatin1String("gnome-keyring")))
            ::kill(pid_t(keyring), SIGKILL);
    });
    // Ending takes the keyring a moment once it runs again.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (alive(keyring) && !deadline.hasExpired()) QThread::msleep(50);
    EXPECT_FALSE(alive(keyring)) << "the keyring the session started is still there, stopped";
}

// On a busy machine, or beside other sessions starting at once, the X server
// takes many seconds to come up, and the window manager after it: the command
// starts once both are there, the window manager already managing the screen.
TEST(TestSessionScript, TheCommandStartsOnceASlowXServerAndWindowManagerAreUp)
{
    struct Case {
        const char* name;
        const char* program;
        int delaySeconds;
    };
    const Case cases[] = {{"a slow X server", "Xvfb", 12}, {"a slow window manager", "openbox", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
        QFile wrapper(dir.filePath(QStringLiteral("bin/") + QLatin1String(c.program)));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write(QStringLiteral("#!/bin/sh\nsleep %1\nPATH=${PATH#*:} exec %2 \"$@\"\n")
                          .arg(c.delaySeconds)
                          .arg(QLatin1String(c.program))
                          .toUtf8());
        wrapper.close();
        wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QUILO_SESSION_INNER", "QUILO_SESSION_ROOT"}) env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"),
                   dir.filePath(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));
        QProcess session;
        session.setProcessEnvironment(env);
        session.setProcessChannelMode(QProcess::MergedChannels);
        session.start(QStringLiteral("bash"),
                      {kSource + QStringLiteral("/scripts/with-test-session"), QStringLiteral("sh"),
                       QStringLiteral("-c"), QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK")});
        ASSERT_TRUE(session.waitForFinished(300'000));
        const QString output = QString::fromUtf8(session.readAll());
        EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("window id"))) << output.toStdString();
    }
}

}  // namespace
