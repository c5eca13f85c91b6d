#pragma once

#include "core/EngineError.h"

#include <QString>
#include <cstdint>
#include <expected>
#include <vector>

struct AVFrame;
struct AVPacket;

namespace quilo::platform {

// Reads a local recording (any format FFmpeg reads, from the file system only)
// as 16 kHz mono 32-bit float samples, the form the Whisper recogniser takes;
// more channels are mixed down as their average. Blocking; any thread.
namespace AudioFileLoader {
inline constexpr int kTargetSampleRate = 16'000;
inline constexpr int kChunkFrames = 32'768;
inline constexpr int kConverterHeadroomFrames = 1'024;
inline constexpr int kMaxFlushPasses = 16;
// Headers can lie about the duration: never reserve more than this up front.
inline constexpr std::size_t kMaxReservedSamples = std::size_t(kTargetSampleRate) * 60 * 10;
// Below this a header's rate is no recording's: at 1 Hz a small file would
// stand for days of audio.
inline constexpr int kMinSourceSampleRate = 1'000;
// Two hours, about 460 MB of samples; longer audio is refused, not loaded.
inline constexpr int kMaxSeconds = 2 * 60 * 60;
// What FFmpeg may look at before the file is known to be audio: the bytes read
// to tell its format, and the media time read to learn its streams.
inline constexpr int kProbeBytes = 1 << 20;
inline constexpr int kAnalyzeMicroseconds = 3'000'000;
// The demuxers of audio files; anything else (images, video-only, playlists)
// is refused before FFmpeg reads more than the probe.
inline constexpr const char* kAudioDemuxers = "wav,w64,aiff,caf,mov,mp3,aac,flac,ogg,matroska,amr,au";
inline constexpr std::size_t kMaxSamples = std::size_t(kTargetSampleRate) * kMaxSeconds;

// What a recording's headers say, once it has been opened and accepted.
struct RecordingFacts {
    int channels = 0;
    int sampleRate = 0;
    double seconds = 0;  // 0 when the headers say nothing usable
};
// Opens and checks a recording the way loadSamples does before it decodes
// anything; `transcriptionFailed` for a file loadSamples would refuse there.
std::expected<RecordingFacts, EngineError> probe(const QString& path);

// An empty array for a file without audio frames; `transcriptionFailed` otherwise.
std::expected<std::vector<float>, EngineError> loadSamples(const QString& path);

// The decode loop of loadSamples apart from the file: what it does with the
// answers FFmpeg gives. loadSamples runs it over the opened file; the fuzz
// build over answers made up from its input.
class DecodeSource {
public:
    virtual ~DecodeSource() = default;
    // Each answers as the FFmpeg function of the same name does.
    virtual int readFrame(AVPacket* packet) = 0;         // av_read_frame
    virtual int sendPacket(const AVPacket* packet) = 0;  // avcodec_send_packet; null drains
    virtual int receiveFrame(AVFrame* frame) = 0;        // avcodec_receive_frame
    // The stream whose packets go to the decoder, and the decoder's rate (for
    // frames that come without one).
    virtual int streamIndex() const = 0;
    virtual int decoderSampleRate() const = 0;
};
// Decodes the source's stream to the end into samples as loadSamples returns
// them. `claimedSeconds` is what the headers say, used only to reserve memory
// up front; decoding stops with `transcriptionFailed` past `maxSamples`.
std::expected<std::vector<float>, EngineError> decodeAll(DecodeSource& source, double claimedSeconds,
                                                         std::size_t maxSamples = kMaxSamples);
// The length headers claim, in seconds, from a stream's duration in its time
// base (num/den) or else the container's in microseconds (AV_NOPTS_VALUE when
// unknown); 0 when they say nothing usable.
double claimedSeconds(std::int64_t streamDuration, int timeBaseNum, int timeBaseDen, std::int64_t formatDuration);
}  // namespace AudioFileLoader

}  // namespace quilo::platform
