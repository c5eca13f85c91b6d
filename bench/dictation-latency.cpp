// How long the program itself takes around one dictation, with the program's
// own services: a real hold of the dictation key (XTest), a tone and then
// espeak-ng speech played into the test microphone, a generated tiny Whisper
// model and a receiving window in a process of its own. Run it inside the
// test session:
//
//   scripts/with-test-session build/bin/dictation-latency [--runs N]
//
// It prints, per run and as medians,
//   (a) the hold's confirmation (key press + 0.3 s) to the first captured sample,
//   (b) key release to the paste landing in the receiver,
//   (c) the engine's own transcription (decode) time,
// and (b - c), the program's overhead on the way out.

#include "core/Log.h"
#include "desktop/model/EngineSettings.h"
#include "desktop/model/ModelContainer.h"
#include "desktop/model/SettingsManager.h"
#include "desktop/pipeline/AppState.h"
#include "desktop/pipeline/HotKeyClassifier.h"
#include "desktop/pipeline/HotKeyManager.h"
#include "platform/prefs/Preferences.h"
#include "support/SoundServerTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/WhisperModelWriter.h"
#include "support/X11TestInput.h"
#include "transcription/WhisperModelManager.h"
#include "transcription/WhisperVariant.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace quilo;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The engine's own decode time of the last transcription, from its log line.
class DecodeTimes : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        static const QRegularExpression pattern(QStringLiteral("^Whisper\\.transcribe .* decode=([0-9.]+)s"));
        const auto match = pattern.match(record.message);
        if (match.hasMatch()) last = match.captured(1).toDouble() * 1000.0;
    }
    std::optional<double> last;
};

struct Run {
    double toFirstSample = -1;  // (a)
    double releaseToPaste = -1;  // (b)
    double decode = -1;          // (c)
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs") runs = std::max(1, QByteArray(argv[i + 1]).toInt());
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

    // The program's own coordinator and key watch, wired as the delegate wires them.
    AppState appState;
    appState.setModelContainer(container->get());
    HotKeyManager& hotKeys = HotKeyManager::shared();
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> confirmedAt;
    QObject::connect(&hotKeys, &HotKeyManager::fnKeyDown, &appState, [&] {
        confirmedAt = clock.elapsed();
        appState.startRecording(AppState::RecordingMode::dictation);
    });
    QObject::connect(&hotKeys, &HotKeyManager::fnKeyUp, &appState, [&] { appState.stopRecording(); });
    hotKeys.setup();
    if (!hotKeys.isTapInstalled()) {
        std::fprintf(stderr, "dictation-latency: the key watch could not start\n");
        return 1;
    }
    DecodeTimes decodeTimes;
    addLogSink(&decodeTimes);

    test::TestReceiver receiver;
    if (!receiver.start({}) || !receiver.waitActive()) {
        std::fprintf(stderr, "dictation-latency: the receiving window did not come up\n");
        return 1;
    }
    test::X11TestKeyboard keyboard;
    // The engine is loaded once, as at launch, so that no run pays for it.
    test::runTask(EngineSettings::shared().prepareIfNeeded());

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
        decodeTimes.last.reset();
        confirmedAt.reset();

        // A tone already sounds when the hold is confirmed, so that the first
        // captured sample is not silence.
        auto toneFeed = std::make_unique<test::MicrophoneFeed>(tone);
        test::waitUntil([] { return false; }, 300ms);
        const qint64 pressedAt = clock.elapsed();
        keyboard.press("Control_R");
        std::optional<qint64> firstSampleAt;
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!firstSampleAt && appState.recordingService().currentLevel() > 0.0f) firstSampleAt = clock.elapsed();
        });
        sampler.start(1);
        test::waitUntil([&] { return firstSampleAt.has_value(); }, 5s);
        sampler.stop();
        toneFeed.reset();
        if (firstSampleAt)
            run.toFirstSample = double(*firstSampleAt - (pressedAt + HotKeyClassifier::kHoldThreshold.count()));

        {
            // The event loop keeps running while the user speaks: the recorder meters on it.
            test::MicrophoneFeed speechFeed(speech);
            test::waitUntil([] { return false; }, speechLength);
        }
        const qint64 releasedAt = clock.elapsed();
        keyboard.release("Control_R");
        const bool landed = test::waitUntil([&] { return !receiver.text(1s).isEmpty(); }, 20s);
        const qint64 landedAt = clock.elapsed();
        test::waitUntil([&] { return !appState.isTransitioning(); }, 20s);
        if (landed) run.releaseToPaste = double(landedAt - releasedAt);
        if (decodeTimes.last) run.decode = *decodeTimes.last;
        std::printf("run %d: (a) %.0f ms  (b) %.0f ms  (c) %.0f ms  (b-c) %.0f ms  text=\"%s\"\n", i + 1, run.toFirstSample,
                    run.releaseToPaste, run.decode, run.releaseToPaste - run.decode,
                    receiver.lastText().left(40).toUtf8().constData());
        results.push_back(run);
        test::waitUntil([] { return false; }, 500ms);
    }
    removeLogSink(&decodeTimes);
    hotKeys.teardown();
    test::runTask(appState.prepareForTermination());

    std::vector<double> a, b, c, overhead;
    for (const Run& r : results) {
        if (r.toFirstSample >= 0) a.push_back(r.toFirstSample);
        if (r.releaseToPaste >= 0 && r.decode >= 0) {
            b.push_back(r.releaseToPaste);
            c.push_back(r.decode);
            overhead.push_back(r.releaseToPaste - r.decode);
        }
    }
    std::printf("median over %d runs: (a) confirmation to first sample %.0f ms (target <= 50)\n", runs, median(a));
    std::printf("                     (b) release to paste %.0f ms, (c) decode %.0f ms, (b-c) overhead %.0f ms (target <= 150)\n",
                median(b), median(c), median(overhead));
    WhisperModelManager::remove(variant);
    return (a.size() == std::size_t(runs) && b.size() == std::size_t(runs)) ? 0 : 1;
}
