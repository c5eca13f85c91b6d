/*
 * Feeds MonoResampler a generated tone in pieces and checks that the joined output has the right
 * length, level and pitch, then checks the input it refuses. The calls follow the order the class
 * needs: create, push for each piece, then one flush, after which push fails. One output vector is
 * passed to all of them and gathers the result.
 */
#include "platform/audio/MonoResampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using quilo::platform::MonoResampler;

namespace {

// Power of one frequency in the samples (Goertzel), per sample.
double powerAt(const std::vector<float>& samples, double frequency, int rate)
{
    // The filter's single constant, fixed by the frequency's share of the sample rate; the loop
    // then needs only the last two states.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(samples.size());
    // Dividing by n squared makes the result independent of length: a sine of amplitude 0.5 gives
    // about 0.25 / 4 = 0.0625. The samples must not be empty, or this is 0 / 0.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

}  // namespace

TEST(MonoResampler, PiecesMakeTheWholeSignalAtTheNewRate)
{
    struct Case {
        int inputRate;
        int channels;
        std::size_t piece;  // frames handed over at a time, as a capture delivers them
    };
    // The first three pieces are 20 ms each; the last hands over single frames, 33,075 of them.
    // The third case has equal input and output rates.
    const Case cases[] = {{44100, 1, 882}, {48000, 2, 960}, {16000, 1, 320}, {22050, 1, 1}};
    constexpr int kOutputRate = 16000;
    constexpr double kTone = 440.0, kSeconds = 1.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " Hz x" << c.channels);
        const auto frames = std::size_t(kSeconds * c.inputRate);
        std::vector<float> input(frames * std::size_t(c.channels));
        for (std::size_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                input[i * std::size_t(c.channels) + std::size_t(ch)] =
                    0.5f * float(std::sin(2.0 * std::numbers::pi * kTone * double(i) / c.inputRate));

        auto resampler = MonoResampler::create(c.inputRate, c.channels, kOutputRate);
        ASSERT_TRUE(resampler.has_value()) << resampler.error().toStdString();
        std::vector<float> out;
        for (std::size_t at = 0; at < frames; at += c.piece)
            ASSERT_TRUE((*resampler)
                            ->push(input.data() + at * std::size_t(c.channels), std::min(c.piece, frames - at), out)
                            .has_value());
        (*resampler)->flush(out);

        // 1.5 seconds at 16 kHz are 24,000 samples. The count is taken after the flush, which
        // delivers what was still held back.
        EXPECT_NEAR(double(out.size()), kSeconds * kOutputRate, 2.0);
        // The same tone, at the same level: channels are averaged, never summed.
        float peak = 0;
        for (float x : out) peak = std::max(peak, std::abs(x));
        EXPECT_NEAR(peak, 0.5f, 0.02f);
        // A factor of 100 is 20 dB: the tone must stand well clear of its second harmonic, which
        // distortion would raise.
        EXPECT_GT(powerAt(out, kTone, kOutputRate), 100.0 * powerAt(out, 2.0 * kTone, kOutputRate));
    }
}

TEST(MonoResampler, RefusesWhatItCannotConvert)
{
    // Each call has one bad argument, so each check is tested by itself: input rate, channel
    // count, output rate.
    EXPECT_FALSE(MonoResampler::create(0, 1, 16000).has_value());
    EXPECT_FALSE(MonoResampler::create(44100, 0, 16000).has_value());
    EXPECT_FALSE(MonoResampler::create(44100, 1, -1).has_value());
    auto resampler = MonoResampler::create(44100, 1, 16000);
    ASSERT_TRUE(resampler.has_value());
    std::vector<float> out;
    (*resampler)->flush(out);
    const float sample = 0.1f;
    EXPECT_FALSE((*resampler)->push(&sample, 1, out).has_value()) << "a flushed resampler takes nothing more";
}
