// The recorder against the test session's sound server: its default source is
// fed by playing into $QUILO_TEST_MIC_SINK.
#include "core/Async.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "desktop/pipeline/RecordingService.h"
#include "desktop/pipeline/TemporaryRecordingLease.h"
#include "platform/audio/AudioFileLoader.h"
#include "platform/audio/PulseAudioInput.h"
#include "support/AudioFileDecoder.h"
#include "support/FileSizeLimit.h"
#include "support/SoundServerTools.h"
#include "support/TestSupport.h"
#include "transcription/WhisperFileTranscriber.h"
#include "transcription/WhisperModelManager.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <sys/stat.h>

using namespace quilo;
using quilo::test::runTask;
using quilo::test::waitUntil;

namespace {

// Linear amplitude that separates sound from silence. Fed recordings must rise above it and the
// silent one must stay below, so a change shifts both kinds of test.
constexpr float kSilenceThreshold = 0.01f;

// What ffprobe, a tool of the user's, says of a file.
struct Probe {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    // The duration of the whole container, not of the stream.
    double seconds = 0;
};

// Gives nothing when the program cannot be started, takes over 20 s or fails, and also when the
// file holds anything but a single audio stream. A recording with an extra stream therefore counts
// as unreadable.
std::optional<Probe> ffprobe(const QString& file)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type,codec_name,sample_rate,channels:format=duration"),
                   QStringLiteral("-of"), QStringLiteral("json"), file});
    if (!process.waitForFinished(20000) || process.exitCode() != 0) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (streams.size() != 1) return std::nullopt;
    const QJsonObject stream = streams.first().toObject();
    if (stream.value(QStringLiteral("codec_type")).toString() != QStringLiteral("audio")) return std::nullopt;
    // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
    // number, hence the different conversions. A missing value turns into an empty string or zero
    // and fails the caller's comparison.
    return Probe{
        stream.value(QStringLiteral("codec_name")).toString(),
        stream.value(QStringLiteral("sample_rate")).toString().toInt(),
        stream.value(QStringLiteral("channels")).toInt(),
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble()};
}

// The file decoded by the ffmpeg program: mono float samples at 44.1 kHz.
std::vector<float> ffmpegDecode(const QString& file)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-f"),
                   QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                   QStringLiteral("44100"), QStringLiteral("-")});
    // Every failure gives an empty vector, so callers check the size before they look at the
    // samples.
    if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
    const QByteArray raw = process.readAllStandardOutput();
    // The division drops an incomplete sample at the end. The bytes are copied as they are, which
    // relies on a host whose floats are little-endian like f32le.
    std::vector<float> samples(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// Power of one frequency in a stretch of samples (Goertzel).
double powerAt(const std::vector<float>& samples, std::size_t from, std::size_t count, double frequency)
{
    // The 44100 is the rate ffmpegDecode asks for; samples at another rate would be measured at
    // the wrong frequency.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / 44100.0);
    double s1 = 0, s2 = 0;
    // Stops at the end of the samples, but the result is still divided by the full count, so a
    // window that runs past the end reads too low.
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by the square of the count makes the result independent of the window's length: a
    // sine of amplitude A with whole periods in the window gives A²/4. An amplitude of 0.5 gives
    // 0.0625, one of 0.2 gives 0.01.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(count * count);
}

// Pearson correlation of the common stretch of two signals.
double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    // The signals are compared from their first samples on, without looking for the best
    // alignment, so a shift in time lowers the result just as distortion does.
    const std::size_t n = std::min(a.size(), b.size());
    double meanA = 0, meanB = 0;
    for (std::size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= double(n);
    meanB /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i] - meanA, y = b[i] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A constant signal has no variance and gives 0 instead of a division by zero. Empty input
    // ends here as well: its means are not numbers, but no loop uses them and both sums are still
    // zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// A loaded model that keeps the samples it is given.
class KeepingRecognizer final : public WhisperRecognizer {
public:
    std::expected<QStringList, whisper::WhisperError> transcribe(std::span<const float> samples,
                                                                 const whisper::DecodingOptions&,
                                                                 const CancellationToken&) override
    {
        // Transcription may run on another thread than the test; the test takes the same lock to
        // read `received`.
        std::lock_guard lock(mutex);
        received.assign(samples.begin(), samples.end());
        // A fixed answer, whatever the audio, so the transcriber succeeds and the test can judge
        // the samples alone.
        return QStringList{QStringLiteral(" Please move the meeting to Thursday.")};
    }
    bool hasLanguage(const QString&) const override { return true; }

    std::mutex mutex;
    std::vector<float> received;
};

// Ignores the path it is given and returns the same recognizer on each load, so the test can reach
// the samples after the transcriber has finished with it.
class KeepingLoader final : public WhisperRecognizerLoader {
public:
    std::expected<std::shared_ptr<WhisperRecognizer>, whisper::WhisperError> load(const QString&,
                                                                                  const CancellationToken&) override
    {
        return recognizer;
    }
    std::shared_ptr<KeepingRecognizer> recognizer = std::make_shared<KeepingRecognizer>();
};

// A socket of its own on the test session's sound server, which this process
// then connects through: unloading it drops every connection made through it,
// as a restarting server does.
class OwnServerSocket {
public:
    // Whether the variable was set is kept apart from its value, since qgetenv gives an empty
    // value in both cases and an unset variable must be unset again.
    OwnServerSocket() : m_hadServer(qEnvironmentVariableIsSet("PULSE_SERVER")), m_oldServer(qgetenv("PULSE_SERVER"))
    {
        // The environment is changed only once the socket exists. If loading fails, connections
        // keep going to the session's server and ok() is false.
        if (load()) qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(path()));
    }
    ~OwnServerSocket()
    {
        // The module goes while its folder still exists: m_dir is removed after this body, with
        // the other members.
        unload();
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_oldServer);
        else
            qunsetenv("PULSE_SERVER");
    }
    bool ok() const { return !m_module.isEmpty(); }
    // Drops the connections, then listens again at the same place.
    bool dropConnections() { return unload() && load(); }

private:
    QString path() const { return m_dir.filePath(QStringLiteral("native")); }
    bool load()
    {
        // pactl prints the index of the module it loaded, which is needed to unload it; an empty
        // string stands for no module. The socket path is the same on each load, so PULSE_SERVER
        // stays right after a reload.
        m_module = sessionPactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-unix"),
                                 QStringLiteral("auth-anonymous=1"), QStringLiteral("socket=") + path()})
                       .value_or(QString());
        return ok();
    }
    bool unload()
    {
        if (m_module.isEmpty()) return false;
        // The index is cleared in the same step, so even a failed unload is not tried again by the
        // destructor.
        return sessionPactl({QStringLiteral("unload-module"), std::exchange(m_module, QString())}).has_value();
    }
    // pactl through the session's own socket: one through this socket would drop itself.
    std::optional<QString> sessionPactl(const QStringList& args) const
    {
        // The child process inherits this process's environment, so the variable is switched to
        // the session's value for the length of the call. The present value is saved first,
        // because it differs with the caller: in the first load it is still the old one, later it
        // names this socket.
        const bool set = qEnvironmentVariableIsSet("PULSE_SERVER");
        const QByteArray current = qgetenv("PULSE_SERVER");
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_oldServer);
        else
            qunsetenv("PULSE_SERVER");
        auto output = test::pactl(args);
        if (set)
            qputenv("PULSE_SERVER", current);
        else
            qunsetenv("PULSE_SERVER");
        return output;
    }

    QTemporaryDir m_dir;
    bool m_hadServer;
    QByteArray m_oldServer;
    QString m_module;
};

// A second microphone: a null output and a source made from its monitor,
// unloaded again when destroyed.
class SecondMicrophone {
public:
    // The source is built on the output's monitor, so the output must come first. If it fails, the
    // source is not tried, and ok(), which looks at the source, reports both failures.
    SecondMicrophone()
    {
        m_sinkModule = test::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                    QStringLiteral("sink_name=") + feedSink()})
                           .value_or(QString());
        if (!m_sinkModule.isEmpty())
            m_sourceModule = test::pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                          QStringLiteral("source_name=") + source(),
                                          QStringLiteral("master=") + feedSink() + QStringLiteral(".monitor")})
                                 .value_or(QString());
    }
    ~SecondMicrophone()
    {
        // Reverse order of loading: the source depends on the output it listens to.
        if (!m_sourceModule.isEmpty()) test::pactl({QStringLiteral("unload-module"), m_sourceModule});
        if (!m_sinkModule.isEmpty()) test::pactl({QStringLiteral("unload-module"), m_sinkModule});
    }
    bool ok() const { return !m_sourceModule.isEmpty(); }
    // Static, so a test can name the pair for the default source and for the player without
    // reaching into an object.
    static QString feedSink() { return QStringLiteral("quilo_second_mic_feed"); }
    static QString source() { return QStringLiteral("quilo_second_mic"); }

private:
    QString m_sinkModule;
    QString m_sourceModule;
};

class RecordingServiceSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::inTestSession()) << "run under scripts/with-test-session";
        auto dir = Paths::privateTempDir();
        ASSERT_TRUE(dir.has_value());
        // Tests look for leftovers in this folder, so a file that one of them fails to remove
        // would also show up in the next.
        privateDir = *dir;
    }

    // Hidden and System are included so that a leftover counts whatever its name or kind; a plain
    // listing would pass over dot files.
    QStringList privateFiles() const { return QDir(privateDir).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Records while `wav` plays into the test microphone (or into `sink`);
    // returns the finished file.
    QString recordWhile(const QString& wav, bool waitForSignal, float* peak, const QString& sink = {})
    {
        // Recording starts before the sound, so the onset is part of the file.
        const auto started = runTask(service.startRecording());
        if (!started) {
            // ASSERT works in functions that return nothing; this one returns a path, so it
            // records the failure and gives an empty string that the caller must check. `peak` is
            // left untouched in that case.
            ADD_FAILURE() << localizedDescription(started.error()).toStdString();
            return {};
        }
        test::MicrophoneFeed feed(wav, sink);
        if (waitForSignal) {
            // The player and the sound server need a varying time to deliver the first sound, so
            // the wait follows the level and not a fixed delay.
            EXPECT_TRUE(
                waitUntil([&] { return service.peakAmplitude() > kSilenceThreshold; }, std::chrono::seconds(15)));
            EXPECT_GT(service.currentLevel(), 0.0f);
        }
        // Let some more of the signal (or of the silence) reach the file.
        runTask(sleepFor(std::chrono::milliseconds(800)));
        // The peak is read after the stop, so it covers the whole recording, and before the check,
        // so the caller gets it even if stopping failed.
        const auto stopped = runTask(service.stopRecording());
        *peak = service.peakAmplitude();
        if (!stopped) {
            ADD_FAILURE() << stopped.error().localizedDescription().toStdString();
            return {};
        }
        return *stopped;
    }

    QTemporaryDir work;
    QString privateDir;
    platform::PulseAudioInput input;
    // Built from a reference to `input`, which must therefore be declared first and outlive it.
    RecordingService service{input};
};

}  // namespace

TEST_F(RecordingServiceSessionTest, FedSourceGivesANonSilentM4aInThePrivateFolder)
{
    struct Case {
        const char* name;
        std::function<QString()> makeWav;
    };
    // Functions, not finished files: each sound is made when its turn comes, and a failure to make
    // it is reported under that case's name.
    const Case cases[] = {
        {"tone", [&] { return test::writeToneWav(work.path(), 4.0); }},
        {"speech",
         [&] {
             return test::writeSpeechWav(work.path(),
                                         QStringLiteral("Please write this down: the meeting moves to Thursday."));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = c.makeWav();
        ASSERT_FALSE(wav.isEmpty());
        float peak = 0;
        const QString file = recordWhile(wav, true, &peak);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_GT(peak, kSilenceThreshold);

        // The absolute paths are compared, so a different spelling of the same folder does not
        // matter.
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(privateDir).absolutePath());
        EXPECT_TRUE(isManagedRecordingName(QFileInfo(file).fileName()));
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(privateDir).constData(), &st), 0);
        // The folder, not just the file, must be closed to the group and to others: with 0700
        // nobody but the owner can list or enter it.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // Read back the way transcription reads it.
        const auto samples = platform::AudioFileLoader::loadSamples(file);
        ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
        EXPECT_GT(samples->size(), 8000u);
        EXPECT_GT(test::peak(*samples), kSilenceThreshold);
        // A single click would satisfy the peak check. The effective level asks for sound over a
        // good part of the recording.
        EXPECT_GT(test::rms(*samples), 0.003);

        {
            // The lease deletes the file when it goes out of scope, which is why it has a block of
            // its own and the file is checked right after it.
            TemporaryRecordingLease lease(file);
        }
        EXPECT_FALSE(QFile::exists(file));
    }
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

TEST_F(RecordingServiceSessionTest, SilentSourceStaysBelowTheSilenceThreshold)
{
    const QString wav = test::writeSilenceWav(work.path(), 3.0);
    ASSERT_FALSE(wav.isEmpty());
    // Starts above the threshold, so the check below can pass only with a value that recordWhile
    // has written.
    float peak = 1;
    const QString file = recordWhile(wav, false, &peak);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_LT(peak, kSilenceThreshold);
    const auto samples = platform::AudioFileLoader::loadSamples(file);
    ASSERT_TRUE(samples.has_value()) << samples.error().debugDescription().toStdString();
    // Silence must still be recorded as samples. An empty result would also have a low peak, and
    // this line tells the two apart.
    EXPECT_FALSE(samples->empty());
    EXPECT_LT(test::peak(*samples), kSilenceThreshold);

    // A run that ended before the lease let go leaves the file to the launch sweep.
    EXPECT_EQ(removeAbandonedRecordings(privateDir, RecordingFileManager::defaultManager()), 1);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(RecordingServiceSessionTest, MonitorOnlyDefaultSourceIsNoMicrophone)
{
    const auto sink = test::pactl({QStringLiteral("get-default-sink")});
    ASSERT_TRUE(sink.has_value());
    // A monitor plays back what an output sends, so the default source exists and could be opened,
    // yet it hears no one. The recorder has to tell this from a real microphone.
    test::ScopedDefaultSource monitorOnly(*sink + QStringLiteral(".monitor"));
    ASSERT_TRUE(monitorOnly.ok());

    EXPECT_FALSE(input.hasDefaultCaptureDevice());
    EXPECT_NE(input.authorizationStatus(), platform::MicrophoneAuthorization::authorized);
    const auto started = runTask(service.startRecording());
    ASSERT_FALSE(started.has_value());
    // startRecording() can fail with errors of more than one type; the pointer is null if this is
    // not a RecordingError, hence the check before its kind is read.
    const auto* error = std::get_if<RecordingError>(&started.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), RecordingError::Case::microphoneUnavailable);
    // Warming up without a microphone must pass quietly and leave no file either.
    runTask(service.warmUp());
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

TEST_F(RecordingServiceSessionTest, WarmUpAndCancelLeaveNothingBehind)
{
    runTask(service.warmUp());
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();

    const auto started = runTask(service.startRecording());
    ASSERT_TRUE(started.has_value());
    // The file exists from the start of the recording, which gives the cancel below something to
    // remove.
    EXPECT_TRUE(QFile::exists(*started));
    runTask(service.cancelRecording());
    EXPECT_FALSE(QFile::exists(*started));
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

TEST_F(RecordingServiceSessionTest, RecordingIsWhatTheUsersToolsExpect)
{
    // A 660 Hz tone fed to the microphone for longer than the recording, however
    // long a busy machine takes to start it.
    const QString wav = test::writeToneWav(work.path(), 60.0, 660.0, 0.5);
    ASSERT_FALSE(wav.isEmpty());
    test::MicrophoneFeed feed(wav);
    ASSERT_TRUE(feed.started());
    test::MicrophoneListener listener;
    ASSERT_TRUE(listener.started());
    // The tone must already be arriving when the recording starts, as the loop below looks for it
    // from close to the first sample.
    runTask(sleepFor(std::chrono::milliseconds(2500)));

    const auto started = runTask(service.startRecording());
    ASSERT_TRUE(started.has_value()) << localizedDescription(started.error()).toStdString();
    QElapsedTimer recorded;
    recorded.start();
    runTask(sleepFor(std::chrono::milliseconds(2500)));
    // Read before stopRecording(), so the time taken to finish the file does not count as recorded
    // time.
    const qint64 recordedMs = recorded.elapsed();
    const auto stopped = runTask(service.stopRecording());
    ASSERT_TRUE(stopped.has_value()) << stopped.error().localizedDescription().toStdString();

    const auto probe = ffprobe(*stopped);
    ASSERT_TRUE(probe.has_value()) << "ffprobe cannot read " << stopped->toStdString();
    EXPECT_EQ(probe->codec, QStringLiteral("aac"));
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_EQ(probe->channels, 1);
    // The length may be off by 100 ms either way, which covers the delay of starting and stopping
    // but not a lost stretch of sound.
    EXPECT_NEAR(probe->seconds * 1000.0, double(recordedMs), 100.0);

    // The tone is there from start to end, and nothing else is as loud.
    const std::vector<float> samples = ffmpegDecode(*stopped);
    // Also guards the loop below: sizes are unsigned, and taking 2205 from a shorter result would
    // wrap round to a huge number.
    ASSERT_GT(samples.size(), 44100u);
    // 4410 samples are 0.1 s at 44.1 kHz: 66 whole periods of 660 Hz, and whole periods of the
    // other frequencies as well, so a clean tone does not leak into their readings.
    const std::size_t window = 4410;
    // Leaves out 50 ms (2205 samples) at each end, where the encoder may fade in or pad. A decoded
    // length of 110250 samples (2.5 s) gives 24 windows, the last one starting at 103635.
    for (std::size_t at = 2205; at + window <= samples.size() - 2205; at += window) {
        SCOPED_TRACE(at);
        const double tone = powerAt(samples, at, window, 660.0);
        EXPECT_GT(tone, 0.01);
        // A factor of 100 in power is 20 dB. 1320 Hz is the first overtone of the tone and would
        // rise if the recording were clipped.
        for (double other : {440.0, 880.0, 1320.0})
            EXPECT_LT(powerAt(samples, at, window, other), tone / 100.0) << other;
    }
    {
        TemporaryRecordingLease lease(*stopped);
    }
}

TEST_F(RecordingServiceSessionTest, EngineReceivesTheSamplesTheRecorderCaptured)
{
    const QString wav =
        test::writeSpeechWav(work.path(), QStringLiteral("Please move the meeting to Thursday, and bring the notes."));
    ASSERT_FALSE(wav.isEmpty());
    test::MicrophoneListener listener;
    ASSERT_TRUE(listener.started());
    runTask(sleepFor(std::chrono::milliseconds(2500)));

    const auto started = runTask(service.startRecording());
    ASSERT_TRUE(started.has_value()) << localizedDescription(started.error()).toStdString();
    {
        // The feed has its own block, so the player is gone before the capture stops.
        test::MicrophoneFeed feed(wav);
        ASSERT_TRUE(feed.started());
        EXPECT_TRUE(waitUntil([&] { return service.peakAmplitude() > kSilenceThreshold; }, std::chrono::seconds(15)));
        // Four seconds from the first audible sound on, so that the check for more than 3 s of
        // samples holds even if the start was slow.
        runTask(sleepFor(std::chrono::milliseconds(4000)));
    }
    // Unlike stopRecording(), this returns the samples along with a future for the file, which may
    // still be being written.
    const auto stopped = runTask(service.stopCapture());
    ASSERT_TRUE(stopped.has_value()) << stopped.error().localizedDescription().toStdString();
    ASSERT_NE(stopped->samples, nullptr) << "the recorder kept no samples";
    // A copy of its own, so the comparison does not depend on what the transcriber does with the
    // recording it is handed.
    const std::vector<float> captured = *stopped->samples;

    // The engine gets exactly those samples, without the file.
    test::ScopedXdgHome home;
    // The folder is made to look like an installed model, with a file of the expected name and an
    // empty marker, so the transcriber goes on to the loader, which reads neither.
    const WhisperVariant variant = WhisperVariant::small();
    const QString folder = WhisperModelManager::modelFolder(variant.modelVariantName);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile model(folder + QLatin1Char('/') + variant.fileName());
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("a model the fake loader never reads");
    model.close();
    QFile marker(folder + QLatin1Char('/') + QLatin1String(WhisperModelManager::markerFileName));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    KeepingLoader loader;
    WhisperFileTranscriber transcriber(variant, loader);
    const auto text = runTask(transcriber.transcribeRecording(*stopped, QStringLiteral("en"), false));
    ASSERT_TRUE(text.has_value()) << text.error().debugDescription().toStdString();
    {
        std::lock_guard lock(loader.recognizer->mutex);
        // Compared for equality, without a tolerance: a resampling or a trip through the encoded
        // file would change at least some values.
        EXPECT_TRUE(loader.recognizer->received == captured);
    }

    // They are the recording the file holds, as the file road reads it back.
    runTask([](QFuture<void> written) -> QCoro::Task<void> { co_await written; }(stopped->fileWritten));
    // Read only after the future above has finished; until then the file may be incomplete.
    const auto fromFile = platform::AudioFileLoader::loadSamples(stopped->filePath);
    ASSERT_TRUE(fromFile.has_value()) << fromFile.error().debugDescription().toStdString();
    constexpr double kSamplesPerMs = platform::AudioFileLoader::kTargetSampleRate / 1000.0;
    // The file ends on a whole AAC frame (1024 samples at 44.1 kHz): the
    // encoder pads the last one, and the loader reads the padding back.
    constexpr double kAacFramePaddingMs = 1024.0 * 1000.0 / 44100.0;
    // Both counts are turned into milliseconds, so the limits below can be given as time and not
    // in samples.
    const double capturedMs = double(captured.size()) / kSamplesPerMs;
    const double fileMs = double(fromFile->size()) / kSamplesPerMs;
    EXPECT_GE(fileMs, capturedMs - 10.0);
    // 10 ms of slack on each side, and above it one frame of padding, about 23.2 ms. A capture of
    // 5000 ms may come back as 4990 to 5033.2 ms.
    EXPECT_LE(fileMs, capturedMs + 10.0 + kAacFramePaddingMs);
    EXPECT_GT(captured.size(), std::size_t(3 * platform::AudioFileLoader::kTargetSampleRate));
    EXPECT_GT(test::peak(captured), kSilenceThreshold);
    const double similarity = correlation(captured, *fromFile);
    // Goes into the test report, so a slow drift towards the limit can be seen while the test
    // still passes.
    RecordProperty("correlation", std::to_string(similarity));
    RecordProperty("lengthDifferenceMs", std::to_string(fileMs - capturedMs));
    // The codec changes the samples slightly, so the file need not be equal. A gap or a shift in
    // time would still pull the value well below this limit.
    EXPECT_GE(similarity, 0.99);

    {
        TemporaryRecordingLease lease(stopped->filePath);
    }
}

// The disk fills up during a recording: the words are still there (kept in
// memory for the engine), and the file that could not be written is logged as
// an error once the recording has stopped, not left for nobody to notice.
TEST_F(RecordingServiceSessionTest, AFileThatCannotBeWrittenIsLoggedWhenTheRecordingStops)
{
    const QString wav = test::writeToneWav(work.path(), 4.0);
    ASSERT_FALSE(wav.isEmpty());
    LogCapture logs;
    // Declared outside the block, so the result outlives the file size limit and is examined under
    // normal conditions.
    std::optional<RecordedAudio> recorded;
    {
        // Stands in for a full disk: writes beyond 4096 bytes fail while the block lasts. It has
        // to be in force before the recording opens its file.
        test::ScopedFileSizeLimit fullDisk(4096);
        ASSERT_TRUE(fullDisk.ok());
        const auto started = runTask(service.startRecording());
        ASSERT_TRUE(started.has_value()) << localizedDescription(started.error()).toStdString();
        test::MicrophoneFeed feed(wav);
        ASSERT_TRUE(feed.started());
        EXPECT_TRUE(waitUntil([&] { return service.peakAmplitude() > kSilenceThreshold; }, std::chrono::seconds(15)));
        // More than the file may hold reaches the writer.
        EXPECT_TRUE(feed.waitForEnd());
        auto stopped = runTask(service.stopCapture());
        ASSERT_TRUE(stopped.has_value()) << stopped.error().localizedDescription().toStdString();
        // The write must have ended, even in failure, before the log is examined. The future is a
        // parameter and not a capture because a coroutine copies its parameters into its own
        // frame.
        runTask([](QFuture<void> written) -> QCoro::Task<void> { co_await written; }(stopped->fileWritten));
        recorded = std::move(*stopped);
    }
    // Confirms that the limit really cut the file; without this the test could pass on a file that
    // was written in full.
    EXPECT_LE(QFileInfo(recorded->filePath).size(), 4096);
    ASSERT_NE(recorded->samples, nullptr) << "the words are kept in memory";
    EXPECT_GT(test::peak(*recorded->samples), kSilenceThreshold);

    QStringList errors;
    for (const LogRecord& record : logs.records())
        if (record.level == LogLevel::error && record.category == QStringLiteral("recording")) errors << record.message;
    // Exactly one error: a writer that failed on each block and logged each time would bury the
    // message that matters.
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("stopRecording: the recording did not end cleanly, its file ")
                                          + recorded->filePath + QStringLiteral(" may be incomplete - ")))
        << errors.first().toStdString();
    {
        TemporaryRecordingLease lease(recorded->filePath);
    }
}

// The connection to the sound server kept between recordings: it notices that
// the server dropped it, and every start asks again which source is the
// default, so a new microphone is used and a missing one is reported.
TEST_F(RecordingServiceSessionTest, TheKeptConnectionFollowsTheSoundServer)
{
    const QString tone = test::writeToneWav(work.path(), 4.0);
    ASSERT_FALSE(tone.isEmpty());
    // Puts its socket into PULSE_SERVER before `input` is asked anything here, so that dropping
    // the socket's connections concerns the one `input` uses.
    OwnServerSocket server;
    ASSERT_TRUE(server.ok());
    // Makes `input` talk to the server once, so the drop that follows has a connection to break.
    ASSERT_TRUE(input.hasDefaultCaptureDevice());

    ASSERT_TRUE(server.dropConnections());
    // The first question after the drop must be answered with the true state, not with the failure
    // of the dead connection.
    EXPECT_EQ(input.authorizationStatus(), platform::MicrophoneAuthorization::authorized);
    EXPECT_TRUE(input.hasDefaultCaptureDevice());
    float peak = 0;
    QString file = recordWhile(tone, true, &peak);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_GT(peak, kSilenceThreshold);
    {
        TemporaryRecordingLease lease(file);
    }

    // The recording's own connection ended with it; the one made meanwhile for
    // the next start is dropped too.
    ASSERT_TRUE(server.dropConnections());
    // Goes straight to recording, without asking for the device first, so the start itself has to
    // cope with the lost connection.
    file = recordWhile(tone, true, &peak);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_GT(peak, kSilenceThreshold);
    {
        TemporaryRecordingLease lease(file);
    }

    {
        SecondMicrophone second;
        ASSERT_TRUE(second.ok());
        // Declared after the microphone and so ended before it, while the source it names still
        // exists.
        test::ScopedDefaultSource useSecond(SecondMicrophone::source());
        ASSERT_TRUE(useSecond.ok());
        // Only the second microphone hears the tone.
        file = recordWhile(tone, true, &peak, SecondMicrophone::feedSink());
        ASSERT_FALSE(file.isEmpty());
        // The tone goes to the second feed alone. A recorder still on the old source would hear
        // silence and fail here.
        EXPECT_GT(peak, kSilenceThreshold);
        {
            TemporaryRecordingLease lease(file);
        }
    }

    const auto sink = test::pactl({QStringLiteral("get-default-sink")});
    ASSERT_TRUE(sink.has_value());
    test::ScopedDefaultSource monitorOnly(*sink + QStringLiteral(".monitor"));
    ASSERT_TRUE(monitorOnly.ok());
    // The same `input` has just recorded twice from the old source and once from the second, so a
    // remembered answer would be true; the right one needs a new question to the server.
    EXPECT_FALSE(input.hasDefaultCaptureDevice());
    const auto started = runTask(service.startRecording());
    ASSERT_FALSE(started.has_value());
    const auto* error = std::get_if<RecordingError>(&started.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), RecordingError::Case::microphoneUnavailable);
    EXPECT_TRUE(privateFiles().isEmpty()) << privateFiles().join(u' ').toStdString();
}

// A recorder prepared ahead (the launch's warm-up) captures nothing until it
// records; recorders made one after another, with the same encoding or
// another, each write a file of their own encoding (the encoder made ahead
// for the next recording serves only the encoding it was made for).
TEST_F(RecordingServiceSessionTest, PreparedRecordersWaitAndEveryFileKeepsItsOwnEncoding)
{
    // Longer than the whole test can take on a busy machine: the last case
    // must still hear the tone.
    const QString wav = test::writeToneWav(work.path(), 120.0, 660.0, 0.5);
    ASSERT_FALSE(wav.isEmpty());
    test::MicrophoneFeed feed(wav);
    ASSERT_TRUE(feed.started());
    test::MicrophoneListener listener;
    // The first case measures a wait with the tone already playing, so the sound must have arrived
    // before any recorder is made.
    ASSERT_TRUE(listener.waitForAudio(std::chrono::seconds(5)));

    struct Case {
        const char* name;
        platform::RecorderSettings settings;
        bool prepareFirst;
    };
    // The second case repeats the settings of the first, so an encoder made ahead may serve it.
    // The third changes both rate and channels, so one carried over wrongly would show in what
    // ffprobe reads.
    const Case cases[] = {
        {"prepared-mono-44k", {44100, 1, 128000}, true},
        {"mono-44k-again", {44100, 1, 128000}, false},
        {"stereo-48k", {48000, 2, 96000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = work.filePath(QString::fromLatin1(c.name) + QStringLiteral(".m4a"));
        auto made = input.makeRecorder(path, c.settings);
        ASSERT_TRUE(made.has_value()) << made.error().message.toStdString();
        platform::AudioRecorder& recorder = **made;
        if (c.prepareFirst) {
            ASSERT_TRUE(recorder.prepareToRecord()) << recorder.lastFailure().toStdString();
            // The tone plays all through this wait. Audio kept from it would make the file about
            // 1500 ms too long, ten times the tolerance below.
            runTask(sleepFor(std::chrono::milliseconds(1500)));
        }
        QElapsedTimer recorded;
        // Started before record(), so the measured time includes the delay until capture begins;
        // the tolerance has to cover it.
        recorded.start();
        ASSERT_TRUE(recorder.record()) << recorder.lastFailure().toStdString();
        // Makes sure that sound is coming in before the second of recording is counted, so a slow
        // start does not leave an almost empty file.
        EXPECT_TRUE(waitUntil([&] { return recorder.firstSampleTime().has_value(); }, std::chrono::seconds(5)));
        runTask(sleepFor(std::chrono::milliseconds(1000)));
        // Capture ends first, then the clock is read, then stop() finishes the file. Reading the
        // clock after stop() would count the encoder's last work as recorded time.
        recorder.stopCapture();
        const qint64 recordedMs = recorded.elapsed();
        recorder.stop();

        // The file can be examined only after stop(), when nothing more is written to it.
        const auto probe = ffprobe(path);
        ASSERT_TRUE(probe.has_value()) << "ffprobe cannot read " << path.toStdString();
        EXPECT_EQ(probe->codec, QStringLiteral("aac"));
        EXPECT_EQ(probe->sampleRate, c.settings.sampleRate);
        EXPECT_EQ(probe->channels, c.settings.channels);
        // Only what was heard after record(): not the wait while prepared.
        EXPECT_NEAR(probe->seconds * 1000.0, double(recordedMs), 150.0);
        const std::vector<float> samples = ffmpegDecode(path);
        // More than 0.3 s. The window below starts 2205 samples before the middle, so at this
        // least length it begins past sample 4400 and lies wholly inside.
        ASSERT_GT(samples.size(), 4410u * 3);
        // 0.1 s around the middle, away from both ends. ffmpegDecode turns each file into mono at
        // 44.1 kHz, so the same window and frequency suit the 48 kHz stereo case.
        EXPECT_GT(powerAt(samples, samples.size() / 2 - 2205, 4410, 660.0), 0.01);
    }
}
