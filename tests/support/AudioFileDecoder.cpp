#include "support/AudioFileDecoder.h"

#include <QFile>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace quilo::test {

namespace {

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // Converts one decoded frame (or, with none, what the resampler still holds).
    bool convert(const AVFrame* input, std::vector<float>& out)
    {
        const int inSamples = input ? input->nb_samples : 0;
        const int capacity = swr_get_out_samples(resampler, inSamples);
        if (capacity < 0) return false;
        const std::size_t start = out.size();
        out.resize(start + std::size_t(capacity));
        auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
        const int made = swr_convert(resampler, &target, capacity, input ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
                                     inSamples);
        if (made < 0) return false;
        out.resize(start + std::size_t(made));
        return true;
    }

    bool drain(std::vector<float>& out)
    {
        for (;;) {
            const int status = avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return false;
            const bool ok = convert(frame, out);
            av_frame_unref(frame);
            if (!ok) return false;
        }
    }
};

}  // namespace

std::expected<std::vector<float>, QString> decodeAudioFile(const QString& path, int sampleRate)
{
    Decoder d;
    const QByteArray native = QFile::encodeName(path);
    if (const int status = avformat_open_input(&d.format, native.constData(), nullptr, nullptr); status < 0)
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, avError(status)));
    if (const int status = avformat_find_stream_info(d.format, nullptr); status < 0)
        return std::unexpected(QStringLiteral("cannot read %1: %2").arg(path, avError(status)));
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return std::unexpected(QStringLiteral("no audio stream in %1").arg(path));
    d.codec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar);
    if (d.codec->sample_rate <= 0) return std::unexpected(QStringLiteral("no sample rate in %1").arg(path));
    if (const int status = avcodec_open2(d.codec, codec, nullptr); status < 0)
        return std::unexpected(QStringLiteral("cannot decode %1: %2").arg(path, avError(status)));

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout inputLayout{};
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d.codec->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&inputLayout, std::max(1, d.codec->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inputLayout, &d.codec->ch_layout);
    const int made = swr_alloc_set_opts2(&d.resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &inputLayout, d.codec->sample_fmt,
                                         d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (made < 0 || swr_init(d.resampler) < 0) return std::unexpected(QStringLiteral("cannot resample %1").arg(path));

    std::vector<float> samples;
    while (av_read_frame(d.format, d.packet) >= 0) {
        if (d.packet->stream_index == stream) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(d.packet);
                return std::unexpected(QStringLiteral("decoding %1 failed: %2").arg(path, avError(sent)));
            }
            if (!d.drain(samples)) {
                av_packet_unref(d.packet);
                return std::unexpected(QStringLiteral("decoding %1 failed").arg(path));
            }
        }
        av_packet_unref(d.packet);
    }
    avcodec_send_packet(d.codec, nullptr);
    if (!d.drain(samples) || !d.convert(nullptr, samples)) return std::unexpected(QStringLiteral("decoding %1 failed").arg(path));
    return samples;
}

double rms(const std::vector<float>& samples)
{
    if (samples.empty()) return 0.0;
    double sum = 0;
    for (float s : samples) sum += double(s) * double(s);
    return std::sqrt(sum / double(samples.size()));
}

float peak(const std::vector<float>& samples)
{
    float best = 0;
    for (float s : samples) best = std::max(best, std::fabs(s));
    return best;
}

}  // namespace quilo::test
