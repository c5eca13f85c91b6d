#pragma once

// The storage types of the ggml container and their conversion to fp32.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quilo::whisper {

// Tensor record type numbers (not the header's file type numbers).
enum class TensorType : int32_t { f32 = 0, f16 = 1, q4_0 = 2, q4_1 = 3, q5_0 = 6, q5_1 = 7, q8_0 = 8 };

struct TypeLayout {
    int blockElements;  // elements per block
    int blockBytes;     // bytes per block
    const char* name;
};

std::optional<TypeLayout> typeLayout(int32_t tensorType);

// The header's file type (after removing the quantisation version) as the
// tensor type that quantised matrices use; nullopt for unknown ones.
std::optional<TensorType> tensorTypeForFileType(int32_t fileType);
int32_t fileTypeFor(TensorType type);  // the header number a writer puts down

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);  // round to nearest even

// Converts `count` elements (a multiple of the type's block size) from the raw
// bytes at `src` into `dst`. `src` need not be aligned.
void dequantize(TensorType type, const unsigned char* src, float* dst, size_t count);

}  // namespace quilo::whisper
