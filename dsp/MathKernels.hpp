// Batches of the three library functions the chain evaluates per sample: 10^x in single
// precision, tanh in double precision and log10 in single precision.
//
// The chain's output is fixed to the bit, and that includes the exact results of the C maths
// library. Calling it costs a call, a dispatch and a stall per value; these batches compute the
// same values with the library's own algorithms (same tables, same polynomial, same rounding
// steps, fused multiply-adds exactly where the library's build fuses them), inline and over a
// whole run of values. Inputs outside the range an exact kernel reproduces go to the library.
//
// Which implementation serves each function is decided once per process: every candidate the
// machine can run is compared with the library on a few thousand probe values, and the first
// that agrees on all of them is taken; when none does, the library itself is used. A library
// that changes its algorithm therefore costs speed, never a changed output.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora
{

struct MathKernels
{
    // out[i] = std::pow(10.0f, numerator[i] / divisor), the quotient in single precision
    void (*powTen)(const float* numerator, float divisor, float* out, uint32_t count) = nullptr;
    // out[i] = std::tanh(x[i])
    void (*tanh)(const double* x, double* out, uint32_t count) = nullptr;
    // out[i] = std::log10(x[i]) in single precision
    void (*log10)(const float* x, float* out, uint32_t count) = nullptr;

    // What serves each function: "library", "exact" or "exact-fma".
    const char* powTenName = "library";
    const char* tanhName = "library";
    const char* log10Name = "library";
};

// The set in use. The first call probes (a few milliseconds, once per process) and must not
// happen on the audio thread; `ProcessingChain`'s constructor makes it. Safe from any thread
// afterwards.
const MathKernels& mathKernels();

// Every implementation this build has that this machine can run, the library's own first; the
// tests check the chosen ones against the library far beyond the probes.
std::vector<MathKernels> mathKernelCandidates();

} // namespace velmora
