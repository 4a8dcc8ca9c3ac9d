// The batches on eight doubles at a time. Compiled with AVX-512F alone, without fused
// multiply-add: each lane runs exactly the operations of the scalar form. AVX-512F has no
// bitwise operations on doubles, so those go through the integer forms. tanh and log10f take two
// vectors a round, which measured a few per cent faster than one; exp10OfQuotients did not.
#include "MathsLanes.hpp"

#include <immintrin.h>

namespace velmora::maths
{
namespace
{

// The lane type that carries eight doubles through the shared templates. A mask is one bit per
// lane in an ordinary integer, not a vector of all-ones lanes as in Sse2Lanes, so masks cannot go
// through the bit operations on V.
struct Avx512Lanes
{
    struct V
    {
        __m512d v;
    };
    using M = __mmask8;

    friend V operator+(V a, V b) { return {_mm512_add_pd(a.v, b.v)}; }
    friend V operator-(V a, V b) { return {_mm512_sub_pd(a.v, b.v)}; }
    friend V operator*(V a, V b) { return {_mm512_mul_pd(a.v, b.v)}; }
    friend V operator/(V a, V b) { return {_mm512_div_pd(a.v, b.v)}; }

    static V set(double x) { return {_mm512_set1_pd(x)}; }
    // Ordered comparison: a lane holding NaN yields 0, which keeps NaN out of the polynomial range
    // in tanhLanes.
    static M lessThan(V a, V b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ); }
    static M equal(V a, V b) { return _mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ); }
    static M isNan(V a) { return _mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q); }
    // The blend takes its last operand where the mask bit is set, hence b before a: with m = 0x01,
    // lane 0 comes from a and lanes 1 to 7 from b.
    static V select(M m, V a, V b) { return {_mm512_mask_blend_pd(m, b.v, a.v)}; }
    static bool all(M m) { return m == 0xff; }
    static __m512i wide(uint64_t u) { return _mm512_set1_epi64(int64_t(u)); }
    static __m512i asInt(V a) { return _mm512_castpd_si512(a.v); }
    static V asDouble(__m512i i) { return {_mm512_castsi512_pd(i)}; }
    // andnot inverts its first operand, so this clears the sign bit and keeps the rest.
    static V abs(V a) { return asDouble(_mm512_andnot_epi64(wide(kSignBit), asInt(a))); }
    static V signOf(V a) { return asDouble(_mm512_and_epi64(wide(kSignBit), asInt(a))); }
    static V orBits(V a, V b) { return asDouble(_mm512_or_epi64(asInt(a), asInt(b))); }
    static V expScale(V rounded)
    {
        const __m512i k = _mm512_sub_epi64(asInt(rounded), wide(kRoundMagicBits));
        // Clearing the low seven bits floors k to a multiple of 128, for negatives too; the shift
        // by 45 then puts k >> 7 in the exponent field. k = 300 becomes 256 and scales by 2^2; k =
        // -1 becomes -128 and scales by 2^-1, while lookup takes entry 127.
        const __m512i step = _mm512_slli_epi64(_mm512_andnot_epi64(wide(127), k), 45);
        return asDouble(_mm512_add_epi64(step, wide(kOneBits)));
    }
    static V lookup(const double* table, V rounded)
    {
        const __m512i i = _mm512_and_epi64(asInt(rounded), wide(127));
        return {_mm512_i64gather_pd(i, table, 8)};
    }
    static void splitLog(V x, V& exponent, V& m)
    {
        // The offset carries into the exponent once the mantissa reaches that of sqrt(2)/2. For x
        // = 1.5 the exponent comes out as 1 and m as 0.75; for x = 1.0 they are 0 and 1.0.
        const __m512i shifted = _mm512_add_epi64(asInt(x), wide(kOneBits - kHalfSqrt2Bits));
        // AVX-512F has no conversion from 64-bit integers to doubles, so the exponent is placed in
        // the low bits of a large double and the bias subtracted.
        const __m512i e = _mm512_or_epi64(_mm512_srli_epi64(shifted, 52), wide(kExponentFloatBits));
        exponent = asDouble(e) - set(kExponentFloatBias);
        const __m512i mant = _mm512_and_epi64(shifted, wide(kMantissaMask));
        m = asDouble(_mm512_add_epi64(mant, wide(kHalfSqrt2Bits)));
    }
};

using A5 = Avx512Lanes;

// Lanes past `count` (below 8) are left out of the loads and stores; they compute on zeros.
__mmask8 firstLanes(uint32_t count)
{
    // A count of 3 gives binary 111, the three lowest lanes.
    return __mmask8((1u << count) - 1u);
}

} // namespace

namespace avx512
{

void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count)
{
    const __m256 d = _mm256_set1_ps(divisor);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // The quotient is rounded to single before it is widened, as exp10fLanes expects a
        // single-precision value.
        const __m256 q = _mm256_div_ps(_mm256_loadu_ps(numerator + i), d);
        _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(exp10fLanes<A5>({_mm512_cvtps_pd(q)}).v));
    }
    if (i < count)
    {
        const __mmask8 m = firstLanes(count - i);
        // The 256-bit masked load would need AVX-512VL, so a 512-bit one is used. The mask's upper
        // eight bits are zero, and masked-out elements are not read from memory.
        const __m512 n = _mm512_maskz_loadu_ps(m, numerator + i);
        const __m256 q = _mm256_div_ps(_mm512_castps512_ps256(n), d);
        const __m256 y = _mm512_cvtpd_ps(exp10fLanes<A5>({_mm512_cvtps_pd(q)}).v);
        // The cast leaves the upper eight floats undefined; the mask keeps them, and the unused
        // lower lanes, out of memory.
        _mm512_mask_storeu_ps(out + i, m, _mm512_castps256_ps512(y));
    }
}

void tanh(const double* x, double* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        // Both vectors are loaded before either is stored, so `out` may be the same array as `x`.
        // Each takes tanhLanes's polynomial shortcut on its own.
        const A5::V lo = tanhLanes<A5>({_mm512_loadu_pd(x + i)});
        const A5::V hi = tanhLanes<A5>({_mm512_loadu_pd(x + i + 8)});
        _mm512_storeu_pd(out + i, lo.v);
        _mm512_storeu_pd(out + i + 8, hi.v);
    }
    // Runs at most once. A count of 29 is done as 16, then 8, then 5 under the mask 0x1f.
    for (; i + 8 <= count; i += 8)
        _mm512_storeu_pd(out + i, tanhLanes<A5>({_mm512_loadu_pd(x + i)}).v);
    if (i < count)
    {
        const __mmask8 m = firstLanes(count - i);
        // The padding zeros lie in the polynomial range, so they never force the slower branch.
        _mm512_mask_storeu_pd(out + i, m, tanhLanes<A5>({_mm512_maskz_loadu_pd(m, x + i)}).v);
    }
}

void log10f(const float* x, float* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const A5::V lo = log10fLanes<A5>({_mm512_cvtps_pd(_mm256_loadu_ps(x + i))});
        const A5::V hi = log10fLanes<A5>({_mm512_cvtps_pd(_mm256_loadu_ps(x + i + 8))});
        _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(lo.v));
        _mm256_storeu_ps(out + i + 8, _mm512_cvtpd_ps(hi.v));
    }
    for (; i + 8 <= count; i += 8)
    {
        const __m256 v = _mm256_loadu_ps(x + i);
        _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(log10fLanes<A5>({_mm512_cvtps_pd(v)}).v));
    }
    if (i < count)
    {
        const __mmask8 m = firstLanes(count - i);
        const __m256 v = _mm512_castps512_ps256(_mm512_maskz_loadu_ps(m, x + i));
        // Padding zeros come out as minus infinity here, which the masked store discards.
        const __m256 y = _mm512_cvtpd_ps(log10fLanes<A5>({_mm512_cvtps_pd(v)}).v);
        _mm512_mask_storeu_ps(out + i, m, _mm512_castps256_ps512(y));
    }
}

} // namespace avx512
} // namespace velmora::maths
