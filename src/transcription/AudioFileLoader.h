#pragma once

#include "core/EngineError.h"

#include <QString>
#include <expected>
#include <vector>

namespace quilo {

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

// An empty array for a file without audio frames; `transcriptionFailed` otherwise.
std::expected<std::vector<float>, EngineError> loadSamples(const QString& path);
}  // namespace AudioFileLoader

}  // namespace quilo
