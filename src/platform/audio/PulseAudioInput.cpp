#include "platform/audio/PulseAudioInput.h"

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/MonoResampler.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <thread>
#include <vector>

namespace quilo::platform {

namespace {

constexpr const char* kClientName = "Quilo";
constexpr auto kMeterWindow = std::chrono::milliseconds(100);
// Small fragments keep the meter and the stop prompt, and bring the first
// audio of a recording in soon after it starts.
constexpr auto kFragmentDuration = std::chrono::milliseconds(10);
constexpr auto kCaptureWait = std::chrono::milliseconds(50);
constexpr double kSilenceMeanSquare = 1e-16;  // -160 dB
// Samples kept in memory beyond this are given up (the file still has them):
// two hours, as much as the audio loader reads from a file.
constexpr auto kMaxMemoryDuration = std::chrono::hours(2);

}  // namespace

// What a start would otherwise make on its way, made ahead while nobody
// waits: one connection to the sound server kept between recordings, and a
// fresh encoder for the next file (opening one takes milliseconds, and an
// encoder is never reused once it has been flushed). A start asks its
// questions and opens its stream on the kept connection instead of paying
// for a handshake each time. The questions are still asked at every start,
// so a default source that changed or went missing is seen as before, and a
// connection the server dropped is replaced (PulseClient::ensureConnected).
class PulseAudioInput::Standby {
public:
    // The kept connection, or a new one (not yet connected) when none is kept.
    std::unique_ptr<PulseClient> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_kept) return std::move(m_kept);
        return std::make_unique<PulseClient>(kClientName);
    }
    // Keeps `client` for the next start when it is connected and none is kept.
    void give(std::unique_ptr<PulseClient> client)
    {
        if (!client || !client->isConnected()) return;
        std::lock_guard lock(m_mutex);
        if (!m_kept) m_kept = std::move(client);
    }
    // Connects ahead of the next start. Blocking: call it off its path.
    void refill()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_kept) return;
        }
        auto client = std::make_unique<PulseClient>(kClientName);
        if (client->ensureConnected()) give(std::move(client));
    }

    // A writer for `settings`: the one made ahead when it was made for the
    // same encoding, or a new one.
    std::expected<std::unique_ptr<AacFileWriter>, QString> takeWriter(const RecorderSettings& settings)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_spareWriter && sameEncoding(m_spareSettings, settings)) return std::move(m_spareWriter);
        }
        return AacFileWriter::create(settings);
    }
    // Makes the writer of the next recording ahead, for `settings`. Blocking
    // (an encoder is opened): call it off the start's path.
    void refillWriter(const RecorderSettings& settings)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_spareWriter && sameEncoding(m_spareSettings, settings)) return;
        }
        auto writer = AacFileWriter::create(settings);
        if (!writer) return;  // the next start reports it
        std::lock_guard lock(m_mutex);
        m_spareWriter = std::move(*writer);
        m_spareSettings = settings;
    }

private:
    static bool sameEncoding(const RecorderSettings& a, const RecorderSettings& b)
    {
        return a.sampleRate == b.sampleRate && a.channels == b.channels && a.bitRate == b.bitRate;
    }

    std::mutex m_mutex;
    std::unique_ptr<PulseClient> m_kept;
    std::unique_ptr<AacFileWriter> m_spareWriter;
    RecorderSettings m_spareSettings;
};

namespace {

class PulseAudioRecorder final : public AudioRecorder {
public:
    PulseAudioRecorder(QString path, RecorderSettings settings, std::unique_ptr<AacFileWriter> writer,
                       std::unique_ptr<MonoResampler> resampler, std::shared_ptr<PulseAudioInput::Standby> standby)
        : m_path(std::move(path)), m_settings(settings), m_writer(std::move(writer)), m_resampler(std::move(resampler)),
          m_standby(std::move(standby))
    {
        m_keepsSamples = m_resampler != nullptr;
        if (m_resampler)
            m_maxMemorySamples = std::size_t(m_settings.memorySampleRate)
                * std::size_t(std::chrono::seconds(kMaxMemoryDuration).count());
        const auto window = std::size_t(m_settings.sampleRate) * std::size_t(m_settings.channels)
            * std::size_t(kMeterWindow.count()) / 1000;
        m_window.assign(std::max<std::size_t>(window, 1), 0.0f);
    }

    ~PulseAudioRecorder() override
    {
        stop();
        closeStream();
        m_writer->abandon();
    }

    bool prepareToRecord() override { return prepare(true); }

    bool record() override
    {
        if (m_recording) return true;
        // A recorder that was not prepared opens its stream capturing: one
        // trip to the sound server fewer before the first words.
        const bool wasPrepared = m_prepared;
        if (!prepare(false)) return false;
        if (wasPrepared) {
            pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr);
            if (!op) return fail(m_client->lastError(PulseError::Kind::failed).message);
            const bool done = m_client->runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                                 PulseClient::kDefaultTimeout);
            pa_operation_unref(op);
            if (!done) return fail(QStringLiteral("the sound server did not start the capture"));
        }
        m_stopRequested = false;
        m_recording = true;
        m_thread = std::thread([this] { captureLoop(); });
        return true;
    }

    void stopCapture() override
    {
        if (!m_recording) return;
        m_stopRequested = true;
        // The capture thread may sit in a poll for the next fragment: end it
        // now. A plain wake-up can be swallowed by a dispatch already under
        // way; a quit holds until the loop is gone.
        if (m_client && m_client->mainloop()) {
            pa_mainloop_quit(m_client->mainloop(), 0);
            m_loopQuit = true;
        }
        if (m_thread.joinable()) m_thread.join();
        m_recording = false;
        m_prepared = false;
        m_finished = true;
        m_captureEnded = true;
        closeStream();
        if (m_resampler) {
            m_resampler->flush(m_captured);
            m_resampler.reset();
        }
    }

    void stop() override
    {
        stopCapture();
        if (m_captureEnded && m_writer->isOpen()) {
            if (auto finished = m_writer->finish(); !finished) setFailure(finished.error());
        }
        // The next start finds its encoder made, and after a capture (whose
        // connection ended with its loop) a fresh connection, both made now,
        // while nobody waits.
        if (!m_refilled) {
            m_refilled = true;
            m_standby->refillWriter(m_settings);
            if (m_loopQuit) m_standby->refill();
        }
    }

    std::optional<std::vector<float>> takeCapturedSamples() override
    {
        if (!m_captureEnded || !m_keepsSamples) return std::nullopt;
        m_keepsSamples = false;
        return std::exchange(m_captured, {});
    }

    std::optional<std::chrono::steady_clock::time_point> firstSampleTime() const override
    {
        const auto ticks = m_firstSampleTicks.load();
        if (ticks == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    }

    void updateMeters() override
    {
        std::lock_guard lock(m_meterMutex);
        const double meanSquare = m_windowSum / double(m_window.size());
        m_averagePowerDb = meanSquare <= kSilenceMeanSquare
            ? AudioInput::kSilencePowerDb
            : std::max(AudioInput::kSilencePowerDb, float(10.0 * std::log10(meanSquare)));
    }

    float averagePower(int channel) const override
    {
        std::lock_guard lock(m_meterMutex);
        return channel == 0 ? m_averagePowerDb : AudioInput::kSilencePowerDb;
    }

    QString lastFailure() const override
    {
        std::lock_guard lock(m_meterMutex);
        return m_lastFailure;
    }

private:
    // Creates the file and opens the stream on the default source, corked
    // (connected, not capturing yet) or capturing at once.
    bool prepare(bool corked)
    {
        if (m_prepared) return true;
        if (m_finished) return fail(QStringLiteral("the recorder has already finished"));
        if (auto opened = m_writer->open(m_path); !opened) return fail(opened.error());

        m_client = m_standby->take();
        auto source = PulseAudioInput::usableDefaultSource(*m_client);
        if (!source) {
            closeStream();
            m_writer->abandon();
            return fail(source.error().message);
        }
        if (!connectStream(*source, corked)) {
            closeStream();
            m_writer->abandon();
            return false;
        }
        m_prepared = true;
        return true;
    }

    bool fail(const QString& message)
    {
        setFailure(message);
        return false;
    }

    void setFailure(const QString& message)
    {
        std::lock_guard lock(m_meterMutex);
        m_lastFailure = message;
    }

    bool connectStream(const QString& source, bool corked)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(m_settings.sampleRate),
                            std::uint8_t(m_settings.channels)};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_client->context(), "Dictation", &spec, &map);
        if (!m_stream) return fail(m_client->lastError(PulseError::Kind::failed).message);

        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize =
            std::uint32_t(pa_usec_to_bytes(pa_usec_t(std::chrono::microseconds(kFragmentDuration).count()), &spec));
        attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
        const QByteArray device = source.toUtf8();
        // Never follow the stream to another source: that could be a monitor.
        const auto flags =
            pa_stream_flags_t((corked ? PA_STREAM_START_CORKED : 0) | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, device.constData(), &attr, flags) < 0)
            return fail(m_client->lastError(PulseError::Kind::failed).message);
        pa_stream* stream = m_stream;
        m_client->runUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                           PulseClient::kDefaultTimeout);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return fail(QStringLiteral("cannot capture from %1: %2")
                            .arg(source, m_client->lastError(PulseError::Kind::failed).message));
        return true;
    }

    void closeStream()
    {
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        // A loop that was told to quit never runs again; any other is fit to keep.
        if (m_loopQuit)
            m_client.reset();
        else
            m_standby->give(std::move(m_client));
    }

    void meter(const float* samples, std::size_t count)
    {
        std::lock_guard lock(m_meterMutex);
        for (std::size_t i = 0; i < count; ++i) {
            const float square = samples[i] * samples[i];
            m_windowSum += double(square) - double(m_window[m_windowPos]);
            m_window[m_windowPos] = square;
            if (++m_windowPos == m_window.size()) {
                // Start each lap from an exact sum so rounding never accumulates.
                m_windowPos = 0;
                m_windowSum = 0;
                for (float v : m_window) m_windowSum += double(v);
            }
        }
    }

    // Keeps the samples in memory; when that fails they are given up whole,
    // and whoever needs them reads the file.
    void keep(const float* samples, std::size_t frames)
    {
        if (!m_keepsSamples || !m_resampler) return;
        auto pushed = m_resampler->push(samples, frames, m_captured);
        if (!pushed || m_captured.size() > m_maxMemorySamples) {
            if (!pushed) setFailure(pushed.error());
            m_keepsSamples = false;
            m_resampler.reset();
            std::vector<float>().swap(m_captured);
        }
    }

    void captureLoop()
    {
        const std::size_t frameBytes = sizeof(float) * std::size_t(m_settings.channels);
        std::vector<float> silence;
        while (!m_stopRequested) {
            m_client->iterate(kCaptureWait);
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                setFailure(QStringLiteral("the capture stream ended: %1")
                               .arg(m_client->lastError(PulseError::Kind::failed).message));
                return;
            }
            while (pa_stream_readable_size(m_stream) > 0) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0) break;
                const std::size_t frames = bytes / frameBytes;
                const float* samples = static_cast<const float*>(data);
                if (!data) {  // a hole in the capture: keep the timeline with silence
                    silence.assign(frames * std::size_t(m_settings.channels), 0.0f);
                    samples = silence.data();
                }
                if (frames > 0 && m_firstSampleTicks.load() == 0)
                    m_firstSampleTicks = std::chrono::steady_clock::now().time_since_epoch().count();
                meter(samples, frames * std::size_t(m_settings.channels));
                keep(samples, frames);
                if (m_writeFailed == false) {
                    if (auto written = m_writer->write(samples, frames); !written) {
                        setFailure(written.error());
                        m_writeFailed = true;
                    }
                }
                pa_stream_drop(m_stream);
            }
        }
    }

    QString m_path;
    RecorderSettings m_settings;
    std::unique_ptr<AacFileWriter> m_writer;
    std::unique_ptr<MonoResampler> m_resampler;  // capture thread while recording
    std::vector<float> m_captured;               // likewise
    std::size_t m_maxMemorySamples = 0;
    bool m_keepsSamples = false;
    bool m_captureEnded = false;
    std::atomic<std::chrono::steady_clock::rep> m_firstSampleTicks{0};
    std::shared_ptr<PulseAudioInput::Standby> m_standby;
    std::unique_ptr<PulseClient> m_client;
    bool m_loopQuit = false;
    bool m_refilled = false;
    pa_stream* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    bool m_prepared = false;
    bool m_recording = false;
    bool m_finished = false;
    bool m_writeFailed = false;  // capture thread only

    mutable std::mutex m_meterMutex;
    std::vector<float> m_window;  // squares of the samples of the last meter window
    std::size_t m_windowPos = 0;
    double m_windowSum = 0;
    float m_averagePowerDb = AudioInput::kSilencePowerDb;
    QString m_lastFailure;
};

}  // namespace

std::expected<QString, PulseError> PulseAudioInput::usableDefaultSource(PulseClient& client)
{
    auto info = client.defaultSourceInfo();
    if (!info) return std::unexpected(info.error());
    if (info->isMonitor)
        return std::unexpected(
            PulseError{PulseError::Kind::noSuchEntity,
                       QStringLiteral("the default source %1 is the monitor of an output").arg(info->name)});
    return info->name;
}

PulseAudioInput::PulseAudioInput() : m_standby(std::make_shared<Standby>()) {}
PulseAudioInput::~PulseAudioInput() = default;

std::expected<QString, PulseError> PulseAudioInput::askForSource()
{
    std::unique_ptr<PulseClient> client = m_standby->take();
    auto source = usableDefaultSource(*client);
    m_standby->give(std::move(client));
    return source;
}

MicrophoneAuthorization PulseAudioInput::authorizationStatus()
{
    auto source = askForSource();
    if (source) return MicrophoneAuthorization::authorized;
    return source.error().kind == PulseError::Kind::accessDenied ? MicrophoneAuthorization::denied
                                                                 : MicrophoneAuthorization::notDetermined;
}

bool PulseAudioInput::requestAccess()
{
    // Nothing to grant per application: only a server that refuses us says no.
    std::unique_ptr<PulseClient> client = m_standby->take();
    auto connected = client->ensureConnected();
    m_standby->give(std::move(client));
    return connected || connected.error().kind != PulseError::Kind::accessDenied;
}

bool PulseAudioInput::hasDefaultCaptureDevice() { return askForSource().has_value(); }

std::expected<std::unique_ptr<AudioRecorder>, AudioRecorderError> PulseAudioInput::makeRecorder(
    const QString& path, const RecorderSettings& settings)
{
    auto writer = m_standby->takeWriter(settings);
    if (!writer) return std::unexpected(AudioRecorderError{writer.error()});
    std::unique_ptr<MonoResampler> resampler;
    if (settings.memorySampleRate > 0) {
        auto made = MonoResampler::create(settings.sampleRate, settings.channels, settings.memorySampleRate);
        if (!made) return std::unexpected(AudioRecorderError{made.error()});
        resampler = std::move(*made);
    }
    return std::make_unique<PulseAudioRecorder>(path, settings, std::move(*writer), std::move(resampler), m_standby);
}

}  // namespace quilo::platform
