// The Whisper model file reader: header, mel filter shape, vocabulary and tensor table.

#include "fuzz/FuzzTarget.h"
#include "transcription/whisper/Model.h"

#include <algorithm>
#include <cstring>
#include <vector>

QUILO_FUZZ_TARGET(whisper_model)
{
    // Real files are hundreds of megabytes; past this cap the fuzzer would only
    // chase allocation sizes.
    constexpr std::size_t kMaxInput = 1 << 20;
    if (size > kMaxInput) return 0;
    // Every real file holds a mel filter bank of nMels × 201 floats (64 kB)
    // between the header and the vocabulary. Inputs leave its values out and
    // the target puts zeros of the size the header names back in, so the seeds
    // stay small and the fuzzer spends its bytes on the vocabulary and the tensors.
    constexpr std::size_t kHeaderBytes = 4 + 11 * 4 + 2 * 4;  // magic, hyper-parameters, filter shape
    std::vector<unsigned char> file(data, data + std::min(size, kHeaderBytes));
    if (size >= kHeaderBytes) {
        std::int32_t mels = 0, bins = 0;
        std::memcpy(&mels, data + kHeaderBytes - 8, 4);
        std::memcpy(&bins, data + kHeaderBytes - 4, 4);
        if (mels > 0 && mels <= 128 && bins > 0 && bins <= 201)
            file.resize(file.size() + std::size_t(mels * bins) * 4, 0);
        file.insert(file.end(), data + kHeaderBytes, data + size);
    }
    const auto model = quilo::whisper::parseModel(file.data(), qint64(file.size()), {});
    if (model) {
        QUILO_FUZZ_EXPECT(quilo::whisper::Vocabulary::isKnownSize((*model)->vocab.size()));
        QUILO_FUZZ_EXPECT((*model)->encoder.size() == std::size_t((*model)->hp.nAudioLayer));
    } else {
        QUILO_FUZZ_EXPECT(!model.error().message.isEmpty());
    }
    return 0;
}
