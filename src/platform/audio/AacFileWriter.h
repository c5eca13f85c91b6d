#pragma once

#include "platform/audio/AudioInput.h"

#include <QString>
#include <cstddef>
#include <expected>
#include <memory>

namespace quilo::platform {

// Encodes float samples to AAC and writes them into an MPEG-4 audio file.
// The file is created exclusively (never an existing file, never through a
// link) with mode 0600.
class AacFileWriter {
public:
    // Fails when no AAC encoder accepts the settings.
    static std::expected<std::unique_ptr<AacFileWriter>, QString> create(const RecorderSettings& settings);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    std::expected<void, QString> open(const QString& path);
    bool isOpen() const;
    // Interleaved samples, settings.channels per frame.
    std::expected<void, QString> write(const float* samples, std::size_t frames);
    // Flushes the encoder and completes the file; the writer is closed after.
    std::expected<void, QString> finish();
    // Closes without completing (the file is left as it is).
    void abandon();

private:
    struct State;
    explicit AacFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

}  // namespace quilo::platform
