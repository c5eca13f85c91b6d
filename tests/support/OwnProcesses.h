#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class QProcess;

namespace quilo::test {

// What /proc says of a process this test started, or of one of theirs. A test
// looks at its own processes only: the machine runs other sessions' programs,
// and a person's own desktop, beside it.
struct ProcessStatus {
    QString name;      // the kernel's short name of what it runs (comm)
    char state = '?';  // R running, S sleeping, D in the disk, T stopped, Z ended and not yet reaped, ...
    qint64 parent = 0;
    int waitStatus = 0;           // once ended (Z): its exit as waitpid tells it
    double processorSeconds = 0;  // user and system time used so far
};
// Nothing once the process is gone (reaped) or was never there.
std::optional<ProcessStatus> processStatus(qint64 pid);

// The command line the process was started with; empty for one that ended.
QStringList commandLine(qint64 pid);

// The children of `pid`, and all below them, from /proc/<pid>/task/*/children.
QList<qint64> childrenOf(qint64 pid);
QList<qint64> descendantsOf(qint64 pid);

// "xterm (pid 12): sleeping; sh (pid 13): ended, killed by signal 9, not reaped":
// the process and every one below it, as a failure message says what it saw.
QString describeProcessTree(qint64 pid);
// An exit as waitpid tells it: "exited with status 1", "killed by signal 9".
QString describeWaitStatus(int status);

// From now on this process adopts what its descendants leave behind when they
// end (PR_SET_CHILD_SUBREAPER): a process started by a program this test
// started stays among the test's descendants once that program has ended,
// instead of passing to the system's first process. True when the kernel
// agreed. Those adopted are reaped only by whoever asks for them by number.
bool adoptOrphans();

// Ends `pid`, one of this test's processes, and every process below it
// (SIGKILL): a child the test gives up on leaves nothing of it running in the
// session, where it would stand in later tests' way.
void endProcessTree(qint64 pid);

// How the start of one of the tests' helper programs (a terminal, the test
// receiver, the tray host, the clipboard manager, a keyring) ended.
enum class HelperStart {
    ready,
    ended,    // it ended, or could not be started, before it was ready
    noReady,  // it runs, but was not ready in a bound far above a busy machine's slowest start
};
// How long a helper that runs may take to be ready before its start counts as
// gone wrong; a slow start ends the wait as soon as it is ready.
inline constexpr std::chrono::seconds kHelperReadyBound{90};
// How often a helper whose start went wrong is started in all.
inline constexpr int kHelperStarts = 3;

// Waits, spinning the event loop, until `ready` holds for `process`, which
// was just started. A start that went wrong is told on stderr under `name`,
// with what was seen: its exit, or the state of its processes and `detail()`.
HelperStart waitHelperReady(const QString& name, QProcess& process, const std::function<bool()>& ready,
                            const std::function<QString()>& detail = {},
                            std::chrono::milliseconds bound = kHelperReadyBound);

}  // namespace quilo::test
