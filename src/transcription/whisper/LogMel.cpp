/*
 * Turns audio samples into a normalised log-mel spectrogram laid out as [nMels][nFrames]. Frames
 * are handled in blocks of 512: the samples are gathered into rows, one matrix product with a
 * windowed DFT basis yields the spectrum, and a second product applies the mel filters to its
 * power. Frames that lie wholly in the appended silence skip both products. Blocks with audio may
 * run in parallel, each worker using its own scratch buffer, while the final normalisation needs
 * the maximum of all blocks and so runs after them.
 */
#include "transcription/whisper/LogMel.h"

#include "transcription/whisper/ThreadPool.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <numbers>

namespace quilo::whisper {

namespace {
constexpr int kBins = kFftSize / 2 + 1;  // 201
constexpr int kPad = kFftSize / 2;       // centring
constexpr int kFramesPerBlock = 512;
// Keeps log10 away from zero; a silent frame becomes -10.
constexpr float kPowerFloor = 1e-10f;
constexpr float kDynamicRange = 8.0f;

// The windowed DFT as a matrix [400][2 * 201]: cosines, then sines.
const std::vector<float>& dftBasis()
{
    // Built on first use and shared read-only by later calls.
    static const std::vector<float> basis = [] {
        std::vector<float> b(size_t(kFftSize) * 2 * kBins);
        for (int n = 0; n < kFftSize; ++n) {
            // The periodic Hann window divides by 400, not 399: it is 0 at n = 0 and 1 at n = 200.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
            for (int k = 0; k < kBins; ++k) {
                // Reduce the angle exactly in integers so large k·n keep full precision.
                const double angle = 2.0 * std::numbers::pi * double((int64_t(k) * n) % kFftSize) / kFftSize;
                b[size_t(n) * 2 * kBins + size_t(k)] = float(w * std::cos(angle));
                // The sign of the sine part is irrelevant, because only its square is used.
                b[size_t(n) * 2 * kBins + size_t(kBins + k)] = float(w * std::sin(angle));
            }
        }
        return b;
    }();
    return basis;
}
}  // namespace

LogMel computeLogMel(std::span<const float> samples, std::span<const float> filters, int nMels)
{
    LogMel out;
    MelScratch scratch;
    computeLogMel(samples, filters, nMels, out, scratch, nullptr);
    return out;
}

void computeLogMel(std::span<const float> samples, std::span<const float> filters, int nMels, LogMel& out,
                   MelScratch& scratch, ThreadPool* pool)
{
    const int64_t L = int64_t(samples.size());
    out.nMels = nMels;
    // One second of audio, 16000 samples, gives 100 content frames and 3100 frames in total.
    out.contentFrames = int(L / kHop);
    out.nFrames = out.contentFrames + kChunkFrames;
    out.data.resize(size_t(nMels) * size_t(out.nFrames));  // every element is written below

    // The signal after appending 30 s of zeros, reflected at both ends.
    const int64_t N = L + kChunkSamples;
    auto sample = [&](int64_t i) -> float {
        // Reflects without repeating the edge sample: -1 reads 1, and N reads N - 2. One
        // reflection is enough, since a window reaches at most 200 samples beyond either end.
        if (i < 0) i = -i;
        if (i >= N) i = 2 * (N - 1) - i;
        return i < L ? samples[size_t(i)] : 0.0f;
    };

    // Frames starting past the audio see only zeros: their power is 0.
    const int64_t lastLive = std::min<int64_t>(out.nFrames, (L + kPad) / kHop + 1);
    const auto& basis = dftBasis();
    const float silence = std::log10(kPowerFloor);
    const int blocks = int((out.nFrames + kFramesPerBlock - 1) / kFramesPerBlock);
    const int tasks = pool ? pool->size() : 1;
    // Per frame: 400 samples, 402 spectrum values, 201 powers and the mel bands, carved out of one
    // buffer below.
    const size_t perTask = size_t(kFramesPerBlock) * (kFftSize + 3 * kBins + size_t(nMels));
    if (scratch.perThread.size() < size_t(tasks)) scratch.perThread.resize(size_t(tasks));
    // Buffers only grow, so a smaller nMels later does not cause a reallocation.
    for (auto& s : scratch.perThread) s.resize(std::max(s.size(), perTask));
    const int liveBlocks = int(std::min<int64_t>(blocks, (lastLive + kFramesPerBlock - 1) / kFramesPerBlock));
    auto runBlocks = [&](int b0, int b1) {
        // The index selects the scratch buffer, so it must be below the pool's size and differ
        // between workers running at once.
        const int task = pool ? ThreadPool::currentIndex() : 0;
        float* base = scratch.perThread[size_t(task)].data();
        float* frames = base;
        float* spectrum = frames + size_t(kFramesPerBlock) * kFftSize;
        float* power = spectrum + size_t(kFramesPerBlock) * 2 * kBins;
        float* mel = power + size_t(kFramesPerBlock) * kBins;
        for (int b = b0; b < b1; ++b) {
            const int64_t t0 = int64_t(b) * kFramesPerBlock;
            const int count = int(std::min<int64_t>(kFramesPerBlock, out.nFrames - t0));
            // Zero for a block entirely past the audio, which then gets only the silence value.
            const int live = int(std::clamp<int64_t>(lastLive - t0, 0, count));
            for (int f = 0; f < live; ++f) {
                const int64_t start = (t0 + f) * kHop - kPad;
                float* row = frames + size_t(f) * kFftSize;
                for (int n = 0; n < kFftSize; ++n) row[n] = sample(start + n);
            }
            if (live > 0) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, live, 2 * kBins, kFftSize, 1.0f, frames,
                            kFftSize, basis.data(), 2 * kBins, 0.0f, spectrum, 2 * kBins);
                for (int f = 0; f < live; ++f) {
                    const float* s = spectrum + size_t(f) * 2 * kBins;
                    float* p = power + size_t(f) * kBins;
                    for (int k = 0; k < kBins; ++k) p[k] = s[k] * s[k] + s[kBins + k] * s[kBins + k];
                }
                // Multiplies by the transposed filters: [live][201] times [201][nMels].
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, live, nMels, kBins, 1.0f, power, kBins,
                            filters.data(), kBins, 0.0f, mel, nMels);
            }
            for (int f = 0; f < count; ++f) {
                for (int m = 0; m < nMels; ++m) {
                    const float v = f < live
                        ? std::log10(std::max(mel[size_t(f) * size_t(nMels) + size_t(m)], kPowerFloor))
                        : silence;
                    // Transposes from frame-major to band-major. Each block writes its own frame
                    // columns, so parallel blocks do not collide.
                    out.data[size_t(m) * size_t(out.nFrames) + size_t(t0 + f)] = v;
                }
            }
        }
    };
    // Blocks past the audio hold only silence: spread only the live ones.
    if (pool)
        pool->parallelFor(liveBlocks, runBlocks);
    else
        runBlocks(0, liveBlocks);
    runBlocks(liveBlocks, blocks);

    // The maximum is taken over the entire signal, so it has to wait for the last block. With top
    // = 0 the floor is -8 and the output runs from -1 to 1.
    const float top = *std::max_element(out.data.begin(), out.data.end());
    const float floor = top - kDynamicRange;
    for (float& v : out.data) v = (std::max(v, floor) + 4.0f) / 4.0f;
}

}  // namespace quilo::whisper
