#pragma once

#include <QString>
#include <expected>
#include <vector>

namespace quilo::test {

// Reads any audio file FFmpeg knows and returns its samples as mono floats at
// `sampleRate`, so tests can check what a recording really holds.
std::expected<std::vector<float>, QString> decodeAudioFile(const QString& path, int sampleRate = 16000);

// Root mean square and largest magnitude of the samples.
double rms(const std::vector<float>& samples);
float peak(const std::vector<float>& samples);

}  // namespace quilo::test
