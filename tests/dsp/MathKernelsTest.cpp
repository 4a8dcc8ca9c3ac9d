// The batched maths kernels against the C library, far beyond the values the selection probes:
// whatever implementation was chosen must give the library's result to the bit.
#include "MathKernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace velmora;

namespace
{

float floatFromBits(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

template <typename T> bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Counts disagreements and keeps the first for the failure message.
template <typename T> struct Tally
{
    uint64_t checked = 0;
    uint64_t wrong = 0;
    T firstInput{}, firstExpected{}, firstGot{};

    void add(T input, T expected, T got)
    {
        ++checked;
        if (sameBits(expected, got))
            return;
        if (wrong++ == 0)
        {
            firstInput = input;
            firstExpected = expected;
            firstGot = got;
        }
    }
    std::string report() const
    {
        char text[200];
        std::snprintf(text, sizeof text, "%llu of %llu differ; first: f(%a) is %a, kernel gave %a",
                      static_cast<unsigned long long>(wrong),
                      static_cast<unsigned long long>(checked), static_cast<double>(firstInput),
                      static_cast<double>(firstExpected), static_cast<double>(firstGot));
        return text;
    }
};

constexpr uint32_t kBatch = 4096;

void checkPowTen(const std::vector<float>& numerators, float divisor, Tally<float>& tally)
{
    std::vector<float> got(numerators.size());
    mathKernels().powTen(numerators.data(), divisor, got.data(),
                         static_cast<uint32_t>(numerators.size()));
    for (size_t i = 0; i < numerators.size(); ++i)
        tally.add(numerators[i], std::pow(10.0f, numerators[i] / divisor), got[i]);
}

void checkLog10(const std::vector<float>& inputs, Tally<float>& tally)
{
    std::vector<float> got(inputs.size());
    mathKernels().log10(inputs.data(), got.data(), static_cast<uint32_t>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i)
        tally.add(inputs[i], std::log10(inputs[i]), got[i]);
}

void checkTanh(const std::vector<double>& inputs, Tally<double>& tally)
{
    std::vector<double> got(inputs.size());
    mathKernels().tanh(inputs.data(), got.data(), static_cast<uint32_t>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i)
        tally.add(inputs[i], std::tanh(inputs[i]), got[i]);
}

} // namespace

// Every 61st bit pattern covers every exponent and sign, zeros, subnormals, infinities and
// NaNs; the chain's own divisions by -20 and 20 get a million dB figures of their own.
TEST(MathKernels, PowerOfTenMatchesTheLibrary)
{
    Tally<float> tally;
    std::vector<float> batch;
    for (uint64_t u = 0; u <= 0xffffffffu; u += 61)
    {
        batch.push_back(floatFromBits(static_cast<uint32_t>(u)));
        if (batch.size() == kBatch)
        {
            checkPowTen(batch, 1.0f, tally);
            batch.clear();
        }
    }
    checkPowTen(batch, 1.0f, tally);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> db(-200.0f, 200.0f);
    std::vector<float> figures(1 << 20);
    for (float& f : figures)
        f = db(rng);
    checkPowTen(figures, -20.0f, tally);
    checkPowTen(figures, 20.0f, tally);
    EXPECT_EQ(tally.wrong, 0u) << tally.report();
}

// Every single-precision value in [0.5, 2), which is every significand the logarithm sees,
// and every 61st bit pattern beyond.
TEST(MathKernels, Log10MatchesTheLibrary)
{
    Tally<float> tally;
    std::vector<float> batch;
    const auto flush = [&]
    {
        checkLog10(batch, tally);
        batch.clear();
    };
    for (uint32_t u = 0x3f000000u; u < 0x40000000u; ++u)
    {
        batch.push_back(floatFromBits(u));
        if (batch.size() == kBatch)
            flush();
    }
    for (uint64_t u = 0; u <= 0xffffffffu; u += 61)
    {
        batch.push_back(floatFromBits(static_cast<uint32_t>(u)));
        if (batch.size() == kBatch)
            flush();
    }
    flush();
    EXPECT_EQ(tally.wrong, 0u) << tally.report();
}

// Random magnitudes spread evenly in the exponent, both signs, plus a few thousand values on
// each side of every threshold where tanh or its expm1 changes branch.
TEST(MathKernels, TanhMatchesTheLibrary)
{
    Tally<double> tally;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> exponent(-60.0, 6.0);
    std::vector<double> inputs;
    for (int i = 0; i < 4'000'000; ++i)
        inputs.push_back(((rng() & 1) ? -1.0 : 1.0) * std::exp2(exponent(rng)));

    // tanh: tiny below 2^-55, expm1 of -2|x| below 1, of 2|x| up to 22. expm1's argument
    // reduction: none up to 0.5 ln 2, by one ln 2 up to 1.5 ln 2 (both tested on the bits,
    // here halved), then k = 20 and k = 57 change the reconstruction, and from 56 ln 2 on the
    // large-argument path begins.
    const double ln2 = std::log(2.0);
    const double thresholds[] = {0x1p-55,    0x1.62e43p-3, 0x1.0a2b2p-1, 1.0,
                                 9.75 * ln2, 28.25 * ln2,  0x1.3687ap+4, 22.0};
    for (double t : thresholds)
    {
        double below = t, above = t;
        for (int i = 0; i < 2000; ++i)
        {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 100.0);
            for (double x : {below, above, t})
            {
                inputs.push_back(x);
                inputs.push_back(-x);
            }
        }
    }
    for (double x : {0.0, -0.0, 5e-324, -5e-324, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, std::nan("")})
        inputs.push_back(x);
    checkTanh(inputs, tally);
    EXPECT_EQ(tally.wrong, 0u) << tally.report();
}

// On the library these kernels were transcribed from, the exact ones must be the ones in use,
// and the fused or unfused one as the library itself runs. The run with the library's fused
// code switched off (see CMakeLists.txt) says which to expect.
#if defined(__x86_64__) && defined(__GLIBC__) && __GLIBC__ == 2 && __GLIBC_MINOR__ == 36
TEST(MathKernels, TheExactKernelsServeThisLibrary)
{
    const MathKernels& chosen = mathKernels();
    const bool fusedHere = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool libraryUnfused = tunables && std::strstr(tunables, "-FMA") != nullptr;
    const std::string expectedTanh = fusedHere && !libraryUnfused ? "exact-fma" : "exact";

    EXPECT_EQ(std::string(chosen.tanhName), expectedTanh);
    // Fused and unfused give the same single-precision results for these two everywhere
    // (checked over all 2^32 inputs), so either may serve them.
    EXPECT_NE(std::string(chosen.powTenName), "library");
    EXPECT_NE(std::string(chosen.log10Name), "library");
}
#endif
