// Loads a Whisper model, transcribes an audio file with the application's
// decoding options and prints the transcript, every segment's tokens and the
// time each stage took. This is how the engine's speed is measured.
//
//   whisper-transcribe --model FILE --audio FILE [--threads N] [--language xx] [--translate] [--no-fallback]

#include "transcription/whisper/Whisper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <string>
#include <vector>

namespace {

// Used at both ends: the resampler's output rate, and the divisor that turns a sample count into
// seconds (480000 samples are 30 s).
constexpr int kSampleRate = 16000;

std::string avError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Decodes any audio file FFmpeg reads into 16 kHz mono floats.
std::expected<std::vector<float>, std::string> readAudio(const char* path)
{
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, path, nullptr, nullptr);
    if (rc < 0) return std::unexpected("cannot open " + std::string(path) + ": " + avError(rc));
    // Frees everything on every way out of readAudio, the early error returns included. The
    // members start as null, which FFmpeg's free functions accept, so it does not matter how far
    // the setup got. It exists only once the file is open.
    struct Cleanup {
        AVFormatContext** format;
        AVCodecContext* codec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;
        ~Cleanup()
        {
            av_frame_free(&frame);
            av_packet_free(&packet);
            swr_free(&swr);
            avcodec_free_context(&codec);
            avformat_close_input(format);
        }
    } c{&format};
    if ((rc = avformat_find_stream_info(format, nullptr)) < 0) return std::unexpected("no stream info: " + avError(rc));
    const AVCodec* decoder = nullptr;
    // Chooses the stream and its decoder in one call; a negative index means there is no usable
    // audio stream.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return std::unexpected(std::string("no audio stream"));
    c.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(c.codec, format->streams[stream]->codecpar);
    if ((rc = avcodec_open2(c.codec, decoder, nullptr)) < 0) return std::unexpected("cannot decode: " + avError(rc));
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout inLayout;
    if (c.codec->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &c.codec->ch_layout);
    else
        av_channel_layout_default(&inLayout, 1);
    // Packed float in one channel needs a single output plane, which is why convert can pass the
    // address of one pointer into the vector.
    rc = swr_alloc_set_opts2(&c.swr, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &inLayout, c.codec->sample_fmt,
                             c.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(c.swr) < 0) return std::unexpected(std::string("cannot resample"));
    c.packet = av_packet_alloc();
    c.frame = av_frame_alloc();

    std::vector<float> out;
    // Appends resampled audio to out. swr_get_out_samples gives an upper bound, so the vector
    // grows by that much and is then cut to what was really written: with 1000 samples held, room
    // for 400 and 372 delivered, it ends at 1372. A failed conversion returns a negative number,
    // counts as 0 and leaves out as it was.
    auto convert = [&](const uint8_t** data, int count) {
        const int room = swr_get_out_samples(c.swr, count);
        if (room <= 0) return;
        const size_t at = out.size();
        out.resize(at + size_t(room));
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
        const int got = swr_convert(c.swr, &dst, room, data, count);
        out.resize(at + size_t(std::max(got, 0)));
    };
    // One packet can yield several frames or none, so this receives until the decoder has nothing
    // more to give for now.
    auto drain = [&] {
        while (avcodec_receive_frame(c.codec, c.frame) == 0) {
            convert(const_cast<const uint8_t**>(c.frame->extended_data), c.frame->nb_samples);
            av_frame_unref(c.frame);
        }
    };
    // Packets of other streams are dropped, and one the decoder refuses is skipped without ending
    // the read. Each packet is unreferenced either way, since av_read_frame hands out a new
    // reference every time.
    while (av_read_frame(format, c.packet) >= 0) {
        if (c.packet->stream_index == stream && avcodec_send_packet(c.codec, c.packet) >= 0) drain();
        av_packet_unref(c.packet);
    }
    // The order matters: the null packet makes the decoder release the frames it still holds,
    // these go through the resampler, and only then does the empty convert call fetch the
    // resampler's own remaining samples. Without these steps the end of the audio would be lost.
    avcodec_send_packet(c.codec, nullptr);
    drain();
    convert(nullptr, 0);
    return out;
}

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: whisper-transcribe --model FILE --audio FILE [--threads N] [--language xx] "
                 "[--translate] [--no-fallback]\n");
    return 2;
}

}  // namespace

// Reads the audio before loading the model, so an unreadable file fails early and decoding it
// counts in none of the printed times. Exits with 2 on wrong usage and 1 when the audio, the model
// or the transcription fails.
int main(int argc, char** argv)
{
    using namespace quilo::whisper;
    QString model;
    const char* audioPath = nullptr;
    int threads = 0;
    std::optional<std::string> language;
    bool translate = false, noFallback = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage message, as an unknown option does.
        const bool hasValue = i + 1 < argc;
        if (a == "--model" && hasValue)
            model = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--audio" && hasValue)
            audioPath = argv[++i];
        else if (a == "--threads" && hasValue)
            threads = std::atoi(argv[++i]);
        else if (a == "--language" && hasValue)
            language = argv[++i];
        else if (a == "--translate")
            translate = true;
        else if (a == "--no-fallback")
            noFallback = true;
        else
            return usage();
    }
    if (model.isEmpty() || !audioPath) return usage();

    auto audio = readAudio(audioPath);
    if (!audio) {
        std::fprintf(stderr, "whisper-transcribe: %s\n", audio.error().c_str());
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto recognizer = Recognizer::load({model, threads});
    const double loadSeconds = secondsSince(t0);
    if (!recognizer) {
        std::fprintf(stderr, "whisper-transcribe: %s\n", qPrintable(recognizer.error().localizedDescription()));
        return 1;
    }
    const ModelInfo& info = (*recognizer)->info();

    // The application's options and language rule.
    DecodingOptions options;
    // The first rule that fits wins. An English-only model ignores both --translate and
    // --language; --translate detects the language even if one was given; a language the model
    // lacks falls back to English.
    if (!info.multilingual) {
        options.language = "en";
    } else if (translate) {
        options.task = DecodingOptions::Task::translate;
        options.detectLanguage = true;
    } else if (language && (*recognizer)->hasLanguage(*language)) {
        options.language = language;
    } else {
        options.language = "en";
    }
    if (noFallback) options.temperatureFallbackCount = 0;

    // Restarts the clock, so the total covers transcription without the model load.
    t0 = std::chrono::steady_clock::now();
    auto segments = (*recognizer)->transcribe(*audio, options);
    const double totalSeconds = secondsSince(t0);
    if (!segments) {
        std::fprintf(stderr, "whisper-transcribe: %s\n", qPrintable(segments.error().localizedDescription()));
        return 1;
    }
    for (const Segment& s : *segments) {
        std::printf("%s\n", s.text.c_str());
        std::printf("tokens:");
        for (int t : s.tokens) std::printf(" %d", t);
        std::printf("\n");
    }
    const Timings& t = (*recognizer)->lastTimings();
    const double audioSeconds = double(audio->size()) / kSampleRate;
    std::printf("model: vocab %d, state %d, layers %d/%d, file type %d, language %s\n", info.nVocab, info.nAudioState,
                info.nAudioLayer, info.nTextLayer, info.fileType, (*recognizer)->lastLanguage().c_str());
    std::printf("load: %.3f s\n", loadSeconds);
    std::printf("mel: %.3f s\n", t.melSeconds);
    std::printf("encode: %.3f s (%d windows)\n", t.encodeSeconds, t.windows);
    // The average is guarded against zero passes; 400 passes in 2 s print as 5.00 ms each.
    std::printf("decode: %.3f s (%d decoder passes, %.2f ms each)\n", t.decodeSeconds, t.decoderSteps,
                t.decoderSteps ? 1000.0 * t.decodeSeconds / t.decoderSteps : 0.0);
    // Below 1 is faster than real time: 30 s of audio transcribed in 6 s gives 0.200. Empty audio
    // prints 0 instead of dividing by zero.
    std::printf("audio: %.2f s, transcription %.3f s, real-time factor %.3f\n", audioSeconds, totalSeconds,
                audioSeconds > 0 ? totalSeconds / audioSeconds : 0.0);
    return 0;
}
