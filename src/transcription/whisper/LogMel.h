#pragma once

// The log-mel front end: 25 ms Hann windows every 10 ms, power spectrum,
// the model's mel filters, log10, an 8-decade floor and (v + 4) / 4.

#include <span>
#include <vector>

namespace quilo::whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHop = 160;
inline constexpr int kChunkSamples = 30 * kSampleRate;
inline constexpr int kChunkFrames = kChunkSamples / kHop;  // 3000

struct LogMel {
    int nMels = 0;
    int nFrames = 0;          // content frames + 3000 frames of the appended 30 s of silence
    int contentFrames = 0;    // floor(samples / 160)
    std::vector<float> data;  // [nMels][nFrames]

    const float* band(int m) const { return data.data() + size_t(m) * size_t(nFrames); }
};

// `filters` is [nMels][201], as stored in the model file. The audio is padded
// with 30 s of zeros first, so every window of 3000 frames lies inside.
// Working memory of the front end, kept between calls (fresh pages are slow).
struct MelScratch {
    std::vector<std::vector<float>> perThread;
};

// Blocks of frames run on `pool` when one is given; `out` keeps its capacity.
class ThreadPool;
void computeLogMel(std::span<const float> samples, std::span<const float> filters, int nMels, LogMel& out,
                   MelScratch& scratch, ThreadPool* pool);
LogMel computeLogMel(std::span<const float> samples, std::span<const float> filters, int nMels);

}  // namespace quilo::whisper
