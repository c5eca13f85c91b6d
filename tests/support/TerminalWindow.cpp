#include "support/TerminalWindow.h"

#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quilo::test {

namespace {
// Asks the window manager to activate the windows of process `pid`.
void activateWindowOf(qint64 pid)
{
    QProcess search;
    search.start(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    if (!search.waitForFinished(5000)) {
        search.kill();
        search.waitForFinished(1000);
        return;
    }
    const QStringList windows = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        QProcess activate;
        activate.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window.trimmed()});
        if (!activate.waitForFinished(5000)) activate.kill();
        activate.waitForFinished(1000);
    }
}

// A terminal that stands still this long without a window, its shell alive,
// is not coming: a busy machine's slowest starts take a fraction of it.
constexpr auto kWindowBound = std::chrono::seconds(90);
// A child the terminal has not reaped in this long is one it missed.
constexpr auto kUnreapedBound = std::chrono::seconds(3);
constexpr int kStarts = 3;

// What the window manager calls active, for the messages.
QString describeActive(const std::optional<platform::FrontmostApplication>& active)
{
    return active ? QStringLiteral("%1 of pid %2").arg(active->windowClass).arg(active->processId)
                  : QStringLiteral("none");
}

// Where typed keys go now, for a message: the window with the X input focus
// and its process (its own _NET_WM_PID or its nearest parent's), and whether
// another client holds the keyboard, which takes every key from the focus.
QString describeKeyboard()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return QStringLiteral("the display cannot be reached");
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    QString out = QStringLiteral("the input focus is window 0x%1").arg(quint64(focus), 0, 16);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    for (Window window = focus; window != None && window != PointerRoot;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data) {
            const bool found = format == 32 && count == 1;
            if (found) out += QStringLiteral(" of pid %1").arg(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
            if (found) break;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        window = parent == root ? None : parent;
    }
    const int grab =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (grab == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    out += grab == AlreadyGrabbed ? QStringLiteral("; another client holds the keyboard")
                                  : QStringLiteral("; no client holds the keyboard");
    XCloseDisplay(display);
    return out;
}

// A descendant of `pid` that ended and was not reaped.
bool hasEndedChild(qint64 pid)
{
    const QList<qint64> below = descendantsOf(pid);
    return std::ranges::any_of(below, [](qint64 child) {
        const auto status = processStatus(child);
        return status && status->state == 'Z';
    });
}
}  // namespace

TerminalWindow::~TerminalWindow() { stop(); }

void TerminalWindow::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    // What runs below it ends with it: left behind, it would hold the test's
    // output open.
    const QList<qint64> below = descendantsOf(m_process->processId());
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    for (const qint64 pid : below)
        if (const auto status = processStatus(pid); status && status->state != 'Z') ::kill(pid_t(pid), SIGKILL);
}

QString TerminalWindow::outputPath() const { return m_dir.filePath(QStringLiteral("received")); }

QString TerminalWindow::windowClass() const
{
    return m_kind == Kind::xterm ? QStringLiteral("XTerm") : QStringLiteral("Lxterminal");
}

bool TerminalWindow::start()
{
    if (!m_dir.isValid()) return false;
    for (int attempt = 1; attempt <= kStarts; ++attempt) {
        if (startOnce(attempt) == Start::ready) return true;
        stop();
    }
    return false;
}

TerminalWindow::Start TerminalWindow::startOnce(int attempt)
{
    const QString output = outputPath();
    QFile::remove(output);
    const QString command = QStringLiteral("exec cat > '%1'").arg(output);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    if (m_kind == Kind::xterm) {
        m_process->start(QStringLiteral("xterm"),
                         {QStringLiteral("-geometry"), QStringLiteral("80x12"), QStringLiteral("-e"),
                          QStringLiteral("sh"), QStringLiteral("-c"), command});
    } else {
        // Its own process, not a new window of one already running.
        m_process->start(QStringLiteral("lxterminal"),
                         {QStringLiteral("--no-remote"), QStringLiteral("--geometry=80x12"),
                          QStringLiteral("--command=sh -c \"%1\"").arg(command)});
    }
    const QString name = QStringLiteral("%1 (start %2 of %3)").arg(windowClass()).arg(attempt).arg(kStarts);
    if (!m_process->waitForStarted(60'000)) {
        std::fprintf(stderr, "%s went wrong: it could not be started: %s\n", qPrintable(name),
                     qPrintable(m_process->errorString()));
        return Start::ended;
    }
    const qint64 pid = m_process->processId();
    platform::X11FrontmostApplicationProvider provider;
    QElapsedTimer sinceAsked;
    QElapsedTimer sinceStarted;
    sinceStarted.start();
    QElapsedTimer unreaped;
    // The window manager does not always hand the focus to a new window (its
    // rules against focus stealing weigh the times of the last key presses in
    // other windows), so once the window is there it is asked for, as a pager
    // would, until it has it. A busy machine starts a terminal slowly: the
    // wait is for readiness, not a measure of speed.
    std::optional<platform::FrontmostApplication> active;
    Start outcome = Start::noWindow;
    waitUntil(
        [&] {
            if (m_process->state() == QProcess::NotRunning) {
                outcome = Start::ended;
                return true;
            }
            // The xterm family maps its window only once the child it forked
            // for the shell has said it is ready, or has died; one that dies
            // before the terminal watches for it (its SIGCHLD handler not yet
            // in place, the terminal device never opened) leaves it waiting
            // for ever beside the unreaped child.
            if (!hasEndedChild(pid)) {
                unreaped.invalidate();
            } else if (!unreaped.isValid()) {
                unreaped.start();
            } else if (unreaped.hasExpired(std::chrono::milliseconds(kUnreapedBound).count())) {
                outcome = Start::shellDied;
                return true;
            }
            active = provider.frontmostApplication();
            if (active && active->windowClass == windowClass() && active->processId == pid) {
                if (QFile::exists(output)) {
                    outcome = Start::ready;
                    return true;
                }
            } else if (!sinceAsked.isValid() || sinceAsked.hasExpired(500)) {
                sinceAsked.start();
                activateWindowOf(pid);
            }
            return false;
        },
        kWindowBound);
    const qint64 seconds = sinceStarted.elapsed() / 1000;
    switch (outcome) {
    case Start::ready:
        if (attempt > 1 || seconds >= 20) std::fprintf(stderr, "%s ready after %lld s\n", qPrintable(name), seconds);
        return outcome;
    case Start::ended:
        std::fprintf(stderr, "%s went wrong: it ended (%s) after %lld s, before it was ready\n", qPrintable(name),
                     qPrintable(m_process->exitStatus() == QProcess::CrashExit
                                    ? QStringLiteral("killed by a signal")
                                    : QStringLiteral("exited with status %1").arg(m_process->exitCode())),
                     seconds);
        break;
    case Start::shellDied:
        std::fprintf(stderr,
                     "%s went wrong: the child it started for its shell ended and it waits beside it, %s; "
                     "after %lld s: %s\n",
                     qPrintable(name), QFile::exists(output) ? "the shell ran" : "the shell never ran", seconds,
                     qPrintable(describeProcessTree(pid)));
        break;
    case Start::noWindow:
        std::fprintf(stderr,
                     "%s went wrong: no window of it became active in %lld s; the active window is %s; its "
                     "shell %s; %s\n",
                     qPrintable(name), seconds, qPrintable(describeActive(active)),
                     QFile::exists(output) ? "runs" : "has not started", qPrintable(describeProcessTree(pid)));
        break;
    }
    return outcome;
}

QString TerminalWindow::received() const
{
    QFile file(outputPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

bool TerminalWindow::waitForLine(const QString& line, std::chrono::milliseconds timeout) const
{
    if (waitUntil([&] { return received().split(u'\n').contains(line); }, timeout)) return true;
    const qint64 pid = m_process ? m_process->processId() : 0;
    std::fprintf(stderr, "%s: the line \"%s\" did not come; the active window is %s; %s; %s\n",
                 qPrintable(windowClass()), qPrintable(line),
                 qPrintable(describeActive(platform::X11FrontmostApplicationProvider().frontmostApplication())),
                 qPrintable(describeKeyboard()), pid > 0 ? qPrintable(describeProcessTree(pid)) : "no terminal runs");
    return false;
}

}  // namespace quilo::test
