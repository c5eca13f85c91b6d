#pragma once

#include "core/EngineError.h"

#include <QString>
#include <expected>
#include <vector>

namespace quilo {

// Reads a recording (any format FFmpeg reads) as 16 kHz mono 32-bit float
// samples, the form the Whisper recogniser takes. Blocking; any thread.
namespace AudioFileLoader {
inline constexpr int kTargetSampleRate = 16'000;
inline constexpr int kChunkFrames = 32'768;
inline constexpr int kConverterHeadroomFrames = 1'024;
inline constexpr int kMaxFlushPasses = 16;
// Headers can lie about the duration: never reserve more than this up front.
inline constexpr std::size_t kMaxReservedSamples = std::size_t(kTargetSampleRate) * 60 * 10;

// An empty array for a file without audio frames; `transcriptionFailed` otherwise.
std::expected<std::vector<float>, EngineError> loadSamples(const QString& path);
}  // namespace AudioFileLoader

}  // namespace quilo
