// The cost of `run` per stereo frame at 48 kHz in blocks of 512, through the real plug-in
// object: neutral settings, every corrective stage active, the same with the live analysis
// capturing, and silence after a loud passage against the loud passage itself. Prints a summary
// with the target and the ratios at the end.
#include "Maths.hpp"
#include "PluginHost.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using velmora::tool::PluginHost;

namespace
{

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
// Targets on the machines the product is measured on: every stage active, neutral, and what the
// live analysis may add to every stage active.
constexpr double kTargetNsPerFrame = 40.0;
constexpr double kNeutralTargetNsPerFrame = 25.0;
constexpr double kAnalysingTargetRatio = 1.05;

// Ten seconds of programme-like stereo material: coloured noise with a swelling level, a low
// tone and bright bursts, so that every detector has work to do.
struct Material
{
    std::vector<float> left, right;
    size_t blocks() const { return left.size() / kBlock; }
};

const Material& programme()
{
    static const Material m = []
    {
        Material out;
        const size_t n = static_cast<size_t>(10.0 * kRate) / kBlock * kBlock;
        out.left.resize(n);
        out.right.resize(n);
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float lowL = 0.0f, lowR = 0.0f;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = i / kRate;
            const float swell =
                static_cast<float>(std::pow(10.0, (-24.0 + 20.0 * std::fabs(std::sin(t))) / 20.0));
            const float wL = noise(rng), wR = noise(rng);
            lowL += 0.05f * (wL - lowL);
            lowR += 0.05f * (wR - lowR);
            const float bright = std::fmod(t, 0.4) < 0.05 ? 0.3f * wL : 0.0f;
            const float tone = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 80.0 * t));
            out.left[i] = swell * (lowL + bright + tone);
            out.right[i] = swell * (0.8f * lowR + bright - tone);
        }
        return out;
    }();
    return m;
}

void setEveryStageActive(DISTRHO::PluginExporter& ex)
{
    const std::pair<ParameterIndex, float> settings[] = {
        {kParamRole, 1},    {kParamIntensity, 80}, {kParamLow, 60},   {kParamResonance, 4},
        {kParamResHz, 700}, {kParamPresence, 50},  {kParamEss, 70},   {kParamGlue, 60},
        {kParamDepth, 40},  {kParamWidth, 150},    {kParamPunch, 50}, {kParamColor, 40},
        {kParamInput, 2},   {kParamOutput, -1},    {kParamMix, 100},  {kParamMatch, 1},
        {kParamListen, 0}};
    for (const auto& [index, value] : settings)
        ex.setParameterValue(index, value);
}

void setCounters(benchmark::State& state)
{
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

enum class Setup
{
    Neutral,
    EveryStage,
    EveryStageAnalysing,
};

void runProgramme(benchmark::State& state, Setup setup)
{
    PluginHost host(kRate, kBlock);
    auto& ex = host.exporter();
    ex.activate();
    if (setup != Setup::Neutral)
        setEveryStageActive(ex);
    int analyseCounter = 0;
    auto analyse = [&]
    {
        if (setup == Setup::EveryStageAnalysing)
            ex.setState("analyze", std::to_string(++analyseCounter).c_str());
    };
    analyse();
    const Material& m = programme();
    std::vector<float> outL(kBlock), outR(kBlock);
    float* outputs[2] = {outL.data(), outR.data()};
    size_t block = 0;
    for (auto _ : state)
    {
        const float* inputs[2] = {m.left.data() + block * kBlock, m.right.data() + block * kBlock};
        ex.run(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(outL.data());
        if (++block == m.blocks())
        {
            // Ten seconds of material: re-arm the analysis before its 12 s window closes.
            block = 0;
            analyse();
        }
    }
    setCounters(state);
}

void BM_RunNeutral(benchmark::State& state)
{
    runProgramme(state, Setup::Neutral);
}
void BM_RunEveryStage(benchmark::State& state)
{
    runProgramme(state, Setup::EveryStage);
}
void BM_RunEveryStageAnalysing(benchmark::State& state)
{
    runProgramme(state, Setup::EveryStageAnalysing);
}

// Loud against silence after loud: followers that decay toward zero must not make silence
// dearer than signal.
void runLoudOrSilence(benchmark::State& state, bool silence)
{
    PluginHost host(kRate, kBlock);
    auto& ex = host.exporter();
    ex.activate();
    setEveryStageActive(ex);
    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 0.35f);
    std::vector<float> loudL(kBlock * 64), loudR(kBlock * 64), zeros(kBlock, 0.0f);
    for (size_t i = 0; i < loudL.size(); ++i)
    {
        loudL[i] = noise(rng);
        loudR[i] = noise(rng);
    }
    std::vector<float> outL(kBlock), outR(kBlock);
    float* outputs[2] = {outL.data(), outR.data()};
    auto loudBlock = [&](size_t b)
    {
        const size_t offset = (b % 64) * kBlock;
        const float* inputs[2] = {loudL.data() + offset, loudR.data() + offset};
        ex.run(inputs, outputs, kBlock);
    };
    const float* silentInputs[2] = {zeros.data(), zeros.data()};
    // Two seconds of loud material, then a minute of silence for the followers to decay as far
    // as they ever will.
    for (size_t b = 0; b < 2 * 94; ++b)
        loudBlock(b);
    if (silence)
        for (size_t b = 0; b < 60 * 94; ++b)
            ex.run(silentInputs, outputs, kBlock);
    size_t b = 0;
    for (auto _ : state)
    {
        if (silence)
            ex.run(silentInputs, outputs, kBlock);
        else
            loudBlock(b++);
        benchmark::DoNotOptimize(outL.data());
    }
    setCounters(state);
}

void BM_RunLoud(benchmark::State& state)
{
    runLoudOrSilence(state, false);
}
void BM_RunSilenceAfterLoud(benchmark::State& state)
{
    runLoudOrSilence(state, true);
}

// The machine is shared: several short repetitions, and the summary reads the fastest, which
// is the one least disturbed by other work.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

#define VELMORA_BENCHMARK(name)                                                                    \
    BENCHMARK(name)->MinTime(0.5)->Repetitions(5)->ComputeStatistics("min", fastest)

VELMORA_BENCHMARK(BM_RunNeutral);
VELMORA_BENCHMARK(BM_RunEveryStage);
VELMORA_BENCHMARK(BM_RunEveryStageAnalysing);
VELMORA_BENCHMARK(BM_RunLoud);
VELMORA_BENCHMARK(BM_RunSilenceAfterLoud);

// Keeps each run's ns per frame for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const auto it = run.counters.find("ns_per_frame");
            if (run.aggregate_name == "min" && it != run.counters.end())
                nsPerFrame[run.run_name.function_name] = it->second.value;
        }
    }

    std::map<std::string, double> nsPerFrame;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // A case filtered out of the run has no figure, and no line in the summary.
    auto ns = [&](const char* name)
    {
        const auto it = reporter.nsPerFrame.find(name);
        return it != reporter.nsPerFrame.end() ? it->second : 0.0;
    };
    const double framePeriodNs = 1e9 / kRate;
    const double neutral = ns("BM_RunNeutral"), active = ns("BM_RunEveryStage"),
                 analysing = ns("BM_RunEveryStageAnalysing"), loud = ns("BM_RunLoud"),
                 silence = ns("BM_RunSilenceAfterLoud");
    std::printf("\nSummary (48 kHz, blocks of %u, ns per stereo frame, fastest of 5 repetitions; "
                "real time is %.0f ns)\n",
                kBlock, framePeriodNs);
    std::printf("  maths batches: %s\n", maths::batchPathName(maths::batches().path));
    if (neutral > 0.0)
        std::printf("  (a) neutral                 %7.2f ns  %6.0fx real time  target %.0f ns, "
                    "ratio %.2f (%s)\n",
                    neutral, framePeriodNs / neutral, kNeutralTargetNsPerFrame,
                    neutral / kNeutralTargetNsPerFrame,
                    neutral <= kNeutralTargetNsPerFrame ? "met" : "NOT met");
    if (active > 0.0)
        std::printf("  (b) every stage active      %7.2f ns  %6.0fx real time  target %.0f ns, "
                    "ratio %.2f (%s)\n",
                    active, framePeriodNs / active, kTargetNsPerFrame, active / kTargetNsPerFrame,
                    active <= kTargetNsPerFrame ? "met" : "NOT met");
    if (analysing > 0.0 && active > 0.0)
        std::printf("  (c) (b) with live analysis  %7.2f ns  %6.0fx real time  ratio to (b) %.2f, "
                    "target %.2f (%s)\n",
                    analysing, framePeriodNs / analysing, analysing / active, kAnalysingTargetRatio,
                    analysing / active <= kAnalysingTargetRatio ? "met" : "NOT met");
    if (silence > 0.0 && loud > 0.0)
        std::printf("  silence after loud          %7.2f ns  against loud %.2f ns, ratio %.2f\n",
                    silence, loud, silence / loud);
    return 0;
}
