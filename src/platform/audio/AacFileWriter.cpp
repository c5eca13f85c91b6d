/*
 * Turns interleaved float samples into AAC packets and muxes them into an MPEG-4 file through
 * FFmpeg. create() prepares the encoder, open() creates the file and writes its header, write()
 * collects samples and encodes whenever a full frame is there, and finish() encodes the rest,
 * drains the encoder and writes the trailer. The methods share one State, whose headerWritten flag
 * decides whether write() and finish() may run. FFmpeg reaches the file through callbacks on our
 * own descriptor, so how the file is created stays under this code's control.
 */
#include "platform/audio/AacFileWriter.h"

#include "platform/audio/FfmpegLog.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace quilo::platform {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// The MPEG-4 audio muxer that writes the "M4A " brand.
constexpr const char* kMuxerName = "ipod";

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

// Owns the encoder side, which lives as long as the writer, and the output side, which
// closeOutput() releases earlier.
struct AacFileWriter::State {
    RecorderSettings settings;
    AVCodecContext* encoder = nullptr;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int fd = -1;
    bool headerWritten = false;
    std::vector<float> pending;  // interleaved samples not yet filling a frame
    std::int64_t nextPts = 0;
    int frameSize = 1024;  // samples per channel in one encoder frame

    ~State()
    {
        closeOutput();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
    }

    // May be called repeatedly, as each resource is checked and reset. The format context goes
    // first, with pb cleared so that it holds no pointer to the I/O context freed next. Nothing is
    // flushed here: bytes still in the I/O buffer are lost unless finish() flushed them.
    void closeOutput()
    {
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
            format = nullptr;
            // The stream belongs to the format context and was freed with it.
            stream = nullptr;
        }
        if (io) {
            // Freed through the context and not through the pointer from open(), because FFmpeg
            // may have replaced the buffer meanwhile.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        headerWritten = false;
    }

    static int writePacket(void* opaque, std::uint8_t* buffer, int size)
    {
        auto* self = static_cast<State*>(opaque);
        int written = 0;
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        while (written < size) {
            const ssize_t n = ::write(self->fd, buffer + written, std::size_t(size - written));
            if (n < 0) {
                if (errno == EINTR) continue;
                return AVERROR(errno);
            }
            written += int(n);
        }
        return written;
    }

    // The MPEG-4 muxer needs seeking because it goes back to fill in sizes that are unknown while
    // the audio is being written.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<State*>(opaque);
        // With this flag FFmpeg asks for the file's size and expects the position to stay where it
        // is.
        if (whence & AVSEEK_SIZE) {
            struct stat st{};
            if (::fstat(self->fd, &st) != 0) return AVERROR(errno);
            return st.st_size;
        }
        // AVSEEK_FORCE is a flag of FFmpeg's own; lseek() would reject a whence value that still
        // contained it.
        const off_t result = ::lseek(self->fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return result < 0 ? AVERROR(errno) : std::int64_t(result);
    }

    std::expected<void, QString> drainPackets()
    {
        for (;;) {
            const int received = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more input and EOF that it is fully drained; both end
            // the loop as success.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return std::unexpected(QStringLiteral("encoding failed: %1").arg(avErrorText(received)));
            // The encoder counts in samples, but the muxer may have chosen another time base for
            // the stream when it wrote the header.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int status = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (status < 0)
                return std::unexpected(QStringLiteral("writing the file failed: %1").arg(avErrorText(status)));
        }
    }

    // Encodes `frames` frames from the front of `pending`.
    std::expected<void, QString> encodeFrame(int frames)
    {
        // `frames` must not exceed frameSize, since the frame's planes were allocated for that
        // many samples, and `pending` must hold at least that many frames.
        const int channels = settings.channels;
        // The encoder may still hold a reference to the buffer of the previous frame; this gives
        // us a copy of our own before it is overwritten.
        if (const int status = av_frame_make_writable(frame); status < 0)
            return std::unexpected(QStringLiteral("encoding failed: %1").arg(avErrorText(status)));
        frame->nb_samples = frames;
        for (int c = 0; c < channels; ++c) {
            // Splits interleaved samples into one plane per channel: in stereo, sample 3 of
            // channel 1 comes from pending[3 * 2 + 1], index 7.
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < frames; ++i) plane[i] = pending[std::size_t(i * channels + c)];
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(frames) * channels);
        // Time is counted in samples per channel, matching the encoder's time base of
        // 1/sampleRate. At 16000 Hz a step of 1024 is 64 ms.
        frame->pts = nextPts;
        nextPts += frames;
        if (const int status = avcodec_send_frame(encoder, frame); status < 0)
            return std::unexpected(QStringLiteral("encoding failed: %1").arg(avErrorText(status)));
        return drainPackets();
    }
};

AacFileWriter::AacFileWriter(std::unique_ptr<State> state) : d(std::move(state)) {}
AacFileWriter::~AacFileWriter() = default;

std::expected<std::unique_ptr<AacFileWriter>, QString> AacFileWriter::create(const RecorderSettings& settings)
{
    routeFfmpegLogToProgramLog();
    if (settings.sampleRate <= 0 || settings.channels <= 0 || settings.channels > 2 || settings.bitRate <= 0)
        return std::unexpected(QStringLiteral("unsupported recorder settings"));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return std::unexpected(QStringLiteral("no AAC encoder is available"));

    auto state = std::make_unique<State>();
    state->settings = settings;
    state->encoder = avcodec_alloc_context3(codec);
    state->frame = av_frame_alloc();
    state->packet = av_packet_alloc();
    if (!state->encoder || !state->frame || !state->packet) return std::unexpected(QStringLiteral("out of memory"));

    AVCodecContext* enc = state->encoder;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = settings.sampleRate;
    av_channel_layout_default(&enc->ch_layout, settings.channels);
    enc->bit_rate = settings.bitRate;
    enc->time_base = AVRational{1, settings.sampleRate};
    // MPEG-4 files carry the codec set-up once, in the header.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Every early return from here on frees the partly built encoder through State's destructor.
    if (const int status = avcodec_open2(enc, codec, nullptr); status < 0)
        return std::unexpected(QStringLiteral("the AAC encoder refused the settings: %1").arg(avErrorText(status)));

    AVFrame* frame = state->frame;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    // An encoder without a fixed frame size reports 0; 1024 is then used as the chunk length.
    state->frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    frame->nb_samples = state->frameSize;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (const int status = av_frame_get_buffer(frame, 0); status < 0)
        return std::unexpected(QStringLiteral("out of memory: %1").arg(avErrorText(status)));

    return std::unique_ptr<AacFileWriter>(new AacFileWriter(std::move(state)));
}

bool AacFileWriter::isOpen() const { return d->headerWritten; }

std::expected<void, QString> AacFileWriter::open(const QString& path)
{
    if (d->fd >= 0) return std::unexpected(QStringLiteral("the file is already open"));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL and O_NOFOLLOW make the call fail on an existing file or link, and O_CLOEXEC keeps
    // the descriptor out of child programs.
    d->fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d->fd < 0) return std::unexpected(QStringLiteral("cannot create %1: %2").arg(path, errnoText(errno)));

    // Releases all that open() has built so far. The file just created stays on disk, so another
    // open() on the same path fails with "cannot create".
    auto fail = [this](const QString& message) -> std::expected<void, QString> {
        d->closeOutput();
        return std::unexpected(message);
    };
    if (avformat_alloc_output_context2(&d->format, nullptr, kMuxerName, nullptr) < 0 || !d->format)
        return fail(QStringLiteral("no MPEG-4 muxer is available"));
    // Has to come from av_malloc(), because FFmpeg may reallocate or free the buffer itself.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return fail(QStringLiteral("out of memory"));
    // The callbacks receive the State pointer, which stays valid because State lives on the heap
    // and is owned by the writer.
    d->io = avio_alloc_context(buffer, kIoBufferSize, 1, d.get(), nullptr, &State::writePacket, &State::seek);
    if (!d->io) {
        // Until the I/O context exists nothing else owns the buffer, so closeOutput() could not
        // free it.
        av_free(buffer);
        return fail(QStringLiteral("out of memory"));
    }
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->format->url = av_strdup(native.constData());
    d->stream = avformat_new_stream(d->format, nullptr);
    if (!d->stream) return fail(QStringLiteral("out of memory"));
    if (const int status = avcodec_parameters_from_context(d->stream->codecpar, d->encoder); status < 0)
        return fail(QStringLiteral("cannot describe the audio stream: %1").arg(avErrorText(status)));
    d->stream->time_base = d->encoder->time_base;
    if (const int status = avformat_write_header(d->format, nullptr); status < 0)
        return fail(QStringLiteral("cannot write the file header: %1").arg(avErrorText(status)));
    d->headerWritten = true;
    return {};
}

std::expected<void, QString> AacFileWriter::write(const float* samples, std::size_t frames)
{
    if (!d->headerWritten) return std::unexpected(QStringLiteral("the file is not open"));
    const auto channels = std::size_t(d->settings.channels);
    // Whole frames are added, so the size of `pending` stays a multiple of the channel count. With
    // stereo and a frame size of 1024, writing 1500 frames encodes 1024 and leaves 476 frames, or
    // 952 floats, for the next call.
    d->pending.insert(d->pending.end(), samples, samples + frames * channels);
    const int frameSize = d->frameSize;
    while (d->pending.size() >= std::size_t(frameSize) * channels) {
        if (auto encoded = d->encodeFrame(frameSize); !encoded) return encoded;
    }
    return {};
}

std::expected<void, QString> AacFileWriter::finish()
{
    if (!d->headerWritten) return std::unexpected(QStringLiteral("the file is not open"));
    std::expected<void, QString> result;
    const auto channels = std::size_t(d->settings.channels);
    // A source that delivered nothing still gives a file with an audio track,
    // one frame of silence, so readers see a recording and not a broken file.
    if (d->nextPts == 0 && d->pending.empty()) d->pending.assign(std::size_t(d->frameSize) * channels, 0.0f);
    // The remainder may be shorter than a full frame, which FFmpeg accepts for the last frame
    // alone; that is why it waits until here.
    if (!d->pending.empty()) result = d->encodeFrame(int(d->pending.size() / channels));
    if (result) {
        // A null frame tells the encoder that no more input comes, so it releases the packets it
        // has held back.
        if (const int status = avcodec_send_frame(d->encoder, nullptr); status < 0 && status != AVERROR_EOF)
            result = std::unexpected(QStringLiteral("encoding failed: %1").arg(avErrorText(status)));
        else
            result = d->drainPackets();
    }
    if (result) {
        // The trailer holds the index that readers need to find the audio. It must follow the last
        // packet, and the flush must come before closeOutput() closes the descriptor.
        if (const int status = av_write_trailer(d->format); status < 0)
            result = std::unexpected(QStringLiteral("cannot complete the file: %1").arg(avErrorText(status)));
        else
            avio_flush(d->io);
    }
    // Runs after failures too, so the writer is closed whatever the result says.
    d->closeOutput();
    return result;
}

void AacFileWriter::abandon() { d->closeOutput(); }

}  // namespace quilo::platform
