#pragma once

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

namespace quilo::test {

// Called first in every test main: quiet stderr logging unless asked for
// (QUILO_TEST_LOG=1), a stable locale.
void prepareTestProcess();

// Runs a coroutine to completion on the current thread's event loop.
template <typename T>
T runTask(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// Spins the event loop until `done` holds or `timeout` passes; returns `done()`.
// For waiting on real services, never for asserting on timing.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A figure of /proc/<pid>/<file> in kilobytes ("VmRSS" of "status", "Pss" of
// "smaps_rollup"); pid 0 is this process. -1 when it cannot be read.
qint64 procKilobytes(qint64 pid, const char* file, const char* field);

// Waits until both pools of background work (computing and waiting, see
// core/Async.h) have nothing left to run. It does not spin the event loop.
void waitForBackgroundWork();
// Whether either pool still runs something.
bool backgroundWorkRunning();

// A temporary folder that tests point XDG_DATA_HOME / XDG_CONFIG_HOME at while
// the object lives; the previous values come back afterwards.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    QString root() const { return m_dir.path(); }
    QString dataHome() const;
    QString configHome() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData, m_oldConfig;
    bool m_hadData = false, m_hadConfig = false;
};

// Whether a test this binary ran again in a child process (with
// --gtest_filter naming it) passed, and was not merely filtered away or
// skipped; `output` is everything the child printed.
bool rerunPassed(const QProcess& child, const QString& output);

// Where the project's sources are, for tests that scan them.
QString sourceDir();

// Whether the test session's services are there (scripts/with-test-session).
bool inTestSession();

// What desktop-file-validate says about a desktop entry: empty when it accepts
// the file, else its complaints (or why it could not run).
QString desktopEntryComplaints(const QString& path);

// The process that owns the Secret Service on the session bus (the keyring); 0 when none does.
qint64 secretServicePid();

// The file at `path` copied with its times and modes (cp -p) under a
// temporary name beside it, then renamed over it: the same bytes under a new
// inode, as sync tools, rsync and many editors write a file. False when
// either step failed.
bool putAgainThroughTemporaryName(const QString& path);

}  // namespace quilo::test
