// Speed of the analysis core beside outside references measured in the same run:
//   - the per-frame analysis over 60 s of 48 kHz stereo noise vs libebur128 in integrated-loudness
//     mode (target: at most 1.2x, although ours also computes the spectrum and statistics), both
//     as the analysis thread runs it (analyzeFrames on stretches of 512 frames) and one
//     analyzeFrame call per frame;
//   - buildSnapshot (target: at most 20 us, it runs every 10 ms);
//   - readReferenceWav on a 600 s 48 kHz 24-bit stereo file vs libsndfile reading it to float
//     (target: no slower), with our peak heap against file size + decoded track + 1 MiB.
// After the runs, each pair is printed with its ratio.
#include "AnalysisAccumulator.hpp"
#include "AnalysisEngine.hpp"
#include "RecordingReporter.hpp"
#include "ReferenceWav.hpp"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sndfile.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

// Heap accounting for the peak-heap figure: every operator new in the process is counted.
namespace
{
// Bytes currently held through operator new. Constant initialisation makes it ready before any
// constructor that allocates during static initialisation.
std::atomic<int64_t> heapNow{0};
// Highest value of heapNow since it was last set; BM_ReadReferenceWav sets it back to the current
// level before each read.
std::atomic<int64_t> heapPeak{0};

// Common path of both operator new forms. malloc(0) may return null, which would look like a
// failure here, so an empty request asks for one byte.
void* countedAlloc(size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    // Counts the block's usable size, which can exceed the request. countedFree asks the allocator
    // for the same figure, so the two balance without storing a size beside each block.
    const int64_t now = heapNow += int64_t(malloc_usable_size(p));
    int64_t peak = heapPeak.load();
    // A failed exchange reloads `peak`, so the loop ends when this value is stored or another
    // thread has stored one at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now))
    {
    }
    return p;
}

void countedFree(void* p)
{
    if (p == nullptr)
        return;
    // The size must be read before the block is released; afterwards the pointer may not be
    // queried.
    heapNow -= int64_t(malloc_usable_size(p));
    std::free(p);
}
} // namespace

// These replacements belong together: each form of new ends in malloc and each form of delete in
// free. Memory that a library takes with malloc directly stays out of the count.
void* operator new(size_t size)
{
    return countedAlloc(size);
}
void* operator new[](size_t size)
{
    return countedAlloc(size);
}
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
// The sized forms ignore the size passed in, because the count works with usable sizes.
void operator delete(void* p, size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
    countedFree(p);
}

namespace
{

using velmora::AnalysisAccumulator;

constexpr double kRate = 48000.0;
// 60 * 48000 = 2,880,000 frames, or 5,760,000 interleaved samples.
constexpr size_t kNoiseFrames = size_t(60 * kRate);
constexpr uint32_t kWavSeconds = 600;
const char* const kWavPath = "/tmp/velmora_bench_600s_48k_24bit.wav";

// Interleaved stereo noise, made on the first call and shared afterwards. The benchmarks call it
// before their timing loops, so making it is not timed; the fixed seed repeats the same sequence
// in each run.
const std::vector<float>& noiseBuffer()
{
    static const std::vector<float> buffer = []
    {
        std::vector<float> samples(2 * kNoiseFrames);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (float& s : samples)
            s = dist(rng);
        return samples;
    }();
    return buffer;
}

void BM_AnalyzeFrame(benchmark::State& state)
{
    const std::vector<float>& noise = noiseBuffer();
    auto acc = std::make_unique<AnalysisAccumulator>();
    for (auto _ : state)
    {
        // Resetting inside the loop makes each iteration analyse the same minute from a fresh
        // start, as the libebur128 run does with a new meter.
        acc->reset(kRate);
        for (size_t i = 0; i < kNoiseFrames; ++i)
            velmora::analyzeFrame(*acc, 2, noise[2 * i], noise[2 * i + 1]);
        // Integrated loudness is computed within the timing because the libebur128 side also pays
        // for its final figure.
        benchmark::DoNotOptimize(velmora::integratedLoudness(acc->loudness.gating));
    }
    // All frames over the measured time, inverted, give the time per frame: 2,880,000 frames in
    // 57.6 ms come to 20 ns each.
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(kNoiseFrames) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyzeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// As the analysis thread drains the capture ring: stretches of at most 512 frames.
void BM_AnalyzeFrames(benchmark::State& state)
{
    const std::vector<float>& noise = noiseBuffer();
    auto acc = std::make_unique<AnalysisAccumulator>();
    for (auto _ : state)
    {
        acc->reset(kRate);
        // Stretches of 512 divide the buffer exactly, 5625 times; the minimum keeps the last one
        // inside the buffer if either length changes.
        for (size_t done = 0; done < kNoiseFrames;
             done += velmora::AnalysisEngine::kDrainStretchFrames)
            velmora::analyzeFrames(*acc, 2, noise.data() + 2 * done,
                                   std::min<size_t>(velmora::AnalysisEngine::kDrainStretchFrames,
                                                    kNoiseFrames - done));
        benchmark::DoNotOptimize(velmora::integratedLoudness(acc->loudness.gating));
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(kNoiseFrames) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyzeFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Ebur128Integrated(benchmark::State& state)
{
    const std::vector<float>& noise = noiseBuffer();
    for (auto _ : state)
    {
        // Creating and destroying the meter are part of the timed work.
        ebur128_state* meter = ebur128_init(2, unsigned(kRate), EBUR128_MODE_I);
        ebur128_add_frames_float(meter, noise.data(), kNoiseFrames);
        double loudness = 0.0;
        ebur128_loudness_global(meter, &loudness);
        benchmark::DoNotOptimize(loudness);
        ebur128_destroy(&meter);
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(kNoiseFrames) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Ebur128Integrated)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BuildSnapshot(benchmark::State& state)
{
    const std::vector<float>& noise = noiseBuffer();
    auto acc = std::make_unique<AnalysisAccumulator>();
    acc->reset(kRate);
    // Twelve seconds, 576,000 frames, are analysed before the timing starts, so the snapshot is
    // built from an accumulator with content.
    for (size_t i = 0; i < size_t(12 * kRate); ++i)
        velmora::analyzeFrame(*acc, 2, noise[2 * i], noise[2 * i + 1]);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::buildSnapshot(*acc));
}
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMicrosecond);

// Writes the bytes in the machine's own order, so the header is right only on a little-endian
// host, as RIFF requires.
void putU16(std::FILE* f, uint16_t v)
{
    std::fwrite(&v, 2, 1, f);
}
void putU32(std::FILE* f, uint32_t v)
{
    std::fwrite(&v, 4, 1, f);
}

// A 600 s 48 kHz 24-bit stereo file of noise, written once per run.
uint64_t ensureBenchWav()
{
    // The static initialiser writes the file on the first call, replacing any left over; later
    // calls only return its size.
    static const uint64_t size = []
    {
        const uint32_t frames = kWavSeconds * uint32_t(kRate);
        // 28,800,000 frames of 6 bytes make 172,800,000 bytes, which fits the 32-bit size fields.
        const uint32_t dataBytes = frames * 6;
        std::FILE* f = std::fopen(kWavPath, "wb");
        if (f == nullptr)
        {
            std::perror(kWavPath);
            std::exit(1);
        }
        std::fwrite("RIFF", 1, 4, f);
        // The RIFF size leaves out its own first 8 bytes: 36 of the 44 header bytes remain, plus
        // the data.
        putU32(f, 36 + dataBytes);
        std::fwrite("WAVEfmt ", 1, 8, f);
        putU32(f, 16);
        // Format fields in their fixed order: PCM, two channels, sample rate, bytes per second,
        // bytes per frame, bits per sample.
        putU16(f, 1);
        putU16(f, 2);
        putU32(f, uint32_t(kRate));
        putU32(f, uint32_t(kRate) * 6);
        putU16(f, 6);
        putU16(f, 24);
        std::fwrite("data", 1, 4, f);
        putU32(f, dataBytes);
        // One second of frames per chunk. The length is a whole number of seconds, so 600 chunks
        // fill the data size exactly.
        std::vector<unsigned char> chunk(6 * 48000);
        std::mt19937 rng(11);
        for (uint32_t done = 0; done < frames; done += 48000)
        {
            for (unsigned char& byte : chunk)
                byte = static_cast<unsigned char>(rng());
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        }
        std::fclose(f);
        return uint64_t(44) + dataBytes;
    }();
    return size;
}

void BM_ReadReferenceWav(benchmark::State& state)
{
    const uint64_t fileBytes = ensureBenchWav();
    int64_t peak = 0;
    size_t frames = 0;
    for (auto _ : state)
    {
        const int64_t before = heapNow.load();
        // Starting the peak at the present level leaves out what was already allocated, so the
        // difference below belongs to this read alone.
        heapPeak = before;
        velmora::ReferenceTrack track = velmora::readReferenceWav(kWavPath);
        frames = track.frames();
        peak = std::max(peak, heapPeak.load() - before);
        benchmark::DoNotOptimize(track.samples.data());
    }
    const double trackBytes = double(frames) * 2 * sizeof(float);
    state.counters["peak_heap_MiB"] = double(peak) / 1048576.0;
    // For this file the limit is about 385.5 MiB: 172,800,044 file bytes, 230,400,000 bytes of
    // decoded floats and 1 MiB. It is reported beside the peak, not enforced.
    state.counters["limit_MiB"] = (double(fileBytes) + trackBytes + 1048576.0) / 1048576.0;
}
BENCHMARK(BM_ReadReferenceWav)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// libsndfile reading into a float buffer of the whole track. With `largePages`, the buffer gets
// the same large-page hint the reader gives its track, so that both sides pay the same for
// first touching their pages (a large share of either side's time on machines where page
// faults are costly).
void readWithSndfile(benchmark::State& state, bool largePages)
{
    ensureBenchWav();
    for (auto _ : state)
    {
        SF_INFO info{};
        SNDFILE* file = sf_open(kWavPath, SFM_READ, &info);
        if (file == nullptr)
        {
            state.SkipWithError("libsndfile cannot open the file");
            return;
        }
        std::vector<float> samples;
        // Reserving allocates without writing to the elements, so the hint can be given before the
        // resize below first touches them.
        samples.reserve(size_t(info.frames) * size_t(info.channels));
        if (largePages)
        {
            // madvise needs a page-aligned start, so the range shrinks to the whole 4096-byte
            // pages inside the buffer: a start of 0x1010 moves up to 0x2000, and the end rounds
            // down.
            const auto first = (uintptr_t(samples.data()) + 4095) & ~uintptr_t(4095);
            const auto last =
                (uintptr_t(samples.data()) + samples.capacity() * sizeof(float)) & ~uintptr_t(4095);
            // A buffer holding no whole page would make the length zero or wrap around. The result
            // is ignored because the call is only a hint.
            if (last > first)
                madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
        // Value-initialises the samples, which touches the pages inside the timing.
        samples.resize(samples.capacity());
        const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(samples.data());
    }
}

void BM_SndfileReadFloat(benchmark::State& state)
{
    readWithSndfile(state, false);
}
BENCHMARK(BM_SndfileReadFloat)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SndfileReadFloatLargePages(benchmark::State& state)
{
    readWithSndfile(state, true);
}
BENCHMARK(BM_SndfileReadFloatLargePages)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// Runs the benchmarks through a reporter that keeps their times, then prints each pair. Targets
// are only printed: the exit status is 0 whatever the ratios.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    velmora::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.ns("BM_AnalyzeFrames") / double(kNoiseFrames);
    // The slash belongs to the full name, which continues with the minimum time, and tells this
    // benchmark from BM_AnalyzeFrames. BM_SndfileReadFloat/ below needs it for the same reason.
    const double oursPerCall = reporter.ns("BM_AnalyzeFrame/") / double(kNoiseFrames);
    const double ebur = reporter.ns("BM_Ebur128Integrated") / double(kNoiseFrames);
    const double snapshotUs = reporter.ns("BM_BuildSnapshot") / 1e3;
    const double readMs = reporter.ns("BM_ReadReferenceWav") / 1e6;
    const double sndfileMs = reporter.ns("BM_SndfileReadFloat/") / 1e6;
    const double sndfileLargeMs = reporter.ns("BM_SndfileReadFloatLargePages") / 1e6;
    std::printf("\nsummary\n");
    std::printf("  analyzeFrames (stretches of 512) %.2f ns/frame, libebur128 %.2f ns/frame: "
                "ratio %.2f (target <= 1.2)\n",
                ours, ebur, ours / ebur);
    std::printf("  analyzeFrame (a call per frame) %.2f ns/frame: ratio %.2f\n", oursPerCall,
                oursPerCall / ebur);
    std::printf("  buildSnapshot %.2f us (target <= 20)\n", snapshotUs);
    std::printf("  readReferenceWav %.1f ms, libsndfile %.1f ms: ratio %.2f (target <= 1)\n",
                readMs, sndfileMs, readMs / sndfileMs);
    std::printf("  readReferenceWav %.1f ms, libsndfile with large pages %.1f ms: ratio %.2f\n",
                readMs, sndfileLargeMs, readMs / sndfileLargeMs);
    // Deleted only after all runs, since the reader and both libsndfile benchmarks share the file.
    std::remove(kWavPath);
    return 0;
}
