// The exact kernels built for processors with fused multiply-add and AVX2, matching the library
// build that such processors get. Only called after a run-time check of both features.
//
// tanh and 10^x also run four values at a time here: the same operations lane by lane, every
// branch of the scalar code computed and the lane's own one selected. A group with any value
// outside the common range goes through the scalar code instead.
#include "MathKernels.hpp"
#include "MathKernelsExact.hpp"

#include <immintrin.h>

namespace velmora
{
namespace
{

__m256d splat(double x)
{
    return _mm256_set1_pd(x);
}
__m256i splat64(int64_t x)
{
    return _mm256_set1_epi64x(x);
}
__m256d select(__m256d mask, __m256d ifSet, __m256d ifClear)
{
    return _mm256_blendv_pd(ifClear, ifSet, mask);
}
__m256d asDouble(__m256i v)
{
    return _mm256_castsi256_pd(v);
}
__m256i asBits(__m256d v)
{
    return _mm256_castpd_si256(v);
}
// The high word of each lane without its sign, as the scalar code's range tests read it.
__m256i highMagnitude(__m256d v)
{
    return _mm256_and_si256(_mm256_srli_epi64(asBits(v), 32), splat64(0x7fffffff));
}
__m256d above(__m256i v, int64_t limit)
{
    return asDouble(_mm256_cmpgt_epi64(v, splat64(limit)));
}

// expm1 for arguments in (-2, -2^-54] or [2, 44): tanh's two calls. Returns false when a lane
// would take the k = 1 reduction, which those arguments never reach.
bool expm1Group(__m256d x, __m256d& result)
{
    const __m256d hx = asDouble(highMagnitude(x));
    const __m256d negative = _mm256_cmp_pd(x, splat(0.0), _CMP_LT_OQ);
    const __m256d reduced = above(asBits(hx), 0x3fd62e42); // |x| > 0.5 ln 2
    const __m256d byOne = _mm256_andnot_pd(above(asBits(hx), 0x3ff0a2b1), reduced);
    const __m256d halfSigned = select(negative, splat(-0.5), splat(0.5));
    const __m256d kGeneral =
        _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(splat(kInvLn2), x), halfSigned),
                        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d kd = select(byOne, select(negative, splat(-1.0), splat(1.0)), kGeneral);
    kd = _mm256_and_pd(kd, reduced);
    if (_mm256_movemask_pd(_mm256_cmp_pd(kd, splat(1.0), _CMP_EQ_OQ)) != 0)
        return false;

    // No reduction is the general one with k = 0: x - 0 ln2_hi - 0 is x, the correction 0.
    const __m256d hi = _mm256_fnmadd_pd(kd, splat(kLn2Hi), x);
    const __m256d lo = _mm256_mul_pd(kd, splat(kLn2Lo));
    const __m256d xr = _mm256_sub_pd(hi, lo);
    const __m256d c = _mm256_sub_pd(_mm256_sub_pd(hi, xr), lo);

    const __m256d hfx = _mm256_mul_pd(splat(0.5), xr);
    const __m256d hxs = _mm256_mul_pd(xr, hfx);
    const __m256d r1Low = _mm256_fmadd_pd(hxs, splat(kQ1), splat(1.0));
    const __m256d h2 = _mm256_mul_pd(hxs, hxs);
    const __m256d r2 = _mm256_fmadd_pd(hxs, splat(kQ3), splat(kQ2));
    const __m256d h4 = _mm256_mul_pd(h2, h2);
    const __m256d r3 = _mm256_fmadd_pd(hxs, splat(kQ5), splat(kQ4));
    const __m256d r1 = _mm256_fmadd_pd(h4, r3, _mm256_fmadd_pd(h2, r2, r1Low));
    const __m256d t = _mm256_fnmadd_pd(r1, hfx, splat(3.0));
    const __m256d e = _mm256_mul_pd(
        hxs, _mm256_div_pd(_mm256_sub_pd(r1, t), _mm256_fnmadd_pd(xr, t, splat(6.0))));

    const __m256d resultK0 = _mm256_sub_pd(xr, _mm256_fmsub_pd(xr, e, hxs));

    const __m256d ek = _mm256_sub_pd(_mm256_fmsub_pd(xr, _mm256_sub_pd(e, c), c), hxs);
    const __m256d resultMinus1 = _mm256_fmadd_pd(splat(0.5), _mm256_sub_pd(xr, ek), splat(-0.5));

    const __m256i k =
        _mm256_sub_epi64(asBits(_mm256_add_pd(kd, splat(0x1.8p52))), asBits(splat(0x1.8p52)));
    const __m256i kShift = _mm256_slli_epi64(k, 52);
    const auto scaled = [&](__m256d y) { return asDouble(_mm256_add_epi64(asBits(y), kShift)); };
    const __m256d twoToMinusK =
        asDouble(_mm256_slli_epi64(_mm256_sub_epi64(splat64(0x3ff), k), 52));
    const __m256d eMinusX = _mm256_sub_pd(ek, xr);

    const __m256d resultWide =
        _mm256_sub_pd(scaled(_mm256_sub_pd(splat(1.0), eMinusX)), splat(1.0));
    const __m256d resultMid =
        scaled(_mm256_sub_pd(_mm256_sub_pd(splat(1.0), twoToMinusK), eMinusX));
    const __m256d resultHigh =
        scaled(_mm256_add_pd(_mm256_sub_pd(xr, _mm256_add_pd(ek, twoToMinusK)), splat(1.0)));

    // k <= -2 or k > 56, 2..19, 20..56.
    const __m256d wide = _mm256_or_pd(_mm256_cmp_pd(kd, splat(-2.0), _CMP_LE_OQ),
                                      _mm256_cmp_pd(kd, splat(56.0), _CMP_GT_OQ));
    const __m256d mid = _mm256_cmp_pd(kd, splat(20.0), _CMP_LT_OQ);
    __m256d r = select(mid, resultMid, resultHigh);
    r = select(wide, resultWide, r);
    r = select(_mm256_cmp_pd(kd, splat(-1.0), _CMP_EQ_OQ), resultMinus1, r);
    result = select(_mm256_cmp_pd(kd, splat(0.0), _CMP_EQ_OQ), resultK0, r);
    return true;
}

// tanh of four values with 2^-55 <= |x| < 22; false leaves the group to the scalar code.
bool tanhGroup(const double* in, double* out)
{
    const __m256d x = _mm256_loadu_pd(in);
    const __m256i ix = highMagnitude(x);
    const __m256d inRange = _mm256_andnot_pd(above(ix, 0x4035ffff), above(ix, 0x3c7fffff));
    if (_mm256_movemask_pd(inRange) != 0xf)
        return false;
    const __m256d sign = splat(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(sign, x);
    const __m256d atLeastOne = above(ix, 0x3fefffff);
    const __m256d argument = select(atLeastOne, _mm256_add_pd(magnitude, magnitude),
                                    _mm256_mul_pd(splat(-2.0), magnitude));
    __m256d t;
    if (!expm1Group(argument, t))
        return false;
    const __m256d q = _mm256_div_pd(select(atLeastOne, splat(2.0), _mm256_xor_pd(t, sign)),
                                    _mm256_add_pd(t, splat(2.0)));
    const __m256d z = select(atLeastOne, _mm256_sub_pd(splat(1.0), q), q);
    _mm256_storeu_pd(out, _mm256_xor_pd(z, _mm256_and_pd(x, sign)));
    return true;
}

// Four values at a time through `group`, which may decline a group (returning false); a
// declined group and the last few values go through `scalar`, one index at a time.
template <typename Group, typename Scalar>
void inGroupsOfFour(uint32_t count, Group group, Scalar scalar)
{
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
        if (!group(i))
            for (uint32_t j = i; j < i + 4; ++j)
                scalar(j);
    for (; i < count; ++i)
        scalar(i);
}

void tanhBatchFused(const double* x, double* out, uint32_t count)
{
    inGroupsOfFour(
        count, [&](uint32_t i) { return tanhGroup(x + i, out + i); },
        [&](uint32_t i) { out[i] = tanhOf<true>(x[i]); });
}

// 10^(numerator / divisor) for four values whose scaled exponent stays below 126 in magnitude;
// false leaves the group to the scalar code.
bool powTenGroup(const float* numerator, __m128 divisor, __m256d log2Ten, float* out)
{
    const __m256d y = _mm256_cvtps_pd(_mm_div_ps(_mm_loadu_ps(numerator), divisor));
    const __m256d ylogx = _mm256_mul_pd(y, log2Ten);
    const __m256d inRange =
        _mm256_cmp_pd(_mm256_andnot_pd(splat(-0.0), ylogx), splat(126.0), _CMP_LT_OQ);
    if (_mm256_movemask_pd(inRange) != 0xf)
        return false;
    __m256d kd = _mm256_add_pd(ylogx, splat(kExp2Shift));
    const __m256i ki = asBits(kd);
    kd = _mm256_sub_pd(kd, splat(kExp2Shift));
    const __m256d r = _mm256_sub_pd(ylogx, kd);
    const __m256i row = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExp2Table),
                                               _mm256_and_si256(ki, splat64(31)), 8);
    const __m256d s = asDouble(_mm256_add_epi64(row, _mm256_slli_epi64(ki, 47)));
    const __m256d z = _mm256_fmadd_pd(splat(kExp2C0), r, splat(kExp2C1));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d p = _mm256_fmadd_pd(splat(kExp2C2), r, splat(1.0));
    p = _mm256_fmadd_pd(z, r2, p);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_mul_pd(p, s)));
    return true;
}

void powTenBatchFused(const float* numerator, float divisor, float* out, uint32_t count)
{
    static const PowTen<true> scalar;
    const __m256d log2Ten = splat(scalar.log2Ten);
    const __m128 divisors = _mm_set1_ps(divisor);
    inGroupsOfFour(
        count, [&](uint32_t i) { return powTenGroup(numerator + i, divisors, log2Ten, out + i); },
        [&](uint32_t i) { out[i] = scalar(numerator[i] / divisor); });
}

// log10 of four positive normal values; false leaves the group to the scalar code.
bool log10Group(const float* in, float* out)
{
    const __m128 x = _mm_loadu_ps(in);
    const __m128i hx = _mm_castps_si128(x);
    const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi32(hx, _mm_set1_epi32(0x007fffff)),
                                          _mm_cmplt_epi32(hx, _mm_set1_epi32(0x7f800000)));
    if (_mm_movemask_ps(_mm_castsi128_ps(inRange)) != 0xf)
        return false;

    // The exponent apart, the significand in [0.5, 2) when the exponent is negative.
    const __m128i k = _mm_sub_epi32(_mm_srli_epi32(hx, 23), _mm_set1_epi32(127));
    const __m128i negative = _mm_srli_epi32(k, 31);
    const __m128i mantissa =
        _mm_or_si128(_mm_and_si128(hx, _mm_set1_epi32(0x007fffff)),
                     _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(0x7f), negative), 23));
    const __m128 y = _mm_cvtepi32_ps(_mm_add_epi32(k, negative));

    // logf of the significand.
    const __m128i tmp = _mm_sub_epi32(mantissa, _mm_set1_epi32(0x3f330000));
    const __m128i row = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
    const __m128i kk = _mm_srai_epi32(tmp, 23);
    const __m128i iz =
        _mm_sub_epi32(mantissa, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    const double* table = &kLogTable[0].invc;
    const __m128i offset = _mm_slli_epi32(row, 1); // two doubles per row
    // The masked form, with every lane enabled: the plain one trips a false warning in this
    // compiler's header.
    const __m256d all = _mm256_castsi256_pd(splat64(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(splat(0.0), table, offset, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(splat(0.0), table + 1, offset, all, 8);
    const __m256d r = _mm256_fmadd_pd(z, invc, splat(-1.0));
    const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(kk), splat(kLn2), logc);
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d p = _mm256_fmadd_pd(r, splat(kLogA1), splat(kLogA2));
    p = _mm256_fmadd_pd(r2, splat(kLogA0), p);
    p = _mm256_fmadd_pd(r2, p, _mm256_add_pd(y0, r));
    const __m128i one = _mm_cmpeq_epi32(mantissa, _mm_set1_epi32(0x3f800000));
    const __m128 logOfMantissa = _mm_andnot_ps(_mm_castsi128_ps(one), _mm256_cvtpd_ps(p));

    // Recombined in single precision, each step rounded.
    const __m128 zz = _mm_add_ps(_mm_mul_ps(logOfMantissa, _mm_set1_ps(kInvLn10)),
                                 _mm_mul_ps(y, _mm_set1_ps(kLog10Of2Lo)));
    _mm_storeu_ps(out, _mm_add_ps(zz, _mm_mul_ps(y, _mm_set1_ps(kLog10Of2Hi))));
    return true;
}

void log10BatchFused(const float* x, float* out, uint32_t count)
{
    inGroupsOfFour(
        count, [&](uint32_t i) { return log10Group(x + i, out + i); },
        [&](uint32_t i) { out[i] = log10Of<true>(x[i]); });
}

} // namespace

MathKernels exactFusedKernels()
{
    MathKernels k;
    k.powTen = powTenBatchFused;
    k.tanh = tanhBatchFused;
    k.log10 = log10BatchFused;
    k.powTenName = k.tanhName = k.log10Name = "exact-fma";
    return k;
}

} // namespace velmora
