// The elementary functions against MPFR on sampled sweeps of their ranges and at their branch
// boundaries, their special values against the C library's, and every batch path against the
// scalar forms bit for bit. The exhaustive and multi-million sweeps are in MathsLongTest.cpp.
#include "Maths.hpp"
#include "MathsConstants.hpp"
#include "MathsReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace velmora::maths::test
{
namespace
{

// Largest error accepted, in units in the last place of the exact result. A correctly rounded
// result is off by at most 0.5, so these bounds allow a little more than perfect rounding.
constexpr double kDoubleBoundUlp = 2.0;
constexpr double kFloatBoundUlp = 1.0;

// Looks a name up in the shared table, whose static storage keeps the returned reference valid. An
// unknown name records a non-fatal failure and yields the first entry, so the caller still has a
// function to run while the test is already marked failed.
const DoubleFunction& functionNamed(const std::string& name)
{
    for (const DoubleFunction& f : doubleFunctions())
        if (name == f.name)
            return f;
    ADD_FAILURE() << "no function " << name;
    return doubleFunctions().front();
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so everything else
// becomes an underscore: "sin_|x| <= 2 pi" turns into "sin__x_____2_pi". Two ranges of one
// function must still differ after this, since test names have to be unique.
std::string caseName(std::string s)
{
    // The cast to unsigned char below matters because isalnum is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

// --- double precision: sampled sweeps and boundaries ------------------------------------------

class DoubleSweep : public ::testing::TestWithParam<Range>
{
};

TEST_P(DoubleSweep, StaysWithinTwoUlp)
{
    const Range& range = GetParam();
    const DoubleFunction& f = functionNamed(range.function);
    Reference reference;
    // Seeding from the row's own limits and label makes a failure repeatable with the same
    // standard library. The function's name is not part of the seed, so rows that share limits and
    // label, such as "all magnitudes" of sin and cos, draw the same arguments.
    std::mt19937_64 rng(bitsOf(range.lo) ^ bitsOf(range.hi) ^ std::hash<std::string>{}(range.what));
    double worst = 0.0, worstAt = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        const double x = draw(range, rng);
        const double e = reference.errorDouble(f.exact, x, f.ours(x));
        // A result of the wrong kind, such as a NaN where a number is due, measures as infinity.
        // It therefore becomes the worst and fails the bound below, however good the other samples
        // are.
        if (e > worst)
        {
            worst = e;
            worstAt = x;
        }
    }
    RecordProperty("worst_ulp", std::to_string(worst));
    EXPECT_LE(worst, kDoubleBoundUlp) << f.name << " at " << std::hexfloat << worstAt;
}

INSTANTIATE_TEST_SUITE_P(Maths, DoubleSweep, ::testing::ValuesIn(sweepRanges()),
                         [](const ::testing::TestParamInfo<Range>& row) {
                             return caseName(std::string(row.param.function) + "_" +
                                             row.param.what);
                         });

class DoubleBoundaries : public ::testing::TestWithParam<DoubleFunction>
{
};

// Each point is expected separately, so one run lists every boundary that fails instead of just
// the worst.
TEST_P(DoubleBoundaries, StayWithinTwoUlp)
{
    const DoubleFunction& f = GetParam();
    Reference reference;
    for (double x : boundaries(f.name))
        EXPECT_LE(reference.errorDouble(f.exact, x, f.ours(x)), kDoubleBoundUlp)
            << f.name << "(" << std::hexfloat << x << ") = " << f.ours(x);
}

INSTANTIATE_TEST_SUITE_P(Maths, DoubleBoundaries, ::testing::ValuesIn(doubleFunctions()),
                         [](const ::testing::TestParamInfo<DoubleFunction>& row)
                         { return std::string(row.param.name); });

// --- single precision: a strided walk over every float of the used range -----------------------

struct SingleCase
{
    const char* name;
    // Must be the same function of the same argument as `exact`; a change of sign in one has to be
    // made in the other too.
    float (*ours)(float);
    MpfrFunction exact;
    uint32_t firstBits; // the walk covers the encodings firstBits..lastBits
    uint32_t lastBits;
};

// Lets the walk reach negative exponents while its encodings still rise from zero. A worst
// argument reported for this case is therefore the negated one: 45.3 there means 10^-45.3.
float exp10fOfNegative(float x)
{
    return exp10f(-x);
}

int mpfrExp10OfNegative(mpfr_ptr y, mpfr_srcptr x, mpfr_rnd_t rnd)
{
    mpfr_t n;
    // With the precision of x the negation is exact, so the only rounding in the reference is that
    // of the exponential itself.
    mpfr_init2(n, mpfr_get_prec(x));
    mpfr_neg(n, x, MPFR_RNDN);
    const int r = mpfr_exp10(y, n, rnd);
    mpfr_clear(n);
    return r;
}

// The logarithm's row begins at the smallest subnormal, not at zero, and ends at the largest
// finite float.
const SingleCase kSingleCases[] = {
    // 10^x for 0 <= x <= 38.6 and, through -x, for -45.3 <= x <= 0.
    {"exp10f_positive", exp10f, mpfr_exp10, 0x00000000u, 0x421a6666u},
    {"exp10f_negative", exp10fOfNegative, mpfrExp10OfNegative, 0x00000000u, 0x42353333u},
    {"log10f_all_positive", log10f, mpfr_log10, 0x00000001u, 0x7f7fffffu},
};

class SingleSweep : public ::testing::TestWithParam<SingleCase>
{
};

TEST_P(SingleSweep, StaysWithinOneUlpOfTheExactValue)
{
    const SingleCase& c = GetParam();
    Reference reference;
    double worst = 0.0;
    float worstAt = 0.0f;
    uint64_t notRounded = 0, count = 0;
    // An odd stride visits every low-bit pattern and every binade.
    for (uint64_t b = c.firstBits; b <= c.lastBits; b += 40009, ++count)
    {
        const float x = floatFromBits(uint32_t(b));
        const float y = c.ours(x);
        const double e = reference.errorFloat(c.exact, x, y);
        // Above half a unit another float lies nearer to the exact value. This is only counted and
        // recorded; the test fails on the worst error alone.
        if (e > 0.5)
            ++notRounded;
        if (e > worst)
        {
            worst = e;
            worstAt = x;
        }
    }
    RecordProperty("worst_ulp", std::to_string(worst));
    RecordProperty("not_correctly_rounded", std::to_string(notRounded));
    // Without this a row whose limits were swapped would walk nothing and pass with a worst error
    // of zero.
    EXPECT_GT(count, 1000u);
    EXPECT_LE(worst, kFloatBoundUlp) << c.name << " at " << std::hexfloat << worstAt;
}

INSTANTIATE_TEST_SUITE_P(Maths, SingleSweep, ::testing::ValuesIn(kSingleCases),
                         [](const ::testing::TestParamInfo<SingleCase>& row)
                         { return std::string(row.param.name); });

// --- special values: the C library's bits ------------------------------------------------------

const double kQuietNan = doubleFromBits(0x7ff8000000000000ull);
// The NaNs differ in sign, quiet bit and payload, so a function that returns some fixed NaN
// instead of treating its input as the library does shows up in the comparison of bits.
const double kNegativeNan = doubleFromBits(0xfff8000000000000ull);
const double kSignalingNan = doubleFromBits(0x7ff4000000000123ull);
const double kPayloadNan = doubleFromBits(0xfffc0000000abcdeull);
constexpr double kInf = HUGE_VAL;

struct SpecialRow
{
    // Must be a name in doubleFunctions(). A function may have several rows, as exp10 does: one
    // with the NaNs added and one of plain integers.
    const char* function;
    std::vector<double> inputs;
};

// Inputs whose results are exact (or a NaN, an infinity, a zero), so that a correct function and
// the library agree to the bit.
std::vector<SpecialRow> specialRows()
{
    const double minSub = std::numeric_limits<double>::denorm_min();
    const double minNormal = std::numeric_limits<double>::min();
    std::vector<double> nans = {kQuietNan, kNegativeNan, kSignalingNan, kPayloadNan};
    auto with = [&nans](std::vector<double> v)
    {
        v.insert(v.end(), nans.begin(), nans.end());
        return v;
    };
    // 10^22 is the last power of ten that a double holds exactly, because 5^22 still fits in 53
    // bits and 5^23 does not. Up to there log10 has an exact integer result, and so exp10 of an
    // integer is exact too.
    std::vector<double> powers;
    for (int n = 0; n <= 22; ++n)
        powers.push_back(std::pow(10.0, n));
    std::vector<double> exponents;
    for (int n = 0; n <= 22; ++n)
        exponents.push_back(n);
    return {
        {"exp", with({0.0, -0.0, kInf, -kInf, minSub, -minSub, 1000.0, -1000.0, 710.0, -746.0})},
        {"exp10", with({0.0, -0.0, kInf, -kInf, minSub, -minSub, 400.0, -400.0})},
        {"exp10", exponents},
        {"log", with({0.0, -0.0, -1.0, -minSub, -kInf, kInf, 1.0})},
        {"log10", with({0.0, -0.0, -1.0, -minSub, -kInf, kInf, 1.0})},
        {"log10", powers},
        {"sin", with({0.0, -0.0, minSub, -minSub, minNormal, -minNormal, kInf, -kInf})},
        {"cos", with({0.0, -0.0, minSub, -minSub, kInf, -kInf})},
        {"tan", with({0.0, -0.0, minSub, -minSub, minNormal, -minNormal, kInf, -kInf})},
        {"tanh", with({0.0, -0.0, minSub, -minSub, minNormal, -minNormal, kInf, -kInf, 30.0, -30.0,
                       1e300, -1e300})},
    };
}

TEST(MathsSpecialValues, DoubleFunctionsGiveTheLibrarysBits)
{
    for (const SpecialRow& row : specialRows())
    {
        const DoubleFunction& f = functionNamed(row.function);
        // Comparing bits makes the sign of a zero and the sign and payload of a NaN count, neither
        // of which == would check.
        for (double x : row.inputs)
            EXPECT_EQ(bitsOf(f.ours(x)), bitsOf(f.library(x)))
                << row.function << "(" << std::hexfloat << x << ") = " << f.ours(x) << ", library "
                << f.library(x);
    }
}

TEST(MathsSpecialValues, SingleFunctionsGiveTheLibrarysBits)
{
    const float minSub = std::numeric_limits<float>::denorm_min();
    const float inf = HUGE_VALF;
    std::vector<float> common = {0.0f,
                                 -0.0f,
                                 inf,
                                 -inf,
                                 minSub,
                                 -minSub,
                                 floatFromBits(0x7fc00000u),
                                 floatFromBits(0xffc00000u),
                                 floatFromBits(0x7fa00001u),
                                 floatFromBits(0xffe01234u)};
    std::vector<float> exponents = common, powers = common;
    // Values beyond both ends of the range: 38.6 already overflows to infinity and -45.3 already
    // rounds to zero, and the larger magnitudes must do the same.
    for (float x : {50.0f, -50.0f, 38.6f, -45.3f, 1e10f, -1e10f})
        exponents.push_back(x);
    // The single-precision counterpart of the limit 22 above: 10^10 is the last power of ten a
    // float holds exactly, since 5^10 fits in 24 bits and 5^11 does not.
    for (int n = 0; n <= 10; ++n)
    {
        exponents.push_back(float(n));
        powers.push_back(std::pow(10.0f, float(n)));
    }
    for (float x : {-1.0f, -inf, 1.0f})
        powers.push_back(x);
    // With a float base and a float exponent std::pow works in single precision, so both sides
    // have the same type and their bits can be compared.
    for (float x : exponents)
        EXPECT_EQ(bitsOf(exp10f(x)), bitsOf(std::pow(10.0f, x)))
            << "exp10f(" << std::hexfloat << x << ") = " << exp10f(x);
    for (float x : powers)
        EXPECT_EQ(bitsOf(log10f(x)), bitsOf(std::log10(x)))
            << "log10f(" << std::hexfloat << x << ") = " << log10f(x);
}

// --- the exponential's table ---------------------------------------------------------------------

TEST(MathsConstants, ExpTableHoldsPowersOfTwoToMoreThanDoublePrecision)
{
    // 256 bits leave ample room below the 2^-100 tested for, so the rounding of the reference does
    // not disturb the measurement.
    mpfr_t exact, sum;
    mpfr_inits2(256, exact, sum, static_cast<mpfr_ptr>(nullptr));
    for (int j = 0; j < 128; ++j)
    {
        // Entry j stands for 2^(j/128); entry 64, for instance, is the square root of two. The
        // quotient is exact in binary, so only the power is rounded.
        mpfr_set_ui(exact, unsigned(j), MPFR_RNDN);
        mpfr_div_ui(exact, exact, 128, MPFR_RNDN);
        mpfr_exp2(exact, exact, MPFR_RNDN);
        // Head and tail are added in MPFR because a double sum would round the tail away. `sum`
        // then turns into the relative error, while `exact` is left untouched for the check of the
        // head.
        mpfr_set_d(sum, constants::kExp2TableHi[j], MPFR_RNDN);
        mpfr_add_d(sum, sum, constants::kExp2TableLo[j], MPFR_RNDN);
        mpfr_sub(sum, sum, exact, MPFR_RNDN);
        mpfr_div(sum, sum, exact, MPFR_RNDN);
        EXPECT_LT(std::fabs(mpfr_get_d(sum, MPFR_RNDN)), 0x1p-100) << "entry " << j;
        // The head alone is the correctly rounded value.
        EXPECT_EQ(constants::kExp2TableHi[j], mpfr_get_d(exact, MPFR_RNDN)) << "entry " << j;
    }
    mpfr_clears(exact, sum, static_cast<mpfr_ptr>(nullptr));
}

// --- the batches, on every path, against the scalar forms ---------------------------------------

std::vector<BatchPath> availablePaths()
{
    // The paths run from narrowest to widest, and the last test relies on that order. Paths the
    // processor lacks are left out, so the suite built from this list does not execute
    // instructions that would trap.
    std::vector<BatchPath> paths;
    for (BatchPath p : {BatchPath::Scalar, BatchPath::Sse2, BatchPath::Avx2, BatchPath::Avx512})
        if (batchPathAvailable(p))
            paths.push_back(p);
    return paths;
}

// Arguments for the batches: the functions' sweeps, boundaries and specials, in an order that
// puts every kind of value in every lane position.
std::vector<double> tanhArguments()
{
    // 442 boundary values, 3000 draws from each of the three tanh ranges and 6 specials make 9448
    // arguments. The list must stay longer than the 4099 elements of the longest span in kSpans.
    std::vector<double> v = boundaries("tanh");
    std::mt19937_64 rng(7);
    for (const Range& r : sweepRanges())
        if (std::string(r.function) == "tanh")
            for (int i = 0; i < 3000; ++i)
                v.push_back(draw(r, rng));
    for (double x : {kQuietNan, kNegativeNan, kSignalingNan, kPayloadNan, kInf, -kInf})
        v.push_back(x);
    // The shuffle mixes NaNs, infinities and tiny values among ordinary ones, so a vector often
    // holds lanes that need different branches. The fixed seed gives every path the same list.
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

std::vector<float> floatArguments(bool exponents)
{
    std::vector<float> v;
    std::mt19937_64 rng(exponents ? 11 : 13);
    // The last encoding drawn, inclusive through the modulus below: 45.3 for exponents, plus
    // infinity for logarithms.
    const uint32_t last = exponents ? 0x42353333u : 0x7f800000u;
    for (int i = 0; i < 6000; ++i)
    {
        const uint32_t b = uint32_t(rng() % (last + 1));
        // Only exponents get a random sign, so about half of them are negative. For the logarithm
        // negative inputs come from the fixed list below, as they all lead to the same kind of
        // result.
        v.push_back(floatFromBits(exponents && (rng() & 1) ? b | 0x80000000u : b));
    }
    for (uint32_t b : {0x7fc00000u, 0xffc00000u, 0x7fa00001u, 0x80000000u, 0xbf800000u, 0xff800000u,
                       0x00000001u, 0x3f800000u, 0x42c80000u})
        v.push_back(floatFromBits(b));
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// Runs `check` in the default floating-point mode and again with denormals flushed to zero, as
// the chain runs; the paths must agree in both.
template <class Check> void inBothModes(Check check)
{
    check("default");
#if defined(__SSE2__)
    // The or keeps the rounding mode and exception masks and adds just the two flush bits, for
    // results and for inputs. The register belongs to the thread, so it has to be put back or
    // later tests would run flushed. A failed ASSERT inside `check` returns from the lambda only,
    // so the restoring line is still reached.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);
    check("flush-to-zero");
    _mm_setcsr(saved);
#endif
}

// Counts and offsets that leave every possible tail after the vector loop.
const std::vector<std::pair<size_t, size_t>> kSpans = {{0, 0}, {0, 1}, {1, 3},  {3, 7},
                                                       {2, 8}, {5, 9}, {1, 17}, {0, 4099}};

class BatchPaths : public ::testing::TestWithParam<BatchPath>
{
};

// The scalar form is called inside the lambda and so runs in the same floating-point mode as the
// batch. Expected values computed beforehand in the default mode could differ once denormals are
// flushed.
TEST_P(BatchPaths, TanhMatchesTheScalarFormBitForBit)
{
    const Batches b = batchesFor(GetParam());
    const std::vector<double> x = tanhArguments();
    inBothModes(
        [&](const char* mode)
        {
            std::vector<double> out(x.size());
            b.tanh(x.data(), out.data(), uint32_t(x.size()));
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(bitsOf(out[i]), bitsOf(tanh(x[i])))
                    << mode << " tanh(" << std::hexfloat << x[i] << ")";
            // Each span runs with input and output at the same address, so a path must load a
            // block before storing over it. The counts leave remainders: 4099 is 4096 + 3, so 3
            // elements are left over after whole blocks of 4, 8 or 16. A count of 0 passes the
            // data pointer of an empty vector, which may be null.
            for (auto [offset, count] : kSpans)
            {
                // A copy, so that x keeps the original arguments for the scalar side of the
                // comparison.
                std::vector<double> inPlace(x.begin() + long(offset),
                                            x.begin() + long(offset + count));
                b.tanh(inPlace.data(), inPlace.data(), uint32_t(count));
                for (size_t i = 0; i < count; ++i)
                    ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(tanh(x[offset + i])))
                        << mode << " in place, span " << offset << "+" << count;
            }
        });
}

TEST_P(BatchPaths, Log10fMatchesTheScalarFormBitForBit)
{
    const Batches b = batchesFor(GetParam());
    // Contains negative numbers, both zeros' neighbourhood, infinities and NaNs besides ordinary
    // positives, so the lanes for invalid input are compared as well.
    const std::vector<float> x = floatArguments(false);
    inBothModes(
        [&](const char* mode)
        {
            std::vector<float> out(x.size());
            b.log10f(x.data(), out.data(), uint32_t(x.size()));
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(bitsOf(out[i]), bitsOf(log10f(x[i])))
                    << mode << " log10f(" << std::hexfloat << x[i] << ")";
            for (auto [offset, count] : kSpans)
            {
                std::vector<float> inPlace(x.begin() + long(offset),
                                           x.begin() + long(offset + count));
                b.log10f(inPlace.data(), inPlace.data(), uint32_t(count));
                for (size_t i = 0; i < count; ++i)
                    ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(log10f(x[offset + i])))
                        << mode << " in place, span " << offset << "+" << count;
            }
        });
}

// The expected value divides in single precision and only then raises ten to the result. A path
// that multiplied by a rounded reciprocal, or kept the quotient in higher precision, could differ
// in the last bits, for example with divisor 3.
TEST_P(BatchPaths, Exp10OfQuotientsMatchesTheScalarFormOfTheSingleQuotient)
{
    const Batches b = batchesFor(GetParam());
    const std::vector<float> x = floatArguments(true);
    inBothModes(
        [&](const char* mode)
        {
            // Divisors that make the quotient inexact, exact, negative, or scale it up.
            for (float divisor : {1.0f, 20.0f, 10.0f, 3.0f, -7.0f, 0.1f, 1e-30f})
            {
                std::vector<float> out(x.size());
                b.exp10OfQuotients(x.data(), divisor, out.data(), uint32_t(x.size()));
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_EQ(bitsOf(out[i]), bitsOf(exp10f(x[i] / divisor)))
                        << mode << " 10^(" << std::hexfloat << x[i] << " / " << divisor << ")";
            }
            for (auto [offset, count] : kSpans)
            {
                std::vector<float> inPlace(x.begin() + long(offset),
                                           x.begin() + long(offset + count));
                // One inexact divisor is enough here, since the full-length loop above has covered
                // the others and this part is about tails and overlapping storage.
                b.exp10OfQuotients(inPlace.data(), 20.0f, inPlace.data(), uint32_t(count));
                for (size_t i = 0; i < count; ++i)
                    ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(exp10f(x[offset + i] / 20.0f)))
                        << mode << " in place, span " << offset << "+" << count;
            }
        });
}

// The list of paths is built before the tests run, so the set of test names depends on the
// processor. batchPathName must give a distinct name of letters, digits and underscores for each
// path.
INSTANTIATE_TEST_SUITE_P(Maths, BatchPaths, ::testing::ValuesIn(availablePaths()),
                         [](const ::testing::TestParamInfo<BatchPath>& row)
                         { return std::string(batchPathName(row.param)); });

TEST(MathsBatches, TheProcessRunsTheWidestPathItsProcessorHas)
{
    BatchPath widest = BatchPath::Scalar;
    // Keeps the last available path, which is the widest because of the order in availablePaths().
    // With Avx2 but no Avx512 the loop ends on Avx2, and that is what batches() must have chosen.
    for (BatchPath p : availablePaths())
        widest = p;
    EXPECT_EQ(batches().path, widest) << batchPathName(batches().path);
}

} // namespace
} // namespace velmora::maths::test
