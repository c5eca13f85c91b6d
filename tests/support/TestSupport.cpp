/*
 * Gives the tests their common ground: process set-up with a stack report on fatal signals,
 * waiting, memory figures from /proc, a temporary XDG home and small wrappers around command line
 * tools. waitUntil() is the piece that process helpers lean on, because it runs the event loop
 * that delivers their child's output while it checks a condition. The tool wrappers instead block
 * on their own child process and turn its exit or output into a plain result.
 */
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <unistd.h>

namespace quilo::test {

namespace {
// A test that crashes says where: the signal and the stack, as return
// addresses (`addr2line -e BINARY -f -C OFFSET` names them), then the
// signal's own end, which is what CTest reports.
void reportFatalSignal(int signal)
{
    // The heap and stdio may be broken when this runs, so the text is built on the stack and
    // written straight to the descriptor. backtrace_symbols_fd() likewise writes without
    // allocating.
    char line[64];
    const int length = std::snprintf(line, sizeof line, "\nfatal signal %d; the stack:\n", signal);
    if (length > 0) (void)!::write(STDERR_FILENO, line, size_t(length));
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    ::raise(signal);
}

void reportFatalSignals()
{
    // Loads what backtrace() needs now, not inside the handler.
    void* frame = nullptr;
    ::backtrace(&frame, 1);
    struct sigaction action{};
    action.sa_handler = &reportFatalSignal;
    // SA_RESETHAND puts the default action back as the handler is entered, and SA_NODEFER leaves
    // the signal unblocked. The handler's raise() therefore ends the process with the same signal
    // instead of entering the handler again.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}
}  // namespace

// Has to run before anything is printed, as setvbuf() may only be used on a stream before other
// operations on it.
void prepareTestProcess()
{
    if (qEnvironmentVariableIntValue("QUILO_TEST_LOG") != 1) setStderrLogging(false);
    std::setlocale(LC_ALL, "C.UTF-8");
    // What a test printed before a crash reaches the log: CTest reads the
    // output through a pipe, where it would otherwise wait in a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    reportFatalSignals();
}

qint64 procKilobytes(qint64 pid, const char* file, const char* field)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    QFile source(QStringLiteral("/proc/%1/%2").arg(process, QLatin1String(file)));
    if (!source.open(QIODevice::ReadOnly)) return -1;
    // The colon keeps a field from matching a longer name: "Pss" must not take the "Pss_Anon:"
    // line. From "VmRSS:   1234 kB" the part after the prefix is trimmed to "1234 kB" and its
    // first word gives 1234. A field that is not in the file gives -1, like a file that cannot be
    // opened.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : source.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        // Checked once more after the deadline, so a condition that came true at the last moment
        // still counts. The condition runs at least once, even with a time-out of 0, and usually
        // many times, so it must bear being repeated.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending; without this pause the loop
        // would keep a processor busy.
        QThread::msleep(2);
    }
    return true;
}

void waitForBackgroundWork()
{
    // Neither wait has a time-out: work that does not end holds the caller here.
    QThreadPool::globalInstance()->waitForDone();
    waitingPool().waitForDone();
}

bool backgroundWorkRunning()
{
    return QThreadPool::globalInstance()->activeThreadCount() > 0 || waitingPool().activeThreadCount() > 0;
}

ScopedXdgHome::ScopedXdgHome()
{
    // qgetenv() gives an empty value both for a variable that is unset and for one set to nothing,
    // so whether it was set is kept apart. The destructor needs this to choose between putting the
    // value back and removing the variable.
    m_hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldData = qgetenv("XDG_DATA_HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
}

ScopedXdgHome::~ScopedXdgHome()
{
    if (m_hadData)
        qputenv("XDG_DATA_HOME", m_oldData);
    else
        qunsetenv("XDG_DATA_HOME");
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString ScopedXdgHome::dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
QString ScopedXdgHome::configHome() const { return m_dir.path() + QStringLiteral("/config"); }

bool rerunPassed(const QProcess& child, const QString& output)
{
    // Exit code 0 is not enough: a GoogleTest run whose filter matched nothing, or whose test was
    // skipped, ends with it too. The full stop after "1 test" belongs to the summary for exactly
    // one passed test.
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && output.contains(QStringLiteral("[  PASSED  ] 1 test.")) && !output.contains(QStringLiteral("[  SKIPPED ]"));
}

QString sourceDir() { return QStringLiteral(QUILO_SOURCE_DIR); }

bool inTestSession() { return qEnvironmentVariableIntValue("QUILO_TEST_SESSION") == 1; }

QString desktopEntryComplaints(const QString& path)
{
    QProcess validator;
    // Complaints on either channel end up in the one text that is returned.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validator.waitForStarted(10'000))
        return QStringLiteral("desktop-file-validate did not start: ") + validator.errorString();
    if (!validator.waitForFinished(30'000)) return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validator.readAll()).trimmed();
    // An empty result means the file was accepted, so a failure without output needs words of its
    // own. With exit code 0, remarks the tool printed are still returned.
    if (validator.exitStatus() != QProcess::NormalExit || validator.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("desktop-file-validate failed") : output;
    return output;
}

// Asks the bus which process owns the keyring's name.
qint64 secretServicePid()
{
    QProcess p;
    p.start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
         QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
         QStringLiteral("string:org.freedesktop.secrets")});
    // Bounded by the bus's own time-out; on a busy machine it may take seconds.
    p.waitForFinished(120'000);
    const QString reply = QString::fromUtf8(p.readAllStandardOutput());
    // The reply holds the id as "uint32 4711"; skipping the 7 characters of "uint32 " leaves 4711.
    // A name without an owner brings an error instead of this word, which gives 0.
    const qsizetype at = reply.indexOf(QStringLiteral("uint32 "));
    return at < 0 ? 0 : reply.mid(at + 7).trimmed().toLongLong();
}

bool putAgainThroughTemporaryName(const QString& path)
{
    const QString temporary = path + QStringLiteral(".tmp");
    // The rename happens only when cp succeeded, so a failed copy leaves the file at `path` as it
    // was. Both names lie in one folder, which lets rename() replace the file in a single step.
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), path, temporary}) == 0
        && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

}  // namespace quilo::test
