/*
 * Decodes a recording through the program's loader and measures how loud the resulting samples
 * are.
 */
#include "support/AudioFileDecoder.h"

#include "platform/audio/AudioFileLoader.h"

#include <cmath>

namespace quilo::test {

std::expected<std::vector<float>, QString> decodeAudioFile(const QString& path, int sampleRate)
{
    // The program's own loader: what a test sees is what transcription gets.
    if (sampleRate != platform::AudioFileLoader::kTargetSampleRate)
        return std::unexpected(
            QStringLiteral("only %1 Hz is supported").arg(platform::AudioFileLoader::kTargetSampleRate));
    auto samples = platform::AudioFileLoader::loadSamples(path);
    if (!samples) return std::unexpected(samples.error().debugDescription());
    return std::move(*samples);
}

double rms(const std::vector<float>& samples)
{
    // Without this, no samples would divide 0 by 0 and give NaN.
    if (samples.empty()) return 0.0;
    double sum = 0;
    // Squared and summed in double, which keeps small terms that a float sum would lose over many
    // samples.
    for (float s : samples) sum += double(s) * double(s);
    return std::sqrt(sum / double(samples.size()));
}

float peak(const std::vector<float>& samples)
{
    float best = 0;
    // Compares magnitudes, so {0.2, -0.7} gives 0.7.
    for (float s : samples) best = std::max(best, std::fabs(s));
    return best;
}

}  // namespace quilo::test
