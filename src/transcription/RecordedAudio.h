#pragma once

#include <QFuture>
#include <QString>
#include <memory>
#include <vector>

namespace quilo {

// One recording as the engines take it: its file and, when the recorder kept
// them, its samples as captured (16 kHz mono floats), which spare waiting for
// the file and reading it back through the codec.
struct RecordedAudio {
    static constexpr int kSampleRate = 16'000;

    QString filePath;
    // None: read the file.
    std::shared_ptr<const std::vector<float>> samples;
    // Finishes when the file is complete; an empty future means it already is.
    QFuture<void> fileWritten;
};

}  // namespace quilo
