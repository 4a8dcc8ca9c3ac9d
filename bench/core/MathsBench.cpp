// ns per value of the product's elementary functions beside the C library's, on 4096 arguments
// of the ranges the chain and the analysis use:
//   - the three batches the chain runs per sample (10^x in single as a dB-to-gain quotient, tanh
//     in double, log10 in single) on every path this processor runs, against a loop of the
//     library's scalar calls (target: at least as fast per value);
//   - every scalar function against its library counterpart.
// The ns_per_value counter is the figure to read.
#include "Maths.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace velmora;

// Length of the argument and result vectors: `uniform` sizes by it, the loops and batch calls run
// to it, and `perValue` scales by it. An argument vector built elsewhere must hold at least this
// many values.
constexpr uint32_t kCount = 4096;

// The fixed seed makes equal calls return equal vectors, which is what lets a batch and its
// library loop be timed on identical arguments. Keep range and seed the same in both halves of a
// pair.
template <class T> std::vector<T> uniform(T lo, T hi, uint64_t seed)
{
    // Draws are made in double and narrowed to T, so a float result can round up to `hi` itself.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d{double(lo), double(hi)};
    std::vector<T> v(kCount);
    for (T& x : v)
        x = T(d(rng));
    return v;
}

// Positive values spread over many decades, as levels and powers are.
std::vector<float> levels()
{
    // These are exponents: -12 becomes 1e-12 and 2 becomes 100, so the values are even in their
    // logarithm and log10 is never given zero.
    std::vector<float> v = uniform<float>(-12.0f, 2.0f, 5);
    for (float& x : v)
        x = std::pow(10.0f, x);
    return v;
}

// The library multiplies the count by the iterations, divides by the time and inverts the result.
// 1000 iterations in 4.096 ms are 4,096,000 values, or 1e9 a second, stored as 1e-9: the counter
// is in seconds, and 1 ns reads as 1e-9.
void perValue(benchmark::State& state)
{
    state.counters["ns_per_value"] =
        benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// --- the chain's batches ---------------------------------------------------------------------

void exp10OfQuotientsBatch(benchmark::State& state, maths::BatchPath path)
{
    // Fetched ahead of the loop so that choosing the path is not timed.
    const maths::Batches b = maths::batchesFor(path);
    const std::vector<float> db = uniform<float>(-120.0f, 24.0f, 1);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        // The divisor goes in with the call, so the division is part of the timed work. 24 dB
        // gives 10^(24/20), about 15.8.
        b.exp10OfQuotients(db.data(), 20.0f, out.data(), kCount);
        // Together these two calls make the compiler treat the results as read; without them it
        // could drop the stores, and the work behind them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

void exp10OfQuotientsLibrary(benchmark::State& state)
{
    const std::vector<float> db = uniform<float>(-120.0f, 24.0f, 1);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        // Divides inside the timed loop, as the batch has to, so that both sides do the same job.
        for (uint32_t i = 0; i < kCount; ++i)
            out[i] = std::pow(10.0f, db[i] / 20.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

void tanhBatch(benchmark::State& state, maths::BatchPath path)
{
    const maths::Batches b = maths::batchesFor(path);
    const std::vector<double> x = uniform<double>(-4.0, 4.0, 2);
    std::vector<double> out(kCount);
    for (auto _ : state)
    {
        b.tanh(x.data(), out.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

void tanhLibrary(benchmark::State& state)
{
    // Same range and seed as in `tanhBatch`.
    const std::vector<double> x = uniform<double>(-4.0, 4.0, 2);
    std::vector<double> out(kCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kCount; ++i)
            out[i] = std::tanh(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

void log10fBatch(benchmark::State& state, maths::BatchPath path)
{
    const maths::Batches b = maths::batchesFor(path);
    const std::vector<float> x = levels();
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        b.log10f(x.data(), out.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

void log10fLibrary(benchmark::State& state)
{
    const std::vector<float> x = levels();
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kCount; ++i)
            out[i] = std::log10(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

// --- scalar functions --------------------------------------------------------------------------

template <class T> void scalarLoop(benchmark::State& state, T (*f)(T), std::vector<T> x)
{
    // `x` arrives by value, so its copy is made before timing starts; it must hold at least
    // `kCount` values.
    std::vector<T> out(kCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kCount; ++i)
            out[i] = f(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perValue(state);
}

// The `std` functions are overloaded, so plain wrappers supply the single signature that
// `scalarLoop` takes as a pointer.
double libExp(double x)
{
    return std::exp(x);
}
double libExp10(double x)
{
    // Standard C++ has no exp10, so `pow` with base 10 is the counterpart.
    return std::pow(10.0, x);
}
double libLog(double x)
{
    return std::log(x);
}
double libLog10(double x)
{
    return std::log10(x);
}
double libSin(double x)
{
    return std::sin(x);
}
double libCos(double x)
{
    return std::cos(x);
}
double libTan(double x)
{
    return std::tan(x);
}
double libTanh(double x)
{
    return std::tanh(x);
}
double oursTanh(double x)
{
    return maths::tanh(x);
}
float libExp10f(float x)
{
    return std::pow(10.0f, x);
}
float libLog10f(float x)
{
    return std::log10(x);
}
float oursLog10f(float x)
{
    return maths::log10f(x);
}

// One row yields two benchmarks, run over the same arguments drawn from `lo` to `hi`.
struct ScalarCase
{
    const char* name;
    double (*ours)(double);
    double (*library)(double);
    double lo, hi;
};

// Names share a stem, such as batch_tanh/ followed by a path name or "library", so a filter on the
// stem selects everything to be compared.
void registerAll()
{
    for (maths::BatchPath p : {maths::BatchPath::Scalar, maths::BatchPath::Sse2,
                               maths::BatchPath::Avx2, maths::BatchPath::Avx512})
    {
        // An unavailable path gets no benchmark at all, so the batch functions are never asked to
        // run it.
        if (!maths::batchPathAvailable(p))
            continue;
        const std::string suffix = std::string("/") + maths::batchPathName(p);
        benchmark::RegisterBenchmark(("batch_exp10OfQuotients" + suffix).c_str(),
                                     exp10OfQuotientsBatch, p);
        benchmark::RegisterBenchmark(("batch_tanh" + suffix).c_str(), tanhBatch, p);
        benchmark::RegisterBenchmark(("batch_log10f" + suffix).c_str(), log10fBatch, p);
    }
    benchmark::RegisterBenchmark("batch_exp10OfQuotients/library", exp10OfQuotientsLibrary);
    benchmark::RegisterBenchmark("batch_tanh/library", tanhLibrary);
    benchmark::RegisterBenchmark("batch_log10f/library", log10fLibrary);

    // The logarithms start above zero, the tangent stops short of pi/2 (about 1.571), and 6.3 just
    // covers a full turn each way.
    static const ScalarCase cases[] = {
        {"exp", maths::exp, libExp, -20.0, 20.0}, {"exp10", maths::exp10, libExp10, -12.0, 3.0},
        {"log", maths::log, libLog, 1e-9, 1e9},   {"log10", maths::log10, libLog10, 1e-9, 1e9},
        {"sin", maths::sin, libSin, -6.3, 6.3},   {"cos", maths::cos, libCos, -6.3, 6.3},
        {"tan", maths::tan, libTan, 0.0, 1.5},    {"tanh", oursTanh, libTanh, -4.0, 4.0},
    };
    for (const ScalarCase& c : cases)
    {
        // Registration stores its own copy of the vector, so it may go out of scope before the
        // benchmarks run.
        const std::vector<double> x = uniform<double>(c.lo, c.hi, 9);
        benchmark::RegisterBenchmark((std::string("scalar_") + c.name + "/ours").c_str(),
                                     scalarLoop<double>, c.ours, x);
        benchmark::RegisterBenchmark((std::string("scalar_") + c.name + "/library").c_str(),
                                     scalarLoop<double>, c.library, x);
    }
    // The same exponents as the batch's quotients: -120/20 = -6 and 24/20 = 1.2.
    const std::vector<float> exponents = uniform<float>(-6.0f, 1.2f, 10);
    benchmark::RegisterBenchmark("scalar_exp10f/ours", scalarLoop<float>, maths::exp10f, exponents);
    benchmark::RegisterBenchmark("scalar_exp10f/library", scalarLoop<float>, libExp10f, exponents);
    benchmark::RegisterBenchmark("scalar_log10f/ours", scalarLoop<float>, oursLog10f, levels());
    benchmark::RegisterBenchmark("scalar_log10f/library", scalarLoop<float>, libLog10f, levels());
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing registers itself statically here, so this must come before the run.
    registerAll();
    benchmark::Initialize(&argc, argv);
    // `Initialize` has removed the flags it knows; anything left over ends the program before a
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
