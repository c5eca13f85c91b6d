#pragma once

// The few inner loops that are not matrix products for OpenBLAS: half-float
// conversion and dot products, with an AVX2/F16C path picked at run time.

#include <cstddef>
#include <cstdint>

namespace quilo::whisper::kernels {

// Half-precision data may sit at any byte address (model files do not align it).
void halfToFloat(const void* src, float* dst, size_t n);
void floatToHalf(const float* src, uint16_t* dst, size_t n);
float dot(const float* a, const float* b, int n);
float dotHalf(const float* x, const void* w, int n);
// y[i] += a * x[i]
void axpy(float a, const float* x, float* y, int n);
// y[i] += a * w[i] with half-precision w
void axpyHalf(float a, const void* w, float* y, int n);
// log(sum(exp(x[i] - top))) + top, given top = max(x); entries of -inf count as 0.
float logSumExp(const float* x, int n, float top);
// Softmax over row[0, valid) in place (fp32 exp with ~1e-7 relative error).
void softmax(float* row, int valid);
// x = 0.5 x (1 + erf(x / sqrt 2)), erf to within ~2e-7.
void gelu(float* x, size_t n);

}  // namespace quilo::whisper::kernels
