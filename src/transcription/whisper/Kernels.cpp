#include "transcription/whisper/Kernels.h"

#include "transcription/whisper/GgmlFormat.h"

#include <immintrin.h>

namespace quilo::whisper::kernels {

namespace {

bool hasAvx2F16c()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    }();
    return yes;
}

#define QUILO_AVX2 __attribute__((target("avx2,fma,f16c")))

QUILO_AVX2 float horizontalSum(__m256 v)
{
    const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_hadd_ps(s, s);
    s = _mm_hadd_ps(s, s);
    return _mm_cvtss_f32(s);
}

QUILO_AVX2 void halfToFloatAvx(const uint16_t* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    for (; i < n; ++i) dst[i] = whisper::halfToFloat(src[i]);
}

QUILO_AVX2 void floatToHalfAvx(const float* src, uint16_t* dst, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) dst[i] = whisper::floatToHalf(src[i]);
}

QUILO_AVX2 float dotAvx(const float* a, const float* b, int n)
{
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

QUILO_AVX2 inline __m256 load(const uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QUILO_AVX2 float dotHalfAvx(const float* x, const uint16_t* w, int n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), load(w + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), load(w + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 16), load(w + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 24), load(w + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), load(w + i), s0);
    float s = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i) s += x[i] * whisper::halfToFloat(w[i]);
    return s;
}

QUILO_AVX2 void axpyAvx(float a, const float* x, float* y, int n)
{
    const __m256 va = _mm256_set1_ps(a);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

}  // namespace

void halfToFloat(const uint16_t* src, float* dst, size_t n)
{
    if (hasAvx2F16c()) return halfToFloatAvx(src, dst, n);
    for (size_t i = 0; i < n; ++i) dst[i] = whisper::halfToFloat(src[i]);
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

float dotHalf(const float* x, const uint16_t* w, int n)
{
    if (hasAvx2F16c()) return dotHalfAvx(x, w, n);
    float s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * whisper::halfToFloat(w[i]);
    return s;
}

void axpy(float a, const float* x, float* y, int n)
{
    if (hasAvx2F16c()) return axpyAvx(a, x, y, n);
    for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace quilo::whisper::kernels
