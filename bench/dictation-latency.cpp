// How long the program itself takes around one dictation, as a user gets it:
// the coordinator wired as the program wires it (the application delegate
// with its tray icon and menu, exported to a tray host in a process of its
// own, and the floating panel), the dictation key held and released by
// another process (XTest), a tone and then espeak-ng speech played into the
// test microphone, a generated Whisper model with random weights, which
// writes a paragraph as a real dictation does, and a receiving window in a
// process of its own that stamps its own text change. Run it inside the test
// session:
//
//   scripts/with-test-session build/bin/dictation-latency [--runs N] [--stages] [--load N | --load-others]
//                                                         [--allocator-default]
//
// --load N keeps N processes spinning on the processor meanwhile;
// --load-others one for every core but one. It prints, per run and as medians,
//   (a) the hold's confirmation (key press + 0.3 s) to the first captured
//       audio reaching the recorder,
//   (b) key release (when the other process sent it) to the receiving
//       window's text change,
//   (c) the engine's own transcription (decode) time,
// and (b - c), the program's overhead on the way out, with the length of the
// pasted text and the machine's load average before and after. --stages also
// prints, per run, when each step logged its line, from the hold's
// confirmation and from the release.

#include "core/FreeMemory.h"
#include "core/Log.h"
#include "desktop/app/AppDelegate.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/HotKeyClassifier.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "desktop/ui/panels/ToastManager.h"
#include "desktop/ui/tray/StatusItemController.h"
#include "support/ProcessorLoad.h"
#include "support/SoundServerTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/TrayHostProcess.h"
#include "support/WhisperModelWriter.h"
#include "transcription/WhisperModelManager.h"
#include "transcription/WhisperVariant.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace quilo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop as the program does (asleep until something happens)
// until `done`, or for `timeout` at most.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5ms);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

void runFor(std::chrono::milliseconds span)
{
    runUntil([] { return false; }, span);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The engine's own decode time of the last transcription, from its log line,
// and when each log line was written.
class LogWatch : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        static const QRegularExpression pattern(QStringLiteral("^Whisper\\.transcribe .* decode=([0-9.]+)s"));
        const auto match = pattern.match(record.message);
        if (match.hasMatch()) decodeMs = match.captured(1).toDouble() * 1000.0;
        if (recording) lines.push_back({Clock::now(), record.message});
    }
    void reset()
    {
        decodeMs.reset();
        lines.clear();
    }

    std::optional<double> decodeMs;
    bool recording = false;
    std::vector<std::pair<Clock::time_point, QString>> lines;
};

// A hand on the keyboard in another process (quilo-test-keys): its key
// events reach the program through the X server as a user's do, and it says
// when it sent each one.
class KeyHand {
public:
    bool start()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-test-keys"), {});
        return m_process.waitForStarted(5000) && runUntil([this] { return m_ready; }, 10s);
    }
    // Sends the event without waiting: the program's event loop must keep running.
    void send(const char* verb, const char* keysym)
    {
        m_sent.reset();
        m_process.write(QByteArray(verb) + ' ' + keysym + '\n');
    }
    // When the last event was sent, once the other process has said so.
    std::optional<Clock::time_point> sentAt() const { return m_sent; }
    ~KeyHand()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line == "ready")
                m_ready = true;
            else if (line.startsWith("sent "))
                m_sent = Clock::time_point(std::chrono::microseconds(line.mid(5).toLongLong()));
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    bool m_ready = false;
    std::optional<Clock::time_point> m_sent;
};

struct Run {
    double toFirstSample = -1;  // (a)
    double releaseToText = -1;  // (b)
    double decode = -1;         // (c)
    qsizetype pasted = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    test::spinIfAsked(argc, argv);
    // The allocator's policy as the program sets it, before any thread
    // (--allocator-default: the C library's own, to compare).
    bool allocatorDefault = false;
    for (int i = 1; i < argc; ++i) allocatorDefault = allocatorDefault || QByteArray(argv[i]) == "--allocator-default";
    if (!allocatorDefault) returnFreedMemoryPromptly();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int runs = 5;
    bool stages = false;
    int load = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
        else if (arg == "--stages")
            stages = true;
        else if (arg == "--load" && i + 1 < argc)
            load = std::max(0, QByteArray(argv[++i]).toInt());
        else if (arg == "--load-others")
            load = std::max(0, QThread::idealThreadCount() - 1);
    }
    if (!test::inTestSession()) {
        std::fprintf(stderr, "dictation-latency: run it under scripts/with-test-session\n");
        return 2;
    }
    setStderrLogging(qEnvironmentVariableIntValue("QUILO_BENCH_LOG") == 1);

    // The default model with random weights: small shapes, so that the engine
    // is quick, but a full vocabulary and a decoder that writes on until the
    // window is full, so that the text pasted is a paragraph.
    const QString variant = WhisperVariant::fromID(QString::fromLatin1(WhisperVariant::defaultID))->modelVariantName;
    const QString folder = WhisperModelManager::modelFolder(variant);
    QDir().mkpath(folder);
    test::TinyWhisperModelOptions options;
    options.nVocab = 51865;
    if (!test::writeTinyWhisperModel(folder + QLatin1Char('/') + variant + QStringLiteral(".bin"), options)) {
        std::fprintf(stderr, "dictation-latency: cannot write the model\n");
        return 1;
    }
    QFile marker(folder + QLatin1Char('/') + QLatin1String(WhisperModelManager::markerFileName));
    marker.open(QIODevice::WriteOnly);
    marker.close();

    QTemporaryDir work;
    auto container = ModelContainer::open(work.filePath(QStringLiteral("QuiloDesktop.sqlite")));
    if (!container) return 1;
    SettingsManager::shared().sync(AppSettings::makeDefault(), {});

    // A desktop panel's tray in a process of its own, so that the icon and its
    // menu are really exported to another process, as on a user's desktop.
    test::TrayHostProcess trayHost;
    const bool trayHostReady = trayHost.start();
    if (!trayHostReady)
        std::fprintf(stderr, "dictation-latency: no tray host on the session bus; the tray icon stays local\n");

    // The program's own coordinator, wired as the program wires it: the
    // delegate's tray icon, menu and key watch, and the floating panel.
    AppDelegate delegate(AppDelegate::sharedServices());
    AppState appState;
    appState.setPanel(&ToastManager::shared());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    delegate.appState = &appState;
    delegate.modelContainer = container->get();
    appState.setStatusIcon(delegate.statusItemController());
    appState.setModelContainer(container->get());
    delegate.configure();
    if (!HotKeyManager::shared().isTapInstalled()) {
        std::fprintf(stderr, "dictation-latency: the key watch could not start\n");
        return 1;
    }
    if (trayHostReady && !trayHost.waitForItem())
        std::fprintf(stderr, "dictation-latency: the tray icon did not register with the tray host\n");
    LogWatch logWatch;
    addLogSink(&logWatch);

    test::TestReceiver receiver;
    if (!receiver.start({}) || !receiver.waitActive()) {
        std::fprintf(stderr, "dictation-latency: the receiving window did not come up\n");
        return 1;
    }
    KeyHand keys;
    if (!keys.start()) {
        std::fprintf(stderr, "dictation-latency: quilo-test-keys did not start\n");
        return 1;
    }
    // Keeps the test microphone awake, as a real one is.
    auto listener = std::make_unique<test::MicrophoneListener>();
    if (!listener->waitForAudio(5s)) std::fprintf(stderr, "dictation-latency: the test microphone stays silent\n");
    // The engine is loaded and the recorder warmed up once, as at launch, so
    // that no run pays for either.
    test::runTask(EngineSettings::shared().prepareIfNeeded());
    test::runTask(appState.recordingService().warmUp());
    // The language list as a user's engine offers it: the tray menu is full length.
    test::runTask(EngineSettings::shared().refreshLanguageAvailability());
    if (stages) {
        const Clock::time_point before = Clock::now();
        delegate.rebuildMenu();
        std::printf("one rebuild of the tray menu: %.1f ms\n", msBetween(before, Clock::now()));
    }

    const QString tone = test::writeToneWav(work.path(), 3.0, 440.0, 0.3);
    const QString speech = test::writeSpeechWav(work.path(), QStringLiteral("Please move the meeting to Thursday."));
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), speech});
    soxi.waitForFinished();
    const auto speechLength = std::chrono::milliseconds(
        qint64(QString::fromUtf8(soxi.readAllStandardOutput()).trimmed().toDouble() * 1000) + 200);

    const QString loadBefore = loadAverage();
    const test::ProcessorLoad spinners(load);
    if (load > 0) runFor(2s);  // the spinners are up to speed
    const QString loadStart = loadAverage();
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        receiver.send(QStringLiteral("set "));
        runUntil([&] { return receiver.text().isEmpty(); }, 5s);
        logWatch.reset();

        // A tone already sounds when the hold is confirmed, so that the first
        // captured audio is not silence.
        auto toneFeed = std::make_unique<test::MicrophoneFeed>(tone);
        runFor(300ms);
        logWatch.recording = true;
        keys.send("press", "Control_R");
        std::optional<Clock::time_point> firstSampleAt;
        runUntil(
            [&] {
                firstSampleAt = appState.recordingService().firstSampleTime();
                return keys.sentAt() && firstSampleAt;
            },
            5s);
        const std::optional<Clock::time_point> pressedAt = keys.sentAt();
        toneFeed.reset();
        logWatch.recording = false;
        const Clock::time_point confirmedAt = pressedAt.value_or(Clock::now()) + HotKeyClassifier::kHoldThreshold;
        if (firstSampleAt && pressedAt) run.toFirstSample = msBetween(confirmedAt, *firstSampleAt);
        std::vector<std::pair<Clock::time_point, QString>> startLines = std::exchange(logWatch.lines, {});
        if (firstSampleAt)
            startLines.push_back({*firstSampleAt, QStringLiteral("(the first captured audio reached the recorder)")});

        {
            // The event loop keeps running while the user speaks: the recorder meters on it.
            test::MicrophoneFeed speechFeed(speech);
            runFor(speechLength);
        }
        logWatch.recording = true;
        keys.send("release", "Control_R");
        const bool landed = runUntil(
            [&] { return keys.sentAt() && receiver.lastChangeTime() && *receiver.lastChangeTime() > *keys.sentAt(); },
            60s);
        const std::optional<Clock::time_point> releasedAt = keys.sentAt();
        runUntil([&] { return !appState.isTransitioning(); }, 60s);
        logWatch.recording = false;
        if (landed) {
            run.releaseToText = msBetween(*releasedAt, *receiver.lastChangeTime());
            run.pasted = receiver.text().size();
        }
        if (logWatch.decodeMs) run.decode = *logWatch.decodeMs;
        std::printf("run %d: (a) %.0f ms  (b) %.0f ms  (c) %.0f ms  (b-c) %.0f ms  pasted %lld characters  \"%s\"\n",
                    i + 1, run.toFirstSample, run.releaseToText, run.decode, run.releaseToText - run.decode,
                    static_cast<long long>(run.pasted), receiver.lastText().left(40).toUtf8().constData());
        if (stages) {
            std::stable_sort(startLines.begin(), startLines.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [at, message] : startLines)
                std::printf("    %+7.1f ms  %s\n", msBetween(confirmedAt, at), message.left(100).toUtf8().constData());
            std::printf("    --- released\n");
            if (landed)
                logWatch.lines.push_back(
                    {*receiver.lastChangeTime(), QStringLiteral("(the receiving window's text changed)")});
            std::stable_sort(logWatch.lines.begin(), logWatch.lines.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            const Clock::time_point from = releasedAt.value_or(Clock::now());
            for (const auto& [at, message] : logWatch.lines)
                std::printf("    %7.1f ms  %s\n", msBetween(from, at), message.left(100).toUtf8().constData());
        }
        std::fflush(stdout);
        results.push_back(run);
        runFor(500ms);
    }
    const QString loadEnd = loadAverage();
    removeLogSink(&logWatch);
    test::runTask(appState.prepareForTermination());
    appState.setStatusIcon(nullptr);
    appState.setPanel(nullptr);
    delegate.appState = nullptr;

    std::vector<double> a, b, c, overhead, pasted;
    for (const Run& r : results) {
        if (r.toFirstSample >= 0) a.push_back(r.toFirstSample);
        if (r.releaseToText >= 0 && r.decode >= 0) {
            b.push_back(r.releaseToText);
            c.push_back(r.decode);
            overhead.push_back(r.releaseToText - r.decode);
            pasted.push_back(double(r.pasted));
        }
    }
    const auto [low, high] = overhead.empty() ? std::pair{-1.0, -1.0}
                                              : std::pair{*std::min_element(overhead.begin(), overhead.end()),
                                                          *std::max_element(overhead.begin(), overhead.end())};
    std::printf("load: %d spinning processes on %d cores; load average %s before, %s at the start, %s at the end\n",
                spinners.size(), QThread::idealThreadCount(), loadBefore.toUtf8().constData(),
                loadStart.toUtf8().constData(), loadEnd.toUtf8().constData());
    std::printf("median over %d runs: (a) confirmation to first captured sample %.0f ms (target <= 30)\n", runs,
                median(a));
    std::printf(
        "                     (b) release to text in the receiving window %.0f ms, (c) decode %.0f ms,\n"
        "                     (b-c) overhead %.0f ms (%.0f-%.0f) (target <= 60), %.0f characters pasted\n",
        median(b), median(c), median(overhead), low, high, median(pasted));
    listener.reset();
    WhisperModelManager::remove(variant);
    return (a.size() == std::size_t(runs) && b.size() == std::size_t(runs)) ? 0 : 1;
}
