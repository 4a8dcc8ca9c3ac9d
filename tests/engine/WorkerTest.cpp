// The analysis worker driven tick by tick: restarts, draining, publishing, the 12 s stop, lost
// frames, unusable host rates and the reference import.
#include "EngineFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{

TEST(Worker, IdleDrainsAndDiscardsWithoutPublishing)
{
    auto e = makeEngine();
    e->pushTone(4800);
    e->worker.tick();
    EXPECT_EQ(e->ring.pending(), 0u);
    EXPECT_EQ(e->live().seconds, 0.0f);
    EXPECT_EQ(e->live().rmsDbfs, -90.0f);
}

TEST(Worker, AnalyzeRestartsFromEmptyAndDiscardsWhatTheRingHeld)
{
    auto e = makeEngine();
    e->analyze();
    e->pushTone(4800);
    e->worker.tick(); // restart first: the pending frames are dropped
    EXPECT_EQ(e->live().seconds, 0.0f);

    e->pushTone(480);
    e->worker.tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
    EXPECT_NEAR(e->live().rmsDbfs, -9.03f, 0.05f);

    // Two presses within one tick restart once, from scratch.
    e->analyze();
    e->analyze();
    e->pushTone(480);
    e->worker.tick();
    EXPECT_EQ(e->live().seconds, 0.0f);
    e->pushTone(480);
    e->worker.tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
}

TEST(Worker, StopsItselfInTheTickThatPublishesTwelveSeconds)
{
    auto e = makeEngine();
    e->analyze();
    e->worker.tick();
    const uint32_t perTick = 24000; // 0.5 s
    for (int tick = 1; tick <= 24; ++tick)
    {
        ASSERT_TRUE(e->analysisActive.load()) << "tick " << tick;
        e->pushTone(perTick);
        e->worker.tick();
        EXPECT_FLOAT_EQ(e->live().seconds, 0.5f * tick);
    }
    EXPECT_FALSE(e->analysisActive.load());
    EXPECT_EQ(e->live().seconds, 12.0f);
    EXPECT_TRUE(e->live().reliable);

    // Frames arriving afterwards are discarded and the final snapshot stays.
    e->pushTone(perTick);
    e->worker.tick();
    EXPECT_EQ(e->live().seconds, 12.0f);
}

TEST(Worker, DrainIsBoundedPerTick)
{
    auto e = makeEngine();
    e->analyze();
    e->worker.tick();
    e->pushTone(60000);
    e->worker.tick();
    EXPECT_EQ(e->ring.pending(), 60000u - AnalysisWorker::kMaxDrainFrames);
    EXPECT_FLOAT_EQ(e->live().seconds, AnalysisWorker::kMaxDrainFrames / 48000.0f);
}

TEST(Worker, LostFramesMakeEverySnapshotUnreliableUntilTheNextAnalyze)
{
    auto e = makeEngine();
    e->analyze();
    e->worker.tick();
    e->pushTone(CaptureRing::kSlots); // one more than the ring holds
    EXPECT_EQ(e->ring.lostFrames.load(), 1u);
    for (int tick = 0; tick < 40 && e->analysisActive.load(); ++tick)
    {
        e->pushTone(24000);
        e->worker.tick();
        EXPECT_FALSE(e->live().reliable) << "tick " << tick;
    }
    EXPECT_GE(e->live().seconds, 6.0f); // long enough to be reliable otherwise

    e->analyze();
    e->worker.tick();
    EXPECT_EQ(e->ring.lostFrames.load(), 0u);
    for (int tick = 0; tick < 13; ++tick)
    {
        e->pushTone(24000);
        e->worker.tick();
    }
    EXPECT_TRUE(e->live().reliable);
}

TEST(Worker, HostRatesAnalysedAsReportedOrAtTheFallback)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double hostRate;
        float analysedRate;
    };
    for (const Case c : {Case{"8000 usable", 8000.0, 8000.0f}, Case{"44100", 44100.0, 44100.0f},
                         Case{"NaN", nan, 48000.0f}, Case{"infinite", inf, 48000.0f},
                         Case{"zero", 0.0, 48000.0f}, Case{"negative", -44100.0, 48000.0f}})
    {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        e->analyze();
        e->hostSampleRate.store(c.hostRate);
        e->restartGeneration.fetch_add(1);
        e->worker.tick();
        // The rate holds still from here on: the analysis must accumulate, not restart.
        for (int tick = 0; tick < 3; ++tick)
        {
            e->pushTone(800);
            e->worker.tick();
        }
        const AnalysisSnapshot s = e->live();
        EXPECT_EQ(s.sampleRate, c.analysedRate);
        EXPECT_FLOAT_EQ(s.seconds, static_cast<float>(2400.0 / c.analysedRate));
    }
}

TEST(Worker, RateChangeAloneRestartsAtTheNewRate)
{
    auto e = makeEngine();
    e->analyze();
    e->worker.tick();
    e->pushTone(4800);
    e->worker.tick();
    e->hostSampleRate.store(96000.0); // without a generation change
    e->pushTone(4800);
    e->worker.tick();
    EXPECT_EQ(e->live().seconds, 0.0f);
    e->pushTone(9600);
    e->worker.tick();
    EXPECT_EQ(e->live().sampleRate, 96000.0f);
    EXPECT_FLOAT_EQ(e->live().seconds, 0.1f);
}

TEST(Reference, ImportOutcomes)
{
    ScratchDir dir;
    struct Case
    {
        const char* name;
        std::string path;
        int32_t status;
        float seconds;
        float sampleRate;
    };
    const Case cases[] = {
        {"90 s counts its first 60 s", writeTone(dir, "long.wav", 90.0, 48000, 2), 2, 60.0f, 48000.0f},
        {"0.1 s is insufficient", writeTone(dir, "short.wav", 0.1, 48000, 2), 3, 0.1f, 48000.0f},
        {"silence is insufficient", writeTone(dir, "silent.wav", 8.0, 48000, 2, 0.0), 3, 8.0f, 48000.0f},
        {"44.1 kHz at its own rate", writeTone(dir, "cd.wav", 8.0, 44100, 2), 2, 8.0f, 44100.0f},
        {"missing file fails", dir.file("missing.wav"), 4, 0.0f, 48000.0f},
        {"a directory fails", dir.path, 4, 0.0f, 48000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        e->setReference(c.path);
        EXPECT_EQ(e->referenceStatus.load(), 1);
        e->worker.tick();
        EXPECT_EQ(e->referenceStatus.load(), c.status);
        EXPECT_FALSE(e->referenceRequested.load());
        const AnalysisSnapshot s = e->reference();
        EXPECT_FLOAT_EQ(s.seconds, c.seconds);
        EXPECT_EQ(s.sampleRate, c.sampleRate);
        if (std::string(c.name).rfind("silence", 0) == 0)
        {
            EXPECT_NEAR(s.rmsDbfs, -90.0f, 1e-3f);
        }
    }
}

TEST(Reference, MonoFileIsAnalysedAsOneChannel)
{
    ScratchDir dir;
    auto mono = makeEngine();
    mono->setReference(writeTone(dir, "mono.wav", 8.0, 48000, 1));
    mono->worker.tick();
    auto stereo = makeEngine();
    stereo->setReference(writeTone(dir, "stereo.wav", 8.0, 48000, 2));
    stereo->worker.tick();

    const AnalysisSnapshot m = mono->reference();
    EXPECT_EQ(mono->referenceStatus.load(), 2);
    EXPECT_EQ(m.correlation, 1.0f);
    EXPECT_EQ(m.balanceDb, 0.0f);
    // One channel weighted for loudness instead of two: 10 log10(2) lower.
    EXPECT_NEAR(stereo->reference().integratedLufs - m.integratedLufs, 3.01f, 0.01f);
}

TEST(Reference, ImportStopsTheLiveAnalysisButKeepsItsSnapshot)
{
    ScratchDir dir;
    auto e = makeEngine();
    e->analyze();
    e->worker.tick();
    e->pushTone(4800);
    e->worker.tick();
    e->setReference(writeTone(dir, "ref.wav", 1.0, 48000, 2));
    EXPECT_FALSE(e->analysisActive.load());
    e->worker.tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.1f);
    EXPECT_EQ(e->referenceStatus.load(), 3);
}

// Clearing or replacing the reference while its import runs must not let the old result reach
// the editor: it would show a reference the user removed.
TEST(Reference, ResultOfAReplacedPathIsDiscarded)
{
    ScratchDir dir;
    const std::string longFile = writeTone(dir, "long.wav", 60.0, 96000, 2);
    auto e = makeEngine();
    e->setReference(longFile);
    std::thread analysis([&] { e->worker.tick(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e->setReference("");
    analysis.join();
    EXPECT_EQ(e->referenceStatus.load(), 0);
    EXPECT_EQ(e->reference().seconds, 0.0f);
    EXPECT_EQ(e->reference().rmsDbfs, -90.0f);
}

// With the stop already requested the import ends at its first frame: it costs the read alone,
// a fraction of a whole import measured in the same run, and publishes nothing.
TEST(Reference, StopRequestEndsALongImportAtTheNextFrame)
{
    ScratchDir dir;
    const std::string longFile = writeTone(dir, "long.wav", 60.0, 96000, 2);
    const auto timedImport = [&](bool stopFirst) {
        auto e = makeEngine();
        e->setReference(longFile);
        e->stopRequested.store(stopFirst);
        const auto start = std::chrono::steady_clock::now();
        e->worker.tick();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(e->referenceStatus.load(), stopFirst ? 1 : 2);
        EXPECT_FLOAT_EQ(e->reference().seconds, stopFirst ? 0.0f : 60.0f);
        return elapsed;
    };
    const auto whole = timedImport(false);
    const auto stopped = timedImport(true);
    EXPECT_LT(stopped * 10, whole * 6) << "a stopped import must not analyse the track";
}

} // namespace
