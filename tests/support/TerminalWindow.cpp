#include "support/TerminalWindow.h"

#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <optional>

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
}  // namespace

TerminalWindow::~TerminalWindow()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

QString TerminalWindow::windowClass() const
{
    return m_kind == Kind::xterm ? QStringLiteral("XTerm") : QStringLiteral("Lxterminal");
}

bool TerminalWindow::start()
{
    if (!m_dir.isValid()) return false;
    const QString output = m_dir.filePath(QStringLiteral("received"));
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
    if (!m_process->waitForStarted(10'000)) return false;
    const qint64 pid = m_process->processId();
    platform::X11FrontmostApplicationProvider provider;
    QElapsedTimer sinceAsked;
    // The window manager does not always hand the focus to a new window (its
    // rules against focus stealing weigh the times of the last key presses in
    // other windows), so once the window is there it is asked for, as a pager
    // would, until it has it. A busy machine starts a terminal slowly: the
    // wait is for readiness, not a measure of speed.
    std::optional<platform::FrontmostApplication> active;
    if (waitUntil(
            [&] {
                active = provider.frontmostApplication();
                if (active && active->windowClass == windowClass() && active->processId == pid)
                    return QFile::exists(output);
                if (!sinceAsked.isValid() || sinceAsked.hasExpired(500)) {
                    sinceAsked.start();
                    activateWindowOf(pid);
                }
                return false;
            },
            std::chrono::seconds(60)))
        return true;
    // What stood in the way, for the test's output.
    std::fprintf(stderr, "%s (pid %lld, %s) not ready: the active window is %s of pid %lld; its shell %s\n",
                 qPrintable(windowClass()), pid, m_process->state() == QProcess::Running ? "running" : "ended",
                 active ? qPrintable(active->windowClass) : "none", active ? active->processId : 0LL,
                 QFile::exists(output) ? "runs" : "has not started");
    return false;
}

QString TerminalWindow::received() const
{
    QFile file(m_dir.filePath(QStringLiteral("received")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

bool TerminalWindow::waitForLine(const QString& line, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return received().split(u'\n').contains(line); }, timeout);
}

}  // namespace quilo::test
