/*
 * Drives a tray host in a child process by commands and answers, one line each. readLines()
 * collects the host's output lines in m_lines while the event loop runs; start() and waitForItem()
 * look there for reports, and ask() sends a command and waits for its answer word. The public menu
 * calls are thin layers over ask() that parse the rest of the answer, and they give an empty
 * result when the host was not started, reports an error or stays silent.
 */
#include "support/TrayHostProcess.h"

#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace quilo::test {

namespace {
constexpr auto kAnswerTimeout = std::chrono::seconds(20);
}

TrayHostProcess::~TrayHostProcess()
{
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

bool TrayHostProcess::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    // A start that went wrong is the host's, not the program's under test:
    // it is started again.
    for (int attempt = 1; attempt <= kHelperStarts; ++attempt) {
        if (attempt > 1) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_buffer.clear();
            // A "ready" left from the attempt before would make the new host look ready before it
            // is.
            m_lines.clear();
        }
        m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-test-tray-host"), {});
        const QString name = QStringLiteral("quilo-test-tray-host (start %1 of %2)").arg(attempt).arg(kHelperStarts);
        if (waitHelperReady(name, *m_process, [&] { return m_lines.contains("ready"); }) == HelperStart::ready)
            return true;
    }
    return false;
}

bool TrayHostProcess::waitForItem(std::chrono::milliseconds timeout)
{
    // Searches the lines kept so far, so an icon that registered before this call counts too.
    // ask() spares the "registered" lines for this reason when it clears old answers.
    return waitUntil(
        [&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [](const QByteArray& l) { return l.startsWith("registered "); });
        },
        timeout);
}

void TrayHostProcess::readLines()
{
    m_buffer.append(m_process->readAllStandardOutput());
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        // Only complete lines are passed on; an unfinished one waits in the buffer for its line
        // feed.
        m_lines.append(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
    }
}

std::optional<QByteArray> TrayHostProcess::ask(const QByteArray& command, const QByteArray& answerWord)
{
    if (!m_process) return std::nullopt;
    // Every command gets one answer: the answers before this one are read.
    m_lines.removeIf([](const QByteArray& l) { return !l.startsWith("registered ") && l != "ready"; });
    m_process->write(command + '\n');
    std::optional<QByteArray> answer;
    waitUntil(
        [&] {
            // Events run between two checks, not during one, so readLines() cannot change the list
            // while it is walked.
            for (const QByteArray& line : m_lines) {
                // The space keeps a longer word from matching: "count" takes "count 3 1" but not
                // "counter 3". A bare "watching" leaves an empty rest, which still counts as an
                // answer. An error line ends the wait at once instead of using up the time-out.
                if (line == answerWord || line.startsWith(QByteArray(answerWord + ' ')))
                    answer = line.mid(answerWord.size() + 1);
                else if (line.startsWith("error"))
                    return true;
            }
            return answer.has_value();
        },
        kAnswerTimeout);
    return answer;
}

bool TrayHostProcess::watchMenu() { return ask("watch-menu", "watching").has_value(); }

std::optional<TrayHostProcess::MenuMessages> TrayHostProcess::menuMessages()
{
    const auto answer = ask("count", "count");
    if (!answer) return std::nullopt;
    const QList<QByteArray> numbers = answer->split(' ');
    // "count 3 1" arrives here as "3 1": 3 layout updates and 1 item update. Another number of
    // parts is treated as no answer.
    if (numbers.size() != 2) return std::nullopt;
    return MenuMessages{numbers[0].toInt(), numbers[1].toInt()};
}

std::optional<QStringList> TrayHostProcess::menuOutline(const QStringList& path)
{
    // Compact JSON has no line breaks, and those inside labels are escaped, so the command stays
    // one line. An empty path is sent as "[]".
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(path)).toJson(QJsonDocument::Compact);
    const auto answer = ask("outline " + json, "outline");
    if (!answer) return std::nullopt;
    QStringList lines;
    // An answer that is not a JSON array gives an empty list, unlike a missing answer, which gives
    // nullopt.
    for (const QJsonValue& value : QJsonDocument::fromJson(*answer).array()) lines.append(value.toString());
    return lines;
}

}  // namespace quilo::test
