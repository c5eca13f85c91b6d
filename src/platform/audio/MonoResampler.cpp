/*
 * Converts interleaved float audio to mono at another rate through a libswresample context.
 * create() sets the context up, push() may then run repeatedly, and flush() drains the filter and
 * frees the context. The null pointer left behind marks the resampler as spent: a later push()
 * with frames fails, and a later flush() does nothing. Both append to the caller's vector through
 * one helper that grows it first and then trims it to what was written.
 */
#include "platform/audio/MonoResampler.h"

#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace quilo::platform {

namespace {
// Room for what the filter releases beyond the proportional count.
constexpr int kHeadroomFrames = 1024;
// Together with the pass limit this caps a flush at 16 x 4096 = 65,536 samples, so the drain loop
// always ends.
constexpr int kFlushChunk = 4096;
constexpr int kMaxFlushPasses = 16;

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
}  // namespace

struct MonoResampler::State {
    SwrContext* swr = nullptr;
    int inputRate = 0;
    int outputRate = 0;
    int channels = 0;

    // swr_free accepts a null context, so this also holds after flush() has freed it.
    ~State() { swr_free(&swr); }

    // Converts into the tail of `out`; `input` null drains the filter.
    int convert(const float* input, int frames, int capacity, std::vector<float>& out)
    {
        const std::size_t at = out.size();
        out.resize(at + std::size_t(capacity));
        // Taken after the resize, which may move the buffer.
        auto* target = reinterpret_cast<std::uint8_t*>(out.data() + at);
        const auto* source = reinterpret_cast<const std::uint8_t*>(input);
        const int converted = swr_convert(swr, &target, capacity, input ? &source : nullptr, frames);
        // A negative result is an error code; clamping it to 0 restores the old length. With 100
        // samples already held, room for 2,000 and 480 converted, the size goes from 100 to 2,100
        // and back to 580.
        out.resize(at + std::size_t(std::max(converted, 0)));
        return converted;
    }
};

MonoResampler::MonoResampler(std::unique_ptr<State> state) : d(std::move(state)) {}
MonoResampler::~MonoResampler() = default;

std::expected<std::unique_ptr<MonoResampler>, QString> MonoResampler::create(int inputRate, int channels,
                                                                             int outputRate)
{
    if (inputRate <= 0 || outputRate <= 0 || channels <= 0 || channels > 8)
        return std::unexpected(QStringLiteral("unsupported resampling from %1 Hz x %2 to %3 Hz")
                                   .arg(inputRate)
                                   .arg(channels)
                                   .arg(outputRate));
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout input{};
    av_channel_layout_default(&input, channels);
    auto state = std::make_unique<State>();
    // The resampler's own down-mix adds channels at -3 dB each, which takes a
    // loud, correlated stereo signal past full scale: average them instead.
    std::vector<double> average(std::size_t(channels), 1.0 / channels);
    int status = swr_alloc_set_opts2(&state->swr, &mono, AV_SAMPLE_FMT_FLT, outputRate, &input, AV_SAMPLE_FMT_FLT,
                                     inputRate, 0, nullptr);
    // One row for the single output, one weight per input channel: stereo gets 0.5 and 0.5, so 0.8
    // and 0.4 mix to 0.6. It has to be set before swr_init, which prepares the mix.
    if (status >= 0 && channels > 1) status = swr_set_matrix(state->swr, average.data(), channels);
    if (status >= 0) status = swr_init(state->swr);
    av_channel_layout_uninit(&input);
    if (status < 0 || !state->swr)
        return std::unexpected(QStringLiteral("cannot build the resampler: %1").arg(avErrorText(status)));
    state->inputRate = inputRate;
    state->outputRate = outputRate;
    state->channels = channels;
    return std::unique_ptr<MonoResampler>(new MonoResampler(std::move(state)));
}

std::expected<void, QString> MonoResampler::push(const float* interleaved, std::size_t frames, std::vector<float>& out)
{
    // Tested before the context, so an empty push succeeds even after a flush.
    if (frames == 0) return {};
    if (!d->swr) return std::unexpected(QStringLiteral("the resampler has been flushed"));
    if (frames > std::size_t(INT_MAX / 2)) return std::unexpected(QStringLiteral("too many frames at once"));
    // Input still held in the filter counts too, as it may come out now. At 48,000 to 16,000 Hz
    // with nothing held, 4,800 frames need 1,600 samples, plus the headroom 2,624.
    const std::int64_t capacity = av_rescale_rnd(swr_get_delay(d->swr, d->inputRate) + std::int64_t(frames),
                                                 d->outputRate, d->inputRate, AV_ROUND_UP)
        + kHeadroomFrames;
    // Raising the rate can multiply the count, so the limit on frames alone does not keep the
    // output size within an int.
    if (capacity > INT_MAX / std::int64_t(sizeof(float)))
        return std::unexpected(QStringLiteral("too many frames at once"));
    const int converted = d->convert(interleaved, int(frames), int(capacity), out);
    if (converted < 0) return std::unexpected(QStringLiteral("resampling failed: %1").arg(avErrorText(converted)));
    return {};
}

void MonoResampler::flush(std::vector<float>& out)
{
    if (!d->swr) return;
    for (int pass = 0; pass < kMaxFlushPasses; ++pass)
        if (d->convert(nullptr, 0, kFlushChunk, out) <= 0) break;
    swr_free(&d->swr);
}

}  // namespace quilo::platform
