#pragma once

// The few inner loops that are not matrix products for OpenBLAS: half-float
// conversion and dot products, with an AVX2/F16C path picked at run time.

#include <cstddef>
#include <cstdint>

namespace quilo::whisper::kernels {

void halfToFloat(const uint16_t* src, float* dst, size_t n);
void floatToHalf(const float* src, uint16_t* dst, size_t n);
float dot(const float* a, const float* b, int n);
float dotHalf(const float* x, const uint16_t* w, int n);
// y[i] += a * x[i]
void axpy(float a, const float* x, float* y, int n);

}  // namespace quilo::whisper::kernels
