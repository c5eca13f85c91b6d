/*
 * Gives sound tests their server controls, WAV files and running audio streams by calling
 * command-line tools. Short commands go through run(), which waits for the tool and turns a
 * failure into false, an empty path or nullopt. Playing and recording instead keep a process alive
 * as long as its object, and the destructor stops it. The recorder names no source and so listens
 * to the default one, which means a ScopedDefaultSource has to be in place before a
 * MicrophoneListener is made.
 */
#include "support/SoundServerTools.h"

#include "support/TestSupport.h"

#include <QDir>

namespace quilo::test {

namespace {
constexpr int kToolTimeoutMs = 15000;

// False covers a tool that is missing, crashes, exits non-zero or outlasts the timeout; `output`
// is then left as it was. A tool still running at the timeout is killed as `process` is destroyed.
bool run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    // Trimmed so that a name pactl prints can be passed back to it without the line break.
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}
}  // namespace

// Commands that print nothing give an empty string on success, so callers test has_value() and not
// the text.
std::optional<QString> pactl(const QStringList& args)
{
    QString output;
    if (!run(QStringLiteral("pactl"), args, &output)) return std::nullopt;
    return output;
}

std::optional<bool> sinkMuted(const QString& sink)
{
    const auto output = pactl({QStringLiteral("get-sink-mute"), sink});
    if (!output) return std::nullopt;
    if (output->contains(QLatin1String("yes"))) return true;
    if (output->contains(QLatin1String("no"))) return false;
    // An answer with neither word stays unknown instead of passing for unmuted.
    return std::nullopt;
}

bool setSinkMuted(const QString& sink, bool muted)
{
    return pactl({QStringLiteral("set-sink-mute"), sink, muted ? QStringLiteral("1") : QStringLiteral("0")})
        .has_value();
}

QString writeToneWav(const QString& directory, double seconds, double frequency, double amplitude)
{
    // The name holds the rounded frequency: 440.4 gives tone-440.wav. Tones that round alike
    // overwrite one another in the same directory.
    const QString path = QDir(directory).filePath(QStringLiteral("tone-%1.wav").arg(qRound(frequency)));
    const bool ok = run(
        QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("1"),
         QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
         QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"), QString::number(amplitude)});
    return ok ? path : QString();
}

QString writeSilenceWav(const QString& directory, double seconds)
{
    const QString path = QDir(directory).filePath(QStringLiteral("silence.wav"));
    // The null input has no end of its own; the trim sets the length.
    const bool ok = run(QStringLiteral("sox"),
                        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                         QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("trim"),
                         QStringLiteral("0"), QString::number(seconds)});
    return ok ? path : QString();
}

QString writeSpeechWav(const QString& directory, const QString& text)
{
    // The name is fixed, so a second text in the same directory replaces the first.
    const QString path = QDir(directory).filePath(QStringLiteral("speech.wav"));
    return run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text}) ? path : QString();
}

ScopedDefaultSource::ScopedDefaultSource(const QString& source)
{
    // Read before the change, since it is what the destructor restores. If it cannot be read, the
    // default is left alone and m_ok is false.
    m_previous = pactl({QStringLiteral("get-default-source")}).value_or(QString());
    m_ok = !m_previous.isEmpty() && pactl({QStringLiteral("set-default-source"), source}).has_value();
}

ScopedDefaultSource::~ScopedDefaultSource()
{
    if (!m_previous.isEmpty()) pactl({QStringLiteral("set-default-source"), m_previous});
}

// Returns once the player process runs, which may be before any sound reaches the sink.
MicrophoneFeed::MicrophoneFeed(const QString& wavPath, const QString& sink) : m_process(std::make_unique<QProcess>())
{
    const QString device = sink.isEmpty() ? qEnvironmentVariable("QUILO_TEST_MIC_SINK") : sink;
    m_process->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + device, wavPath});
    m_process->waitForStarted(kToolTimeoutMs);
}

MicrophoneFeed::~MicrophoneFeed()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kToolTimeoutMs);
    }
}

bool MicrophoneFeed::started() const
{
    return m_process->state() != QProcess::NotRunning || m_process->exitCode() == 0;
}

bool MicrophoneFeed::waitForEnd(int timeoutMs)
{
    return m_process->waitForFinished(timeoutMs) && m_process->exitCode() == 0;
}

MicrophoneListener::MicrophoneListener() : m_process(std::make_unique<QProcess>())
{
    // What it hears is read and thrown away (see waitForAudio).
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [p = m_process.get()] {
        // Set by any data, silence included, and not cleared again, so later waits succeed at
        // once. The handler is connected before the start and captures the process, not the
        // listener.
        p->setProperty("heard", true);
        p->readAllStandardOutput();
    });
    m_process->start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=20")});
    m_process->waitForStarted(kToolTimeoutMs);
}

MicrophoneListener::~MicrophoneListener()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kToolTimeoutMs);
    }
}

// The recorder runs until it is stopped, so one that has ended counts as not started.
bool MicrophoneListener::started() const { return m_process->state() == QProcess::Running; }

bool MicrophoneListener::waitForAudio(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return m_process->property("heard").toBool(); }, timeout);
}

}  // namespace quilo::test
