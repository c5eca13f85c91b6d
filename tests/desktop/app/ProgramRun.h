/*
 * Starts the desktop program as a child process against a throwaway home and reports how it ended.
 * The path getters all derive from one temporary root, and run() hands the same paths to the child
 * through its environment. A second run() on the same object finds whatever the first left there;
 * the folder goes with the object.
 */
#pragma once

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace quilo::test {

// Runs build/bin/quilo-desktop as a user with an empty home of its own (a
// temporary HOME with its XDG folders), inside the test session.
class ProgramHome {
public:
    ProgramHome()
    {
        // Only the two base folders are made here; the QuiloDesktop folders below them are not.
        QDir().mkpath(dataHome());
        QDir().mkpath(configHome());
    }

    QString root() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/.local/share"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/.config"); }
    QString appData() const { return dataHome() + QStringLiteral("/QuiloDesktop"); }
    QString storePath() const { return appData() + QStringLiteral("/QuiloDesktop.sqlite"); }
    QString preferencesPath() const { return configHome() + QStringLiteral("/QuiloDesktop/preferences.json"); }

    struct Outcome {
        // A run that failed to start or had to be killed returns these defaults, so read the other
        // fields only when this is true.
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        // Otherwise a value set in the tester's own environment would reach the child.
        env.remove(QStringLiteral("QUILO_LOG_SENSITIVE"));
        process.setProcessEnvironment(env);
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-desktop"));
        process.start();
        Outcome outcome;
        if (!process.waitForStarted(10'000)) return outcome;
        QByteArray errors;
        bool asked = false;
        // Output accumulates across polls because `stopAfter` may arrive split between two reads;
        // `asked` limits the request to one SIGTERM.
        waitUntil([&] {
            errors += process.readAllStandardError();
            if (!asked && !stopAfter.isEmpty() && QString::fromUtf8(errors).contains(stopAfter)) {
                process.terminate();
                asked = true;
            }
            return process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(60));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
            return outcome;
        }
        // Collects what was written after the loop's last read.
        errors += process.readAllStandardError();
        outcome.finished = true;
        outcome.exitCode = process.exitCode();
        outcome.exitStatus = process.exitStatus();
        outcome.errorOutput = QString::fromUtf8(errors);
        return outcome;
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace quilo::test
