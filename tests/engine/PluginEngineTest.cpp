// The plug-in object with its real analysis thread: state keys, engine access, capture in `run`,
// restarts on activation, and destruction while the worker is busy.
#include "EngineFixture.hpp"
#include "PluginHost.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using velmora::tool::PluginHost;

namespace
{

using Clock = std::chrono::steady_clock;

// Only a real hang takes this long: the worker's steps take milliseconds, and a loaded machine
// (or a sanitizer) slows them tenfold, not a thousandfold.
constexpr auto kHangLimit = std::chrono::seconds(60);

// Waits for a condition the worker brings about; false only when it never comes.
template <class Condition> bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + kHangLimit;
    while (Clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Destroys the plug-in as a host closing it does. A destruction that waits for work nobody will
// bring (an analysis that needs more audio, a sleeping worker nobody wakes) never ends: the
// test reports it and ends the process, since a hung destructor cannot be joined.
void destroy(std::unique_ptr<PluginHost>& host)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread closing(
        [&]
        {
            host.reset();
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        });
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, kHangLimit, [&] { return done; }))
    {
        std::fprintf(stderr, "the plug-in's destruction hung\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    closing.join();
}

// Bytes this process has read through read calls so far (Linux's per-process I/O account).
uint64_t bytesReadByThisProcess()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    unsigned long long rchar = 0;
    if (io != nullptr)
    {
        if (std::fscanf(io, "rchar: %llu", &rchar) != 1)
            rchar = 0;
        std::fclose(io);
    }
    return rchar;
}

void runSilence(PluginHost& host, uint32_t frames)
{
    std::vector<float> in(frames, 0.0f), outL(frames), outR(frames);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    host.exporter().run(inputs, outputs, frames);
}

// Plays blocks of silence, as a host in real time would, until the worker shows the condition.
template <class Condition> bool feedUntil(PluginHost& host, uint32_t frames, Condition condition)
{
    return eventually([&] {
        runSilence(host, frames);
        return condition();
    });
}

TEST(PluginStates, KeysAndTheirEffects)
{
    PluginHost host;
    auto& ex = host.exporter();
    auto& plugin = host.plugin();

    ex.setState("analyze", "");
    ex.setState("cancel", nullptr);
    ex.setState("bogus", "1");
    EXPECT_EQ(plugin.getRestartGeneration(), 0);
    EXPECT_FALSE(plugin.isAnalysisActive());

    ex.setState("analyze", "7");
    ex.setState("analyze", "7");
    EXPECT_EQ(plugin.getRestartGeneration(), 2);
    EXPECT_TRUE(plugin.isAnalysisActive());

    ex.setState("cancel", "");
    EXPECT_TRUE(plugin.isAnalysisActive());
    ex.setState("cancel", "8");
    EXPECT_FALSE(plugin.isAnalysisActive());

    ex.setState("analyze", "9");
    ex.setState("reference", "");
    EXPECT_FALSE(plugin.isAnalysisActive());
    EXPECT_EQ(plugin.getReferenceStatus(), 0);
    EXPECT_STREQ(ex.getStateValue("reference").buffer(), "");

    ex.setState("reference", "/nonexistent/ref.wav");
    // Pending, unless the analysis thread, woken by the request at once, has already tried the
    // file (the tick-level tests see Pending before the tick).
    const int status = plugin.getReferenceStatus();
    EXPECT_TRUE(status == 1 || status == 4) << status;
    EXPECT_TRUE(eventually([&] { return plugin.getReferenceStatus() == 4; }));
    // A failed import keeps the path, so the project still names the file the user chose.
    EXPECT_STREQ(ex.getStateValue("reference").buffer(), "/nonexistent/ref.wav");
    EXPECT_STREQ(ex.getStateValue("analyze").buffer(), "");
    EXPECT_STREQ(ex.getStateValue("cancel").buffer(), "");
}

TEST(PluginStates, ClearingAfterASuccessfulImport)
{
    ScratchDir dir;
    PluginHost host;
    auto& plugin = host.plugin();
    host.exporter().setState("reference", writeTone(dir, "ref.wav", 7.0, 48000, 2).c_str());
    ASSERT_TRUE(eventually([&] { return plugin.getReferenceStatus() == 2; }));
    EXPECT_FLOAT_EQ(plugin.getReferenceSnapshot().seconds, 7.0f);

    host.exporter().setState("reference", "");
    EXPECT_EQ(plugin.getReferenceStatus(), 0);
    EXPECT_EQ(plugin.getReferenceSnapshot().seconds, 0.0f);
    EXPECT_EQ(plugin.getReferenceSnapshot().rmsDbfs, -90.0f);
}

// What a host saves with a project and sets again when it loads it.
TEST(PluginStates, ProjectSaveAndLoad)
{
    ScratchDir dir;
    const std::string ref = writeTone(dir, "ref.wav", 7.0, 48000, 2);
    PluginHost saved;
    saved.exporter().setState("reference", ref.c_str());
    saved.exporter().setState("analyze", "3");
    std::vector<std::pair<std::string, std::string>> project;
    for (uint32_t i = 0; i < saved.exporter().getStateCount(); ++i)
    {
        const char* key = saved.exporter().getStateKey(i).buffer();
        project.emplace_back(key, saved.exporter().getStateValue(key).buffer());
    }

    PluginHost loaded;
    for (const auto& [key, value] : project)
        loaded.exporter().setState(key.c_str(), value.c_str());
    EXPECT_FALSE(loaded.plugin().isAnalysisActive());
    EXPECT_EQ(loaded.plugin().getRestartGeneration(), 0);
    EXPECT_STREQ(loaded.exporter().getStateValue("reference").buffer(), ref.c_str());
    EXPECT_TRUE(eventually([&] { return loaded.plugin().getReferenceStatus() == 2; }));
    EXPECT_FLOAT_EQ(loaded.plugin().getReferenceSnapshot().seconds, 7.0f);
}

TEST(PluginCapture, OnlyWhileAnalysing)
{
    PluginHost host;
    auto& plugin = host.plugin();
    host.exporter().activate();
    // Idle: nothing is captured, so nothing is ever lost, whatever the load.
    for (int i = 0; i < 200; ++i)
        runSilence(host, 4096);
    EXPECT_EQ(plugin.getCapturePending(), 0u);
    EXPECT_EQ(plugin.hasLostSamples(), 0u);

    host.exporter().setState("analyze", "1");
    EXPECT_TRUE(feedUntil(host, 96, [&] { return plugin.getAnalysisSnapshot().seconds >= 0.1f; }));
    EXPECT_TRUE(plugin.isAnalysisActive());
}

TEST(PluginCapture, OverfilledRingCountsLostFramesUntilTheNextAnalyze)
{
    PluginHost host;
    auto& plugin = host.plugin();
    host.exporter().activate();
    host.exporter().setState("analyze", "1");
    ASSERT_TRUE(feedUntil(host, 96, [&] { return plugin.getAnalysisSnapshot().seconds > 0.0f; }));
    // Faster than any worker drains: more than the ring holds in one go. The first block alone
    // holds more than the ring, so frames are lost however quickly the worker drains (under
    // ThreadSanitizer the chain is slow enough for the worker to keep up with the blocks after).
    runSilence(host, CaptureRing::kSlots);
    for (int i = 0; i < 40; ++i)
        runSilence(host, 8192);
    EXPECT_GT(plugin.hasLostSamples(), 0u);
    EXPECT_TRUE(eventually([&] { return plugin.getAnalysisSnapshot().seconds > 1.0f; }));
    EXPECT_FALSE(plugin.getAnalysisSnapshot().reliable);

    host.exporter().setState("analyze", "2");
    EXPECT_TRUE(eventually([&] { return plugin.hasLostSamples() == 0; }));
}

TEST(PluginCapture, MonoInputIsCapturedAsTwoEqualChannels)
{
    PluginHost host;
    auto& plugin = host.plugin();
    host.exporter().activate();
    plugin.ioChanged(1, 2);
    host.exporter().setState("analyze", "1");
    std::vector<float> left(480), outL(480), outR(480);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = static_cast<float>(0.5 * std::sin(0.1 * i));
    // The right pointer must never be read in mono mode.
    const float* inputs[2] = {left.data(), nullptr};
    float* outputs[2] = {outL.data(), outR.data()};
    ASSERT_TRUE(eventually([&] {
        host.exporter().run(inputs, outputs, 480);
        return plugin.getAnalysisSnapshot().seconds >= 0.5f;
    }));
    EXPECT_EQ(plugin.getAnalysisSnapshot().correlation, 1.0f);
    EXPECT_EQ(plugin.getAnalysisSnapshot().balanceDb, 0.0f);
}

TEST(PluginCapture, ActivationRestartsAtTheNewRate)
{
    PluginHost host(48000.0);
    auto& plugin = host.plugin();
    host.exporter().activate();
    host.exporter().setState("analyze", "1");
    ASSERT_TRUE(feedUntil(host, 96, [&] { return plugin.getAnalysisSnapshot().seconds >= 0.1f; }));

    host.exporter().deactivate();
    host.exporter().setSampleRate(96000.0, true);
    host.exporter().activate();
    ASSERT_TRUE(eventually([&] { return plugin.getAnalysisSnapshot().seconds == 0.0f; }));
    ASSERT_TRUE(feedUntil(host, 96, [&] { return plugin.getAnalysisSnapshot().seconds >= 0.1f; }));
    EXPECT_EQ(plugin.getAnalysisSnapshot().sampleRate, 96000.0f);
    EXPECT_TRUE(plugin.isAnalysisActive());
}

// An idle instance costs nothing: with no analysis, restart or import asked for, its analysis
// thread sleeps through a second of a host playing silence in real time (ticking every 10 ms it
// would have run a hundred times), and "analyze" wakes it.
TEST(PluginLifetime, IdleWorkerSleepsUntilAnalyzeWakesIt)
{
    PluginHost host;
    auto& plugin = host.plugin();
    host.exporter().activate();
    ASSERT_TRUE(eventually([&] { return !plugin.isAnalysisRestartPending(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t idleTicks = plugin.getAnalysisTickCount();
    const auto idleStart = Clock::now();
    while (Clock::now() - idleStart < std::chrono::seconds(1))
    {
        runSilence(host, 480);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(plugin.getAnalysisTickCount(), idleTicks);

    // The idle thread sleeps with no timeout at all, so the press's restart is seen only if the
    // press woke it.
    host.exporter().setState("analyze", "1");
    EXPECT_TRUE(eventually([&] { return !plugin.isAnalysisRestartPending(); }));
    EXPECT_GT(plugin.getAnalysisTickCount(), idleTicks);
    // From here on it ticks as long as the analysis runs.
    EXPECT_TRUE(feedUntil(host, 480, [&] { return plugin.getAnalysisSnapshot().seconds >= 0.1f; }));
}

// Whatever gives a sleeping analysis thread work wakes it: without its post the change would
// wait forever.
TEST(PluginLifetime, EveryChangeWakesAnIdleWorker)
{
    ScratchDir dir;
    const std::string ref = writeTone(dir, "ref.wav", 1.0, 48000, 2);
    struct Case
    {
        const char* name;
        std::function<void(PluginHost&)> change;
        std::function<bool(DISTRHO::Velmora&)> handled;
    };
    const auto restarted = [](DISTRHO::Velmora& p) { return !p.isAnalysisRestartPending(); };
    const Case cases[] = {
        {"analyze", [](PluginHost& h) { h.exporter().setState("analyze", "1"); },
         [](DISTRHO::Velmora& p) { return p.getAnalysisSnapshot().seconds > 0.0f; }},
        {"activation at another rate",
         [](PluginHost& h)
         {
             h.exporter().deactivate();
             h.exporter().setSampleRate(96000.0, true);
             h.exporter().activate();
         },
         restarted},
        {"layout change", [](PluginHost& h) { h.plugin().ioChanged(1, 2); }, restarted},
        {"reference", [&](PluginHost& h) { h.exporter().setState("reference", ref.c_str()); },
         [](DISTRHO::Velmora& p) { return p.getReferenceStatus() == kReferenceInsufficient; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host;
        host.exporter().activate();
        ASSERT_TRUE(eventually([&] { return !host.plugin().isAnalysisRestartPending(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint64_t idleTicks = host.plugin().getAnalysisTickCount();
        c.change(host);
        EXPECT_TRUE(feedUntil(host, 480, [&] { return c.handled(host.plugin()); }));
        EXPECT_GT(host.plugin().getAnalysisTickCount(), idleTicks);
    }

    // And destruction wakes it to end: asleep without a timeout, it would otherwise never end.
    auto host = std::make_unique<PluginHost>();
    host->exporter().activate();
    ASSERT_TRUE(eventually([&] { return !host->plugin().isAnalysisRestartPending(); }));
    destroy(host);
}

// A live analysis that has heard a tenth of its 12 s waits for audio no host will send once the
// plug-in is being destroyed: destruction must not wait for it to finish.
TEST(PluginLifetime, DestructionDuringALiveAnalysisEnds)
{
    auto host = std::make_unique<PluginHost>();
    host->exporter().activate();
    host->exporter().setState("analyze", "1");
    ASSERT_TRUE(feedUntil(*host, 4800,
                          [&] { return host->plugin().getAnalysisSnapshot().seconds >= 1.0f; }));
    EXPECT_TRUE(host->plugin().isAnalysisActive());
    destroy(host);
}

// Destroyed while it reads the largest reference the reader accepts (460.8 MB), the plug-in stops
// the read where it is instead of reading the rest: the process reads a small part of the file.
// The engine's tests show the read stopping before its next 1 MiB window.
TEST(PluginLifetime, DestructionDuringALongReferenceImportStopsTheRead)
{
    ScratchDir dir;
    const std::string largest = writeLargestReference(dir);
    constexpr uint64_t kFileBytes = 44 + 600ull * 96000 * 2 * 4;
    constexpr uint64_t kUnderway = 4 << 20;
    // A plug-in that reads to the end before it stops does so every time. A machine that stalls
    // this thread for as long as the whole read takes, between seeing the read under way and
    // destroying, could pass the end too; it gets three tries.
    uint64_t fewest = kFileBytes;
    for (int attempt = 0; attempt < 3 && fewest * 2 >= kFileBytes; ++attempt)
    {
        auto host = std::make_unique<PluginHost>();
        const uint64_t before = bytesReadByThisProcess();
        host->exporter().setState("reference", largest.c_str());
        ASSERT_TRUE(eventually([&] { return bytesReadByThisProcess() - before >= kUnderway; }));
        destroy(host);
        fewest = std::min(fewest, bytesReadByThisProcess() - before);
    }
    EXPECT_LT(fewest * 2, kFileBytes) << "read " << fewest << " of " << kFileBytes << " bytes";
}

} // namespace
