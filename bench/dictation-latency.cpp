// How long the program itself takes around one dictation, as a user gets it:
// the coordinator wired as the program wires it (the application delegate
// with its tray icon and menu, exported to a tray host on the session bus, and
// the floating panel), a real hold of the dictation key (XTest), a tone and
// then espeak-ng speech played into the test microphone, a generated tiny
// Whisper model and a receiving window in a process of its own. Run it inside
// the test session:
//
//   scripts/with-test-session build/bin/dictation-latency [--runs N] [--stages]
//
// It prints, per run and as medians,
//   (a) the hold's confirmation (key press + 0.3 s) to the first captured
//       audio reaching the recorder,
//   (b) key release to the receiving window's text change, stamped by the
//       receiver itself,
//   (c) the engine's own transcription (decode) time,
// and (b - c), the program's overhead on the way out. --stages also prints,
// per run, when each step logged its line, from the hold's confirmation and
// from the release.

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
#include "support/SoundServerTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/WhisperModelWriter.h"
#include "support/X11TestInput.h"
#include "transcription/WhisperModelManager.h"
#include "transcription/WhisperVariant.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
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

struct Run {
    double toFirstSample = -1;  // (a)
    double releaseToText = -1;  // (b)
    double decode = -1;         // (c)
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int runs = 5;
    bool stages = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, QByteArray(argv[i + 1]).toInt());
        if (QByteArray(argv[i]) == "--stages") stages = true;
    }
    if (!test::inTestSession()) {
        std::fprintf(stderr, "dictation-latency: run it under scripts/with-test-session\n");
        return 2;
    }
    setStderrLogging(qEnvironmentVariableIntValue("QUILO_BENCH_LOG") == 1);

    // The default model, generated with the smallest shapes the engine takes.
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
    QProcess trayHost;
    trayHost.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quilo-test-tray-host"), {});
    QByteArray trayOutput;
    const auto trayHostSaid = [&](const QByteArray& word) {
        return test::waitUntil([&] {
            trayOutput += trayHost.readAllStandardOutput();
            return trayOutput.contains(word);
        }, 10s);
    };
    const bool trayHostReady = trayHost.waitForStarted(5000) && trayHostSaid("ready\n");
    if (!trayHostReady) std::fprintf(stderr, "dictation-latency: no tray host on the session bus; the tray icon stays local\n");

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
    if (trayHostReady && !trayHostSaid("registered "))
        std::fprintf(stderr, "dictation-latency: the tray icon did not register with the tray host\n");
    if (stages) {
        const Clock::time_point before = Clock::now();
        delegate.rebuildMenu();
        std::printf("one rebuild of the tray menu: %.1f ms\n", msBetween(before, Clock::now()));
    }
    LogWatch logWatch;
    addLogSink(&logWatch);

    test::TestReceiver receiver;
    if (!receiver.start({}) || !receiver.waitActive()) {
        std::fprintf(stderr, "dictation-latency: the receiving window did not come up\n");
        return 1;
    }
    test::X11TestKeyboard keyboard;
    // Keeps the test microphone awake, as a real one is.
    auto listener = std::make_unique<test::MicrophoneListener>();
    if (!listener->waitForAudio(5s)) std::fprintf(stderr, "dictation-latency: the test microphone stays silent\n");
    // The engine is loaded and the recorder warmed up once, as at launch, so
    // that no run pays for either.
    test::runTask(EngineSettings::shared().prepareIfNeeded());
    test::runTask(appState.recordingService().warmUp());

    const QString tone = test::writeToneWav(work.path(), 3.0, 440.0, 0.3);
    const QString speech = test::writeSpeechWav(work.path(), QStringLiteral("Please move the meeting to Thursday."));
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), speech});
    soxi.waitForFinished();
    const auto speechLength = std::chrono::milliseconds(qint64(QString::fromUtf8(soxi.readAllStandardOutput()).trimmed().toDouble() * 1000) + 200);
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        receiver.send(QStringLiteral("set "));
        test::waitUntil([&] { return receiver.text().isEmpty(); }, 5s);
        logWatch.reset();

        // A tone already sounds when the hold is confirmed, so that the first
        // captured audio is not silence.
        auto toneFeed = std::make_unique<test::MicrophoneFeed>(tone);
        test::waitUntil([] { return false; }, 300ms);
        logWatch.recording = true;
        const Clock::time_point pressedAt = Clock::now();
        keyboard.press("Control_R");
        std::optional<Clock::time_point> firstSampleAt;
        test::waitUntil([&] { return bool(firstSampleAt = appState.recordingService().firstSampleTime()); }, 5s);
        toneFeed.reset();
        logWatch.recording = false;
        if (firstSampleAt) run.toFirstSample = msBetween(pressedAt + HotKeyClassifier::kHoldThreshold, *firstSampleAt);
        std::vector<std::pair<Clock::time_point, QString>> startLines = std::exchange(logWatch.lines, {});
        if (firstSampleAt) startLines.push_back({*firstSampleAt, QStringLiteral("(the first captured audio reached the recorder)")});

        {
            // The event loop keeps running while the user speaks: the recorder meters on it.
            test::MicrophoneFeed speechFeed(speech);
            test::waitUntil([] { return false; }, speechLength);
        }
        logWatch.recording = true;
        const Clock::time_point releasedAt = Clock::now();
        keyboard.release("Control_R");
        const bool landed = test::waitUntil([&] { return receiver.lastChangeTime() && *receiver.lastChangeTime() > releasedAt; }, 20s);
        test::waitUntil([&] { return !appState.isTransitioning(); }, 20s);
        logWatch.recording = false;
        if (landed) run.releaseToText = msBetween(releasedAt, *receiver.lastChangeTime());
        if (logWatch.decodeMs) run.decode = *logWatch.decodeMs;
        std::printf("run %d: (a) %.0f ms  (b) %.0f ms  (c) %.0f ms  (b-c) %.0f ms  text=\"%s\"\n", i + 1, run.toFirstSample,
                    run.releaseToText, run.decode, run.releaseToText - run.decode,
                    receiver.lastText().left(40).toUtf8().constData());
        if (stages) {
            std::stable_sort(startLines.begin(), startLines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [at, message] : startLines)
                std::printf("    %+7.1f ms  %s\n", msBetween(pressedAt + HotKeyClassifier::kHoldThreshold, at),
                            message.left(100).toUtf8().constData());
            std::printf("    --- released\n");
            if (landed) logWatch.lines.push_back({*receiver.lastChangeTime(), QStringLiteral("(the receiving window's text changed)")});
            std::stable_sort(logWatch.lines.begin(), logWatch.lines.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            for (const auto& [at, message] : logWatch.lines)
                std::printf("    %7.1f ms  %s\n", msBetween(releasedAt, at), message.left(100).toUtf8().constData());
        }
        results.push_back(run);
        test::waitUntil([] { return false; }, 500ms);
    }
    removeLogSink(&logWatch);
    test::runTask(appState.prepareForTermination());
    appState.setStatusIcon(nullptr);
    appState.setPanel(nullptr);
    delegate.appState = nullptr;

    std::vector<double> a, b, c, overhead;
    for (const Run& r : results) {
        if (r.toFirstSample >= 0) a.push_back(r.toFirstSample);
        if (r.releaseToText >= 0 && r.decode >= 0) {
            b.push_back(r.releaseToText);
            c.push_back(r.decode);
            overhead.push_back(r.releaseToText - r.decode);
        }
    }
    std::printf("median over %d runs: (a) confirmation to first captured sample %.0f ms (target <= 30)\n", runs, median(a));
    std::printf("                     (b) release to text in the receiving window %.0f ms, (c) decode %.0f ms,\n"
                "                     (b-c) overhead %.0f ms (target <= 60)\n",
                median(b), median(c), median(overhead));
    listener.reset();
    trayHost.kill();
    trayHost.waitForFinished(5000);
    WhisperModelManager::remove(variant);
    return (a.size() == std::size_t(runs) && b.size() == std::size_t(runs)) ? 0 : 1;
}
