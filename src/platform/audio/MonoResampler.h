#pragma once

#include <QString>
#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

namespace quilo::platform {

// Turns interleaved float frames into mono float samples at another rate,
// piece by piece as they arrive, so that a recording's samples are ready the
// moment it ends. More channels are mixed down as their average, as the audio
// loader does for files. One thread at a time.
class MonoResampler {
public:
    static std::expected<std::unique_ptr<MonoResampler>, QString> create(int inputRate, int channels, int outputRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // Appends the converted samples of `frames` frames to `out`.
    std::expected<void, QString> push(const float* interleaved, std::size_t frames, std::vector<float>& out);
    // Appends what the filter still holds; the resampler is spent after it.
    void flush(std::vector<float>& out);

private:
    struct State;
    explicit MonoResampler(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

}  // namespace quilo::platform
