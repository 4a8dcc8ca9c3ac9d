// The batches on four doubles at a time. Compiled with AVX2 but without fused multiply-add:
// each lane runs exactly the operations of the scalar form.
#include "MathsLanes.hpp"

#include <immintrin.h>

namespace velmora::maths
{
namespace
{

// The lane policy that the shared kernels are instantiated with here. A mask is a V whose lanes
// are all ones or all zeros, so masks and values share one register type.
struct Avx2Lanes
{
    struct V
    {
        __m256d v;
    };
    using M = V;

    friend V operator+(V a, V b) { return {_mm256_add_pd(a.v, b.v)}; }
    friend V operator-(V a, V b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend V operator*(V a, V b) { return {_mm256_mul_pd(a.v, b.v)}; }
    friend V operator/(V a, V b) { return {_mm256_div_pd(a.v, b.v)}; }

    static V set(double x) { return {_mm256_set1_pd(x)}; }
    // Ordered compare: a NaN on either side gives false, as the scalar operator does.
    static M lessThan(V a, V b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
    static M equal(V a, V b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
    static M isNan(V a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q)}; }
    // The blend takes its second operand where the mask is set, hence b before a.
    static V select(M m, V a, V b) { return {_mm256_blendv_pd(b.v, a.v, m.v)}; }
    static bool all(M m) { return _mm256_movemask_pd(m.v) == 15; }
    static __m256i wide(uint64_t u) { return _mm256_set1_epi64x(int64_t(u)); }
    static V abs(V a) { return {_mm256_andnot_pd(_mm256_castsi256_pd(wide(kSignBit)), a.v)}; }
    static V signOf(V a) { return {_mm256_and_pd(_mm256_castsi256_pd(wide(kSignBit)), a.v)}; }
    static V orBits(V a, V b) { return {_mm256_or_pd(a.v, b.v)}; }
    // Gives 2^k for n = 128 k + j, where n sits in the low bits of `rounded`. Clearing the low
    // seven bits leaves 128 k, and the shift by 45 moves k to the exponent field at bit 52. For n
    // = 300, 256 remains, k is 2 and the result is 4.0. k must stay within the normal exponents.
    static V expScale(V rounded)
    {
        const __m256i k = _mm256_sub_epi64(_mm256_castpd_si256(rounded.v), wide(kRoundMagicBits));
        const __m256i step = _mm256_slli_epi64(_mm256_andnot_si256(wide(127), k), 45);
        return {_mm256_castsi256_pd(_mm256_add_epi64(step, wide(kOneBits)))};
    }
    // The low seven bits of n are j even for a negative n: -1 gives 127, paired with k = -1. The
    // table therefore needs 128 entries.
    static V lookup(const double* table, V rounded)
    {
        const __m256i i = _mm256_and_si256(_mm256_castpd_si256(rounded.v), wide(127));
        return {_mm256_i64gather_pd(table, i, 8)};
    }
    static void splitLog(V x, V& exponent, V& m)
    {
        // The offset makes the exponent field step at sqrt(2)/2 times a power of two: x = 1.5
        // gives exponent 1 and m = 0.75.
        const __m256i shifted =
            _mm256_add_epi64(_mm256_castpd_si256(x.v), wide(kOneBits - kHalfSqrt2Bits));
        // AVX2 has no packed conversion from 64-bit integers to double, so the exponent is placed
        // in a double's low bits and the bias subtracted.
        const __m256i e = _mm256_or_si256(_mm256_srli_epi64(shifted, 52), wide(kExponentFloatBits));
        exponent = V{_mm256_castsi256_pd(e)} - set(kExponentFloatBias);
        const __m256i mant = _mm256_and_si256(shifted, wide(kMantissaMask));
        m = {_mm256_castsi256_pd(_mm256_add_epi64(mant, wide(kHalfSqrt2Bits)))};
    }
};

using A2 = Avx2Lanes;

__m256 toSingle(A2::V lo, A2::V hi)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo.v)),
                                _mm256_cvtpd_ps(hi.v), 1);
}

} // namespace

namespace avx2
{

void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count)
{
    const __m256 d = _mm256_set1_ps(divisor);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // Divided in single precision before widening, as in the scalar tail; a double quotient
        // would give other bits.
        const __m256 q = _mm256_div_ps(_mm256_loadu_ps(numerator + i), d);
        const A2::V lo = exp10fLanes<A2>({_mm256_cvtps_pd(_mm256_castps256_ps128(q))});
        const A2::V hi = exp10fLanes<A2>({_mm256_cvtps_pd(_mm256_extractf128_ps(q, 1))});
        _mm256_storeu_ps(out + i, toSingle(lo, hi));
    }
    for (; i < count; ++i)
        out[i] = float(exp10fLanes<ScalarLanes>(double(numerator[i] / divisor)));
}

void tanh(const double* x, double* out, uint32_t count)
{
    uint32_t i = 0;
    // Each block is loaded whole before it is stored, so `out` may equal `x`.
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(out + i, tanhLanes<A2>({_mm256_loadu_pd(x + i)}).v);
    for (; i < count; ++i)
        out[i] = tanhLanes<ScalarLanes>(x[i]);
}

void log10f(const float* x, float* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 v = _mm256_loadu_ps(x + i);
        const A2::V lo = log10fLanes<A2>({_mm256_cvtps_pd(_mm256_castps256_ps128(v))});
        const A2::V hi = log10fLanes<A2>({_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))});
        _mm256_storeu_ps(out + i, toSingle(lo, hi));
    }
    // With a count of 19, two blocks cover 16 values and this loop the last three.
    for (; i < count; ++i)
        out[i] = float(log10fLanes<ScalarLanes>(double(x[i])));
}

} // namespace avx2
} // namespace velmora::maths
