// The analysis engine driven tick by tick through its own operations: restarts, draining,
// publishing, the 12 s stop, lost frames, unusable host rates and the reference import.
#include "EngineFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
    e->tick();
    EXPECT_EQ(e->getCapturePending(), 0u);
    EXPECT_EQ(e->live().seconds, 0.0f);
    EXPECT_EQ(e->live().rmsDbfs, -90.0f);

    // Frames captured before a cancel are still in the ring: drained, not analysed, and the
    // snapshot stays as it was.
    e->requestAnalysis();
    e->tick();
    e->pushTone(480);
    e->tick();
    ASSERT_FLOAT_EQ(e->live().seconds, 0.01f);
    e->pushTone(4800);
    ASSERT_EQ(e->getCapturePending(), 4800u);
    e->cancelAnalysis();
    e->tick();
    EXPECT_EQ(e->getCapturePending(), 0u);
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
}

TEST(Worker, AnalyzeRestartsFromEmptyAndDiscardsWhatTheRingHeld)
{
    auto e = makeEngine();
    e->requestAnalysis();
    e->pushTone(4800);
    e->tick(); // restart first: the pending frames are dropped
    EXPECT_EQ(e->live().seconds, 0.0f);

    e->pushTone(480);
    e->tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
    EXPECT_NEAR(e->live().rmsDbfs, -9.03f, 0.05f);

    // Two presses within one tick restart once, from scratch.
    e->requestAnalysis();
    e->requestAnalysis();
    e->pushTone(480);
    e->tick();
    EXPECT_EQ(e->live().seconds, 0.0f);
    e->pushTone(480);
    e->tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
}

TEST(Worker, StopsItselfInTheTickThatPublishesTwelveSeconds)
{
    auto e = makeEngine();
    e->requestAnalysis();
    e->tick();
    const uint32_t perTick = 24000; // 0.5 s
    for (int tick = 1; tick <= 24; ++tick)
    {
        ASSERT_TRUE(e->isAnalysisActive()) << "tick " << tick;
        e->pushTone(perTick);
        e->tick();
        EXPECT_FLOAT_EQ(e->live().seconds, 0.5f * tick);
    }
    EXPECT_FALSE(e->isAnalysisActive());
    EXPECT_EQ(e->live().seconds, 12.0f);
    EXPECT_TRUE(e->live().reliable);

    // Frames played afterwards are not captured and the final snapshot stays.
    e->pushTone(perTick);
    EXPECT_EQ(e->getCapturePending(), 0u);
    e->tick();
    EXPECT_EQ(e->live().seconds, 12.0f);
}

// Runs a live analysis up to the tick that reaches 12 s and calls `inTheInstant` in that tick,
// after its final snapshot is published and before it ends the analysis.
template <class Step> void runToTheTwelveSecondStop(TickedEngine& e, Step inTheInstant)
{
    e.requestAnalysis();
    e.tick();
    for (int tick = 1; tick < 24; ++tick)
    {
        e.pushTone(24000);
        e.tick();
    }
    ASSERT_FLOAT_EQ(e.live().seconds, 11.5f);
    int calls = 0;
    e.testHook = [&](AnalysisEngine::TestPoint point)
    {
        if (point != AnalysisEngine::TestPoint::BeforeStop)
            return;
        ++calls;
        inTheInstant();
    };
    e.pushTone(24000);
    e.tick();
    e.testHook = nullptr;
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(e.live().seconds, 12.0f);
}

// The editor's "analyze" arriving while the worker stops at 12 s used to be wiped by the stop:
// the button fell back to its idle label and nothing was analysed.
TEST(Worker, PressArrivingAsTheTwelveSecondStopLandsIsNotLost)
{
    auto e = makeEngine();
    runToTheTwelveSecondStop(*e, [&] { e->requestAnalysis(); });
    EXPECT_TRUE(e->isAnalysisActive());
    EXPECT_TRUE(e->isAnalysisRestartPending());

    // The press's own restart, from empty, and an analysis that takes what is played.
    e->tick();
    EXPECT_FALSE(e->isAnalysisRestartPending());
    EXPECT_EQ(e->live().seconds, 0.0f);
    e->pushTone(480);
    e->tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.01f);
    EXPECT_TRUE(e->isAnalysisActive());
}

// Everything else that lands in that instant leaves the analysis stopped, as the stop alone
// would: a cancel, a press taken back by a cancel, and the host's restarts.
TEST(Worker, TwelveSecondStopStillEndsTheAnalysisForAnythingButAPress)
{
    struct Case
    {
        const char* name;
        std::function<void(AnalysisEngine&)> inTheInstant;
        float secondsAfter; // a restart asked for empties the snapshot even when stopped
    };
    const Case cases[] = {
        {"nothing", [](AnalysisEngine&) {}, 12.0f},
        {"cancel", [](AnalysisEngine& e) { e.cancelAnalysis(); }, 12.0f},
        {"press then cancel",
         [](AnalysisEngine& e)
         {
             e.requestAnalysis();
             e.cancelAnalysis();
         },
         0.0f},
        {"activation", [](AnalysisEngine& e) { e.restartFor(44100.0); }, 0.0f},
        {"layout change", [](AnalysisEngine& e) { e.setInputMode(kInputMono); }, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        runToTheTwelveSecondStop(*e, [&] { c.inTheInstant(*e); });
        EXPECT_FALSE(e->isAnalysisActive());
        e->tick();
        e->pushTone(480);
        e->tick();
        EXPECT_FALSE(e->isAnalysisActive());
        EXPECT_EQ(e->getCapturePending(), 0u);
        EXPECT_EQ(e->live().seconds, c.secondsAfter);
    }
}

TEST(Worker, DrainIsBoundedPerTick)
{
    auto e = makeEngine();
    e->requestAnalysis();
    e->tick();
    e->pushTone(60000);
    e->tick();
    EXPECT_EQ(e->getCapturePending(), 60000u - AnalysisEngine::kMaxDrainFrames);
    EXPECT_FLOAT_EQ(e->live().seconds, AnalysisEngine::kMaxDrainFrames / 48000.0f);
}

TEST(Worker, LostFramesMakeEverySnapshotUnreliableUntilTheNextAnalyze)
{
    auto e = makeEngine();
    e->requestAnalysis();
    e->tick();
    e->pushTone(CaptureRing::kSlots); // one more than the ring holds
    EXPECT_EQ(e->hasLostSamples(), 1u);
    for (int tick = 0; tick < 40 && e->isAnalysisActive(); ++tick)
    {
        e->pushTone(24000);
        e->tick();
        EXPECT_FALSE(e->live().reliable) << "tick " << tick;
    }
    EXPECT_GE(e->live().seconds, 6.0f); // long enough to be reliable otherwise

    e->requestAnalysis();
    e->tick();
    EXPECT_EQ(e->hasLostSamples(), 0u);
    for (int tick = 0; tick < 13; ++tick)
    {
        e->pushTone(24000);
        e->tick();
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
        e->requestAnalysis();
        e->restartFor(c.hostRate);
        e->tick();
        // The rate holds still from here on: the analysis must accumulate, not restart.
        for (int tick = 0; tick < 3; ++tick)
        {
            e->pushTone(800);
            e->tick();
        }
        const AnalysisSnapshot s = e->live();
        EXPECT_EQ(s.sampleRate, c.analysedRate);
        EXPECT_FLOAT_EQ(s.seconds, static_cast<float>(2400.0 / c.analysedRate));
    }
}

// A tick may run between an activation's new rate and its new generation; it must already
// restart at the new rate rather than analyse the new material at the old one.
TEST(Worker, RateChangeAloneRestartsAtTheNewRate)
{
    auto e = makeEngine();
    e->requestAnalysis();
    e->tick();
    e->pushTone(4800);
    e->tick();
    const int32_t generation = e->getRestartGeneration();
    int32_t seenInBetween = -1;
    e->testHook = [&](AnalysisEngine::TestPoint point)
    {
        if (point != AnalysisEngine::TestPoint::AfterRateStore)
            return;
        e->pushTone(4800);
        e->tick();
        seenInBetween = e->getSeenGeneration();
    };
    e->restartFor(96000.0);
    e->testHook = nullptr;
    ASSERT_EQ(seenInBetween, generation); // that tick saw the rate without the generation
    EXPECT_EQ(e->live().seconds, 0.0f);
    EXPECT_EQ(e->live().sampleRate, 96000.0f);

    e->tick(); // the generation's own restart
    e->pushTone(9600);
    e->tick();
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
        ReferenceStatus status;
        float seconds;
        float sampleRate;
    };
    const Case cases[] = {
        {"90 s counts its first 60 s", writeTone(dir, "long.wav", 90.0, 48000, 2), kReferenceReady,
         60.0f, 48000.0f},
        {"0.1 s is insufficient", writeTone(dir, "short.wav", 0.1, 48000, 2),
         kReferenceInsufficient, 0.1f, 48000.0f},
        {"silence is insufficient", writeTone(dir, "silent.wav", 8.0, 48000, 2, 0.0),
         kReferenceInsufficient, 8.0f, 48000.0f},
        {"44.1 kHz at its own rate", writeTone(dir, "cd.wav", 8.0, 44100, 2), kReferenceReady, 8.0f,
         44100.0f},
        {"missing file fails", dir.file("missing.wav"), kReferenceFailed, 0.0f, 48000.0f},
        {"a directory fails", dir.path, kReferenceFailed, 0.0f, 48000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        e->setReferencePath(c.path);
        EXPECT_EQ(e->getReferenceStatus(), kReferencePending);
        EXPECT_TRUE(e->isReferenceRequestPending());
        e->tick();
        EXPECT_EQ(e->getReferenceStatus(), c.status);
        EXPECT_FALSE(e->isReferenceRequestPending());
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
    mono->setReferencePath(writeTone(dir, "mono.wav", 8.0, 48000, 1));
    mono->tick();
    auto stereo = makeEngine();
    stereo->setReferencePath(writeTone(dir, "stereo.wav", 8.0, 48000, 2));
    stereo->tick();

    const AnalysisSnapshot m = mono->reference();
    EXPECT_EQ(mono->getReferenceStatus(), kReferenceReady);
    EXPECT_EQ(m.correlation, 1.0f);
    EXPECT_EQ(m.balanceDb, 0.0f);
    // One channel weighted for loudness instead of two: 10 log10(2) lower.
    EXPECT_NEAR(stereo->reference().integratedLufs - m.integratedLufs, 3.01f, 0.01f);
}

TEST(Reference, ImportStopsTheLiveAnalysisButKeepsItsSnapshot)
{
    ScratchDir dir;
    auto e = makeEngine();
    e->requestAnalysis();
    e->tick();
    e->pushTone(4800);
    e->tick();
    e->setReferencePath(writeTone(dir, "ref.wav", 1.0, 48000, 2));
    EXPECT_FALSE(e->isAnalysisActive());
    e->tick();
    EXPECT_FLOAT_EQ(e->live().seconds, 0.1f);
    EXPECT_EQ(e->getReferenceStatus(), kReferenceInsufficient);
}

// Clearing or replacing the reference while its import runs must not let the old result reach
// the editor: it would show a reference the user removed.
TEST(Reference, ResultOfAReplacedPathIsDiscarded)
{
    ScratchDir dir;
    const std::string longFile = writeTone(dir, "long.wav", 60.0, 96000, 2);
    auto e = makeEngine();
    e->setReferencePath(longFile);
    std::thread analysis([&] { e->tick(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e->setReferencePath("");
    analysis.join();
    EXPECT_EQ(e->getReferenceStatus(), kReferenceNone);
    EXPECT_EQ(e->reference().seconds, 0.0f);
    EXPECT_EQ(e->reference().rmsDbfs, -90.0f);
}

// A stop that arrives while the largest file the reader accepts is being read ends the read at
// once: no further window of the file is read (one window is 1 MiB, a millisecond or so of
// work; the file is 440 of them), and nothing reaches the editor but what the stop itself says.
TEST(Reference, AStopEndsTheReadOfTheLargestFileBeforeItsNextWindow)
{
    ScratchDir dir;
    const std::string largest = writeLargestReference(dir);
    const std::string other = writeTone(dir, "other.wav", 1.0, 48000, 2);
    struct StopCase
    {
        const char* name;
        std::function<void(TickedEngine&)> stop;
        ReferenceStatus after;
    };
    const StopCase cases[] = {
        {"the engine stopping, as a destruction does", [](TickedEngine& e) { e.stop(); },
         kReferencePending},
        {"another reference asked for", [&](TickedEngine& e) { e.setReferencePath(other); },
         kReferencePending},
        {"the reference cleared", [](TickedEngine& e) { e.setReferencePath(""); },
         kReferenceNone},
    };
    constexpr int kStopAtWindow = 5;
    for (const StopCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        e->setReferencePath(largest);
        int windows = 0, windowsAfterTheStop = 0;
        e->testHook = [&](AnalysisEngine::TestPoint point)
        {
            if (point != AnalysisEngine::TestPoint::ReferenceWindow)
                return;
            if (++windows > kStopAtWindow)
                ++windowsAfterTheStop;
            if (windows == kStopAtWindow)
                c.stop(*e);
        };
        e->tick();
        e->testHook = nullptr;
        EXPECT_EQ(windows, kStopAtWindow) << "the read never reached the stop";
        EXPECT_EQ(windowsAfterTheStop, 0);
        EXPECT_EQ(e->getReferenceStatus(), c.after);
        EXPECT_EQ(e->reference().seconds, 0.0f);
    }

    // A new reference asked for during the read is imported by the next tick.
    auto e = makeEngine();
    e->setReferencePath(largest);
    e->testHook = [&](AnalysisEngine::TestPoint point)
    {
        if (point == AnalysisEngine::TestPoint::ReferenceWindow)
            e->setReferencePath(other);
    };
    e->tick();
    e->testHook = nullptr;
    e->tick();
    EXPECT_EQ(e->getReferenceStatus(), kReferenceInsufficient);
    EXPECT_FLOAT_EQ(e->reference().seconds, 1.0f);
}

// With the stop already requested the import reads nothing and publishes nothing.
TEST(Reference, StopRequestedBeforeTheImportReadsNothing)
{
    ScratchDir dir;
    auto e = makeEngine();
    e->setReferencePath(writeLargestReference(dir));
    e->stop();
    int windows = 0;
    e->testHook = [&](AnalysisEngine::TestPoint point)
    { windows += point == AnalysisEngine::TestPoint::ReferenceWindow; };
    e->tick();
    e->testHook = nullptr;
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(e->getReferenceStatus(), kReferencePending);
    EXPECT_EQ(e->reference().seconds, 0.0f);
}

} // namespace
