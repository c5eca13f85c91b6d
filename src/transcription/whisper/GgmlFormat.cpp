/*
 * Converts between the storage types of a ggml file and fp32. Type numbers from a tensor record or
 * the file header are mapped to a TensorType, and typeLayout gives the block geometry from which a
 * loader works out byte sizes. Dequantize then expands raw bytes: f32 is copied, f16 goes element
 * by element through halfToFloat, and the quantised types are unpacked in blocks of 32 whose
 * scale, and offset where there is one, are themselves half floats. The functions share no state,
 * so they can be called in any order and from several threads.
 */
#include "transcription/whisper/GgmlFormat.h"

#include <bit>
#include <cstring>

namespace quilo::whisper {

// Takes the raw number from the file; one outside the enum falls through the switch to nullopt. A
// row's bytes are elements / blockElements * blockBytes: 1280 elements of q5_0 take 1280 / 32 * 22
// = 880.
std::optional<TypeLayout> typeLayout(int32_t tensorType)
{
    switch (TensorType(tensorType)) {
    case TensorType::f32: return TypeLayout{1, 4, "f32"};
    case TensorType::f16: return TypeLayout{1, 2, "f16"};
    case TensorType::q4_0: return TypeLayout{32, 18, "q4_0"};
    case TensorType::q4_1: return TypeLayout{32, 20, "q4_1"};
    case TensorType::q5_0: return TypeLayout{32, 22, "q5_0"};
    case TensorType::q5_1: return TypeLayout{32, 24, "q5_1"};
    case TensorType::q8_0: return TypeLayout{32, 34, "q8_0"};
    }
    return std::nullopt;
}

std::optional<TensorType> tensorTypeForFileType(int32_t fileType)
{
    // The thousands carry the quantisation version, so 2007 and 7 both give q8_0. A negative
    // multiple of 1000 also leaves 0 here, so callers must reject negative numbers themselves.
    switch (fileType % 1000) {
    case 0: return TensorType::f32;
    case 1: return TensorType::f16;
    case 2: return TensorType::q4_0;
    case 3: return TensorType::q4_1;
    case 7: return TensorType::q8_0;
    case 8: return TensorType::q5_0;
    case 9: return TensorType::q5_1;
    default: return std::nullopt;
    }
}

// Inverse of tensorTypeForFileType: the quantised types get version 2 in the thousands, f32 and
// f16 carry none.
int32_t fileTypeFor(TensorType type)
{
    switch (type) {
    case TensorType::f32: return 0;
    case TensorType::f16: return 1;
    case TensorType::q4_0: return 2002;
    case TensorType::q4_1: return 2003;
    case TensorType::q8_0: return 2007;
    case TensorType::q5_0: return 2008;
    case TensorType::q5_1: return 2009;
    }
    return 0;
}

float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the implicit leading bit appears and lowers the exponent to match. The
            // smallest subnormal, mantissa 1, needs ten shifts, so e ends at 9 and the exponent
            // field is 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400));
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
        }
    } else if (exponent == 31) {
        // Infinity has a zero mantissa and stays infinity; a NaN keeps its payload bits.
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

uint16_t floatToHalf(float f)
{
    const uint32_t x = std::bit_cast<uint32_t>(f);
    const uint32_t sign = (x >> 16) & 0x8000;
    const uint32_t absx = x & 0x7fffffff;
    // A NaN gets a fixed non-zero mantissa, since shifting its payload down could leave zero and
    // turn it into infinity.
    if (absx >= 0x7f800000) return uint16_t(sign | 0x7c00 | (absx > 0x7f800000 ? 0x200 : 0));
    // 0x477ff000 is 65520, halfway between the largest half, 65504, and the next step; the tie
    // goes to even, hence to infinity.
    if (absx >= 0x477ff000) return uint16_t(sign | 0x7c00);        // rounds past the largest half
    if (absx < 0x38800000) {                                       // subnormal half or zero
        // Multiplying by 2^24 is exact and expresses the value in subnormal steps. Rounding up
        // from 1023 to 1024 gives 0x400, which is the bit pattern of the smallest normal half, so
        // no special case is needed.
        const float v = std::bit_cast<float>(absx) * 16777216.0f;  // / 2^-24
        uint32_t m = uint32_t(v);
        const float rest = v - float(m);
        if (rest > 0.5f || (rest == 0.5f && (m & 1))) ++m;
        return uint16_t(sign | m);
    }
    uint32_t mant = absx & 0x7fffff;
    uint32_t exp = (absx >> 23) - 127 + 15;
    uint32_t h = exp << 10 | mant >> 13;
    const uint32_t round = mant & 0x1fff;
    // A carry out of the mantissa runs into the exponent and yields the next power of two. On a
    // tie the even neighbour wins: 1 + 2^-11 stays at 0x3c00.
    if (round > 0x1000 || (round == 0x1000 && (h & 1))) ++h;
    return uint16_t(sign | h);
}

namespace {
// Assembled from bytes, so src may be unaligned and the host's byte order does not matter.
inline uint16_t readU16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t readU32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void dequantize(TensorType type, const unsigned char* src, float* dst, size_t count)
{
    switch (type) {
    case TensorType::f32: std::memcpy(dst, src, count * 4); return;
    case TensorType::f16:
        for (size_t i = 0; i < count; ++i) dst[i] = halfToFloat(readU16(src + 2 * i));
        return;
    default: break;
    }
    // Whole blocks only: a remainder of count / 32 would stay unwritten in dst. Each case moves
    // src on by its own block size, which must agree with typeLayout.
    const size_t blocks = count / 32;
    for (size_t b = 0; b < blocks; ++b, dst += 32) {
        switch (type) {
        case TensorType::q8_0: {
            const float d = halfToFloat(readU16(src));
            for (int j = 0; j < 32; ++j) dst[j] = d * float(int8_t(src[2 + j]));
            src += 34;
            break;
        }
        case TensorType::q4_0: {
            const float d = halfToFloat(readU16(src));
            const unsigned char* qs = src + 2;
            for (int j = 0; j < 16; ++j) {
                // The low nibbles hold elements 0 to 15 and the high nibbles 16 to 31. Byte 0x3A
                // gives (10 - 8) * d at j and (3 - 8) * d at j + 16.
                dst[j] = d * float((qs[j] & 15) - 8);
                dst[j + 16] = d * float((qs[j] >> 4) - 8);
            }
            src += 18;
            break;
        }
        case TensorType::q4_1: {
            const float d = halfToFloat(readU16(src));
            const float m = halfToFloat(readU16(src + 2));
            const unsigned char* qs = src + 4;
            for (int j = 0; j < 16; ++j) {
                // The nibbles stay unsigned here; m is the value of code 0 and d the step.
                dst[j] = d * float(qs[j] & 15) + m;
                dst[j + 16] = d * float(qs[j] >> 4) + m;
            }
            src += 20;
            break;
        }
        case TensorType::q5_0: {
            const float d = halfToFloat(readU16(src));
            const uint32_t h = readU32(src + 2);
            const unsigned char* qs = src + 6;
            for (int j = 0; j < 16; ++j) {
                // The fifth bit of element j sits in bit j of h, for the upper half in bit j + 16.
                // Nibble 3 with its bit set is 19, which decodes to 3 * d; the codes cover -16 to
                // 15.
                const int lo = (qs[j] & 15) | int((h >> j) & 1) << 4;
                const int hi = (qs[j] >> 4) | int((h >> (j + 16)) & 1) << 4;
                dst[j] = d * float(lo - 16);
                dst[j + 16] = d * float(hi - 16);
            }
            src += 22;
            break;
        }
        case TensorType::q5_1: {
            const float d = halfToFloat(readU16(src));
            const float m = halfToFloat(readU16(src + 2));
            const uint32_t h = readU32(src + 4);
            const unsigned char* qs = src + 8;
            for (int j = 0; j < 16; ++j) {
                const int lo = (qs[j] & 15) | int((h >> j) & 1) << 4;
                const int hi = (qs[j] >> 4) | int((h >> (j + 16)) & 1) << 4;
                dst[j] = d * float(lo) + m;
                dst[j + 16] = d * float(hi) + m;
            }
            src += 24;
            break;
        }
        default: return;
        }
    }
}

}  // namespace quilo::whisper
