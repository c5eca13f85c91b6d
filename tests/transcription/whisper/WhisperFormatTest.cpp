/*
 * Checks the conversion of stored weights to floats, and the vector kernels that work on floats.
 * The block tests build raw bytes by hand, low byte first, send them through dequantizeBlock and
 * compare chosen elements exactly; that is possible because the scales are powers of two, so the
 * products need no rounding. The kernel test compares with double-precision formulas from the
 * standard library, within tolerances. The tests share no state and can run in any order.
 */
#include "transcription/whisper/GgmlFormat.h"
#include "transcription/whisper/Kernels.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace quilo::whisper;

namespace {

// Decodes one block of 32 elements. The byte count is not passed on, so the caller must supply a
// whole block: 34 bytes for q8_0, 18 for q4_0, 20 for q4_1, 22 for q5_0 and 24 for q5_1.
std::vector<float> dequantizeBlock(TensorType type, const std::vector<unsigned char>& bytes)
{
    std::vector<float> out(32);
    dequantize(type, bytes.data(), out.data(), 32);
    return out;
}

void putU16(std::vector<unsigned char>& b, uint16_t v)
{
    b.push_back(uint8_t(v & 0xff));
    b.push_back(uint8_t(v >> 8));
}

}  // namespace

TEST(WhisperFormat, HalfFloatsConvertBothWays)
{
    EXPECT_EQ(halfToFloat(0x3c00), 1.0f);
    EXPECT_EQ(halfToFloat(0xc000), -2.0f);
    EXPECT_EQ(halfToFloat(0x7bff), 65504.0f);
    EXPECT_EQ(halfToFloat(0x0400), std::ldexp(1.0f, -14));
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
    // Largest subnormal, one step below the smallest normal value 0x0400.
    EXPECT_EQ(halfToFloat(0x03ff), std::ldexp(1023.0f, -24));
    EXPECT_TRUE(std::isinf(halfToFloat(0x7c00)));
    // Negative zero compares equal to zero, so the sign bit has to be tested by itself.
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_NEAR(halfToFloat(0x3555), 0.33325195f, 1e-8);

    // The counter is wider than 16 bits because a uint16_t would wrap to 0 before reaching
    // 0x10000. NaNs are skipped since their payload bits need not survive the round trip.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(uint16_t(h));
        if (std::isnan(f)) continue;
        ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
    }
    EXPECT_EQ(floatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3c00);  // tie rounds to even
    // Halfway between 0x3c01 and 0x3c02; the even neighbour is now the upper one, so plain
    // truncation would fail here.
    EXPECT_EQ(floatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3c02);
    EXPECT_EQ(floatToHalf(1e6f), 0x7c00);
}

TEST(WhisperFormat, DequantisesKnownBlocks)
{
    {  // q8_0: d = 0.5, q_j = j - 16
        std::vector<unsigned char> b;
        putU16(b, 0x3800);
        // The bytes are two's complement: j = 0 stores 0xf0, read as -16, and 0.5 * -16 = -8.
        for (int j = 0; j < 32; ++j) b.push_back(uint8_t(int8_t(j - 16)));
        const auto x = dequantizeBlock(TensorType::q8_0, b);
        EXPECT_EQ(x[0], -8.0f);
        EXPECT_EQ(x[16], 0.0f);
        EXPECT_EQ(x[31], 7.5f);
    }
    {  // q4_0: d = 2, low nibbles j, high nibbles 15 - j
        std::vector<unsigned char> b;
        putU16(b, 0x4000);
        // The shift binds tighter than the or, so j = 0 stores 0xf0. Its low nibble gives (0 - 8)
        // * 2 = -16 and its high nibble (15 - 8) * 2 = 14.
        for (int j = 0; j < 16; ++j) b.push_back(uint8_t(j | (15 - j) << 4));
        const auto x = dequantizeBlock(TensorType::q4_0, b);
        EXPECT_EQ(x[0], -16.0f);
        EXPECT_EQ(x[15], 14.0f);
        EXPECT_EQ(x[16], 14.0f);  // first high nibble is element 16, not element 1
        EXPECT_EQ(x[31], -16.0f);
        EXPECT_EQ(x[1], -14.0f);
    }
    {  // q4_1: d = 0.25, m = -1
        std::vector<unsigned char> b;
        putU16(b, 0x3400);
        putU16(b, 0xbc00);
        // Here the nibble is unsigned and the minimum is added instead of subtracting 8: 0.25 * 15
        // - 1 = 2.75.
        for (int j = 0; j < 16; ++j) b.push_back(uint8_t(j | (15 - j) << 4));
        const auto x = dequantizeBlock(TensorType::q4_1, b);
        EXPECT_EQ(x[0], -1.0f);
        EXPECT_EQ(x[15], 2.75f);
        EXPECT_EQ(x[16], 2.75f);
        EXPECT_EQ(x[31], -1.0f);
    }
    {  // q5_0: d = 1, fifth bits from a little-endian word: bit 0 and bit 17 set
        std::vector<unsigned char> b;
        putU16(b, 0x3c00);
        const uint32_t h = 1u | 1u << 17;
        // Bit i of the word belongs to element i. The bytes written are 01 00 02 00, so a decoder
        // using the wrong byte order would raise other elements.
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(h >> (8 * k)));
        for (int j = 0; j < 16; ++j) b.push_back(uint8_t(3 | 5 << 4));
        const auto x = dequantizeBlock(TensorType::q5_0, b);
        EXPECT_EQ(x[0], 3.0f);     // (3 | 16) - 16
        EXPECT_EQ(x[1], -13.0f);   // 3 - 16
        EXPECT_EQ(x[16], -11.0f);  // 5 - 16
        EXPECT_EQ(x[17], 5.0f);    // (5 | 16) - 16
    }
    {  // q5_1: d = 0.5, m = 2, no offset
        std::vector<unsigned char> b;
        putU16(b, 0x3800);
        putU16(b, 0x4000);
        // Only element 31 gets its fifth bit, which turns 15 into 31 there and leaves element 0 at
        // 15.
        const uint32_t h = 0x80000000u;
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(h >> (8 * k)));
        for (int j = 0; j < 16; ++j) b.push_back(uint8_t(15 | 15 << 4));
        const auto x = dequantizeBlock(TensorType::q5_1, b);
        EXPECT_EQ(x[0], 9.5f);    // 0.5 * 15 + 2
        EXPECT_EQ(x[31], 17.5f);  // 0.5 * 31 + 2
    }
    {  // f16 from an odd address
        const unsigned char raw[] = {0xff, 0x00, 0x3c, 0x00, 0xc0};
        float out[2];
        dequantize(TensorType::f16, raw + 1, out, 2);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], -2.0f);
    }
}

TEST(WhisperFormat, FileTypesMapToTensorTypes)
{
    EXPECT_EQ(tensorTypeForFileType(1), TensorType::f16);
    EXPECT_EQ(tensorTypeForFileType(2007), TensorType::q8_0);
    EXPECT_EQ(tensorTypeForFileType(2008), TensorType::q5_0);
    EXPECT_EQ(tensorTypeForFileType(2009), TensorType::q5_1);
    EXPECT_EQ(tensorTypeForFileType(2002), TensorType::q4_0);
    EXPECT_EQ(tensorTypeForFileType(3), TensorType::q4_1);
    EXPECT_FALSE(tensorTypeForFileType(5).has_value());
    EXPECT_FALSE(typeLayout(4).has_value());
    // Two half floats, the four-byte word of fifth bits and 16 nibble bytes: 2 + 2 + 4 + 16 = 24.
    EXPECT_EQ(typeLayout(int(TensorType::q5_1))->blockBytes, 24);
}

TEST(WhisperKernels, VectorMathAgreesWithTheLibrary)
{
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.013f) x.push_back(v);
    std::vector<float> g = x;
    kernels::gelu(g.data(), g.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0)));
        // The bound is absolute for results below 1 and relative above.
        ASSERT_NEAR(g[i], want, 2e-6 * std::max(1.0, std::fabs(want))) << x[i];
    }

    std::vector<float> row = x;
    kernels::softmax(row.data(), int(row.size()) - 3);  // an odd length exercises the tail
    double sum = 0, top = 0;
    for (size_t i = 0; i + 3 < x.size(); ++i) {
        sum += row[i];
        top = std::max(top, double(row[i]));
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    double denom = 0;
    // Shifting by 12 keeps the exponentials near or below 1 and cancels in the quotient.
    for (size_t i = 0; i + 3 < x.size(); ++i) denom += std::exp(double(x[i]) - 12.0);
    for (size_t i = 0; i + 3 < x.size(); i += 97)
        ASSERT_NEAR(row[i], std::exp(double(x[i]) - 12.0) / denom, 1e-6 * top);
    EXPECT_EQ(row[x.size() - 1], x.back());  // past `valid` is left alone

    std::vector<float> logits = x;
    logits[5] = -INFINITY;  // forbidden entries count as nothing
    double exact = 0;
    for (size_t i = 0; i < logits.size(); ++i)
        if (i != 5) exact += std::exp(double(logits[i]) - 12.0);
    // The values ascend, so the last one is the maximum. The 12 taken out of each exponent is
    // added back after the logarithm.
    EXPECT_NEAR(kernels::logSumExp(logits.data(), int(logits.size()), logits.back()), 12.0 + std::log(exact), 1e-5);

    std::vector<uint16_t> halves(37);
    std::vector<float> w(37), back(37);
    // Multiples of 0.25 from -3 to 6 fit a half float exactly, which allows the strict comparison
    // after the round trip.
    for (size_t i = 0; i < w.size(); ++i) w[i] = float(i) * 0.25f - 3.0f;
    kernels::floatToHalf(w.data(), halves.data(), w.size());
    // Odd byte addresses, as in model files.
    std::vector<unsigned char> bytes(1 + 2 * halves.size());
    std::memcpy(bytes.data() + 1, halves.data(), 2 * halves.size());
    kernels::halfToFloat(bytes.data() + 1, back.data(), back.size());
    EXPECT_EQ(back, w);
    EXPECT_FLOAT_EQ(kernels::dotHalf(w.data(), bytes.data() + 1, 37), kernels::dot(w.data(), w.data(), 37));
}
