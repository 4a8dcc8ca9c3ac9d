#include "MathKernels.hpp"
#include "MathKernelsExact.hpp"

#include <cmath>
#include <cstring>

namespace velmora
{

#if defined(VELMORA_FUSED_KERNELS)
MathKernels exactFusedKernels();
#endif

namespace
{

void libraryPowTen(const float* numerator, float divisor, float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = std::pow(10.0f, numerator[i] / divisor);
}

void libraryTanh(const double* x, double* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = std::tanh(x[i]);
}

void libraryLog10(const float* x, float* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = std::log10(x[i]);
}

MathKernels libraryKernels()
{
    MathKernels k;
    k.powTen = libraryPowTen;
    k.tanh = libraryTanh;
    k.log10 = libraryLog10;
    return k;
}

MathKernels exactKernels()
{
    MathKernels k;
    k.powTen = powTenBatch<false>;
    k.tanh = tanhBatch<false>;
    k.log10 = log10Batch<false>;
    k.powTenName = k.tanhName = k.log10Name = "exact";
    return k;
}

bool fusedKernelsRunHere()
{
#if defined(VELMORA_FUSED_KERNELS)
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// A fixed pseudo-random sequence, so that every process probes the same values.
struct Probe
{
    uint64_t state = 0x9e3779b97f4a7c15u;
    double unit() // [0, 1)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

constexpr uint32_t kProbeCount = 4096;

// Exponents divided by 1 and by the chain's two divisors.
bool agrees(decltype(MathKernels::powTen) candidate, decltype(MathKernels::powTen) library,
            const std::vector<float>& inputs)
{
    const uint32_t n = static_cast<uint32_t>(inputs.size());
    std::vector<float> expected(n), got(n);
    for (const float divisor : {1.0f, 20.0f, -20.0f})
    {
        library(inputs.data(), divisor, expected.data(), n);
        candidate(inputs.data(), divisor, got.data(), n);
        if (std::memcmp(expected.data(), got.data(), n * sizeof(float)) != 0)
            return false;
    }
    return true;
}

template <typename T, typename Kernel>
bool agrees(Kernel candidate, Kernel library, const std::vector<T>& inputs)
{
    std::vector<T> expected(inputs.size()), got(inputs.size());
    library(inputs.data(), expected.data(), static_cast<uint32_t>(inputs.size()));
    candidate(inputs.data(), got.data(), static_cast<uint32_t>(inputs.size()));
    return std::memcmp(expected.data(), got.data(), inputs.size() * sizeof(T)) == 0;
}

// Exponents over the whole exact range, dense where the chain's gains live.
std::vector<float> powTenProbes()
{
    Probe p;
    std::vector<float> v;
    v.reserve(kProbeCount);
    for (uint32_t i = 0; i < kProbeCount / 2; ++i)
        v.push_back(static_cast<float>(-2.0 + 4.0 * p.unit()));
    for (uint32_t i = 0; i < kProbeCount / 2; ++i)
        v.push_back(static_cast<float>(-37.0 + 74.0 * p.unit()));
    return v;
}

// Both signs, every branch of the argument reduction, magnitudes from 2^-60 to 32. Fused and
// unfused builds of the library disagree most often for magnitudes between 0.05 and 0.35, yet
// only about once in 400 values there (and once in 4000 elsewhere), so that band gets enough
// probes to tell the two apart with certainty: some forty disagreements are expected.
std::vector<double> tanhProbes()
{
    Probe p;
    std::vector<double> v;
    v.reserve(5 * kProbeCount);
    const auto sign = [&] { return p.unit() < 0.5 ? -1.0 : 1.0; };
    for (uint32_t i = 0; i < kProbeCount / 2; ++i)
        v.push_back(sign() * std::exp2(-60.0 + 65.0 * p.unit()));
    for (uint32_t i = 0; i < kProbeCount / 2; ++i)
        v.push_back(-4.0 + 8.0 * p.unit());
    for (uint32_t i = 0; i < 4 * kProbeCount; ++i)
        v.push_back(sign() * (0.05 + 0.3 * p.unit()));
    return v;
}

// Positive values from 1e-7 to 1e7, with exact powers of two among them.
std::vector<float> log10Probes()
{
    Probe p;
    std::vector<float> v;
    v.reserve(kProbeCount);
    for (int e = -20; e <= 20; ++e)
        v.push_back(std::ldexp(1.0f, e));
    while (v.size() < kProbeCount)
        v.push_back(static_cast<float>(std::pow(10.0, -7.0 + 14.0 * p.unit())));
    return v;
}

MathKernels choose()
{
    const std::vector<MathKernels> candidates = mathKernelCandidates();
    const MathKernels& library = candidates.front();
    const std::vector<float> powInputs = powTenProbes();
    const std::vector<double> tanhInputs = tanhProbes();
    const std::vector<float> logInputs = log10Probes();

    MathKernels chosen = library;
    bool powFound = false, tanhFound = false, logFound = false;
    // The candidate the library itself would use on this processor comes last in the list and
    // is tried first.
    for (auto it = candidates.rbegin(); it + 1 != candidates.rend(); ++it)
    {
        if (!powFound && agrees(it->powTen, library.powTen, powInputs))
        {
            chosen.powTen = it->powTen;
            chosen.powTenName = it->powTenName;
            powFound = true;
        }
        if (!tanhFound && agrees(it->tanh, library.tanh, tanhInputs))
        {
            chosen.tanh = it->tanh;
            chosen.tanhName = it->tanhName;
            tanhFound = true;
        }
        if (!logFound && agrees(it->log10, library.log10, logInputs))
        {
            chosen.log10 = it->log10;
            chosen.log10Name = it->log10Name;
            logFound = true;
        }
    }
    return chosen;
}

} // namespace

std::vector<MathKernels> mathKernelCandidates()
{
    std::vector<MathKernels> all{libraryKernels(), exactKernels()};
#if defined(VELMORA_FUSED_KERNELS)
    if (fusedKernelsRunHere())
        all.push_back(exactFusedKernels());
#endif
    return all;
}

const MathKernels& mathKernels()
{
    static const MathKernels chosen = choose();
    return chosen;
}

} // namespace velmora
