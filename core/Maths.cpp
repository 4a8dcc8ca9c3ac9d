#include "Maths.hpp"

#include "MathsLanes.hpp"

#include <cfloat>
#include <cstdint>
#include <limits>

// Single and double operations must round to their own format: no wider intermediate.
static_assert(FLT_EVAL_METHOD == 0, "the maths need arithmetic in the operands' own precision");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the maths need IEEE-754 binary32 and binary64");

namespace velmora::maths
{
namespace
{

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPiOverFour = 0x1.921fb54442d18p-1;

// A value held as hi + lo with |lo| at most half an ulp of hi, or close to it.
struct Pair
{
    double hi;
    double lo;
};

// a + b exactly, for any a and b.
Pair twoSum(double a, double b)
{
    const double s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    return {s, (a - av) + (b - bv)};
}

// a + b exactly, when |a| >= |b| or a is zero.
Pair fastTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a * b exactly (barring overflow), by splitting each factor into two 26-bit halves whose
// products are exact.
Pair twoProduct(double a, double b)
{
    constexpr double kSplitter = 0x1p27 + 1.0;
    const double ca = kSplitter * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplitter * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    const double p = a * b;
    return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

template <size_t N> double horner(const double (&c)[N], double z)
{
    double acc = c[N - 1];
    for (size_t i = N - 1; i-- > 0;)
        acc = c[i] + z * acc;
    return acc;
}

// 2^n for n in [-1022, 1023].
double powerOfTwo(int n)
{
    return fromBits(uint64_t(n + 1023) << 52);
}

// y 2^e for |e| <= 2046 in two exact steps, so that the only rounding is the last one: to
// infinity on overflow and once into the subnormals on underflow.
double scaleBy(double y, int e)
{
    const int half = e / 2;
    return y * powerOfTwo(half) * powerOfTwo(e - half);
}

// 2^(n/128) (1 + p) for an integer n.
double expFinish(double n, double p)
{
    const int64_t kk = int64_t(n);
    const uint32_t j = uint32_t(kk) & 127;
    const int e = int((kk - int64_t(j)) / 128);
    const double th = constants::kExp2TableHi[j];
    const double y = th + (constants::kExp2TableLo[j] + th * p);
    return scaleBy(y, e);
}

// log(x) = e ln 2 + hi + lo for a positive normal x, hi with 21 significant bits so that its
// product with a 32-bit constant is exact.
struct LogParts
{
    double e;
    double hi;
    double lo;
};

LogParts logParts(double x)
{
    double e, m;
    ScalarLanes::splitLog(x, e, m);
    const double f = m - 1.0;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double r = z * horner(constants::kLogPoly, z);
    // f and the head differ by less than a factor of two, so f - head is exact.
    const double head = fromBits(bitsOf(f - hfsq) & 0xffffffff00000000ull);
    const double tail = ((f - head) - hfsq) + s * (hfsq + r);
    return {e, head, tail};
}

// What log and log10 answer without computing: NaN, a negative argument (with the NaN each
// gives), zero and infinity. Nothing for a positive finite x.
bool logSpecialCase(double x, uint64_t negativeNanBits, double& result)
{
    if (x != x)
        result = x + x;
    else if (x < 0.0)
        result = fromBits(negativeNanBits);
    else if (x == 0.0)
        result = -kInfinity;
    else if (x == kInfinity)
        result = x;
    else
        return false;
    return true;
}

// logParts for any positive finite x: a subnormal is scaled into the normal range first and its
// exponent corrected.
LogParts anyLogParts(double x)
{
    double bias = 0.0;
    if (x < 0x1p-1022)
    {
        x *= 0x1p54;
        bias = -54.0;
    }
    LogParts p = logParts(x);
    p.e += bias;
    return p;
}

// x reduced by multiples of pi/2: x = n pi/2 + hi + lo, |hi + lo| <= pi/4 (a hair more from
// rounding), with the low two bits of n.
struct Reduced
{
    double hi;
    double lo;
    unsigned quadrant;
};

// For 2^20 <= a < infinity: a 2/pi mod 4 from the exact product of a's 53-bit integer mantissa
// with a 256-bit window of the bits of 2/pi, which leaves at least 128 correct bits below the
// point. (The doubles come no closer to a multiple of pi/2 than about 2^-61 relative to it,
// so that is more than enough.)
Reduced reduceLarge(double a)
{
    const uint64_t bits = bitsOf(a);
    const int e = int(bits >> 52) - 1075; // a = mantissa 2^e, e >= -32
    const uint64_t mantissa = (bits & kMantissaMask) | (uint64_t{1} << 52);
    // Words of 2/pi wholly above 2^2 once multiplied give multiples of 4 and are skipped.
    const int first = e > 1 ? (e - 2) / 32 : 0;
    uint32_t window[8];
    for (int j = 0; j < 8; ++j)
        window[j] = constants::kTwoOverPiWords[first + 7 - j];
    const uint32_t m[2] = {uint32_t(mantissa), uint32_t(mantissa >> 32)};
    uint32_t product[12] = {};
    for (int i = 0; i < 2; ++i)
    {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j)
        {
            const uint64_t t = uint64_t(m[i]) * window[j] + product[i + j] + carry;
            product[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        product[i + 8] = uint32_t(carry);
    }
    // The product's binary point sits `point` bits above its lowest bit.
    const int point = 32 * (first + 8) - e;
    auto bitsAt = [&product](int from) // 64 bits starting at bit `from`
    {
        const int q = from / 32;
        const int offset = from % 32;
        const uint64_t low = uint64_t(product[q]) | (uint64_t(product[q + 1]) << 32);
        const uint64_t high = product[q + 2];
        return offset == 0 ? low : (low >> offset) | (high << (64 - offset));
    };
    unsigned quadrant = unsigned(bitsAt(point)) & 3;
    const uint64_t upper = bitsAt(point - 64);
    const uint64_t lower = bitsAt(point - 128);
    // The fraction as three exact doubles: 53 + 53 + 22 bits.
    double head = double(upper >> 11) * 0x1p-53;
    const double middle = double(((upper & 0x7ff) << 42) | (lower >> 22)) * 0x1p-106;
    const double last = double(lower & 0x3fffff) * 0x1p-128;
    if (upper >> 63)
    {
        quadrant = (quadrant + 1) & 3;
        head -= 1.0;
    }
    Pair f = twoSum(head, middle);
    f = fastTwoSum(f.hi, f.lo + last);
    Pair r = twoProduct(f.hi, constants::kPiOverTwoHi);
    r = fastTwoSum(r.hi, r.lo + (f.hi * constants::kPiOverTwoLo + f.lo * constants::kPiOverTwoHi));
    return {r.hi, r.lo, quadrant};
}

// For pi/4 < a < infinity.
Reduced reduce(double a)
{
    namespace k = constants;
    if (a >= 0x1p20)
        return reduceLarge(a);
    // n < 2^20 and each of the first three parts has 33 bits: n * part is exact.
    const double rounded = a * k::kTwoOverPi + kRoundMagic;
    const double n = rounded - kRoundMagic;
    const double t = a - n * k::kPiOverTwo1; // exact: a and n * part1 are within a factor 2
    Pair r = twoSum(t, -(n * k::kPiOverTwo2));
    const Pair s = twoSum(r.hi, -(n * k::kPiOverTwo3));
    r = fastTwoSum(s.hi, (r.lo + s.lo) - n * k::kPiOverTwo4);
    return {r.hi, r.lo, unsigned(int64_t(n)) & 3};
}

// h^3 to about 2^-100, from exact products.
Pair cube(double h, Pair square)
{
    Pair c = twoProduct(h, square.hi);
    c.lo += h * square.lo;
    return c;
}

// sin(h + l) for |h + l| <= pi/4: h + h^3 S(z) + l (1 - z/2). The leading term h^3 S(0) is
// formed exactly and added to h as a pair, so that only the small rest rounds before the last
// addition; near pi/4 that term is a tenth of the result and its roundings would cost a
// third of an ulp.
double sinKernel(double h, double l)
{
    const double* c = constants::kSinPoly;
    const Pair square = twoProduct(h, h);
    const double z = square.hi;
    const Pair h3 = cube(h, square);
    double u = c[6];
    for (int i = 5; i >= 1; --i)
        u = c[i] + z * u;
    const Pair lead = twoProduct(h3.hi, c[0]);
    const double rest = lead.lo + ((h3.lo * c[0] + (h3.hi * z) * u) + (l - (0.5 * z) * l));
    const Pair s = fastTwoSum(h, lead.hi);
    return s.hi + (s.lo + rest);
}

// cos(h + l) for |h + l| <= pi/4. h^2 is formed exactly: its rounding would otherwise cost a
// third of an ulp near pi/4.
double cosKernel(double h, double l)
{
    const Pair z = twoProduct(h, h);
    const double hz = 0.5 * z.hi;
    const double w = 1.0 - hz;
    const double c = horner(constants::kCosPoly, z.hi);
    return w + ((((1.0 - w) - hz) - 0.5 * z.lo) + ((z.hi * z.hi) * c - h * l));
}

// tan(h + l), or -1/tan(h + l) when `cotangent`, for |h + l| <= pi/4: h + h^3 T(z) + l (1 + z),
// the leading term h^3 T(0) exact as in the sine, the sum kept as a pair for the quotient.
double tanKernel(double h, double l, bool cotangent)
{
    const double* c = constants::kTanPoly;
    const Pair square = twoProduct(h, h);
    const double z = square.hi;
    const Pair h3 = cube(h, square);
    double u = c[14];
    for (int i = 13; i >= 1; --i)
        u = c[i] + z * u;
    const Pair lead = twoProduct(h3.hi, c[0]);
    const double rest = lead.lo + ((h3.lo * c[0] + (h3.hi * z) * u) + (l + l * z));
    const Pair s = fastTwoSum(h, lead.hi);
    if (!cotangent)
        return s.hi + (s.lo + rest);
    // -1/(t + tl) = q (1 + e) with q = -1/t and e = 1 + q (t + tl), the product formed exactly.
    const Pair t = fastTwoSum(s.hi, s.lo + rest);
    const double q = -1.0 / t.hi;
    const Pair p = twoProduct(q, t.hi);
    const double e = ((1.0 + p.hi) + p.lo) + q * t.lo;
    return q + q * e;
}

enum class Trig
{
    Sin,
    Cos,
    Tan
};

double trig(double x, Trig which)
{
    if (x != x)
        return x + x;
    const double a = ScalarLanes::abs(x);
    if (a == kInfinity)
        return fromBits(kNegativeNanBits);
    // Below these sin x and tan x round to x and cos x to 1.
    if (a < 0x1p-27)
        return which == Trig::Cos ? 1.0 : x;
    Reduced r{a, 0.0, 0};
    if (a > kPiOverFour)
        r = reduce(a);
    double y = 0.0;
    switch (which)
    {
    case Trig::Sin:
        y = (r.quadrant & 1) ? cosKernel(r.hi, r.lo) : sinKernel(r.hi, r.lo);
        if (r.quadrant & 2)
            y = -y;
        return x < 0.0 ? -y : y;
    case Trig::Cos:
        y = (r.quadrant & 1) ? sinKernel(r.hi, r.lo) : cosKernel(r.hi, r.lo);
        return ((r.quadrant + 1) & 2) ? -y : y;
    case Trig::Tan:
        y = tanKernel(r.hi, r.lo, r.quadrant & 1);
        return x < 0.0 ? -y : y;
    }
    return y;
}

// --- batches, scalar and SSE2 -----------------------------------------------------------------

void exp10OfQuotientsScalar(const float* numerator, float divisor, float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = float(exp10fLanes<ScalarLanes>(double(numerator[i] / divisor)));
}

void tanhScalar(const double* x, double* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = tanhLanes<ScalarLanes>(x[i]);
}

void log10fScalar(const float* x, float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = float(log10fLanes<ScalarLanes>(double(x[i])));
}

#if defined(__SSE2__)
using S2 = Sse2Lanes;

void exp10OfQuotientsSse2(const float* numerator, float divisor, float* out, uint32_t count)
{
    const __m128 d = _mm_set1_ps(divisor);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 q = _mm_div_ps(_mm_loadu_ps(numerator + i), d);
        const S2::V lo = exp10fLanes<S2>({_mm_cvtps_pd(q)});
        const S2::V hi = exp10fLanes<S2>({_mm_cvtps_pd(_mm_movehl_ps(q, q))});
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo.v), _mm_cvtpd_ps(hi.v)));
    }
    exp10OfQuotientsScalar(numerator + i, divisor, out + i, count - i);
}

void tanhSse2(const double* x, double* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
        _mm_storeu_pd(out + i, tanhLanes<S2>({_mm_loadu_pd(x + i)}).v);
    tanhScalar(x + i, out + i, count - i);
}

void log10fSse2(const float* x, float* out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps(x + i);
        const S2::V lo = log10fLanes<S2>({_mm_cvtps_pd(v)});
        const S2::V hi = log10fLanes<S2>({_mm_cvtps_pd(_mm_movehl_ps(v, v))});
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(lo.v), _mm_cvtpd_ps(hi.v)));
    }
    log10fScalar(x + i, out + i, count - i);
}
#endif

Batches choose()
{
#if defined(VELMORA_MATHS_AVX512)
    if (batchPathAvailable(BatchPath::Avx512))
        return batchesFor(BatchPath::Avx512);
#endif
#if defined(VELMORA_MATHS_AVX2)
    if (batchPathAvailable(BatchPath::Avx2))
        return batchesFor(BatchPath::Avx2);
#endif
#if defined(__SSE2__)
    return batchesFor(BatchPath::Sse2);
#else
    return batchesFor(BatchPath::Scalar);
#endif
}

} // namespace

double exp(double x)
{
    namespace k = constants;
    if (x != x)
        return x + x;
    // Beyond these the result overflows or rounds to zero; between them and the exact limits
    // the final scaling rounds it there.
    if (x > 709.8)
        return kInfinity;
    if (x < -745.2)
        return 0.0;
    const double rounded = x * k::kInvLn2Scaled + kRoundMagic;
    const double n = rounded - kRoundMagic;
    // |n| < 2^18 and the head of ln2/128 has 35 bits: n * head and the subtraction are exact.
    const double r = (x - n * k::kLn2ScaledHi) - n * k::kLn2ScaledLo;
    return expFinish(n, expMinusOne<ScalarLanes>(r));
}

double exp10(double x)
{
    namespace k = constants;
    if (x != x)
        return x + x;
    if (x > 308.3)
        return kInfinity;
    if (x < -323.7)
        return 0.0;
    const double rounded = x * k::kLog2Of10Scaled + kRoundMagic;
    const double n = rounded - kRoundMagic;
    // Reduced in base 10: x = n log10(2)/128 + r. r ln 10 is at most ln2/256, so the rounding
    // of that product costs nothing that shows.
    const double r = (x - n * k::kLog10Of2ScaledHi) - n * k::kLog10Of2ScaledLo;
    return expFinish(n, expMinusOne<ScalarLanes>(r * k::kLn10));
}

double log(double x)
{
    namespace k = constants;
    double special;
    if (logSpecialCase(x, kNegativeNanBits, special))
        return special;
    const LogParts p = anyLogParts(x);
    const double e = p.e;
    const double head = e * k::kLn2Hi; // exact: |e| <= 1075 and the head has 32 bits
    // |head| >= ln 2 > |p.hi| unless e is zero: the sum and its error are exact.
    const Pair s = fastTwoSum(head, p.hi);
    return s.hi + (s.lo + (p.lo + e * k::kLn2Lo));
}

double log10(double x)
{
    namespace k = constants;
    double special;
    if (logSpecialCase(x, kPositiveNanBits, special))
        return special;
    const LogParts p = anyLogParts(x);
    const double e = p.e;
    const double head = e * k::kLog10Of2Hi;     // exact
    const double scaled = p.hi * k::kInvLn10Hi; // exact: 21 and 32 significant bits
    const double tail = (p.lo * k::kInvLn10Hi + (p.lo + p.hi) * k::kInvLn10Lo) + e * k::kLog10Of2Lo;
    // |head| >= log10(2) > 0.16 > |scaled| unless e is zero.
    const Pair s = fastTwoSum(head, scaled);
    return s.hi + (s.lo + tail);
}

double sin(double x)
{
    return trig(x, Trig::Sin);
}

double cos(double x)
{
    return trig(x, Trig::Cos);
}

double tan(double x)
{
    return trig(x, Trig::Tan);
}

double tanh(double x)
{
    return tanhLanes<ScalarLanes>(x);
}

float exp10f(float x)
{
    return float(exp10fLanes<ScalarLanes>(double(x)));
}

float log10f(float x)
{
    return float(log10fLanes<ScalarLanes>(double(x)));
}

void exp10OfQuotients(const float* numerator, float divisor, float* out, uint32_t count)
{
    batches().exp10OfQuotients(numerator, divisor, out, count);
}

void tanh(const double* x, double* out, uint32_t count)
{
    batches().tanh(x, out, count);
}

void log10f(const float* x, float* out, uint32_t count)
{
    batches().log10f(x, out, count);
}

const Batches& batches()
{
    static const Batches chosen = choose();
    return chosen;
}

bool batchPathAvailable(BatchPath path)
{
    switch (path)
    {
    case BatchPath::Scalar:
        return true;
    case BatchPath::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case BatchPath::Avx2:
#if defined(VELMORA_MATHS_AVX2)
        // The first call may come from a static initialiser, before the run-time library has
        // read the processor's features for itself.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case BatchPath::Avx512:
#if defined(VELMORA_MATHS_AVX512)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f");
#else
        return false;
#endif
    }
    return false;
}

Batches batchesFor(BatchPath path)
{
    switch (path)
    {
    case BatchPath::Scalar:
        break;
    case BatchPath::Sse2:
#if defined(__SSE2__)
        return {exp10OfQuotientsSse2, tanhSse2, log10fSse2, BatchPath::Sse2};
#else
        break;
#endif
    case BatchPath::Avx2:
#if defined(VELMORA_MATHS_AVX2)
        return {avx2::exp10OfQuotients, avx2::tanh, avx2::log10f, BatchPath::Avx2};
#else
        break;
#endif
    case BatchPath::Avx512:
#if defined(VELMORA_MATHS_AVX512)
        return {avx512::exp10OfQuotients, avx512::tanh, avx512::log10f, BatchPath::Avx512};
#else
        break;
#endif
    }
    return {exp10OfQuotientsScalar, tanhScalar, log10fScalar, BatchPath::Scalar};
}

const char* batchPathName(BatchPath path)
{
    switch (path)
    {
    case BatchPath::Scalar:
        return "scalar";
    case BatchPath::Sse2:
        return "sse2";
    case BatchPath::Avx2:
        return "avx2";
    case BatchPath::Avx512:
        return "avx512";
    }
    return "?";
}

} // namespace velmora::maths
