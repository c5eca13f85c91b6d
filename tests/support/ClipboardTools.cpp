#include "support/ClipboardTools.h"

#include "platform/x11/X11Support.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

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

QList<qint64> clipboardKeepers()
{
    const QByteArray root = qgetenv("QUILO_SESSION_ROOT");
    const QByteArray session = root.isEmpty() ? QByteArray() : "QUILO_SESSION_ROOT=" + root;
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> words = file.readAll().split('\0');
        if (words.size() < 2 || !words.at(0).endsWith("/quilo-desktop") || words.at(1) != "--keep-clipboard") continue;
        // Other test sessions run keepers of their own at the same time.
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!session.isEmpty()
            && (!environment.open(QIODevice::ReadOnly) || !environment.readAll().split('\0').contains(session)))
            continue;
        found.append(pid);
    }
    return found;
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
    if (pace == Pace::whenReleased) m_process->setArguments({QStringLiteral("--hold")});
    m_process->start();
    return m_process->waitForStarted(10'000) && waitUntil([&] {
               m_output += m_process->readAllStandardOutput();
               return m_output.contains("ready\n");
           });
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
