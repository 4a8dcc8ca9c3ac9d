// The long sweeps: every float of the single-precision functions' ranges, and millions of
// random doubles per double-precision function plus its branch boundaries, each against the
// exact value. Prints the worst error and the count of every sweep.
//
// The exhaustive float sweeps are too many for MPFR alone. Each float is first measured against
// the C library's extended-precision function, whose result is checked here to be within 2^-58
// of the exact value on a sample (that is 2^-34 of a float ulp); only the results that measure
// within 2^-20 ulp of half an ulp, or of the bound, are measured again with MPFR. A result below
// those margins is provably within them whatever the extended function's last bits.
#include "Maths.hpp"
#include "MathsReference.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::maths::test
{
namespace
{

constexpr int kThreads = 2;

struct Worst
{
    double ulp = 0.0;
    double at = 0.0;
    uint64_t count = 0;
    uint64_t notRounded = 0;

    // One argument x whose result is e ulp off.
    void add(double e, double x)
    {
        ++count;
        if (e > 0.5)
            ++notRounded;
        if (e > ulp)
        {
            ulp = e;
            at = x;
        }
    }

    void merge(const Worst& o)
    {
        if (o.ulp > ulp)
        {
            ulp = o.ulp;
            at = o.at;
        }
        count += o.count;
        notRounded += o.notRounded;
    }
};

// --- every float ------------------------------------------------------------------------------

struct FloatSweep
{
    const char* name;
    uint32_t firstBits;
    uint32_t lastBits;
    bool exponent; // 10^x, else log10
};

long double extended(bool exponent, float x)
{
    return exponent ? exp10l(x) : log10l(x);
}

MpfrFunction exactOf(bool exponent)
{
    return exponent ? mpfr_exp10 : mpfr_log10;
}

// |y - ref| in float ulps of ref, from the extended reference.
double filteredError(float y, long double ref)
{
    if (std::isinf(ref) || std::isinf(y))
        return -1.0; // decided exactly
    if (ref == 0.0L)
        return y == 0.0f ? 0.0 : -1.0;
    int e = std::ilogb(ref);
    const int ulpExponent = e - 23 < -149 ? -149 : e - 23;
    return double(std::fabs((long double)y - ref) / std::ldexp(1.0L, ulpExponent));
}

// The extended reference against MPFR on a sample of the range: the filter's premise.
TEST(MathsLong, ExtendedReferenceIsCloseEnoughToFilter)
{
    for (bool exponent : {true, false})
    {
        std::mt19937_64 rng(3);
        mpfr_t x, exact, diff;
        mpfr_inits2(160, x, exact, diff, static_cast<mpfr_ptr>(nullptr));
        double worst = 0.0;
        for (int i = 0; i < 200000; ++i)
        {
            const float v = exponent ? std::uniform_real_distribution<float>(-45.2f, 38.5f)(rng)
                                     : floatFromBits(uint32_t(rng() % 0x7f7fffffu) + 1);
            mpfr_set_flt(x, v, MPFR_RNDN);
            exactOf(exponent)(exact, x, MPFR_RNDN);
            if (mpfr_zero_p(exact))
                continue;
            mpfr_set_ld(diff, extended(exponent, v), MPFR_RNDN);
            mpfr_sub(diff, diff, exact, MPFR_RNDN);
            mpfr_div(diff, diff, exact, MPFR_RNDN);
            worst = std::max(worst, std::fabs(mpfr_get_d(diff, MPFR_RNDN)));
        }
        mpfr_clears(x, exact, diff, static_cast<mpfr_ptr>(nullptr));
        std::printf("extended %s: worst relative error %.3g (2^%.1f)\n",
                    exponent ? "exp10l" : "log10l", worst, std::log2(worst));
        EXPECT_LT(worst, 0x1p-58);
    }
}

Worst sweepFloats(const FloatSweep& s, bool& batchAgrees)
{
    constexpr uint32_t kChunk = 1 << 16;
    std::atomic<uint64_t> next{s.firstBits};
    std::atomic<bool> agrees{true};
    std::vector<Worst> worst(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                Reference reference;
                std::vector<float> in(kChunk), out(kChunk);
                Worst& w = worst[size_t(t)];
                for (;;)
                {
                    const uint64_t from = next.fetch_add(kChunk);
                    if (from > s.lastBits)
                        break;
                    const uint32_t n = uint32_t(std::min<uint64_t>(kChunk, s.lastBits - from + 1));
                    for (uint32_t i = 0; i < n; ++i)
                        in[i] = floatFromBits(uint32_t(from + i));
                    if (s.exponent)
                        exp10OfQuotients(in.data(), 1.0f, out.data(), n);
                    else
                        log10f(in.data(), out.data(), n);
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        const float x = in[i];
                        const float y = out[i];
                        const float scalar = s.exponent ? exp10f(x) : log10f(x);
                        if (bitsOf(scalar) != bitsOf(y))
                            agrees = false;
                        double e = filteredError(y, extended(s.exponent, x));
                        if (e < 0.0 || e > 0.5 - 0x1p-20)
                            e = reference.errorFloat(exactOf(s.exponent), x, y);
                        w.add(e, x);
                    }
                }
            });
    for (std::thread& t : threads)
        t.join();
    Worst total;
    for (const Worst& w : worst)
        total.merge(w);
    batchAgrees = agrees;
    return total;
}

class EveryFloat : public ::testing::TestWithParam<FloatSweep>
{
};

TEST_P(EveryFloat, IsWithinOneUlpAndTheBatchEqualsTheScalarForm)
{
    const FloatSweep& s = GetParam();
    bool batchAgrees = false;
    const Worst w = sweepFloats(s, batchAgrees);
    std::printf("%-20s %llu floats: worst %.4f ulp at %a, %llu not correctly rounded (%s path)\n",
                s.name, (unsigned long long)w.count, w.ulp, w.at, (unsigned long long)w.notRounded,
                batchPathName(batches().path));
    EXPECT_EQ(w.count, uint64_t(s.lastBits) - s.firstBits + 1);
    EXPECT_LE(w.ulp, 1.0);
    EXPECT_TRUE(batchAgrees);
}

const FloatSweep kFloatSweeps[] = {
    // 10^x: from -45.3 (below which the result rounds to zero) to 38.6 (above which it is
    // infinite), through every float between, the tiny ones included.
    {"exp10f_positive", 0x00000000u, 0x421a6666u, true},
    {"exp10f_negative", 0x80000000u, 0xc2353333u, true},
    {"log10f_positive", 0x00000001u, 0x7f7fffffu, false},
};

INSTANTIATE_TEST_SUITE_P(Maths, EveryFloat, ::testing::ValuesIn(kFloatSweeps),
                         [](const ::testing::TestParamInfo<FloatSweep>& row)
                         { return std::string(row.param.name); });

// --- millions of doubles ---------------------------------------------------------------------

class MillionsOfDoubles : public ::testing::TestWithParam<DoubleFunction>
{
};

TEST_P(MillionsOfDoubles, StayWithinTwoUlp)
{
    const DoubleFunction& f = GetParam();
    constexpr int kPerRange = 2000000;
    Worst total;
    for (const Range& r : sweepRanges())
    {
        if (std::string(r.function) != f.name)
            continue;
        std::vector<Worst> worst(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    Reference reference;
                    std::mt19937_64 rng(uint64_t(t) * 7919 + std::hash<std::string>{}(r.what));
                    Worst& w = worst[size_t(t)];
                    for (int i = 0; i < kPerRange / kThreads; ++i)
                    {
                        const double x = draw(r, rng);
                        const double e = reference.errorDouble(f.exact, x, f.ours(x));
                        w.add(e, x);
                    }
                });
        for (std::thread& t : threads)
            t.join();
        Worst range;
        for (const Worst& w : worst)
            range.merge(w);
        std::printf("%-6s %-16s %llu args: worst %.4f ulp at %a, %.4f%% not correctly rounded\n",
                    f.name, r.what, (unsigned long long)range.count, range.ulp, range.at,
                    100.0 * double(range.notRounded) / double(range.count));
        total.merge(range);
    }
    Reference reference;
    Worst edges;
    for (double x : boundaries(f.name))
    {
        const double e = reference.errorDouble(f.exact, x, f.ours(x));
        ++edges.count;
        if (e > edges.ulp)
        {
            edges.ulp = e;
            edges.at = x;
        }
    }
    std::printf("%-6s %-16s %llu args: worst %.4f ulp at %a\n", f.name, "boundaries",
                (unsigned long long)edges.count, edges.ulp, edges.at);
    total.merge(edges);
    EXPECT_LE(total.ulp, 2.0) << f.name << " at " << std::hexfloat << total.at;
}

INSTANTIATE_TEST_SUITE_P(Maths, MillionsOfDoubles, ::testing::ValuesIn(doubleFunctions()),
                         [](const ::testing::TestParamInfo<DoubleFunction>& row)
                         { return std::string(row.param.name); });

} // namespace
} // namespace velmora::maths::test
