// The product's own elementary functions, identical to the bit on every IEEE-754 machine.
//
// The rendered output is fixed to the bit, so no value may depend on which C library, compiler or
// processor computed it. Every function here is written from the mathematics with additions,
// subtractions, multiplications, divisions and bit operations in a fixed order: no fused
// multiply-add, no excess precision, no reassociation, no call into the C library. The batches
// run the same operations per lane as the scalar forms and so return the same bits, in the
// default floating-point mode and with denormals flushed to zero alike; the SSE2, AVX2 or AVX-512
// form is chosen once per process from what the processor supports.
//
// Methods (coefficients and split constants come from scripts/maths/derive_coefficients.py,
// which states the fits' errors):
// - exp, exp10: x = (k + j/128) ln 2 + r, |r| <= ln2/256 (for exp10 the reduction runs in base
//   10 and r is scaled by ln 10 afterwards); 2^(j/128) from a table held as hi + lo, e^r - 1 as
//   a degree-5 minimax polynomial; the result is scaled by 2^k in two exact steps, so overflow
//   rounds once and a subnormal result rounds a second time (the worst figure below).
// - log, log10: x = 2^k m with m in [sqrt(2)/2, sqrt(2)), f = m - 1, s = f / (2 + f);
//   log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)) with R a degree-7 minimax polynomial, carried as
//   a 21-bit head and a tail so that the products with the split constants k ln 2 and 1/ln 10
//   are exact.
// - sin, cos, tan: x = n pi/2 + r, |r| <= pi/4, r kept as hi + lo; Cody-Waite with pi/2 in four
//   parts (152 bits) below 2^20, and for larger arguments the exact product of x's mantissa with
//   256 bits of 2/pi in integer arithmetic. Minimax polynomials for sin and cos (degree 15 and 16
//   in r) and tan (degree 31), the leading cubic term formed exactly; for odd n, tan is
//   -1/tan(r) with the quotient's rounding corrected.
// - tanh: |x| < 9/16: x + x^3 H(x^2), H of degree 10; above: 1 - 2/(e^(2|x|) + 1) with e^(2|x|)
//   carried as hi + lo; +-1 once the result rounds there.
// - exp10f, log10f: computed in double precision (the same reductions; log10(1 + f) as s P(s^2))
//   with polynomials good to 2^-51 and rounded once to single.
//
// Accuracy, measured against MPFR (tests/core; the long label runs the full sweeps):
// - exp10f: every float from -45.3 to 38.6 (2.2e9): worst 0.500 ulp, all correctly rounded.
// - log10f: every positive finite float (2.1e9): worst 0.500 ulp, 3 not correctly rounded.
// - double precision, 4-6 million random arguments per function over the used range and all
//   magnitudes, plus every branch boundary: exp 0.75 ulp (0.51 outside the subnormal results),
//   exp10 0.75 (0.51), log 0.71, log10 0.75, sin 0.59, cos 0.59 (both over all finite doubles),
//   tan 0.80 for |x| < pi/2 and 0.93 over all finite doubles, tanh 0.78.
//
// Special values follow the C library: NaN in gives the same NaN (quieted) out; infinities,
// signed zeros and subnormals give the library's results; a domain error gives the library's
// default NaN for that function (negative for log, sin, cos, tan; positive for log10, log10f).
// All functions are safe from any thread, allocate nothing and hold no state.
#pragma once

#include <cstdint>

namespace velmora::maths
{

double exp(double x);
double exp10(double x);
double log(double x);
double log10(double x);
double sin(double x);
double cos(double x);
double tan(double x);
double tanh(double x);

float exp10f(float x);
float log10f(float x);

// The batches the chain runs per sample. `out` may alias the input of the same type.
// out[i] = 10^(numerator[i] / divisor), the quotient rounded to single first.
void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count);
// out[i] = tanh(x[i]).
void tanh(const double* x, double* out, uint32_t count);
// out[i] = log10f(x[i]).
void log10f(const float* x, float* out, uint32_t count);

// Which instruction set serves the batches. Every path gives the same bits.
enum class BatchPath
{
    Scalar,
    Sse2,
    Avx2,
    Avx512,
};

struct Batches
{
    void (*exp10OfQuotients)(const float* numerator, float divisor, float* out, uint32_t count);
    void (*tanh)(const double* x, double* out, uint32_t count);
    void (*log10f)(const float* x, float* out, uint32_t count);
    BatchPath path;
};

// The fastest path this processor runs, fixed for the life of the process.
const Batches& batches();

// Whether this build and this processor run `path`.
bool batchPathAvailable(BatchPath path);

// The batches of one path, for tests and benchmarks; only for an available path.
Batches batchesFor(BatchPath path);

const char* batchPathName(BatchPath path);

} // namespace velmora::maths
