// How long a quit takes, as a user gets it: the real program
// (build/bin/quilo-desktop) in a home of its own, asked to quit by SIGTERM,
// from the signal to the end of its process, in three cases:
//   idle           nothing under way;
//   transcribing   0.8 s after the dictation key was released on 20 s of
//                  audio, while a generated Whisper model of the base
//                  model's shapes (random weights, which decode through every
//                  pass of every temperature) transcribes it;
//   manager        the user's clipboard (a picture larger than one X request,
//                  text and a private format) put back by a snippet's paste,
//                  with a clipboard manager that takes its time: it holds the
//                  request to save the clipboard until the run is over.
// Run it inside the test session:
//
//   scripts/with-test-session build/bin/quit-timing [--runs N] [--load N]
//
// --load N keeps N processes spinning on the processor meanwhile. Prints each
// run and the medians; exits 1 when a quit took longer than 2 s.

#include "support/ClipboardTools.h"
#include "support/ProcessorLoad.h"
#include "support/ProgramRun.h"
#include "support/ShellSupport.h"
#include "support/SoundServerTools.h"
#include "support/TestReceiver.h"
#include "support/TestSupport.h"
#include "support/WhisperModelWriter.h"
#include "support/X11TestInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quilo;
using namespace quilo::test;
using namespace std::chrono_literals;

namespace {

constexpr double kBoundMs = 2000;

double median(std::vector<double> values)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// SIGTERM to the program, and the milliseconds until its process has ended;
// -1 when it did not end within the program's bound.
double quitTime(RunningProgram& program)
{
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(program.pid()), SIGTERM);
    // Not RunningProgram::waitForExit: its turns read the log between looks.
    program.process().waitForFinished(int(std::chrono::milliseconds(kProgramWait).count()));
    return program.isRunning() ? -1 : double(timer.nsecsElapsed()) / 1e6;
}

// A model whose decode of 20 s of audio takes far longer than a quit may.
bool installSlowModel(const ProgramHome& home)
{
    const QString folder = home.appData() + QStringLiteral("/WhisperModels/models/ggerganov/whisper.cpp/ggml-small");
    if (!QDir().mkpath(folder)) return false;
    TinyWhisperModelOptions options;
    options.nVocab = 51865;
    // The shapes of Whisper's base model.
    options.nState = 512;
    options.nAudioLayer = 6;
    options.nTextLayer = 6;
    if (!writeTinyWhisperModel(folder + QStringLiteral("/ggml-small.bin"), options)) return false;
    QFile marker(folder + QStringLiteral("/.quilo-complete"));
    return marker.open(QIODevice::WriteOnly);
}

double idleRun()
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    if (!seedLibrary(home, {{}, true})) return -1;
    RunningProgram program(home);
    if (!program.waitForLog(QStringLiteral("LaunchWiring: launch steps done"))) return -1;
    return quitTime(program);
}

double transcribingRun(const QString& wav)
{
    ProgramHome home(ProgramHome::Runtime::ownFolder);
    if (!seedLibrary(home, {{}, true}) || !installSlowModel(home)) return -1;
    RunningProgram program(home);
    if (!program.waitForLog(QStringLiteral("Engine preparation ready"), 2 * kProgramWait)) return -1;
    QTemporaryDir scratch;
    MicrophoneFeed silence(writeSilenceWav(scratch.path(), 240.0));
    MicrophoneListener listener;
    if (!silence.started() || !listener.started() || !listener.waitForAudio(60s)) return -1;
    X11TestKeyboard keyboard;
    keyboard.press("Control_R");
    if (!program.waitForLog(QStringLiteral("recording started successfully"))) {
        keyboard.release("Control_R");
        return -1;
    }
    MicrophoneFeed speech(wav);
    speech.waitForEnd(60'000);
    keyboard.release("Control_R");
    if (!program.waitForLog(QStringLiteral("stopRecording: transcribing with"))) return -1;
    waitUntil([] { return false; }, 800ms);
    if (program.log().contains(QStringLiteral("stopRecording: transcribed in"))) {
        std::fprintf(stderr, "the transcription ended before the quit\n");
        return -1;
    }
    return quitTime(program);
}

double managerRun()
{
    OwnClipboardKeepers keepers;
    TestClipboardManager manager;
    if (!manager.start(TestClipboardManager::Pace::whenReleased)) return -1;
    auto home = std::make_unique<ProgramHome>(ProgramHome::Runtime::ownFolder);
    LibrarySeed seed;
    seed.snippets = {{QStringLiteral("sig"), QStringLiteral("Best regards")}};
    if (!seedLibrary(*home, seed)) return -1;
    RunningProgram program(*home);
    if (!program.waitForLog(QStringLiteral("LaunchWiring: launch steps done"))) return -1;
    TestReceiver owner;
    if (!owner.start({.windowClass = QStringLiteral("QuiloSampleOwner"),
                      .noPaste = true,
                      .ownSample = true,
                      .pictureSide = 320}))
        return -1;
    if (!waitUntil([] { return xclipTypes().contains(QStringLiteral("application/x-quilo-sample")); })) return -1;
    TestReceiver field;
    if (!field.start({}) || !field.waitActive()) return -1;
    const QString expanded = QStringLiteral("hi Best regards ");
    bool reached = false;
    for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
        field.send(QStringLiteral("set "));
        waitUntil([&] { return field.text().isEmpty(); });
        X11TestKeyboard hand;
        for (const char* key : {"h", "i", "space", "s", "i", "g", "space"}) hand.tap(key);
        reached = waitUntil(
            [&] {
                return field.text() == expanded
                    && xclipRead(QStringLiteral("application/x-quilo-sample"), 2s).has_value();
            },
            10s);
    }
    if (!reached) return -1;
    const double ms = quitTime(program);
    manager.release();
    manager.waitSaved();
    xclipCopy("copied after the run");
    waitUntil([&] { return keepers.running().isEmpty(); }, 20s);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    spinIfAsked(argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int runs = 3;
    int load = 0;
    const QStringList args = QCoreApplication::arguments();
    if (const auto at = args.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < args.size())
        runs = args.at(at + 1).toInt();
    if (const auto at = args.indexOf(QStringLiteral("--load")); at >= 0 && at + 1 < args.size())
        load = args.at(at + 1).toInt();
    if (!inTestSession()) {
        std::fprintf(stderr, "run it inside scripts/with-test-session\n");
        return 2;
    }
    ProcessorLoad spinners(load);
    QTemporaryDir audio;
    const QString tone = writeToneWav(audio.path(), 20.0);
    struct Case {
        const char* name;
        std::function<double()> run;
    } cases[] = {
        {"idle", idleRun},
        {"transcribing", [&tone] { return transcribingRun(tone); }},
        {"manager", managerRun},
    };
    bool withinBound = true;
    std::printf("quit-timing: %d runs, %d spinning processes\n", runs, spinners.size());
    for (const Case& c : cases) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const double ms = c.run();
            std::printf("  %-13s run %d: %s\n", c.name, i + 1,
                        ms < 0 ? "failed" : qPrintable(QString::number(ms, 'f', 0) + QStringLiteral(" ms")));
            std::fflush(stdout);
            if (ms < 0) continue;
            times.push_back(ms);
            withinBound = withinBound && ms <= kBoundMs;
        }
        std::printf("%-13s median %.0f ms, longest %.0f ms\n", c.name, median(times),
                    times.empty() ? -1.0 : *std::max_element(times.begin(), times.end()));
    }
    return withinBound ? 0 : 1;
}
