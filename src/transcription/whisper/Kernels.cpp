/*
 * Runs the inner loops on floats and half floats: conversion, dot products, scaled additions,
 * softmax, GELU and log-sum-exp. Each exported function asks hasAvx2F16c, then calls its AVX2 twin
 * or falls back to a plain scalar loop. The AVX2 versions work through full vectors first and
 * finish the leftover elements one by one with the same formula. Results of the two paths can
 * differ in the last bits, because fused multiply-adds, the order of summation and the vector exp
 * differ from the scalar code. The only shared state is the cached CPU check.
 */
#include "transcription/whisper/Kernels.h"

#include "transcription/whisper/GgmlFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace quilo::whisper::kernels {

namespace {

inline float halfAt(const unsigned char* p, size_t i)
{
    // Copied bytewise because p may be odd; the index counts elements, not bytes.
    uint16_t h;
    std::memcpy(&h, p + 2 * i, 2);
    // Qualified because kernels::halfToFloat, the array version, hides the scalar function of the
    // same name.
    return whisper::halfToFloat(h);
}

bool hasAvx2F16c()
{
    // Evaluated once, even if several threads arrive first together. All three features are tested
    // because QUILO_AVX2 lets the compiler use each of them.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    }();
    return yes;
}

// Enables these instructions per function, so the rest of the file still runs on CPUs without
// them. A function marked this way may only be reached after hasAvx2F16c has returned true.
#define QUILO_AVX2 __attribute__((target("avx2,fma,f16c")))

QUILO_AVX2 float horizontalSum(__m256 v)
{
    const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    // Folds eight lanes to four, and the two horizontal adds then fold four to two and two to one.
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_hadd_ps(s, s);
    s = _mm_hadd_ps(s, s);
    return _mm_cvtss_f32(s);
}

// Reads 16 bytes from any address and widens them to eight floats; callers must have eight halves
// left.
QUILO_AVX2 inline __m256 load(const unsigned char* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QUILO_AVX2 void halfToFloatAvx(const unsigned char* src, float* dst, size_t n)
{
    size_t i = 0;
    // With n = 19 this makes two vector steps and leaves three elements to the scalar loop;
    // reading a third vector would run past the buffer.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, load(src + 2 * i));
    for (; i < n; ++i) dst[i] = halfAt(src, i);
}

QUILO_AVX2 void floatToHalfAvx(const float* src, uint16_t* dst, size_t n)
{
    size_t i = 0;
    // Rounds to nearest with ties to even, as the scalar floatToHalf does for the tail, so a value
    // converts alike wherever it falls.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) dst[i] = whisper::floatToHalf(src[i]);
}

QUILO_AVX2 float dotAvx(const float* a, const float* b, int n)
{
    // Two independent sums let the next multiply-add start before the previous one has finished;
    // they are merged after the loop.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    float s = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

QUILO_AVX2 float dotHalfAvx(const float* x, const unsigned char* w, int n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), load(w + 2 * i), s0);
        // Offsets into w are bytes, two per element, so element i + 8 lies 16 bytes further on.
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), load(w + 2 * i + 16), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 16), load(w + 2 * i + 32), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 24), load(w + 2 * i + 48), s3);
    }
    // Takes up groups of eight left by the 32-wide loop. For n = 45 that is one wide step, one
    // step here and five scalar elements.
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), load(w + 2 * i), s0);
    float s = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i) s += x[i] * halfAt(w, size_t(i));
    return s;
}

QUILO_AVX2 void axpyAvx(float a, const float* x, float* y, int n)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

QUILO_AVX2 void axpyHalfAvx(float a, const unsigned char* w, float* y, int n)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, load(w + 2 * i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * halfAt(w, size_t(i));
}

// exp after Cephes' expf: range reduction by ln 2, a degree-5 polynomial, 2^n from the exponent bits.
QUILO_AVX2 inline __m256 exp256(__m256 x)
{
    // The clamps keep 2^n within the normal floats. The lower limit is -126 ln 2, for which fx
    // becomes -126 and the exponent field below 1; anything smaller would spill into zero or the
    // sign bit.
    x = _mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f));
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.3365447505f));
    // Adding one half before the floor rounds to the nearest integer, which leaves a remainder of
    // about ln 2 / 2 at most. For x = 1, fx is 1 and the remainder 0.307, so the result is
    // exp(0.307) * 2.
    __m256 fx = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f));
    fx = _mm256_floor_ps(fx);
    // ln 2 is subtracted in two parts. The first has few significant bits, so its product with fx
    // is exact, and the second supplies the rest; a single constant would lose low bits of the
    // remainder for large fx.
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500E-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894E-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459E-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201E-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // Builds the float 2^fx by placing the biased exponent at bit 23.
    const __m256i n = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(n));
}

QUILO_AVX2 void softmaxAvx(float* row, int valid)
{
    int i = 0;
    // Starting from -inf makes rows shorter than eight work too: the lanes then contribute nothing
    // and the scalar loop finds the maximum.
    __m256 vmax = _mm256_set1_ps(-INFINITY);
    for (; i + 8 <= valid; i += 8) vmax = _mm256_max_ps(vmax, _mm256_loadu_ps(row + i));
    float top = -INFINITY;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, vmax);
    for (float v : lanes) top = std::max(top, v);
    for (; i < valid; ++i) top = std::max(top, row[i]);
    const __m256 vtop = _mm256_set1_ps(top);
    __m256 vsum = _mm256_setzero_ps();
    i = 0;
    for (; i + 8 <= valid; i += 8) {
        // With the maximum subtracted no exponent is above 0, so nothing overflows and the largest
        // entry contributes about 1 to the sum. An entry of -inf comes out as roughly 1e-38 here
        // but as 0 in the scalar tail.
        const __m256 e = exp256(_mm256_sub_ps(_mm256_loadu_ps(row + i), vtop));
        _mm256_storeu_ps(row + i, e);
        vsum = _mm256_add_ps(vsum, e);
    }
    float sum = horizontalSum(vsum);
    for (; i < valid; ++i) {
        row[i] = std::exp(row[i] - top);
        sum += row[i];
    }
    const __m256 vinv = _mm256_set1_ps(1.0f / sum);
    i = 0;
    // Entries from valid onwards are neither read nor written.
    for (; i + 8 <= valid; i += 8) _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), vinv));
    for (; i < valid; ++i) row[i] *= 1.0f / sum;
}

// erf by Abramowitz & Stegun 7.1.26 (absolute error below 1.5e-7).
QUILO_AVX2 void geluAvx(float* x, size_t n)
{
    // -0.0f has just the sign bit set, so it serves as the mask that splits z into sign and
    // magnitude.
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), signMask = _mm256_set1_ps(-0.0f);
    const __m256 scale = _mm256_set1_ps(0.70710678118654752f), p = _mm256_set1_ps(0.3275911f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 z = _mm256_mul_ps(v, scale);
        const __m256 sign = _mm256_and_ps(z, signMask);
        // The approximation holds for arguments from 0 up. As erf is odd, it is evaluated at |z|
        // and the sign bit is put back afterwards.
        const __m256 a = _mm256_andnot_ps(signMask, z);
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(p, a, one));
        __m256 poly = _mm256_set1_ps(1.061405429f);
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-1.453152027f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(1.421413741f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-0.284496736f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(0.254829592f));
        poly = _mm256_mul_ps(poly, t);
        const __m256 e = exp256(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
        // erf(a) = 1 - poly(t) * exp(-a * a), with t = 1 / (1 + p * a).
        const __m256 erfAbs = _mm256_fnmadd_ps(poly, e, one);
        const __m256 erf = _mm256_or_ps(erfAbs, sign);
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf)));
    }
    for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

// Expects top to be the maximum of x, so that each exponent is at most 0 and the sum cannot
// overflow.
QUILO_AVX2 float logSumExpAvx(const float* x, int n, float top)
{
    const __m256 vtop = _mm256_set1_ps(top);
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int i = 0;
    // exp256 clamps -inf to about 1e-38: far below what a sum of 50 000 terms can notice.
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_add_ps(s0, exp256(_mm256_sub_ps(_mm256_loadu_ps(x + i), vtop)));
        s1 = _mm256_add_ps(s1, exp256(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), vtop)));
    }
    float sum = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) sum += std::exp(x[i] - top);
    // Undoes the shift by top: two entries of 3 with top = 3 sum to 2, giving 3 + 0.693.
    return top + std::log(sum);
}

}  // namespace

float logSumExp(const float* x, int n, float top)
{
    if (hasAvx2F16c()) return logSumExpAvx(x, n, top);
    // Summed in double, since adding many small terms one at a time to a single float would lose
    // them.
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::exp(double(x[i] - top));
    return top + float(std::log(sum));
}

void axpyHalf(float a, const void* w, float* y, int n)
{
    const auto* p = static_cast<const unsigned char*>(w);
    if (hasAvx2F16c()) return axpyHalfAvx(a, p, y, n);
    for (int i = 0; i < n; ++i) y[i] += a * halfAt(p, size_t(i));
}

// Needs valid >= 1, as the scalar path reads row[0] before its loop.
void softmax(float* row, int valid)
{
    if (hasAvx2F16c()) return softmaxAvx(row, valid);
    float top = row[0];
    for (int j = 1; j < valid; ++j) top = std::max(top, row[j]);
    float sum = 0;
    for (int j = 0; j < valid; ++j) {
        row[j] = std::exp(row[j] - top);
        sum += row[j];
    }
    const float inv = 1.0f / sum;
    for (int j = 0; j < valid; ++j) row[j] *= inv;
}

void gelu(float* x, size_t n)
{
    if (hasAvx2F16c()) return geluAvx(x, n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void halfToFloat(const void* src, float* dst, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(src);
    if (hasAvx2F16c()) return halfToFloatAvx(p, dst, n);
    for (size_t i = 0; i < n; ++i) dst[i] = halfAt(p, i);
}

void floatToHalf(const float* src, uint16_t* dst, size_t n)
{
    if (hasAvx2F16c()) return floatToHalfAvx(src, dst, n);
    for (size_t i = 0; i < n; ++i) dst[i] = whisper::floatToHalf(src[i]);
}

float dot(const float* a, const float* b, int n)
{
    if (hasAvx2F16c()) return dotAvx(a, b, n);
    float s = 0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

float dotHalf(const float* x, const void* w, int n)
{
    const auto* p = static_cast<const unsigned char*>(w);
    if (hasAvx2F16c()) return dotHalfAvx(x, p, n);
    float s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * halfAt(p, size_t(i));
    return s;
}

void axpy(float a, const float* x, float* y, int n)
{
    if (hasAvx2F16c()) return axpyAvx(a, x, y, n);
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace quilo::whisper::kernels
