#include "support/ClipboardTools.h"

#include "platform/clipboard/X11ClipboardKeeper.h"
#include "platform/x11/X11Support.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/Xlib.h>

namespace quilo::test {

std::optional<QByteArray> xclipRead(const QString& type, std::chrono::milliseconds timeout, const QString& selection)
{
    QProcess xclip;
    QByteArray out;
    QObject::connect(&xclip, &QProcess::readyReadStandardOutput, [&] { out += xclip.readAllStandardOutput(); });
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), selection, QStringLiteral("-t"), type, QStringLiteral("-o")});
    if (!xclip.waitForStarted(5000)) return std::nullopt;
    if (!waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, timeout)) {
        xclip.kill();
        xclip.waitForFinished(3000);
        return std::nullopt;
    }
    out += xclip.readAllStandardOutput();
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return out;
}

bool xclipCopy(const QByteArray& text)
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return false;
    Display* display = connection->display();
    const Atom clipboard = platform::x11::atom(display, "CLIPBOARD");
    const Window before = XGetSelectionOwner(display, clipboard);
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!xclip.waitForStarted(5000)) return false;
    xclip.write(text);
    xclip.closeWriteChannel();
    // xclip goes on serving in a child of its own, which may take the
    // clipboard only after the first one has ended.
    if (!xclip.waitForFinished(10'000) || xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0)
        return false;
    for (int waited = 0; waited < 10'000; ++waited) {
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner != None && owner != before) return true;
        QThread::msleep(1);
    }
    return false;
}

unsigned long clipboardOwner()
{
    auto connection = platform::x11::Connection::open();
    if (!connection) return 0;
    return XGetSelectionOwner(connection->display(), platform::x11::atom(connection->display(), "CLIPBOARD"));
}

QStringList xclipTypes()
{
    const auto listed = xclipRead(QStringLiteral("TARGETS"));
    if (!listed) return {};
    QStringList types;
    for (const QString& line : QString::fromLatin1(*listed).split(u'\n', Qt::SkipEmptyParts)) {
        const QString type = line.trimmed();
        static const QStringList meta{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                      QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
        if (!type.isEmpty() && !meta.contains(type) && !types.contains(type)) types << type;
    }
    return types;
}

QMap<QString, QByteArray> xclipContent()
{
    QMap<QString, QByteArray> content;
    for (const QString& type : xclipTypes()) content.insert(type, xclipRead(type).value_or(QByteArray()));
    return content;
}

OwnClipboardKeepers::OwnClipboardKeepers()
{
    // Without it, a keeper whose program ended would be the system's, and
    // out of the test's sight.
    if (!adoptOrphans()) ADD_FAILURE() << "this process cannot adopt the processes its children leave";
}

OwnClipboardKeepers::~OwnClipboardKeepers() { stop(); }

QList<qint64> OwnClipboardKeepers::running()
{
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> found;
    for (const qint64 pid : descendantsOf(self)) {
        const auto status = processStatus(pid);
        if (!status) continue;
        if (status->state == 'Z') {
            // Ended: reaped here when it is this process's own keeper, which
            // nothing else waits for; any other child is left to its owner.
            if (status->parent == self && m_known.contains(pid) && ::waitpid(pid_t(pid), nullptr, WNOHANG) == pid)
                m_known.removeAll(pid);
            continue;
        }
        const QStringList words = commandLine(pid);
        if (words.size() < 2 || words.at(1) != QLatin1String(platform::kKeeperArgument)) continue;
        found.append(pid);
        if (!m_known.contains(pid)) m_known.append(pid);
    }
    // Those gone without being seen ended (reaped by a program of the test's
    // that is still running) are no longer known.
    m_known.removeIf([](qint64 pid) { return !processStatus(pid); });
    return found;
}

void OwnClipboardKeepers::stop()
{
    const qint64 self = QCoreApplication::applicationPid();
    for (const qint64 pid : running()) {
        // Only a child of this process: its number is not another process's
        // before it is reaped here. A keeper whose program still runs is that
        // program's to wait for.
        const auto status = processStatus(pid);
        if (!status || status->parent != self) continue;
        ::kill(pid_t(pid), SIGKILL);
        while (::waitpid(pid_t(pid), nullptr, 0) < 0 && errno == EINTR) {}
        m_known.removeAll(pid);
    }
    running();
}

TestClipboardManager::~TestClipboardManager()
{
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

bool TestClipboardManager::start(Pace pace)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-test-clipboard-manager"));
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (pace == Pace::whenReleased) m_process->setArguments({QStringLiteral("--hold")});
    // A start that went wrong is the manager's, not the program's under test:
    // it is started again. One that ends at once found another manager in
    // its place, and says so in its exit.
    for (int attempt = 1; attempt <= kHelperStarts; ++attempt) {
        if (attempt > 1) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_output.clear();
        }
        m_process->start();
        const QString name =
            QStringLiteral("quilo-test-clipboard-manager (start %1 of %2)").arg(attempt).arg(kHelperStarts);
        const auto ready = [&] {
            m_output += m_process->readAllStandardOutput();
            return m_output.contains("ready\n");
        };
        if (waitHelperReady(name, *m_process, ready) == HelperStart::ready) return true;
    }
    return false;
}

bool TestClipboardManager::waitAsked(std::chrono::milliseconds timeout)
{
    return m_process
        && waitUntil(
               [&] {
                   m_output += m_process->readAllStandardOutput();
                   return m_output.contains("asked\n");
               },
               timeout);
}

void TestClipboardManager::release()
{
    if (m_process) m_process->write("go\n");
}

std::optional<QStringList> TestClipboardManager::waitSaved(std::chrono::milliseconds timeout)
{
    std::optional<QStringList> saved;
    if (!m_process) return saved;
    waitUntil(
        [&] {
            m_output += m_process->readAllStandardOutput();
            const qsizetype at = m_output.indexOf("saved ");
            const qsizetype end = at < 0 ? -1 : m_output.indexOf('\n', at);
            if (end < 0) return false;
            QStringList names = QString::fromLatin1(m_output.mid(at, end - at)).split(u' ', Qt::SkipEmptyParts);
            saved = names.mid(2);
            return true;
        },
        timeout);
    return saved;
}

bool TestClipboardManager::waitServing(std::chrono::milliseconds timeout)
{
    return m_process
        && waitUntil(
               [&] {
                   m_output += m_process->readAllStandardOutput();
                   return m_output.contains("took\n");
               },
               timeout);
}

}  // namespace quilo::test
