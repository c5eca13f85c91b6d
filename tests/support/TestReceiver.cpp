/*
 * Runs a helper program as a child process and talks to it in lines: send() writes commands to its
 * standard input, and readLines() turns the reports on its standard output into member values.
 * Reports arrive while the event loop runs, so a call that needs an answer notes a counter, sends
 * its command and spins waitUntil() until the counter moves. start() must come before a call that
 * sends, as it creates the process that send() writes to.
 */
#include "support/TestReceiver.h"

#include "platform/workspace/X11FrontmostApplicationProvider.h"
#include "support/ClipboardTools.h"
#include "support/OwnProcesses.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

namespace quilo::test {

TestReceiver::~TestReceiver()
{
    // Closing the write channel gives the receiver the end of its input, and 2 s to leave by
    // itself before it is killed. Output that arrives during these waits still runs readLines(),
    // so this has to happen while the other members exist.
    if (m_process) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(2000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

bool TestReceiver::startSlowClipboardOwner(std::chrono::milliseconds slowFormat, const QString& windowClass)
{
    // The slow format is offered only along with the own sample, hence both options. A receiver
    // that is ready may not own the clipboard yet, so the types are then polled until the slow one
    // is listed.
    return start({.windowClass = windowClass, .noPaste = true, .ownSample = true, .slowFormat = slowFormat})
        && waitUntil([] { return xclipTypes().contains(QStringLiteral("application/x-quilo-slow")); });
}

bool TestReceiver::start(const Options& options)
{
    // Kept for waitActive(), which knows the receiver's window by this class.
    m_windowClass = options.windowClass;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setReadChannel(QProcess::StandardOutput);
    auto env = QProcessEnvironment::systemEnvironment();
    if (options.accessible) {
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    } else {
        // The environment is inherited, so a value set for the whole session has to be taken out
        // here, not just left unset.
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
        // The toolkit joins the accessibility bus whenever the session says a
        // screen reader runs, which an earlier test may have left so: an
        // application that cannot be asked is pointed at a bus that is not there.
        env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/at-spi-bus"));
    }
    m_process->setProcessEnvironment(env);
    // Connected once and before the first start: the same QProcess serves each attempt, and its
    // ready line must find readLines() listening.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
    QStringList args{QStringLiteral("--class"), options.windowClass};
    if (options.noPaste) args << QStringLiteral("--no-paste");
    if (options.password) args << QStringLiteral("--password");
    if (options.clipboardManager) args << QStringLiteral("--clipboard-manager");
    if (options.refillClipboard) args << QStringLiteral("--refill-clipboard");
    if (options.ownSample) args << QStringLiteral("--own-sample");
    // The sizes and delays at zero leave their option out; delays are passed as a count of
    // milliseconds.
    if (options.imageBytes > 0) args << QStringLiteral("--image-bytes") << QString::number(options.imageBytes);
    if (options.pictureSide > 0) args << QStringLiteral("--picture") << QString::number(options.pictureSide);
    if (options.stallImage.count() > 0)
        args << QStringLiteral("--stall-image") << QString::number(options.stallImage.count());
    if (options.slowFormat.count() > 0)
        args << QStringLiteral("--slow-format") << QString::number(options.slowFormat.count());
    if (!options.listFirst.isEmpty()) args << QStringLiteral("--list-first") << options.listFirst.join(u',');
    if (options.multiLine) args << QStringLiteral("--multi-line");
    if (options.sendOnReturn) args << QStringLiteral("--send-on-return");
    if (options.asyncPaste.count() > 0)
        args << QStringLiteral("--async-paste") << QString::number(options.asyncPaste.count());
    // A start that went wrong is the receiver's, not the program's under
    // test: it is started again.
    for (int attempt = 1; attempt <= kHelperStarts; ++attempt) {
        // QProcess does not start again while its program runs, so the last attempt is ended
        // first. Half a line it left in the buffer would otherwise be glued to the new program's
        // first report.
        if (attempt > 1) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_buffer.clear();
        }
        m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-test-receiver"), args);
        const QString name = QStringLiteral("quilo-test-receiver %1 (start %2 of %3)")
                                 .arg(options.windowClass)
                                 .arg(attempt)
                                 .arg(kHelperStarts);
        // Ready means that readLines() has seen the "ready" report, which carries the process id
        // and so makes m_pid non-zero.
        if (waitHelperReady(
                name, *m_process, [&] { return m_pid != 0; },
                [&] { return QStringLiteral("it said: ") + QString::fromLocal8Bit(m_process->readAllStandardError()); })
            == HelperStart::ready)
            return true;
    }
    return false;
}

void TestReceiver::readLines()
{
    // A read may bring several lines or part of one. Only whole lines are taken out; after
    // "changed 5000\nte" the "te" stays in the buffer until the rest of its line comes.
    m_buffer.append(m_process->readAllStandardOutput());
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        // The word before the first space names the report, the rest is its value: "ready 4711"
        // gives "ready" and "4711".
        const QByteArray word = line.left(line.indexOf(' '));
        const QByteArray rest = line.mid(word.size() + 1);
        // Texts come as JSON strings, so a line feed inside one is escaped and cannot end the
        // report early. The brackets make the string a one-element array, as QJsonDocument wants
        // an array or object outermost. What does not parse gives an empty string.
        const auto decoded = [&] { return QJsonDocument::fromJson("[" + rest + "]").array().at(0).toString(); };
        if (word == "ready")
            m_pid = rest.toLongLong();
        else if (word == "changed")
            m_lastChange = std::chrono::steady_clock::time_point(std::chrono::microseconds(rest.toLongLong()));
        else if (word == "text") {
            m_lastText = decoded();
            // Counted because a new answer may hold the same text as the last one; the count still
            // shows that it came.
            ++m_textReports;
        } else if (word == "fetched")
            m_fetched.append(decoded());
        else if (word == "sent")
            m_sent.append(decoded());
        else if (word == "stopped")
            ++m_stops;
        else if (word == "armed")
            ++m_armed;
        else if (word == "continued")
            m_lastStop = std::chrono::milliseconds(rest.toLongLong());
    }
}

void TestReceiver::send(const QString& command)
{
    // The line feed ends the command. Waiting for the write sends it off now, without the caller
    // having to run the event loop.
    m_process->write(command.toUtf8() + '\n');
    m_process->waitForBytesWritten(2000);
}

void TestReceiver::stopOnPaste(qint64 pid, std::chrono::milliseconds stall)
{
    send(QStringLiteral("stop-on-paste %1 %2").arg(pid).arg(stall.count()));
    // Commands are taken in order: once the text is answered, the stop is armed.
    text();
}

void TestReceiver::stopAfterPaste(qint64 pid)
{
    // Read before the command goes out, since the wait inside send() may already take in the
    // answer; a count read later would then wait for a second one. The call returns after 10 s at
    // the latest, answered or not.
    const int before = m_armed;
    send(QStringLiteral("stop-after-paste %1").arg(pid));
    waitUntil([&] { return m_armed > before; }, std::chrono::seconds(10));
}

void TestReceiver::stopWhenClipboardTaken(qint64 pid)
{
    const int before = m_armed;
    send(QStringLiteral("stop-on-loss %1").arg(pid));
    waitUntil([&] { return m_armed > before; }, std::chrono::seconds(10));
}

void TestReceiver::kill()
{
    if (!m_process) return;
    m_process->kill();
    // The ended QProcess object stays, and m_pid keeps its value, so pid() still gives the id of
    // the process that was killed.
    m_process->waitForFinished(5000);
}

QString TestReceiver::text(std::chrono::milliseconds timeout)
{
    // A change of this count, not of the text, marks the answer. When none comes in time, the text
    // reported last is returned.
    const int before = m_textReports;
    send(QStringLiteral("text"));
    waitUntil([&] { return m_textReports > before; }, timeout);
    return m_lastText;
}

QString TestReceiver::stillText()
{
    QString shown = text();
    // Counts equal comparisons in a row, and a change starts again from 0: the readings "a", "ab",
    // "ab", "ab", "ab" give 0, 1, 2, 3 and return "ab". It goes on for as long as the text keeps
    // changing.
    for (int still = 0; still < 3;) {
        QTest::qWait(100);
        const QString now = text();
        still = now == shown ? still + 1 : 0;
        shown = now;
    }
    return shown;
}

bool TestReceiver::waitActive(std::chrono::milliseconds timeout)
{
    platform::X11FrontmostApplicationProvider provider;
    return waitUntil(
        [&] {
            auto app = provider.frontmostApplication();
            if (app && app->windowClass == m_windowClass) return true;
            // The request is repeated each round until the X server names the window as active;
            // the short sleep keeps the rounds from flooding the receiver with commands.
            send(QStringLiteral("focus"));
            QThread::msleep(20);
            return false;
        },
        timeout);
}

}  // namespace quilo::test
