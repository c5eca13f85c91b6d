#include "support/TerminalWindow.h"

#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>

namespace quilo::test {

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
    platform::X11FrontmostApplicationProvider provider;
    // `cat` has opened its file once the terminal runs the command.
    return waitUntil(
        [&] {
            const auto app = provider.frontmostApplication();
            return app && app->windowClass == windowClass() && QFile::exists(output);
        },
        std::chrono::seconds(20));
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
