// The batch functions written once over a lane type, so that the scalar form and every vector
// form run the same operations in the same order on each value and therefore give the same bits.
// Branches are lane selects: each lane computes every branch and keeps its own. A branch that no
// lane takes may be skipped, which changes nothing but the time.
//
// A lane type L provides V (a vector of doubles), M (a mask of lanes), set(double), the four
// arithmetic operators on V (one IEEE-754 operation each), the comparisons, select(mask, a, b),
// all(mask), bit operations and the few integer steps of the reductions. Everything sits in an
// unnamed namespace: each translation unit gets its own copy, compiled for its own instruction set,
// and the linker can never swap an AVX2 copy into the baseline code.
//
// Internal to core/; include only from its maths sources.
#pragma once

#include "MathsConstants.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::maths
{
namespace
{

namespace k = constants;

// Adding this rounds a double of magnitude below 2^51 to an integer (to nearest, ties to even)
// and leaves that integer in the low bits of the sum's encoding.
constexpr double kRoundMagic = 0x1.8p52;
constexpr uint64_t kRoundMagicBits = 0x4338000000000000ull;
constexpr uint64_t kOneBits = 0x3ff0000000000000ull;
constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kMantissaMask = 0x000fffffffffffffull;
// The encoding of sqrt(2)/2: mantissas from there up are taken as m / 2 with k one higher.
constexpr uint64_t kHalfSqrt2Bits = 0x3fe6a09e667f3bcdull;
// Encodes 2^52 + 1023; x minus it, with x's low bits an integer n, gives n - 1023.
constexpr uint64_t kExponentFloatBits = 0x4330000000000000ull;
constexpr double kExponentFloatBias = 0x1p52 + 1023.0;
// The default NaNs the C library returns for a domain error, by function.
constexpr uint64_t kPositiveNanBits = 0x7ff8000000000000ull;
constexpr uint64_t kNegativeNanBits = 0xfff8000000000000ull;

inline uint64_t bitsOf(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double fromBits(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

struct ScalarLanes
{
    using V = double;
    using M = bool;

    static V set(double x) { return x; }
    static M lessThan(V a, V b) { return a < b; }
    static M equal(V a, V b) { return a == b; }
    static M isNan(V a) { return a != a; }
    static V select(M m, V a, V b) { return m ? a : b; }
    static bool all(M m) { return m; }
    static V abs(V a) { return fromBits(bitsOf(a) & ~kSignBit); }
    static V signOf(V a) { return fromBits(bitsOf(a) & kSignBit); }
    static V orBits(V a, V b) { return fromBits(bitsOf(a) | bitsOf(b)); }
    // 2^(k >> 7) for the integer k that kRoundMagic left in `rounded`.
    static V expScale(V rounded)
    {
        return fromBits(kOneBits + (((bitsOf(rounded) - kRoundMagicBits) & ~uint64_t{127}) << 45));
    }
    static V lookup(const double* table, V rounded) { return table[bitsOf(rounded) & 127]; }
    // x = 2^exponent * m, m in [sqrt(2)/2, sqrt(2)), for a positive normal x.
    static void splitLog(V x, V& exponent, V& m)
    {
        const uint64_t shifted = bitsOf(x) + (kOneBits - kHalfSqrt2Bits);
        exponent = fromBits((shifted >> 52) | kExponentFloatBits) - kExponentFloatBias;
        m = fromBits((shifted & kMantissaMask) + kHalfSqrt2Bits);
    }
};

#if defined(__SSE2__)
struct Sse2Lanes
{
    struct V
    {
        __m128d v;
    };
    using M = V;

    friend V operator+(V a, V b) { return {_mm_add_pd(a.v, b.v)}; }
    friend V operator-(V a, V b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend V operator*(V a, V b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend V operator/(V a, V b) { return {_mm_div_pd(a.v, b.v)}; }

    static V set(double x) { return {_mm_set1_pd(x)}; }
    static M lessThan(V a, V b) { return {_mm_cmplt_pd(a.v, b.v)}; }
    static M equal(V a, V b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
    static M isNan(V a) { return {_mm_cmpunord_pd(a.v, a.v)}; }
    static V select(M m, V a, V b)
    {
        return {_mm_or_pd(_mm_and_pd(m.v, a.v), _mm_andnot_pd(m.v, b.v))};
    }
    static bool all(M m) { return _mm_movemask_pd(m.v) == 3; }
    static __m128d bits(uint64_t u) { return _mm_castsi128_pd(_mm_set1_epi64x(int64_t(u))); }
    static V abs(V a) { return {_mm_andnot_pd(bits(kSignBit), a.v)}; }
    static V signOf(V a) { return {_mm_and_pd(bits(kSignBit), a.v)}; }
    static V orBits(V a, V b) { return {_mm_or_pd(a.v, b.v)}; }
    static V expScale(V rounded)
    {
        const __m128i k =
            _mm_sub_epi64(_mm_castpd_si128(rounded.v), _mm_set1_epi64x(int64_t(kRoundMagicBits)));
        const __m128i step = _mm_slli_epi64(_mm_andnot_si128(_mm_set1_epi64x(127), k), 45);
        return {_mm_castsi128_pd(_mm_add_epi64(step, _mm_set1_epi64x(int64_t(kOneBits))))};
    }
    static V lookup(const double* table, V rounded)
    {
        const __m128i i = _mm_castpd_si128(rounded.v);
        const int lo = _mm_cvtsi128_si32(i) & 127;
        const int hi = _mm_cvtsi128_si32(_mm_srli_si128(i, 8)) & 127;
        return {_mm_set_pd(table[hi], table[lo])};
    }
    static void splitLog(V x, V& exponent, V& m)
    {
        const __m128i shifted = _mm_add_epi64(_mm_castpd_si128(x.v),
                                              _mm_set1_epi64x(int64_t(kOneBits - kHalfSqrt2Bits)));
        const __m128i e =
            _mm_or_si128(_mm_srli_epi64(shifted, 52), _mm_set1_epi64x(int64_t(kExponentFloatBits)));
        exponent = V{_mm_castsi128_pd(e)} - set(kExponentFloatBias);
        const __m128i mant = _mm_and_si128(shifted, _mm_set1_epi64x(int64_t(kMantissaMask)));
        m = {_mm_castsi128_pd(_mm_add_epi64(mant, _mm_set1_epi64x(int64_t(kHalfSqrt2Bits))))};
    }
};
#endif

// The functions below go into every batch loop whole: called out of line, a call spills its
// vectors and the processor cannot overlap one vector's work with the next's.
#define VELMORA_LANES inline __attribute__((always_inline))

// p(r) ~ e^r - 1 on |r| <= ln2/256, evaluated as r + r^2 q(r).
template <class L> VELMORA_LANES typename L::V expMinusOne(typename L::V r)
{
    using V = typename L::V;
    const V q =
        L::set(k::kExpPoly[0]) +
        r * (L::set(k::kExpPoly[1]) + r * (L::set(k::kExpPoly[2]) + r * L::set(k::kExpPoly[3])));
    return r + (r * r) * q;
}

// tanh(x). Below 9/16 the odd polynomial; above, 1 - 2/(E + 1) with E = e^(2|x|) = Eh + El.
// There 2/(E + 1) <= 1/2, so the subtraction loses nothing and the quotient's own rounding costs
// at most a quarter of an ulp of the result. Beyond 22 the result is 1 to the bit; 2|x| is
// clamped at 44 only to keep the reduction's integers in range.
template <class L> VELMORA_LANES typename L::V tanhLanes(typename L::V x)
{
    using V = typename L::V;
    const V a = L::abs(x);

    const V z = a * a;
    V h = L::set(k::kTanhPoly[10]);
    for (int i = 9; i >= 0; --i)
        h = L::set(k::kTanhPoly[i]) + z * h;
    const V small = a + (a * z) * h;
    const typename L::M inPolynomialRange = L::lessThan(a, L::set(0.5625));
    // Audio stays in the polynomial's range nearly all the time; when every lane does, the
    // other branch and its division would only be thrown away. A NaN lane is never in range.
    if (L::all(inPolynomialRange))
        return L::orBits(small, L::signOf(x));

    const V u = L::select(L::lessThan(L::set(44.0), a + a), L::set(44.0), a + a);
    const V rounded = u * L::set(k::kInvLn2Scaled) + L::set(kRoundMagic);
    const V n = rounded - L::set(kRoundMagic);
    const V r = (u - n * L::set(k::kLn2ScaledHi)) - n * L::set(k::kLn2ScaledLo);
    const V p = expMinusOne<L>(r);
    const V scale = L::expScale(rounded);
    const V th = L::lookup(k::kExp2TableHi, rounded);
    const V tl = L::lookup(k::kExp2TableLo, rounded);
    const V et = th * scale;
    const V ep = (tl + th * p) * scale;
    const V eh = et + ep;
    const V el = ep - (eh - et);
    const V one = L::set(1.0);
    const V sh = eh + one;
    const V sl = ((eh - sh) + one) + el;
    const V q = L::set(2.0) / sh;
    // sl / sh is q sl / 2 to within its own last bits, and this saves a division.
    const V corr = q * (q * (sl * L::set(0.5)));
    const V dh = one - q;
    const V large = dh + (((one - dh) - q) + corr);

    const V y = L::select(inPolynomialRange, small, large);
    return L::select(L::isNan(x), x + x, L::orBits(y, L::signOf(x)));
}

// 10^x for a double holding a single-precision value, good to about 2^-50 before the caller
// rounds it to single. x is clamped to +-50, where the result is infinite or zero in single.
template <class L> VELMORA_LANES typename L::V exp10fLanes(typename L::V x)
{
    using V = typename L::V;
    V c = L::select(L::lessThan(L::set(50.0), x), L::set(50.0), x);
    c = L::select(L::lessThan(c, L::set(-50.0)), L::set(-50.0), c);
    const V rounded = c * L::set(k::kLog2Of10Scaled) + L::set(kRoundMagic);
    const V n = rounded - L::set(kRoundMagic);
    const V r = (c - n * L::set(k::kLog10Of2ScaledHi)) - n * L::set(k::kLog10Of2ScaledLo);
    const V y = r * L::set(k::kLn10);
    const V q = L::set(k::kExpPolyShort[0]) +
                y * (L::set(k::kExpPolyShort[1]) + y * L::set(k::kExpPolyShort[2]));
    const V p = y + (y * y) * q;
    const V th = L::lookup(k::kExp2TableHi, rounded);
    const V v = (th + th * p) * L::expScale(rounded);
    return L::select(L::isNan(x), x + x, v);
}

// log10(x) for a double holding a single-precision value, good to about 2^-50 before the caller
// rounds it to single. Single-precision subnormals are normal doubles, so one split serves all.
template <class L> VELMORA_LANES typename L::V log10fLanes(typename L::V x)
{
    using V = typename L::V;
    V e, m;
    L::splitLog(x, e, m);
    const V f = m - L::set(1.0);
    const V s = f / (L::set(2.0) + f);
    const V z = s * s;
    V p = L::set(k::kLog10fPoly[6]);
    for (int i = 5; i >= 0; --i)
        p = L::set(k::kLog10fPoly[i]) + z * p;
    V y = e * L::set(k::kLog10Of2) + s * p;

    const V inf = L::set(std::numeric_limits<double>::infinity());
    y = L::select(L::equal(x, inf), inf, y);
    y = L::select(L::equal(x, L::set(0.0)), L::set(-std::numeric_limits<double>::infinity()), y);
    y = L::select(L::lessThan(x, L::set(0.0)), L::set(fromBits(kPositiveNanBits)), y);
    return L::select(L::isNan(x), x + x, y);
}

#undef VELMORA_LANES

} // namespace

// The AVX2 batches, compiled in their own translation unit; call only when the processor has it.
namespace avx2
{
void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count);
void tanh(const double* x, double* out, uint32_t count);
void log10f(const float* x, float* out, uint32_t count);
} // namespace avx2

// The AVX-512F batches, likewise.
namespace avx512
{
void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count);
void tanh(const double* x, double* out, uint32_t count);
void log10f(const float* x, float* out, uint32_t count);
} // namespace avx512

} // namespace velmora::maths
