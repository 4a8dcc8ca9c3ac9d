// Level and stereo figures of the snapshot, reliability, and the accumulator's fixed size.
#include "Signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

// Counts every heap allocation of the test program, for the no-allocation check. Kept out of
// line so that the compiler never pairs an inlined malloc with a delete elsewhere.
namespace
{
// Runs the analysis on synthetic signals and compares the resulting snapshot with figures worked
// out by hand. Most tests fill a Stereo buffer with the append helpers and pass it to analyse;
// where a test needs the accumulator itself, it calls feed and buildSnapshot directly. The
// replaced operator new below feeds this counter for the whole program, and the last test reads it
// before and after its work.
std::atomic<uint64_t> allocations{0};
}

// The default array and nothrow forms of new forward to this one, so container allocations are
// counted as well. Direct calls to malloc and over-aligned new are not.
__attribute__((noinline)) void* operator new(size_t size)
{
    ++allocations;
    // malloc(0) may return null, which would look like exhausted memory, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
// Compilers may call this sized form instead of the plain one. Both must release with free,
// because the memory came from malloc.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace velmora::test
{
namespace
{

TEST(Snapshot, EmptyValue)
{
    const AnalysisSnapshot e = emptySnapshot();
    EXPECT_EQ(e.seconds, 0.0f);
    EXPECT_EQ(e.rmsDbfs, -90.0f);
    EXPECT_EQ(e.integratedLufs, -90.0f);
    EXPECT_EQ(e.correlation, 1.0f);
    EXPECT_EQ(e.bandDb[31], -90.0f);
    EXPECT_EQ(e.sampleRate, 48000.0f);
    EXPECT_EQ(e.spectrumFrames, 0u);
    EXPECT_FALSE(e.reliable);
}

TEST(Snapshot, DigitalSilence)
{
    Stereo s;
    // Eight seconds exceeds the six that reliability needs, so only the level can make this
    // snapshot unreliable.
    appendSine(s, 1000.0, 0.0, 0.0, 8.0);
    const AnalysisSnapshot snap = analyse(s);
    EXPECT_NEAR(snap.rmsDbfs, -90.0f, 1e-4);
    EXPECT_NEAR(snap.samplePeakDbfs, -90.0f, 1e-4);
    EXPECT_EQ(snap.crestDb, 0.0f);
    EXPECT_EQ(snap.integratedLufs, -90.0f);
    EXPECT_EQ(snap.correlation, 1.0f);
    EXPECT_EQ(snap.balanceDb, 0.0f);
    for (const float band : snap.bandDb)
        EXPECT_EQ(band, kNoBandDb);
    EXPECT_EQ(snap.resonanceHz, 0.0f);
    EXPECT_EQ(snap.lowShare, 0.0f);
    EXPECT_EQ(snap.highShare, 0.0f);
    EXPECT_FLOAT_EQ(snap.seconds, 8.0f);
    EXPECT_FALSE(snap.reliable);

    // Before the first spectrum frame every band reads -150 too, not the empty -90.
    Stereo brief;
    // At 48 kHz, 0.05 s is 2400 frames, short of the 3071 that the first spectrum frame takes.
    appendSine(brief, 1000.0, 0.5, 0.5, 0.05);
    const AnalysisSnapshot b = analyse(brief);
    EXPECT_EQ(b.spectrumFrames, 0u);
    EXPECT_EQ(b.bandDb[10], kNoBandDb);
}

// Expected RMS averages the power of both channels. For amplitudes 0.5 and 0.25 that is (0.125 +
// 0.03125) / 2 = 0.078125, or -11.07 dB; the peak is -6.02 dB, so the crest is 5.05 dB. Balance is
// the energy ratio 4, or 6.02 dB, which a flipped polarity leaves alone.
TEST(Snapshot, LevelsAndStereoFigures)
{
    struct Row
    {
        const char* name;
        double leftAmp, rightAmp;
        bool square;
        float rms, peak, crest, correlation, balance;
    };
    // A sine's RMS is 3.01 dB under its peak; a square's equals it.
    const Row rows[] = {
        {"full-scale sine, both channels", 1, 1, false, -3.0103f, 0.0f, 3.0103f, 1.0f, 0.0f},
        {"full-scale square", 1, 1, true, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
        {"left twice the right", 0.5, 0.25, false, -11.0721f, -6.0206f, 5.0515f, 1.0f, 6.0206f},
        {"opposite polarity", 0.5, -0.5, false, -9.0309f, -6.0206f, 3.0103f, -1.0f, 0.0f},
    };
    for (const Row& r : rows)
    {
        Stereo s;
        appendSine(s, 1000.0, r.leftAmp, r.rightAmp, 1.0);
        if (r.square)
            for (float& v : s.samples)
                v = v >= 0.0f ? 1.0f : -1.0f;
        const AnalysisSnapshot snap = analyse(s);
        EXPECT_NEAR(snap.rmsDbfs, r.rms, 0.001) << r.name;
        EXPECT_NEAR(snap.samplePeakDbfs, r.peak, 0.001) << r.name;
        EXPECT_NEAR(snap.crestDb, r.crest, 0.002) << r.name;
        EXPECT_NEAR(snap.correlation, r.correlation, 1e-6) << r.name;
        EXPECT_NEAR(snap.balanceDb, r.balance, 0.001) << r.name;
    }

    // A left-only signal: the 1e-15 terms keep the balance finite.
    Stereo left;
    appendSine(left, 1000.0, 0.5, 0.0, 1.0);
    // The accumulator is kept here because the expected balance is computed from its leftEnergy.
    auto acc = makeAccumulator(48000.0);
    feed(*acc, left);
    const AnalysisSnapshot l = buildSnapshot(*acc);
    EXPECT_FLOAT_EQ(l.balanceDb, float(10.0 * std::log10((acc->leftEnergy + 1e-15) / 1e-15)));
    EXPECT_EQ(l.correlation, 0.0f);
}

// Compares exactly, without tolerance, and a NaN in either snapshot fails because NaN never equals
// itself. A field added to the snapshot goes unchecked until it is listed here.
void expectSameSnapshot(const AnalysisSnapshot& a, const AnalysisSnapshot& b)
{
    EXPECT_EQ(a.seconds, b.seconds);
    EXPECT_EQ(a.rmsDbfs, b.rmsDbfs);
    EXPECT_EQ(a.integratedLufs, b.integratedLufs);
    EXPECT_EQ(a.samplePeakDbfs, b.samplePeakDbfs);
    EXPECT_EQ(a.crestDb, b.crestDb);
    EXPECT_EQ(a.correlation, b.correlation);
    EXPECT_EQ(a.balanceDb, b.balanceDb);
    EXPECT_EQ(a.bandDb, b.bandDb);
    EXPECT_EQ(a.resonanceHz, b.resonanceHz);
    EXPECT_EQ(a.resonanceDb, b.resonanceDb);
    EXPECT_EQ(a.lowShare, b.lowShare);
    EXPECT_EQ(a.highShare, b.highShare);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.spectrumFrames, b.spectrumFrames);
    EXPECT_EQ(a.reliable, b.reliable);
}

TEST(Snapshot, NonFiniteSamplesCountAsSilentFrames)
{
    Stereo clean, dirty;
    appendNoise(clean, 0.5, 1.0, 8);
    dirty = clean;
    const float bad[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    // The step is odd, so hits alternate between even and odd sample positions, and over six hits
    // each bad value lands on both. Only the hit sample is zeroed in the clean copy; its
    // neighbours keep their noise in both.
    for (size_t i = 0; i < clean.samples.size(); i += 997)
    {
        clean.samples[i] = 0.0f;
        dirty.samples[i] = bad[(i / 997) % 3];
    }
    const AnalysisSnapshot a = analyse(clean);
    const AnalysisSnapshot b = analyse(dirty);
    expectSameSnapshot(a, b);
    EXPECT_EQ(b.seconds, 1.0f);
}

// The rows sit just either side of the time and level limits. Six seconds gives hundreds of
// spectrum frames, so the frame count does not decide any row.
TEST(Snapshot, ReliabilityNeedsSixSecondsTwelveFramesAndLevel)
{
    struct Row
    {
        const char* name;
        double seconds;
        double rmsDbfs;
        bool reliable;
    };
    const double sineToRms = 3.0103; // a sine's peak sits 3.01 dB above its RMS
    for (const Row& r :
         {Row{"6.0 s at -54.9 dBFS", 6.0, -54.9, true}, Row{"5.99 s, loud", 5.99, -20.0, false},
          Row{"6.0 s at -55.05 dBFS", 6.0, -55.05, false}})
    {
        Stereo s;
        const double amp = dbToAmplitude(r.rmsDbfs + sineToRms);
        appendSine(s, 440.0, amp, amp, r.seconds);
        const AnalysisSnapshot snap = analyse(s);
        EXPECT_EQ(snap.reliable, r.reliable) << r.name;
        // Confirms that the signal really has the intended level; the rows lie at least 0.05 dB
        // from the -55 dB limit, well beyond this tolerance.
        EXPECT_NEAR(snap.rmsDbfs, r.rmsDbfs, 0.01) << r.name;
    }
}

TEST(Accumulator, NoHeapAllocationAfterConstruction)
{
    Stereo s;
    appendNoise(s, 0.5, 0.5, 2);
    auto acc = std::make_unique<AnalysisAccumulator>();
    // Read after the signal and the accumulator exist, so their own allocations are left out.
    const uint64_t before = allocations.load();
    for (const double rate : {44100.0, 96000.0})
    {
        acc->reset(rate);
        feed(*acc, s, rate == 44100.0 ? 1 : 2);
        const AnalysisSnapshot snap = buildSnapshot(*acc);
        // Proves that the spectrum code ran, without which an unchanged count would say little
        // about it.
        EXPECT_GT(snap.spectrumFrames, 0u);
    }
    EXPECT_EQ(allocations.load(), before);
}

} // namespace
} // namespace velmora::test
