// The C library's algorithms for powf (base 10), tanh and log10f, transcribed operation for
// operation from its x86-64 build: single-precision 10^y and log use double-precision tables
// of 2^(i/32) and of 1/c, log(c) over 16 subintervals with short polynomials; tanh goes through
// expm1 with the classic argument reduction by ln 2 and rational approximation. `Fused` is true
// for the build that contracts a * b + c into one rounding, false for the one that rounds twice.
//
// Included by one source file per instruction set; everything here has internal linkage, so
// that code compiled for one set never stands in for code compiled for another.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora
{
namespace
{

template <bool Fused> inline double mulAdd(double a, double b, double c)
{
    if constexpr (Fused)
        return __builtin_fma(a, b, c);
    else
        return a * b + c;
}

// The bit pattern of a value, or the value of a bit pattern, of the same size.
template <typename To, typename From> inline To bitCast(From from)
{
    static_assert(sizeof(To) == sizeof(From), "same size only");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
inline uint64_t bitsOf(double x)
{
    return bitCast<uint64_t>(x);
}
inline uint32_t bitsOf(float x)
{
    return bitCast<uint32_t>(x);
}
inline double doubleOf(uint64_t u)
{
    return bitCast<double>(u);
}
inline float floatOf(uint32_t u)
{
    return bitCast<float>(u);
}

// ---- 2^x, the second half of powf ---------------------------------------------------------

// 2^(i/32) with i << 47 taken off its bit pattern, so that adding the integer part of the
// scaled argument shifted into place rebuilds 2^(k/32).
constexpr uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double kExp2Shift = 0x1.8p+47; // rounds to a multiple of 1/32
constexpr double kExp2C0 = 0x1.c6af84b912394p-5;
constexpr double kExp2C1 = 0x1.ebfce50fac4f3p-3;
constexpr double kExp2C2 = 0x1.62e42ff0c52d6p-1;

// ---- log2 of the base, the first half of powf -----------------------------------------------

// The table row and polynomial powf's log2 uses for 10 = 1.25 * 2^3.
constexpr double kLog2InvC = 0x1.9c2d163a1aa2dp-1;
constexpr double kLog2LogC = 0x1.40645f0c6651cp-2;
constexpr double kLog2A0 = 0x1.27616c9496e0bp-2;
constexpr double kLog2A1 = -0x1.71969a075c67ap-2;
constexpr double kLog2A2 = 0x1.ec70a6ca7baddp-2;
constexpr double kLog2A3 = -0x1.7154748bef6c8p-1;
constexpr double kLog2A4 = 0x1.71547652ab82bp0;

template <bool Fused> double log2OfTen()
{
    const double z = 1.25;
    const double r = mulAdd<Fused>(z, kLog2InvC, -1.0);
    const double y0 = kLog2LogC + 3.0;
    const double r2 = r * r;
    const double p = mulAdd<Fused>(r, kLog2A0, kLog2A1);
    const double q = mulAdd<Fused>(r, kLog2A2, kLog2A3);
    const double r4 = r2 * r2;
    double y = mulAdd<Fused>(r, kLog2A4, y0);
    y = mulAdd<Fused>(r2, q, y);
    return mulAdd<Fused>(p, r4, y);
}

template <bool Fused> struct PowTen
{
    const double log2Ten = log2OfTen<Fused>();

    float operator()(float exponent) const
    {
        const double ylogx = static_cast<double>(exponent) * log2Ten;
        // The library leaves this path for |y log2 x| >= 126 (overflow, underflow and
        // non-finite exponents).
        if (!(std::fabs(ylogx) < 126.0))
            return std::pow(10.0f, exponent);
        double kd = ylogx + kExp2Shift;
        const uint64_t ki = bitsOf(kd);
        kd -= kExp2Shift;
        const double r = ylogx - kd;
        const double s = doubleOf(kExp2Table[ki % 32] + (ki << 47));
        const double z = mulAdd<Fused>(kExp2C0, r, kExp2C1);
        const double r2 = r * r;
        double y = mulAdd<Fused>(kExp2C2, r, 1.0);
        y = mulAdd<Fused>(z, r2, y);
        return static_cast<float>(y * s);
    }
};

// ---- logf and log10f ---------------------------------------------------------------------------

struct LogTableRow
{
    double invc, logc;
};
constexpr LogTableRow kLogTable[16] = {
    {0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2}, {0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2},
    {0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2},  {0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3},
    {0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3}, {0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3},
    {0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4}, {0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4},
    {0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5}, {0x1p+0, 0x0p+0},
    {0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5},  {0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4},
    {0x1.b2036576afce6p-1, 0x1.526e57720db08p-3},  {0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3},
    {0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2},  {0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2}};
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kLogA0 = -0x1.00ea348b88334p-2;
constexpr double kLogA1 = 0x1.5575b0be00b6ap-2;
constexpr double kLogA2 = -0x1.ffffef20a4123p-2;

// logf for a positive normal x other than 1.
template <bool Fused> inline float logNormal(uint32_t ix)
{
    const uint32_t tmp = ix - 0x3f330000;
    const uint32_t i = (tmp >> 19) % 16;
    const int32_t k = static_cast<int32_t>(tmp) >> 23;
    const uint32_t iz = ix - (tmp & 0xff800000u);
    const double z = static_cast<double>(floatOf(iz));
    const double r = mulAdd<Fused>(z, kLogTable[i].invc, -1.0);
    const double y0 = mulAdd<Fused>(static_cast<double>(k), kLn2, kLogTable[i].logc);
    const double r2 = r * r;
    double y = mulAdd<Fused>(r, kLogA1, kLogA2);
    y = mulAdd<Fused>(r2, kLogA0, y);
    y = mulAdd<Fused>(r2, y, y0 + r);
    return static_cast<float>(y);
}

constexpr float kInvLn10 = 0x1.bcb7b2p-2f;     // 1 / ln 10
constexpr float kLog10Of2Hi = 0x1.344100p-2f;  // log10(2), leading bits
constexpr float kLog10Of2Lo = 0x1.a84fb6p-21f; // log10(2), the rest

// log10f: the exponent apart, logf of the significand, recombined in single precision.
template <bool Fused> inline float log10Of(float x)
{
    const uint32_t hx = bitsOf(x);
    // Zero, negative, subnormal, infinite and NaN inputs go to the library.
    if (hx < 0x00800000u || hx >= 0x7f800000u)
        return std::log10(x);
    const int32_t k = static_cast<int32_t>(hx >> 23) - 127;
    const int32_t i = k < 0 ? 1 : 0;
    const uint32_t mantissa = (hx & 0x007fffffu) | (static_cast<uint32_t>(0x7f - i) << 23);
    const float y = static_cast<float>(k + i);
    const float logOfMantissa = mantissa == 0x3f800000u ? 0.0f : logNormal<Fused>(mantissa);
    const float z = logOfMantissa * kInvLn10 + y * kLog10Of2Lo;
    return z + y * kLog10Of2Hi;
}

// ---- expm1 and tanh ---------------------------------------------------------------------------

constexpr double kLn2Hi = 0x1.62e42feep-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kQ1 = -0x1.11111111110f4p-5;
constexpr double kQ2 = 0x1.a01a019fe5585p-10;
constexpr double kQ3 = -0x1.4ce199eaadbb7p-14;
constexpr double kQ4 = 0x1.0cfca86e65239p-18;
constexpr double kQ5 = -0x1.afdb76e09c32dp-23;

inline double addToExponent(double y, int32_t k)
{
    const uint64_t u = bitsOf(y);
    const uint32_t high = static_cast<uint32_t>(u >> 32) + (static_cast<uint32_t>(k) << 20);
    return doubleOf((static_cast<uint64_t>(high) << 32) | (u & 0xffffffffu));
}

// expm1 for 2^-54 <= |x| < 709.78, where it is finite and the library takes its main path.
template <bool Fused> inline double expm1Main(double x)
{
    const uint32_t high = static_cast<uint32_t>(bitsOf(x) >> 32);
    const bool negative = (high & 0x80000000u) != 0;
    const uint32_t hx = high & 0x7fffffffu;
    if (negative && hx > 0x40436879u)
        return 1e-300 - 1.0; // x < -56 ln 2

    int32_t k = 0;
    double c = 0.0;
    if (hx > 0x3fd62e42u)
    {
        double hi, lo;
        if (hx < 0x3ff0a2b2u)
        {
            hi = negative ? x + kLn2Hi : x - kLn2Hi;
            lo = negative ? -kLn2Lo : kLn2Lo;
            k = negative ? -1 : 1;
        }
        else
        {
            k = static_cast<int32_t>(kInvLn2 * x + (negative ? -0.5 : 0.5));
            const double t = k;
            hi = mulAdd<Fused>(-t, kLn2Hi, x);
            lo = t * kLn2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    }

    const double hfx = 0.5 * x;
    const double hxs = x * hfx;
    const double r1Low = mulAdd<Fused>(hxs, kQ1, 1.0);
    const double h2 = hxs * hxs;
    const double r2 = mulAdd<Fused>(hxs, kQ3, kQ2);
    const double h4 = h2 * h2;
    const double r3 = mulAdd<Fused>(hxs, kQ5, kQ4);
    const double r1 = mulAdd<Fused>(h4, r3, mulAdd<Fused>(h2, r2, r1Low));
    const double t = mulAdd<Fused>(-r1, hfx, 3.0);
    double e = hxs * ((r1 - t) / mulAdd<Fused>(-x, t, 6.0));
    if (k == 0)
        return x - mulAdd<Fused>(x, e, -hxs);

    e = mulAdd<Fused>(x, e - c, -c);
    e -= hxs;
    if (k == -1)
        return mulAdd<Fused>(0.5, x - e, -0.5);
    if (k == 1)
    {
        if (x < -0.25)
            return -2.0 * (e - (x + 0.5));
        return mulAdd<Fused>(2.0, x - e, 1.0);
    }
    if (k <= -2 || k > 56)
    {
        const double y = 1.0 - (e - x);
        return addToExponent(y, k) - 1.0;
    }
    if (k < 20)
    {
        const double oneLess =
            doubleOf(static_cast<uint64_t>(0x3ff00000u - (0x200000u >> k)) << 32);
        return addToExponent(oneLess - (e - x), k);
    }
    const double tail =
        doubleOf(static_cast<uint64_t>((0x3ffu - static_cast<uint32_t>(k)) << 20) << 32);
    double y = x - (e + tail);
    y += 1.0;
    return addToExponent(y, k);
}

template <bool Fused> inline double tanhOf(double x)
{
    const uint64_t u = bitsOf(x);
    const uint32_t high = static_cast<uint32_t>(u >> 32);
    const uint32_t ix = high & 0x7fffffffu;
    // Zeros keep their sign; tiny, huge and non-finite inputs go to the library. The tests
    // are on the bits, as the library's are, so that a subnormal input treated as zero by the
    // processor still takes the library's path.
    if ((u & 0x7fffffffffffffffu) == 0)
        return x;
    if (ix < 0x3c800000u || ix >= 0x40360000u)
        return std::tanh(x);
    const double magnitude = std::fabs(x);
    double z;
    if (ix >= 0x3ff00000u)
    {
        const double t = expm1Main<Fused>(magnitude + magnitude);
        z = 1.0 - 2.0 / (t + 2.0);
    }
    else
    {
        const double t = expm1Main<Fused>(-2.0 * magnitude);
        z = -t / (t + 2.0);
    }
    return (high & 0x80000000u) ? -z : z;
}

// ---- batches -----------------------------------------------------------------------------------

template <bool Fused>
void powTenBatch(const float* numerator, float divisor, float* out, uint32_t count)
{
    static const PowTen<Fused> pow10;
    // The quotients first, in a loop of its own: the divisions then go several to an
    // instruction.
    constexpr uint32_t kPiece = 64;
    float exponent[kPiece];
    for (uint32_t start = 0; start < count; start += kPiece)
    {
        const uint32_t n = count - start < kPiece ? count - start : kPiece;
        for (uint32_t i = 0; i < n; ++i)
            exponent[i] = numerator[start + i] / divisor;
        for (uint32_t i = 0; i < n; ++i)
            out[start + i] = pow10(exponent[i]);
    }
}

template <bool Fused> void tanhBatch(const double* x, double* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = tanhOf<Fused>(x[i]);
}

template <bool Fused> void log10Batch(const float* x, float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = log10Of<Fused>(x[i]);
}

} // namespace
} // namespace velmora
