// The exact values the maths are measured against: MPFR at 160 bits, far beyond any rounding
// that matters here, and the sweeps' shared pieces (the functions under test by name, their
// ranges, the branch boundaries, the special values).
#pragma once

#include "Maths.hpp"

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace velmora::maths::test
{

inline uint64_t bitsOf(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline uint32_t bitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double doubleFromBits(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline float floatFromBits(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// Measures results against f(x) evaluated exactly enough. One per thread.
class Reference
{
public:
    Reference() { mpfr_inits2(160, x_, exact_, diff_, static_cast<mpfr_ptr>(nullptr)); }
    ~Reference() { mpfr_clears(x_, exact_, diff_, static_cast<mpfr_ptr>(nullptr)); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // |y - f(x)| in units of the last place of f(x) in double precision (53 bits, subnormal
    // spacing 2^-1074). A result that is infinite, or should be, counts 0 when both agree and
    // infinity otherwise.
    double errorDouble(MpfrFunction f, double x, double y)
    {
        mpfr_set_d(x_, x, MPFR_RNDN);
        f(exact_, x_, MPFR_RNDN);
        return error(y, 53, -1074, mpfr_get_d(exact_, MPFR_RNDN));
    }

    // The same in single precision (24 bits, subnormal spacing 2^-149).
    double errorFloat(MpfrFunction f, float x, float y)
    {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        f(exact_, x_, MPFR_RNDN);
        return error(double(y), 24, -149, double(mpfr_get_flt(exact_, MPFR_RNDN)));
    }

    // The correctly rounded f(x) in single precision, for 10^x and log10 of a float.
    float roundedFloat(MpfrFunction f, float x)
    {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        f(exact_, x_, MPFR_RNDN);
        return mpfr_get_flt(exact_, MPFR_RNDN);
    }

private:
    double error(double y, int precision, int minExponent, double rounded)
    {
        if (std::isnan(y) || mpfr_nan_p(exact_))
            return std::isnan(y) && mpfr_nan_p(exact_) ? 0.0 : HUGE_VAL;
        if (std::isinf(y) || std::isinf(rounded))
            return y == rounded ? 0.0 : HUGE_VAL;
        if (mpfr_zero_p(exact_))
            return y == 0.0 ? 0.0 : HUGE_VAL;
        mpfr_sub_d(diff_, exact_, y, MPFR_RNDN);
        mpfr_abs(diff_, diff_, MPFR_RNDN);
        long ulpExponent = mpfr_get_exp(exact_) - precision;
        if (ulpExponent < minExponent)
            ulpExponent = minExponent;
        mpfr_mul_2si(diff_, diff_, -ulpExponent, MPFR_RNDN);
        return mpfr_get_d(diff_, MPFR_RNDN);
    }

    mpfr_t x_, exact_, diff_;
};

// A double-precision function: ours, its exact counterpart and the C library's.
struct DoubleFunction
{
    const char* name;
    double (*ours)(double);
    MpfrFunction exact;
    double (*library)(double);
};

inline double libExp(double x)
{
    return std::exp(x);
}
inline double libExp10(double x)
{
    return std::pow(10.0, x);
}
inline double libLog(double x)
{
    return std::log(x);
}
inline double libLog10(double x)
{
    return std::log10(x);
}
inline double libSin(double x)
{
    return std::sin(x);
}
inline double libCos(double x)
{
    return std::cos(x);
}
inline double libTan(double x)
{
    return std::tan(x);
}
inline double libTanh(double x)
{
    return std::tanh(x);
}
inline double oursTanh(double x)
{
    return maths::tanh(x);
}

inline const std::vector<DoubleFunction>& doubleFunctions()
{
    static const std::vector<DoubleFunction> all = {
        {"exp", maths::exp, mpfr_exp, libExp}, {"exp10", maths::exp10, mpfr_exp10, libExp10},
        {"log", maths::log, mpfr_log, libLog}, {"log10", maths::log10, mpfr_log10, libLog10},
        {"sin", maths::sin, mpfr_sin, libSin}, {"cos", maths::cos, mpfr_cos, libCos},
        {"tan", maths::tan, mpfr_tan, libTan}, {"tanh", oursTanh, mpfr_tanh, libTanh},
    };
    return all;
}

// How a sweep draws its arguments.
enum class Draw
{
    Uniform,  // uniform in [lo, hi]
    Encoding, // uniform over the encodings of the finite doubles in [lo, hi] (lo >= 0): every
              // binade equally, subnormals included; the sign is drawn too when `bothSigns`
};

struct Range
{
    const char* function;
    const char* what;
    Draw draw;
    double lo;
    double hi;
    bool bothSigns;
};

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// The used ranges, each function's whole finite domain where it has one, and the stretches
// where cancellation or a branch makes errors likeliest.
inline const std::vector<Range>& sweepRanges()
{
    static const std::vector<Range> all = {
        {"exp", "finite results", Draw::Uniform, -745.2, 709.8, false},
        {"exp", "|x| < 1", Draw::Uniform, -1.0, 1.0, false},
        {"exp", "all magnitudes", Draw::Encoding, 0.0, 709.8, true},
        {"exp10", "finite results", Draw::Uniform, -323.7, 308.3, false},
        {"exp10", "|x| < 1", Draw::Uniform, -1.0, 1.0, false},
        {"exp10", "all magnitudes", Draw::Encoding, 0.0, 308.3, true},
        {"log", "all positive", Draw::Encoding, 0.0, kMaxDouble, false},
        {"log", "near 1", Draw::Uniform, 0.5, 2.0, false},
        {"log10", "all positive", Draw::Encoding, 0.0, kMaxDouble, false},
        {"log10", "near 1", Draw::Uniform, 0.5, 2.0, false},
        {"sin", "|x| <= 2 pi", Draw::Uniform, -kTwoPi, kTwoPi, false},
        {"sin", "all magnitudes", Draw::Encoding, 0.0, kMaxDouble, true},
        {"cos", "|x| <= 2 pi", Draw::Uniform, -kTwoPi, kTwoPi, false},
        {"cos", "all magnitudes", Draw::Encoding, 0.0, kMaxDouble, true},
        {"tan", "|x| < pi/2", Draw::Uniform, -kHalfPi, kHalfPi, false},
        {"tan", "all magnitudes", Draw::Encoding, 0.0, kMaxDouble, true},
        {"tanh", "|x| < 1", Draw::Uniform, -1.0, 1.0, false},
        {"tanh", "|x| < 25", Draw::Uniform, -25.0, 25.0, false},
        {"tanh", "all doubles", Draw::Encoding, 0.0, kMaxDouble, true},
    };
    return all;
}

inline double draw(const Range& r, std::mt19937_64& rng)
{
    if (r.draw == Draw::Uniform)
        return std::uniform_real_distribution<double>(r.lo, r.hi)(rng);
    std::uniform_int_distribution<uint64_t> pick(bitsOf(r.lo), bitsOf(r.hi));
    double x = doubleFromBits(pick(rng));
    if (r.bothSigns && (rng() & 1))
        x = -x;
    return x;
}

// Points where a branch changes or a result reaches a limit; the sweeps take each with its
// neighbours a few ulps either side.
inline std::vector<double> boundaries(const std::string& function)
{
    const double minNormal = std::numeric_limits<double>::min();
    const double minSub = std::numeric_limits<double>::denorm_min();
    std::vector<double> b = {0.0, minSub, minNormal, 1.0, 0x1p-54, 0x1p-27, 0x1p-26};
    auto add = [&b](std::initializer_list<double> v) { b.insert(b.end(), v); };
    if (function == "exp")
        add({709.782712893384, -745.1332191019411, -745.1332191019412, -708.3964185322641,
             0.0027076061740622863, 709.8, -745.2});
    else if (function == "exp10")
        add({308.25471555991675, -323.60724533877976, -307.6526555685888, 308.3, -323.7, 22.0, 23.0,
             0.0011758984205624266});
    else if (function == "log" || function == "log10")
        add({0.7071067811865476, 1.4142135623730951, 2.0, 0.5, 10.0, 0.1, 1e-300, kMaxDouble,
             1e300});
    else if (function == "sin" || function == "cos" || function == "tan")
        add({0.7853981633974483, kHalfPi, 3.141592653589793, 4.71238898038469, kTwoPi, 0x1p20,
             0x1p21, 0x1p52, 0x1p1023, kMaxDouble, 6381956970095103.0 * 0x1p797});
    else if (function == "tanh")
        add({0.5625, 19.06, 22.0, 44.0, 0.3, 1.0});
    std::vector<double> out;
    for (double v : b)
        for (double s : {v, -v})
        {
            double below = s, above = s;
            out.push_back(s);
            for (int i = 0; i < 8; ++i)
            {
                below = std::nextafter(below, -HUGE_VAL);
                above = std::nextafter(above, HUGE_VAL);
                out.push_back(below);
                out.push_back(above);
            }
        }
    // The doubles nearest the multiples of pi/2, where the reduction cancels most.
    if (function == "sin" || function == "cos" || function == "tan")
        for (int k = 1; k <= 2000; ++k)
            out.push_back(k * kHalfPi);
    return out;
}

} // namespace velmora::maths::test
