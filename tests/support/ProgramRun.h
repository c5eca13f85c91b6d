#pragma once

#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace quilo::test {

// How long a test gives the program for a step it does take (its start, a
// model's load, a quit): two cores shared with other work can run it tens of
// times slower than an idle machine. Waits end as soon as the step is done.
inline constexpr std::chrono::seconds kProgramWait{120};

// A user with an empty home of its own (a temporary HOME with its XDG folders),
// in which build/bin/quilo-desktop runs inside the test session. The runtime
// folder is the session's, or with `Runtime::ownFolder` one of the home's own,
// so that runs in different homes never meet (instance lock, recordings).
class ProgramHome {
public:
    enum class Runtime { session, ownFolder };

    explicit ProgramHome(Runtime runtime = Runtime::session) : m_ownRuntime(runtime == Runtime::ownFolder)
    {
        QDir().mkpath(dataHome());
        QDir().mkpath(configHome());
        if (m_ownRuntime) {
            QDir().mkpath(runtimeDir());
            ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
        }
    }

    QString root() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/.local/share"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
    QString runtimeDir() const
    {
        return m_ownRuntime ? m_dir.path() + QStringLiteral("/run") : qEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    QString appData() const { return dataHome() + QStringLiteral("/QuiloDesktop"); }
    QString storePath() const { return appData() + QStringLiteral("/QuiloDesktop.sqlite"); }
    QString preferencesPath() const { return configHome() + QStringLiteral("/QuiloDesktop/preferences.json"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        if (m_ownRuntime) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.remove(QStringLiteral("QUILO_LOG_SENSITIVE"));
        return env;
    }

    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QString errorOutput;
    };

    // Starts the program; when `stopAfter` appears on its stderr it is asked to
    // quit (SIGTERM). Returns once it has ended, or after a generous bound.
    Outcome run(const QString& stopAfter = QString())
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
        process.start();
        Outcome outcome;
        if (!process.waitForStarted(60'000)) return outcome;
        QByteArray errors;
        bool asked = false;
        waitUntil(
            [&] {
                errors += process.readAllStandardError();
                if (!asked && !stopAfter.isEmpty() && QString::fromUtf8(errors).contains(stopAfter)) {
                    process.terminate();
                    asked = true;
                }
                return process.state() == QProcess::NotRunning;
            },
            kProgramWait + kProgramWait / 2);
        errors += process.readAllStandardError();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
            // What it said before it stopped answering tells where it was.
            outcome.errorOutput = QString::fromUtf8(errors)
                + (asked ? QStringLiteral("[still running after it was asked to quit]")
                         : QStringLiteral("[still running, never asked to quit]"));
            return outcome;
        }
        outcome.finished = true;
        outcome.exitCode = process.exitCode();
        outcome.exitStatus = process.exitStatus();
        outcome.errorOutput = QString::fromUtf8(errors);
        return outcome;
    }

private:
    QTemporaryDir m_dir;
    bool m_ownRuntime = false;
};

// The program running in a home while a test talks to it.
class RunningProgram {
public:
    // `childSetup` runs in the new process just before the program starts
    // (resource limits, signal dispositions); only what is safe after fork.
    explicit RunningProgram(const ProgramHome& home, const QStringList& extraEnvironment = {},
                            std::function<void()> childSetup = {})
    {
        QProcessEnvironment env = home.environment();
        for (const QString& entry : extraEnvironment) {
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        m_process.setProcessEnvironment(env);
        if (childSetup) m_process.setChildProcessModifier(std::move(childSetup));
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
        // log() reads the pipe of the program's log directly.
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start();
        if (!m_process.waitForStarted(60'000))
            std::fprintf(stderr, "the program could not be started: %s\n", qPrintable(m_process.errorString()));
    }
    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Everything the program wrote to stderr so far, read from the pipe too:
    // a test busy with blocking calls (a screen reader's reads) spins no event
    // loop that would read it, and the program would stop at a full pipe.
    QString log()
    {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {}
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    // Waits until the program's log holds `text`. When it does not, whether
    // the program ended first (and how) or runs on without saying it is told
    // on stderr: a start that went wrong is not a slow one.
    bool waitForLog(const QString& text, std::chrono::milliseconds timeout = kProgramWait)
    {
        waitUntil([&] { return log().contains(text) || !isRunning(); }, timeout);
        if (log().contains(text)) return true;
        std::fprintf(stderr, "the program did not say \"%s\": %s\n", qPrintable(text), qPrintable(describe()));
        return false;
    }
    // Whether it runs (and the state of its processes) or how it ended.
    QString describe()
    {
        if (isRunning()) return QStringLiteral("it runs: ") + describeProcessTree(pid());
        if (m_process.error() == QProcess::FailedToStart)
            return QStringLiteral("it could not be started: ") + m_process.errorString();
        return m_process.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("it ended, killed by a signal")
            : QStringLiteral("it ended with status %1").arg(m_process.exitCode());
    }
    // Waits for the program to end by itself; false when it is still running.
    bool waitForExit(std::chrono::milliseconds timeout = kProgramWait)
    {
        return waitUntil(
            [&] {
                log();
                return !isRunning();
            },
            timeout);
    }
    void terminate() { m_process.terminate(); }

private:
    QProcess m_process;
    QByteArray m_errors;
};

}  // namespace quilo::test
