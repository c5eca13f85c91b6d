/*
 * Reads /proc to tell what the processes around a test are doing, and ends a process together with
 * its descendants. processStatus() and childrenOf() turn raw readings into values, descendantsOf()
 * walks the tree with them, and describeProcessTree() and endProcessTree() act on that walk.
 * waitHelperReady() waits for a started helper and, if it runs without getting ready, prints the
 * state of its tree to stderr. A process can end between any two readings, so a missing entry is
 * an expected answer, not an error.
 */
#include "support/OwnProcesses.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quilo::test {

namespace {

// Gives an empty array when the file cannot be opened, be it that the process is gone or that
// access is denied; callers treat both alike.
QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return file.readAll();
}

QString stateName(char state)
{
    switch (state) {
    case 'R': return QStringLiteral("running");
    case 'S': return QStringLiteral("sleeping");
    case 'D': return QStringLiteral("waiting on a device");
    case 'T': return QStringLiteral("stopped");
    case 't': return QStringLiteral("stopped by a tracer");
    case 'Z': return QStringLiteral("ended");
    case 'X': return QStringLiteral("dead");
    case 'I': return QStringLiteral("idle");
    default: return QStringLiteral("in state ") + QLatin1Char(state);
    }
}

// One reading of the children's numbers. The kernel builds the list as it is
// read, and a child that ends meanwhile can hide a sibling from it.
QList<qint64> readChildren(qint64 pid)
{
    // The kernel lists a child under the thread that created it, so the lists of the threads are
    // merged.
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray listed = readProcFile(tasks + u'/' + task + QStringLiteral("/children"));
        for (const QByteArray& word : listed.split(' ')) {
            // A list such as "12 15 " splits into "12", "15" and an empty word; the last is no
            // number and is dropped.
            bool number = false;
            const qint64 child = word.trimmed().toLongLong(&number);
            if (number && child > 0 && !children.contains(child)) children.append(child);
        }
    }
    // Sorted so that childrenOf() can compare two readings directly.
    std::sort(children.begin(), children.end());
    return children;
}

}  // namespace

// A process that ended but was not reaped still has its line and gets a status with state 'Z'. No
// value means that the line could not be read or parsed.
std::optional<ProcessStatus> processStatus(qint64 pid)
{
    if (pid <= 0) return std::nullopt;
    const QByteArray line = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // "pid (name) state parent ...": the name may hold spaces and parentheses.
    const qsizetype open = line.indexOf('(');
    // Searching from the end keeps parentheses inside the name: "7 (a) b) S 1" gives the name "a)
    // b".
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    // Starts past the parenthesis and the space, at the state, which is field 3 of the line. Field
    // n is therefore at index n - 3.
    const QList<QByteArray> fields = line.mid(close + 2).trimmed().split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty()) return std::nullopt;
    ProcessStatus status;
    status.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    status.state = fields.at(0).at(0);
    status.parent = fields.at(1).toLongLong();
    // Field 52 of the line, the exit as waitpid tells it (Linux 3.5 and later).
    constexpr qsizetype kExitField = 52 - 3;
    if (fields.size() > kExitField) status.waitStatus = fields.at(kExitField).toInt();
    // Fields 14 and 15, user and system time in clock ticks.
    constexpr qsizetype kUserTimeField = 14 - 3;
    // At 100 ticks a second, 150 user and 50 system ticks make 2 seconds.
    if (fields.size() > kUserTimeField + 1)
        status.processorSeconds =
            double(fields.at(kUserTimeField).toLongLong() + fields.at(kUserTimeField + 1).toLongLong())
            / double(::sysconf(_SC_CLK_TCK));
    return status;
}

QStringList commandLine(qint64 pid)
{
    QByteArray raw = readProcFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Each argument ends with a NUL; without this chop the split would add an empty word at the
    // end. Arguments that are themselves empty are kept.
    if (raw.endsWith('\0')) raw.chop(1);
    if (raw.isEmpty()) return {};
    QStringList words;
    for (const QByteArray& word : raw.split('\0')) words.append(QString::fromLocal8Bit(word));
    return words;
}

QList<qint64> childrenOf(qint64 pid)
{
    // Read until two readings agree.
    QList<qint64> last = readChildren(pid);
    // Bounded, because the children may keep changing; after ten more readings the last one is
    // returned unconfirmed.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QList<qint64> now = readChildren(pid);
        if (now == last) return now;
        last = now;
    }
    return last;
}

QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    QList<qint64> next = childrenOf(pid);
    while (!next.isEmpty()) {
        const qint64 child = next.takeFirst();
        // A process whose parent ends during the walk can turn up again under another ancestor.
        // Skipping known ones keeps the list free of duplicates and lets the walk end.
        if (found.contains(child)) continue;
        found.append(child);
        next += childrenOf(child);
    }
    return found;
}

// On Linux 256 reads as "exited with status 1", and 139 as "killed by signal 11, core dumped".
QString describeWaitStatus(int status)
{
    if (WIFEXITED(status)) return QStringLiteral("exited with status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1%2")
            .arg(WTERMSIG(status))
            .arg(WCOREDUMP(status) ? QStringLiteral(", core dumped") : QString());
    return QStringLiteral("wait status %1").arg(status);
}

namespace {
// For a process long runnable: how often it was switched out, and where in
// the kernel it is, which tell one that spins from one the processor never
// gets to and from one looping inside a system call.
QString describeRunnable(qint64 pid)
{
    QString out;
    const QByteArray status = readProcFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            out += QStringLiteral(", %1").arg(QString::fromLatin1(line.simplified()));
    const QByteArray call = readProcFile(QStringLiteral("/proc/%1/syscall").arg(pid)).trimmed();
    // Only the first word is kept, the call's number or "running"; the arguments and addresses
    // after it are left out.
    if (!call.isEmpty()) out += QStringLiteral(", system call: %1").arg(QString::fromLatin1(call.split(' ').first()));
    // Only root may read it.
    QStringList frames;
    // A line like "[<0>] do_wait+0x5e/0x110" gives "do_wait". Without access the reading is empty
    // and no frame is added.
    for (const QByteArray& line : readProcFile(QStringLiteral("/proc/%1/stack").arg(pid)).split('\n'))
        if (const qsizetype at = line.indexOf("] "); at >= 0)
            frames.append(QString::fromLatin1(line.mid(at + 2).split('+').first()));
    // The innermost frame comes first, and eight are enough to keep the message on one line.
    if (!frames.isEmpty())
        out += QStringLiteral(", in the kernel at %1").arg(frames.mid(0, 8).join(QStringLiteral(" < ")));
    return out;
}
}  // namespace

QString describeProcessTree(qint64 pid)
{
    QStringList parts;
    for (const qint64 each : QList<qint64>{pid} + descendantsOf(pid)) {
        const auto status = processStatus(each);
        if (!status) {
            parts.append(QStringLiteral("pid %1: gone").arg(each));
            continue;
        }
        QString part = QStringLiteral("%1 (pid %2): %3").arg(status->name).arg(each).arg(stateName(status->state));
        // Runnable for long: spinning, or not given the processor.
        if (status->state == 'R') {
            part += QStringLiteral(", %1 s of processor used").arg(status->processorSeconds, 0, 'f', 2);
            part += describeRunnable(each);
        }
        if (status->state == 'Z')
            part += QStringLiteral(", %1, not reaped by its parent (pid %2)")
                        .arg(describeWaitStatus(status->waitStatus))
                        .arg(status->parent);
        parts.append(part);
    }
    return parts.join(QStringLiteral("; "));
}

// Descendants that lose their parent are then handed to this process instead of init, so they can
// still be found below it, and reaping them falls to it.
bool adoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void endProcessTree(qint64 pid)
{
    // For kill(), 0 and negative numbers mean process groups or more, not one process.
    if (pid <= 0) return;
    // Those below are known before it ends: then they are no longer its.
    const QList<qint64> below = descendantsOf(pid);
    ::kill(pid_t(pid), SIGKILL);
    // Each status is read afresh, so those that ended meanwhile are passed over. This sends
    // signals without waiting; reaping is left to the parents.
    for (const qint64 each : below)
        if (const auto status = processStatus(each); status && status->state != 'Z') ::kill(pid_t(each), SIGKILL);
}

// Waits until `ready` holds, the process ends or `bound` runs out, and says on stderr what went
// wrong. Starting has its own limit of 60 s on top of `bound`. `detail` may be empty; it is asked
// only when a started helper did not become ready.
HelperStart waitHelperReady(const QString& name, QProcess& process, const std::function<bool()>& ready,
                            const std::function<QString()>& detail, std::chrono::milliseconds bound)
{
    QElapsedTimer clock;
    clock.start();
    if (process.state() == QProcess::Starting) process.waitForStarted(60'000);
    if (process.state() == QProcess::NotRunning) {
        std::fprintf(stderr, "%s went wrong: it could not be started: %s\n", qPrintable(name),
                     qPrintable(process.errorString()));
        return HelperStart::ended;
    }
    const qint64 pid = process.processId();
    // The end of the process also stops the wait, so an early crash is reported without using up
    // `bound`.
    const bool done = waitUntil([&] { return ready() || process.state() == QProcess::NotRunning; }, bound);
    // Said before it ended, it counts.
    if (ready()) {
        if (clock.elapsed() >= 20'000)
            std::fprintf(stderr, "%s ready after a slow start of %lld s\n", qPrintable(name), clock.elapsed() / 1000);
        return HelperStart::ready;
    }
    const QString more = detail ? detail() : QString();
    if (done) {
        const QString exit = process.exitStatus() == QProcess::CrashExit
            ? QStringLiteral("killed by a signal")
            : QStringLiteral("exited with status %1").arg(process.exitCode());
        std::fprintf(stderr, "%s went wrong: it ended (%s) after %lld s, before it was ready%s%s\n", qPrintable(name),
                     qPrintable(exit), clock.elapsed() / 1000, more.isEmpty() ? "" : "; ", qPrintable(more));
        return HelperStart::ended;
    }
    std::fprintf(stderr, "%s went wrong: it runs but was not ready in %lld s: %s%s%s\n", qPrintable(name),
                 clock.elapsed() / 1000, qPrintable(describeProcessTree(pid)), more.isEmpty() ? "" : "; ",
                 qPrintable(more));
    return HelperStart::noReady;
}

}  // namespace quilo::test
