// How soon the output goes quiet after a recording starts, and how much of the
// start sound is heard before it does. Runs the recorder, the start sound and
// output muting in the order a dictation runs them, against the sound server of
// the session it runs in (scripts/with-test-session works: its output is a null
// sink whose monitor shows what a listener would hear).
//
//   start-sound-mute [--runs N]
//
// Prints one line per run and a summary; exits 1 when muting began later than
// 0.5 s after the recording started or the start sound was not heard first.
// CANBERRA_DRIVER=alsa (or pulse) picks libcanberra's driver for a comparison.

#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/SoundService.h"
#include "desktop/pipeline/SystemVolumeController.h"
#include "desktop/pipeline/TemporaryRecordingLease.h"
#include "platform/audio/PulseAudioInput.h"
#include "platform/pulse/PulseClient.h"
#include "platform/volume/PulseVolumeBackend.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace quilo;

namespace {

constexpr int kRate = 44100;
constexpr float kAudible = 0.002f;  // about -54 dBFS
constexpr qint64 kMuteTargetMs = 500;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the default output plays, as its monitor delivers it.
class OutputListener {
public:
    explicit OutputListener(const QString& sink)
    {
        m_process.start(
            QStringLiteral("parec"),
            {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--format=float32le"),
             QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_bytes += m_process.readAllStandardOutput(); });
    }
    ~OutputListener()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool started() { return m_process.waitForStarted(5000); }
    qsizetype position() const { return m_bytes.size() / qsizetype(sizeof(float)); }
    // Milliseconds of audible output from `from` on, and where it first became audible.
    std::pair<double, double> audibleSince(qsizetype from) const
    {
        const auto* samples = reinterpret_cast<const float*>(m_bytes.constData());
        qsizetype audible = 0, first = -1;
        for (qsizetype i = from; i < position(); ++i) {
            if (std::fabs(samples[i]) < kAudible) continue;
            ++audible;
            if (first < 0) first = i - from;
        }
        return {audible * 1000.0 / kRate, first < 0 ? -1.0 : first * 1000.0 / kRate};
    }

private:
    QProcess m_process;
    QByteArray m_bytes;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = QCoreApplication::arguments();
    if (const auto at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    platform::PulseClient probe("quilo-bench");
    const auto sink = probe.defaultSinkName();
    if (!sink) {
        std::fprintf(stderr, "start-sound-mute: no sound server (%s); run it under scripts/with-test-session\n",
                     qPrintable(sink.error().message));
        return 2;
    }
    OutputListener output(*sink);
    if (!output.started()) {
        std::fprintf(stderr, "start-sound-mute: parec did not start\n");
        return 2;
    }
    spin(2000);  // the listener's first moments are the server waking up

    platform::PulseAudioInput input;
    RecordingService recorder(input);
    platform::PulseVolumeBackend backend;
    SystemVolumeController volume(backend);
    SoundService& sounds = SoundService::shared();
    std::printf(
        "driver=%s bound=%lld ms target: muted within %lld ms of the recording start, start sound heard first\n",
        qgetenv("CANBERRA_DRIVER").isEmpty() ? "default" : qgetenv("CANBERRA_DRIVER").constData(),
        (long long)SoundService::kPlayedMaxWait.count(), (long long)kMuteTargetMs);

    std::vector<qint64> muteDelays;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        spin(1500);  // the previous run's sounds have died away
        const qsizetype mark = output.position();
        const auto started = QCoro::waitFor(recorder.startRecording());
        if (!started) {
            std::fprintf(stderr, "start-sound-mute: the recording did not start: %s\n",
                         qPrintable(localizedDescription(started.error())));
            return 2;
        }
        QElapsedTimer sinceStart;
        sinceStart.start();
        qint64 mutedAt = -1;
        std::optional<QUuid> session;
        sounds.playTink([&] {
            session = volume.beginMuteSession(true);
            mutedAt = sinceStart.elapsed();
        });
        while (mutedAt < 0 && sinceStart.elapsed() < 5000) spin(5);
        spin(1500);
        const auto [heardMs, onsetMs] = output.audibleSince(mark);
        if (session) volume.endMuteSession(*session);
        if (auto file = QCoro::waitFor(recorder.stopRecording())) TemporaryRecordingLease lease(*file);

        const bool runOk = mutedAt >= 0 && mutedAt <= kMuteTargetMs && heardMs > 0;
        ok = ok && runOk;
        muteDelays.push_back(mutedAt);
        std::printf("run %d: muted %lld ms after the recording started; start sound audible %.0f ms (from %.0f ms)%s\n",
                    run, (long long)mutedAt, heardMs, onsetMs, runOk ? "" : "  <-- missed");
    }
    std::sort(muteDelays.begin(), muteDelays.end());
    std::printf("mute delay: median %lld ms, max %lld ms -> %s\n", (long long)muteDelays[muteDelays.size() / 2],
                (long long)muteDelays.back(), ok ? "ok" : "MISSED");
    return ok ? 0 : 1;
}
