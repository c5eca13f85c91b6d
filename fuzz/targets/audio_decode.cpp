// The audio loader's decode loop and sample conversion, fed what FFmpeg may
// answer instead of a file: packets of other streams, read and decode
// errors, frames of any sample format, rate and channel count (changing
// mid-stream, without a rate, at rates no recording has), and headers that
// lie about the length. FFmpeg's own parsers are Debian's uninstrumented
// build; the fuzzer steers what our code does with their output here.

#include "fuzz/FuzzTarget.h"
#include "platform/audio/AudioFileLoader.h"

#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace {

using namespace quilo;

// Rates a header or a frame may carry: none, nonsense, and the usual ones.
constexpr int kRates[] = {0, -1, 1, 999, 1'000, 8'000, 11'025, 16'000, 22'050, 44'100, 48'000, 96'000, 192'000};
// Enough for the bound on decoded samples to be reached by a small input. Both
// keep every buffer of an input (the samples, a frame, the converter's output
// at 16 times a frame's rate) under the sanitizer's 128 kB: a larger one is
// mapped and unmapped for each input, which costs more than the rest of it.
constexpr std::size_t kMaxSamples = 1 << 15;
constexpr int kMaxFrameSamples = 1 << 10;

// Every answer comes from the input; once it is used up the stream ends.
class ScriptedSource final : public platform::AudioFileLoader::DecodeSource {
public:
    explicit ScriptedSource(fuzz::Input& in) : m_in(in)
    {
        m_streamIndex = m_in.byte() % 3;
        m_decoderRate = rate(m_in.byte());
    }

    int readFrame(AVPacket* packet) override
    {
        if (m_in.empty()) return AVERROR_EOF;
        switch (m_in.byte() % 8) {
        case 6: return AVERROR_EOF;
        case 7: return m_in.byte() % 2 ? AVERROR(EIO) : AVERROR_INVALIDDATA;
        default: packet->stream_index = m_in.byte() % 4 == 0 ? m_streamIndex + 1 : m_streamIndex; return 0;
        }
    }

    int sendPacket(const AVPacket* packet) override
    {
        if (!packet) {
            m_draining = true;
            return 0;
        }
        switch (m_in.byte() % 6) {
        case 4: return AVERROR(EAGAIN);
        case 5: return AVERROR_INVALIDDATA;
        default: return 0;
        }
    }

    int receiveFrame(AVFrame* frame) override
    {
        const int noFrame = m_draining ? AVERROR_EOF : AVERROR(EAGAIN);
        if (m_in.empty() || m_in.byte() % 3 == 0) return noFrame;
        const auto format = AVSampleFormat(m_in.byte() % AV_SAMPLE_FMT_NB);
        const int channels = 1 + m_in.byte() % 8;
        const int low = m_in.byte();
        const int samples = 1 + (low | m_in.byte() << 8) % kMaxFrameSamples;
        frame->format = format;
        frame->nb_samples = samples;
        frame->sample_rate = rate(m_in.byte());
        av_channel_layout_default(&frame->ch_layout, channels);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        // The samples: the input's next bytes, silence where it runs out.
        const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
        const int planeBytes = samples * av_get_bytes_per_sample(format) * (planes == 1 ? channels : 1);
        for (int plane = 0; plane < planes; ++plane) {
            std::uint8_t* data = frame->extended_data[plane];
            std::memset(data, 0, std::size_t(planeBytes));
            const auto bytes = m_in.until(0xa5);
            std::memcpy(data, bytes.data(), std::min(bytes.size(), std::size_t(planeBytes)));
        }
        ++m_frames;
        m_allFloatMono16k = m_allFloatMono16k && channels == 1
            && frame->sample_rate == platform::AudioFileLoader::kTargetSampleRate
            && (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP);
        m_allInteger = m_allInteger && av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_FLT
            && av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_DBL;
        if (m_allFloatMono16k) {
            const auto* floats = reinterpret_cast<const float*>(frame->extended_data[0]);
            m_floats.insert(m_floats.end(), floats, floats + samples);
        }
        return 0;
    }

    int streamIndex() const override { return m_streamIndex; }
    int decoderSampleRate() const override { return m_decoderRate; }

    int frames() const { return m_frames; }
    // Frames that need no conversion come out as they went in.
    bool allFloatMono16k() const { return m_allFloatMono16k; }
    const std::vector<float>& floats() const { return m_floats; }
    bool allInteger() const { return m_allInteger; }

private:
    static int rate(std::uint8_t byte) { return kRates[byte % std::size(kRates)]; }

    fuzz::Input& m_in;
    int m_streamIndex = 0;
    int m_decoderRate = 0;
    bool m_draining = false;
    int m_frames = 0;
    bool m_allFloatMono16k = true;
    bool m_allInteger = true;
    std::vector<float> m_floats;
};

}  // namespace

QUILO_FUZZ_TARGET(audio_decode)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    fuzz::Input in(data, size);
    // What the headers claim: a stream duration in its time base, or the
    // container's in microseconds; either may be missing, zero or absurd.
    const std::int64_t streamDuration =
        in.byte() % 4 == 0 ? AV_NOPTS_VALUE : std::int64_t(in.u32()) << (in.byte() % 31);
    const int timeBaseNum = int(in.u32());
    const int timeBaseDen = int(in.u32());
    const std::int64_t formatDuration =
        in.byte() % 4 == 0 ? AV_NOPTS_VALUE : std::int64_t(in.u32()) << (in.byte() % 31);
    const double claimed =
        platform::AudioFileLoader::claimedSeconds(streamDuration, timeBaseNum, timeBaseDen, formatDuration);
    QUILO_FUZZ_EXPECT(std::isfinite(claimed) && claimed >= 0);

    ScriptedSource source(in);
    const auto samples = platform::AudioFileLoader::decodeAll(
        source, std::min(claimed, double(platform::AudioFileLoader::kMaxSeconds)), kMaxSamples);
    if (!samples) {
        QUILO_FUZZ_EXPECT(samples.error().kind == EngineError::Kind::transcriptionFailed);
        return 0;
    }
    QUILO_FUZZ_EXPECT(samples->size() <= kMaxSamples);
    // Only a stream without frames decodes to nothing.
    QUILO_FUZZ_EXPECT(!samples->empty() || source.frames() == 0);
    if (source.allFloatMono16k())
        QUILO_FUZZ_EXPECT(
            samples->size() == source.floats().size()
            && (samples->empty()
                || std::memcmp(samples->data(), source.floats().data(), samples->size() * sizeof(float)) == 0));
    if (source.allInteger())
        for (float sample : *samples) QUILO_FUZZ_EXPECT(std::isfinite(sample));
    return 0;
}
