/*
 * Loads an audio file into one vector of mono float samples at the target rate. openRecording()
 * recognises the format, opens the file under restrictions and checks its audio stream; probe()
 * stops there and reports the facts, while loadSamples() sets up a decoder and hands it to
 * decodeAll() as a DecodeSource. The decode loop passes decoded frames to a Converter, which
 * appends to the shared output vector and enforces the length limit. At the end the decoder must
 * be drained before the resampler is flushed, or the tail of the recording is lost.
 */
#include "platform/audio/AudioFileLoader.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quilo::platform::AudioFileLoader {

namespace {

QString avErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

EngineError failure(const QString& reason) { return EngineError::transcriptionFailed(reason); }
EngineError openFailure(const QString& why) { return failure(QStringLiteral("Could not open recording: ") + why); }
EngineError tooLong()
{
    return failure(QStringLiteral("The recording is longer than %1 hours").arg(kMaxSeconds / 3600));
}

// FFmpeg's free functions take the address of a pointer in order to null it; here they null the
// parameter's copy, which is enough inside a deleter.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

bool isFloatMono16k(const AVFrame* frame)
{
    // With one channel the interleaved and planar layouts are the same: the first plane holds all
    // samples in order.
    const auto format = AVSampleFormat(frame->format);
    return frame->sample_rate == kTargetSampleRate && frame->ch_layout.nb_channels == 1
        && (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP);
}

class Converter {
public:
    Converter(std::vector<float>& out, std::size_t maxSamples) : m_out(out), m_maxSamples(maxSamples) {}

    // Appends one decoded frame; a frame that fails to convert is logged and skipped.
    std::expected<void, EngineError> append(const AVFrame* frame)
    {
        if (frame->nb_samples <= 0) return {};
        // Checked before the format decision, so a frame without a usable rate cannot settle how
        // the rest of the stream is handled.
        if (frame->sample_rate < kMinSourceSampleRate)
            return logSkipped(QStringLiteral("the frame has no usable sample rate"));
        // The first usable frame decides for the whole stream: samples that already have the
        // target form are copied, anything else goes through a resampler built for that frame's
        // format.
        if (!m_decided) {
            m_decided = true;
            m_direct = isFloatMono16k(frame);
            if (!m_direct) {
                if (auto built = build(frame); !built) return built;
            }
        }
        if (m_direct) {
            if (!isFloatMono16k(frame)) return logSkipped(QStringLiteral("the stream changed format"));
            return appendFloats(
                reinterpret_cast<const float*>(frame->extended_data ? frame->extended_data[0] : nullptr),
                frame->nb_samples);
        }
        // The resampler was set up for one input format and would misread the data of another, so
        // such a frame is left out.
        if (frame->sample_rate != m_inRate || frame->format != m_inFormat
            || frame->ch_layout.nb_channels != m_inChannels)
            return logSkipped(QStringLiteral("the stream changed format"));
        // Room for what the resampler still holds plus the new input, scaled to the target rate
        // and rounded up. For 1024 frames at 44100 Hz, no delay and a 16000 Hz target, 371.5
        // becomes 372, and the headroom is added.
        const int64_t capacity64 = av_rescale_rnd(swr_get_delay(m_swr.get(), m_inRate) + frame->nb_samples,
                                                  kTargetSampleRate, m_inRate, AV_ROUND_UP)
            + kConverterHeadroomFrames;
        // Keeps the cast to int below exact and the buffer's size in bytes within the range of an
        // int.
        if (capacity64 <= 0 || capacity64 > INT32_MAX / int64_t(sizeof(float)))
            return logSkipped(QStringLiteral("the chunk is too large"));
        const int converted =
            convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, int(capacity64));
        if (converted < 0) return logSkipped(avErrorText(converted));
        return appendFloats(m_buffer.data(), converted);
    }

    std::expected<void, EngineError> flush()
    {
        // Without a resampler nothing is held back: the direct path has already copied its
        // samples.
        if (!m_swr) return {};
        // Asked for what the resampler still holds, not a whole chunk: it
        // allocates and clears its buffers for as many frames as are asked for.
        for (int pass = 0; pass < kMaxFlushPasses; ++pass) {
            const int held = swr_get_out_samples(m_swr.get(), 0);
            if (held <= 0) break;
            // Null input with zero frames asks the resampler for its remaining output. The request
            // is capped at one chunk, so a longer tail takes several passes.
            const int converted = convert(nullptr, 0, std::min(held, kChunkFrames));
            if (converted <= 0) break;
            if (auto appended = appendFloats(m_buffer.data(), converted); !appended) return appended;
        }
        return {};
    }

private:
    // A failure here ends the load, unlike a failed chunk, because without a resampler no later
    // frame could be converted either.
    std::expected<void, EngineError> build(const AVFrame* frame)
    {
        if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
            return std::unexpected(failure(QStringLiteral("Could not build an audio converter")));
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout input{};
        if (av_channel_layout_copy(&input, &frame->ch_layout) < 0)
            return std::unexpected(failure(QStringLiteral("Could not build an audio converter")));
        SwrContext* raw = nullptr;
        const int channels = frame->ch_layout.nb_channels;
        // More channels are mixed down as their average. The resampler's own
        // down-mix adds them at -3 dB each, which takes a loud, correlated
        // stereo recording past full scale.
        std::vector<double> average(std::size_t(channels), 1.0 / channels);
        // The matrix has one weight per input channel and must be set between allocation and
        // swr_init(). For stereo the weights are 0.5 and 0.5, so two samples of 0.8 give 0.8 and
        // not more.
        if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kTargetSampleRate, &input,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr)
                < 0
            || !raw || (channels > 1 && swr_set_matrix(raw, average.data(), channels) < 0) || swr_init(raw) < 0) {
            // The options hold their own copy of the layout, so ours is released on both paths.
            av_channel_layout_uninit(&input);
            swr_free(&raw);
            return std::unexpected(failure(QStringLiteral("Could not build an audio converter")));
        }
        av_channel_layout_uninit(&input);
        m_swr.reset(raw);
        // Remembered so that append() can compare later frames with the format this resampler
        // expects.
        m_inRate = frame->sample_rate;
        m_inFormat = frame->format;
        m_inChannels = frame->ch_layout.nb_channels;
        return {};
    }

    int convert(const uint8_t** input, int inputFrames, int capacity)
    {
        // The buffer grows but does not shrink and is reused between chunks, so just the returned
        // number of samples at its front is valid.
        if (m_buffer.size() < std::size_t(capacity)) m_buffer.resize(std::size_t(capacity));
        uint8_t* output = reinterpret_cast<uint8_t*>(m_buffer.data());
        return swr_convert(m_swr.get(), &output, capacity, input, inputFrames);
    }

    std::expected<void, EngineError> appendFloats(const float* data, int count)
    {
        // Direct and converted samples both come through here, which makes this the single place
        // where the limit on decoded length is enforced.
        if (count <= 0) return {};
        if (!data) {
            QuiloLog::transcription().error("AudioFileLoader: null channel pointer in a converted buffer");
            return {};
        }
        // Headers can understate the length: the bound holds for what is decoded.
        if (m_out.size() + std::size_t(count) > m_maxSamples) return std::unexpected(tooLong());
        m_out.insert(m_out.end(), data, data + count);
        return {};
    }

    std::expected<void, EngineError> logSkipped(const QString& why)
    {
        // Returns success on purpose: one bad chunk costs its own samples and the rest of the
        // recording still loads.
        QuiloLog::transcription().error("AudioFileLoader: chunk conversion failed — {}", pub(why));
        return {};
    }

    // Refers to the caller's vector, which must outlive the converter.
    std::vector<float>& m_out;
    const std::size_t m_maxSamples;
    std::vector<float> m_buffer;
    std::unique_ptr<SwrContext, SwrFreer> m_swr;
    bool m_decided = false;
    bool m_direct = false;
    int m_inRate = 0;
    int m_inFormat = -1;
    int m_inChannels = 0;
};

// The demuxer the file's first bytes call for, told from a bounded read of our
// own; null when nothing recognises them.
const AVInputFormat* probeFormat(const QString& path, const QByteArray& url, QString* problem)
{
    // On failure `problem` receives the reason; on success it is left untouched.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return nullptr;
    }
    QByteArray head = file.read(kProbeBytes);
    // Taken before the padding is added, since FFmpeg wants the count of real bytes. A file
    // shorter than the probe size simply gives fewer.
    const int size = int(head.size());
    // The format probes may read past the stated size, so FFmpeg requires this many zero bytes
    // after the data.
    head.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    AVProbeData probe{};
    probe.filename = url.constData();
    probe.buf = reinterpret_cast<unsigned char*>(head.data());
    probe.buf_size = size;
    int score = 0;
    // The 1 says that the file's content is at hand, which leaves out formats that work without a
    // file. The score is required by the call but not used.
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format) *problem = QStringLiteral("the file's format is not recognised");
    return format;
}

// Every audio decoder's name, for the decoders FFmpeg may open while it learns
// the streams: a picture beside the audio (a cover, a video track) would
// otherwise be decoded whole, 256 MB for a 16000 x 16000 image.
const QByteArray& audioDecoderNames()
{
    // Built on the first call and kept, as the list of compiled-in codecs stays the same while the
    // program runs. The commas give the form that the codec_whitelist option expects.
    static const QByteArray names = [] {
        QByteArray list;
        void* iterator = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&iterator)) {
            if (codec->type != AVMEDIA_TYPE_AUDIO || !av_codec_is_decoder(codec)) continue;
            if (!list.isEmpty()) list.append(',');
            list.append(codec->name);
        }
        return list;
    }();
    return names;
}

std::size_t expectedSampleCount(double seconds)
{
    // Written as a negation so that NaN is caught as well as zero and negative values.
    if (!(seconds > 0)) return 0;
    const double samples = std::ceil(seconds * kTargetSampleRate);
    // Capped before the cast, because converting a double too large for size_t is undefined. With
    // a 16000 Hz target, 2.5 seconds give 40000 samples.
    return samples >= double(kMaxReservedSamples) ? kMaxReservedSamples : std::size_t(samples);
}

// A recording opened and checked, up to the point where decoding starts.
struct OpenedRecording {
    // Owns the demuxer and with it the streams, so a stream pointer is valid just as long as this
    // object. The codec points to FFmpeg's static data and is not freed.
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    int streamIndex = -1;
    const AVCodec* codec = nullptr;
    double seconds = 0;
};

std::expected<OpenedRecording, EngineError> openRecording(const QString& path)
{
    // A recording is a local file: a name that looks like a URL ("http://…",
    // "concat:…") must never make FFmpeg reach out to the network or combine
    // other files, so the name is taken as a path and only the file protocol
    // is allowed, for nested opens too.
    const QString local = QFileInfo(path).absoluteFilePath();
    const QByteArray native = QByteArrayLiteral("file:") + QFile::encodeName(local);
    // The format is told from a bounded read before FFmpeg opens anything, and
    // only audio demuxers go on: a picture under an audio name (a huge PNG
    // called .wav) would otherwise be decoded whole just to learn its streams.
    QString problem;
    const AVInputFormat* demuxer = probeFormat(local, native, &problem);
    if (!demuxer) return std::unexpected(openFailure(problem));
    // A demuxer's name can itself be a list, such as "mov,mp4,m4a,3gp,3g2,mj2"; one name in common
    // with the allowed list is enough.
    if (av_match_list(demuxer->name, kAudioDemuxers, ',') <= 0)
        return std::unexpected(
            openFailure(QStringLiteral("the file is not in an audio format (%1)").arg(QLatin1String(demuxer->name))));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The demuxer is already chosen, but these lists also bind whatever FFmpeg opens or decodes by
    // itself while it learns the streams.
    av_dict_set(&options, "format_whitelist", kAudioDemuxers, 0);
    av_dict_set(&options, "codec_whitelist", audioDecoderNames().constData(), 0);
    av_dict_set_int(&options, "probesize", kProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
    AVFormatContext* rawFormat = nullptr;
    const int opened = avformat_open_input(&rawFormat, native.constData(), demuxer, &options);
    // avformat_open_input() removes the options it used and leaves the others in the dictionary,
    // so it has to be freed on success and on failure.
    av_dict_free(&options);
    // A failed open has already freed the format context, so there is nothing to close here.
    if (opened < 0) return std::unexpected(openFailure(avErrorText(opened)));
    OpenedRecording recording;
    // From here on the recording owns the context, and each early return below closes the file.
    recording.format.reset(rawFormat);
    AVFormatContext* format = recording.format.get();
    // Some formats say little in their header; this reads ahead to fill in the codec parameters
    // checked below.
    if (const int rc = avformat_find_stream_info(format, nullptr); rc < 0)
        return std::unexpected(openFailure(avErrorText(rc)));

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // The index is negative when there is no audio stream and also when FFmpeg has no decoder for
    // it.
    if (streamIndex < 0 || !codec)
        return std::unexpected(openFailure(QStringLiteral("the file holds no audio stream")));
    AVStream* stream = format->streams[streamIndex];
    if (stream->codecpar->ch_layout.nb_channels <= 0)
        return std::unexpected(openFailure(QStringLiteral("the audio stream has no channels")));
    if (stream->codecpar->sample_rate < kMinSourceSampleRate)
        return std::unexpected(openFailure(QStringLiteral("the audio stream's sample rate of %1 Hz is below %2 Hz")
                                               .arg(stream->codecpar->sample_rate)
                                               .arg(kMinSourceSampleRate)));
    const double seconds =
        claimedSeconds(stream->duration, stream->time_base.num, stream->time_base.den, format->duration);
    // Refuses an overlong file before any time is spent on decoding it. An unknown length counts
    // as 0 and passes; the limit on decoded samples then applies.
    if (seconds > kMaxSeconds) return std::unexpected(tooLong());
    recording.streamIndex = streamIndex;
    recording.codec = codec;
    recording.seconds = seconds;
    return recording;
}

// The opened file's demuxer and decoder, as the decode loop sees them.
class FileSource final : public DecodeSource {
public:
    // Borrows both contexts without owning them; they must outlive the source, as they do in
    // loadSamples().
    FileSource(AVFormatContext* format, AVCodecContext* decoder, int streamIndex)
        : m_format(format), m_decoder(decoder), m_streamIndex(streamIndex)
    {}
    int readFrame(AVPacket* packet) override { return av_read_frame(m_format, packet); }
    int sendPacket(const AVPacket* packet) override { return avcodec_send_packet(m_decoder, packet); }
    int receiveFrame(AVFrame* frame) override { return avcodec_receive_frame(m_decoder, frame); }
    int streamIndex() const override { return m_streamIndex; }
    int decoderSampleRate() const override { return m_decoder->sample_rate; }

private:
    AVFormatContext* m_format;
    AVCodecContext* m_decoder;
    int m_streamIndex;
};

}  // namespace

double claimedSeconds(std::int64_t streamDuration, int timeBaseNum, int timeBaseDen, std::int64_t formatDuration)
{
    double seconds = 0;
    // The stream's own duration comes first, in time base units: 441000 at 1/44100 is 10 seconds.
    // The container's duration, in microseconds, is used when the stream gives none.
    if (streamDuration != AV_NOPTS_VALUE && streamDuration > 0 && timeBaseDen > 0)
        seconds = double(streamDuration) * av_q2d(AVRational{timeBaseNum, timeBaseDen});
    else if (formatDuration != AV_NOPTS_VALUE && formatDuration > 0)
        seconds = double(formatDuration) / AV_TIME_BASE;
    // 0 stands for an unknown length, so callers need not handle negative, infinite or NaN values.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

std::expected<RecordingFacts, EngineError> probe(const QString& path)
{
    // Goes through the same checks as loadSamples(), so a recording that cannot be opened fails
    // here with the same error, without running the decode loop.
    auto recording = openRecording(path);
    if (!recording) return std::unexpected(recording.error());
    const AVCodecParameters* parameters = recording->format->streams[recording->streamIndex]->codecpar;
    return RecordingFacts{parameters->ch_layout.nb_channels, parameters->sample_rate, recording->seconds};
}

std::expected<std::vector<float>, EngineError> loadSamples(const QString& path)
{
    auto recording = openRecording(path);
    if (!recording) return std::unexpected(recording.error());
    AVFormatContext* format = recording->format.get();
    const int streamIndex = recording->streamIndex;
    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = recording->codec;
    const double seconds = recording->seconds;

    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::unexpected(openFailure(QStringLiteral("out of memory")));
    // Hands the decoder what the container knows, such as sample rate, channels and codec set-up
    // data; it has to happen before avcodec_open2().
    if (const int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar); rc < 0)
        return std::unexpected(openFailure(avErrorText(rc)));
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0)
        return std::unexpected(openFailure(avErrorText(rc)));

    FileSource source(format, decoder.get(), streamIndex);
    // The source borrows from `recording` and `decoder`, which both live until this call returns.
    return decodeAll(source, seconds);
}

std::expected<std::vector<float>, EngineError> decodeAll(DecodeSource& source, double claimedSeconds,
                                                         std::size_t maxSamples)
{
    std::vector<float> samples;
    // The claimed length is just a hint that saves reallocations. It is capped, so a false claim
    // in a header cannot reserve more than the limits allow.
    samples.reserve(std::min(expectedSampleCount(claimedSeconds), maxSamples));
    Converter converter(samples, maxSamples);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) return std::unexpected(failure(QStringLiteral("Could not allocate an input buffer")));

    std::int64_t decodedFrames = 0;
    // One packet can yield several frames or none, so this takes frames until the decoder returns
    // something other than 0, such as EAGAIN when it needs more input.
    auto receive = [&]() -> std::expected<void, EngineError> {
        while (source.receiveFrame(frame.get()) == 0) {
            // A frame may lack its own rate; without this the converter would skip it as unusable.
            if (frame->sample_rate <= 0) frame->sample_rate = source.decoderSampleRate();
            // Counts frames before conversion, so the end of the function can tell an empty
            // recording from one whose chunks were all skipped.
            decodedFrames += frame->nb_samples;
            auto appended = converter.append(frame.get());
            // Done before the error check because the same frame object is reused, and its data
            // has already been copied or converted.
            av_frame_unref(frame.get());
            if (!appended) return appended;
        }
        return {};
    };

    int readResult = 0;
    while ((readResult = source.readFrame(packet.get())) >= 0) {
        // Packets of other streams, such as a cover picture, are released below without being
        // decoded.
        if (packet->stream_index == source.streamIndex()) {
            const int sent = source.sendPacket(packet.get());
            // A packet the decoder refuses is logged and reading goes on, so a damaged spot does
            // not end the load.
            if (sent < 0 && sent != AVERROR(EAGAIN))
                QuiloLog::transcription().error("AudioFileLoader: chunk conversion failed — {}",
                                                pub(avErrorText(sent)));
        }
        av_packet_unref(packet.get());
        if (auto received = receive(); !received) return std::unexpected(received.error());
    }
    // The loop ends on any negative result, but only end of file is a normal one. After a read
    // error the samples so far are dropped and not passed off as the whole recording.
    if (readResult != AVERROR_EOF)
        return std::unexpected(failure(QStringLiteral("Could not read recording: ") + avErrorText(readResult)));
    // A null packet switches the decoder to draining, so that it gives out the frames it was still
    // holding. The resampler is flushed after them, since they pass through it too.
    source.sendPacket(nullptr);
    if (auto received = receive(); !received) return std::unexpected(received.error());
    if (auto flushed = converter.flush(); !flushed) return std::unexpected(flushed.error());

    if (decodedFrames == 0) return samples;  // a recording without frames is no error
    // Frames were decoded but none survived conversion; an empty result here would look like a
    // silent success.
    if (samples.empty()) return std::unexpected(failure(QStringLiteral("audio conversion produced no samples")));
    return samples;
}

}  // namespace quilo::platform::AudioFileLoader
