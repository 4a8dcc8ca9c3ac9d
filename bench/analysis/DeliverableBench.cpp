// Speed of the whole-file deliverable measurement (integrated loudness, loudness range, the
// momentary and short-term maxima, true peak, sample peak) beside libebur128 with its integrated,
// range, true-peak, momentary and short-term modes, on the same 90 s of 44.1 kHz stereo
// programme-like material, in one run. libebur128 runs twice: polled for its momentary value every
// 10 ms and its short-term value every 100 ms (the instants at which ours takes its maxima, and
// the only way to get maxima from it), and fed in large blocks without polling (what its range,
// integrated loudness and true peak alone cost). Target: ours at least 2x faster than the polled
// run. After the runs, both ratios are printed with the material's length and rate.
#include "DeliverableLoudness.hpp"
#include "RecordingReporter.hpp"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 90.0;
constexpr size_t kFrames = size_t(kSeconds * kRate);
// Frames decoded per read by the command-line host.
constexpr size_t kChunkFrames = 12000;

// Noise falling 6 dB per octave above 40 Hz, its level moving section by section, with a tone and
// a click every half second; the channels partly correlated.
const std::vector<float>& material()
{
    static const std::vector<float> samples = []
    {
        std::vector<float> s(2 * kFrames);
        std::mt19937 rng(5);
        std::normal_distribution<double> dist(0.0, 1.0);
        const double leak = std::exp(-2.0 * M_PI * 40.0 / kRate);
        const double gain = 0.25 * std::sqrt(1.0 - leak * leak);
        const double sectionsDb[] = {-6, -14, -3, -20, -9, 0, -12, -4, -16};
        double left = 0.0, right = 0.0;
        for (size_t i = 0; i < kFrames; ++i)
        {
            const double g = std::pow(10.0, sectionsDb[(i / (10 * kRate)) % 9] / 20.0);
            const double common = dist(rng);
            left = leak * left + gain * (common + 0.5 * dist(rng));
            right = leak * right + gain * (common + 0.5 * dist(rng));
            const double tone = 0.05 * std::sin(2.0 * M_PI * 3000.0 * double(i) / kRate);
            const double click = (i % (kRate / 2)) < 3 ? 0.6 * g : 0.0;
            s[2 * i] = float(g * left + tone + click);
            s[2 * i + 1] = float(g * right - tone - click);
        }
        return s;
    }();
    return samples;
}

void BM_DeliverableMeter(benchmark::State& state)
{
    const std::vector<float>& s = material();
    const auto meter = std::make_unique<velmora::DeliverableMeter>();
    for (auto _ : state)
    {
        meter->reset(kRate, 2);
        for (size_t done = 0; done < kFrames; done += kChunkFrames)
            meter->process(s.data() + 2 * done, std::min(kChunkFrames, kFrames - done));
        const velmora::DeliverableLoudness result = meter->result();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_DeliverableMeter)->Unit(benchmark::kMillisecond)->MinTime(3.0);

constexpr int kAllModes =
    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S;

void readEverything(ebur128_state* st, double momentaryMax, double shortTermMax)
{
    double integrated = 0.0, range = 0.0, left = 0.0, right = 0.0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    ebur128_true_peak(st, 0, &left);
    ebur128_true_peak(st, 1, &right);
    benchmark::DoNotOptimize(integrated + range + left + right + momentaryMax + shortTermMax);
}

void BM_Ebur128Polled(benchmark::State& state)
{
    const std::vector<float>& s = material();
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init(2, kRate, kAllModes);
        double momentaryMax = -HUGE_VAL, shortTermMax = -HUGE_VAL;
        size_t done = 0;
        for (size_t slice = 0;; ++slice)
        {
            const size_t end = (slice + 1) * kRate / 100;
            if (end > kFrames)
                break;
            ebur128_add_frames_float(st, s.data() + 2 * done, end - done);
            done = end;
            double value = 0.0;
            ebur128_loudness_momentary(st, &value);
            momentaryMax = std::max(momentaryMax, value);
            if ((slice + 1) % 10 == 0)
            {
                ebur128_loudness_shortterm(st, &value);
                shortTermMax = std::max(shortTermMax, value);
            }
        }
        ebur128_add_frames_float(st, s.data() + 2 * done, kFrames - done);
        readEverything(st, momentaryMax, shortTermMax);
        ebur128_destroy(&st);
    }
}
BENCHMARK(BM_Ebur128Polled)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Ebur128Unpolled(benchmark::State& state)
{
    const std::vector<float>& s = material();
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init(2, kRate, kAllModes);
        for (size_t done = 0; done < kFrames; done += kChunkFrames)
            ebur128_add_frames_float(st, s.data() + 2 * done,
                                     std::min(kChunkFrames, kFrames - done));
        readEverything(st, 0.0, 0.0);
        ebur128_destroy(&st);
    }
}
BENCHMARK(BM_Ebur128Unpolled)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    material(); // made before the first timing
    velmora::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.ns("BM_DeliverableMeter") / 1e6;
    const double polled = reporter.ns("BM_Ebur128Polled") / 1e6;
    const double unpolled = reporter.ns("BM_Ebur128Unpolled") / 1e6;
    std::printf("\nsummary (%.0f s of stereo at %u Hz)\n", kSeconds, kRate);
    std::printf("  deliverable measurement %.1f ms, libebur128 polled every 10 ms %.1f ms: "
                "%.2fx faster (target >= 2)\n",
                ours, polled, polled / ours);
    std::printf("  libebur128 fed in blocks, not polled (no maxima) %.1f ms: %.2fx faster\n",
                unpolled, unpolled / ours);
    return 0;
}
