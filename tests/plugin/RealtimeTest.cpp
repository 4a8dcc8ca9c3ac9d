// The real plug-in object on the host's audio thread: `run` never allocates or locks, reads only
// input 0 in mono mode and publishes the block meters.
//
// This executable replaces the C allocation functions (operator new ends in them too) and
// pthread_mutex_lock, counting calls made by the test thread while counting is switched on.
#include "PluginHost.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <vector>

// glibc's own entry points behind the public names. Calling them directly lets the replacements
// below work without a dlsym lookup, which may itself allocate. The blocks still come from glibc's
// allocator, so free needs no replacement.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* ptr, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace
{
// Kept per thread, so the analysis worker may allocate and lock while the test thread is being
// counted.
thread_local bool counting = false;
std::atomic<size_t> allocationCount{0};
std::atomic<size_t> lockCount{0};

inline void noteAllocation()
{
    if (counting)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

using MutexLock = int (*)(pthread_mutex_t*);
// Resolved before main, outside any counted region.
const MutexLock realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));

// Counts for the lifetime of the object. The totals outlive it, so a test reads them after the
// scope has closed. Scopes must not be nested: an inner one would clear the totals and switch
// counting off for the rest of the outer one.
struct CountingScope
{
    CountingScope()
    {
        // Both totals are cleared before counting is switched on, so each scope starts from zero.
        allocationCount = 0;
        lockCount = 0;
        counting = true;
    }
    ~CountingScope() { counting = false; }
};
} // namespace

// C linkage gives these the library's symbol names, and definitions in the executable are found
// before those of the shared C library, so calls made inside other libraries arrive here too.
extern "C"
{
    void* malloc(size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* ptr, size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc(ptr, size);
    }

    void* aligned_alloc(size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        *out = __libc_memalign(alignment, size);
        // posix_memalign reports failure through its result and not through errno, unlike the
        // functions above.
        return *out != nullptr ? 0 : ENOMEM;
    }

    // std::mutex::lock ends in this function, so locks taken through the C++ library are counted
    // as well.
    int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
    {
        if (counting)
            lockCount.fetch_add(1, std::memory_order_relaxed);
        return realMutexLock(mutex);
    }
}

using namespace velmora;
using velmora::tool::PluginHost;

namespace
{

// Moves the stages' settings to strong values, so that a stage cannot skip its work because it is
// neutral. It goes through the exporter as a host would.
void setEveryStageActive(DISTRHO::PluginExporter& ex)
{
    const std::pair<ParameterIndex, float> settings[] = {
        {kParamRole, 2},    {kParamIntensity, 90}, {kParamLow, 80},   {kParamResonance, 5},
        {kParamResHz, 900}, {kParamPresence, 70},  {kParamEss, 90},   {kParamGlue, 80},
        {kParamDepth, 60},  {kParamWidth, 150},    {kParamPunch, 60}, {kParamColor, 70},
        {kParamInput, 4},   {kParamOutput, -2},    {kParamMix, 90},   {kParamMatch, 1}};
    for (const auto& [index, value] : settings)
        ex.setParameterValue(index, value);
}

// First proves that the hooks count, then runs thousands of blocks under them with the analysis
// capturing, and expects both totals to stay at zero.
TEST(RealtimeRun, NeverAllocatesNorLocksWithEveryStageAndAnalysisActive)
{
    // The hooks must see what they are meant to see, or a zero below would prove nothing.
    {
        CountingScope scope;
        std::vector<float> probe(16);
        std::mutex m;
        m.lock();
        m.unlock();
        // Only a lower bound, as the library decides how often it allocates for one vector. One
        // call of lock is exactly one count.
        EXPECT_GE(allocationCount.load(), 1u);
        EXPECT_EQ(lockCount.load(), 1u);
    }

    PluginHost host(48000.0, 512);
    auto& ex = host.exporter();
    ex.activate();
    setEveryStageActive(ex);
    // Sent before counting starts, because only run and the parameter moves below are held to the
    // rule.
    ex.setState("analyze", "1");

    constexpr uint32_t frames = 512;
    constexpr int blocks = 4000; // about 43 s of audio
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    // Material for eight different blocks, allocated up front so that the counted loop only moves
    // pointers through it.
    std::vector<float> left(frames * 8), right(frames * 8), outL(frames), outR(frames);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise(rng);
        right[i] = noise(rng);
    }

    {
        CountingScope scope;
        for (int b = 0; b < blocks; ++b)
        {
            // Loud and silent stretches, a parameter move every few blocks.
            const size_t offset = (b % 8) * frames;
            const float* inputs[2] = {left.data() + offset, right.data() + offset};
            float* outputs[2] = {outL.data(), outR.data()};
            // Width goes to 60 at block 0, 150 at block 50, 60 at block 100 and so on. These sets
            // are counted too, so they must not allocate or lock either.
            if (b % 50 == 0)
                ex.setParameterValue(kParamWidth, (b / 50) % 2 ? 150.0f : 60.0f);
            // Blocks 0, 97, 194 and so on are empty, which takes the zero-frame path under the
            // counters as well.
            ex.run(inputs, outputs, (b % 97 == 0) ? 0 : frames);
        }
    }
    EXPECT_EQ(allocationCount.load(), 0u);
    EXPECT_EQ(lockCount.load(), 0u);
    // The capture ran: the worker took frames, holds some, or the ring had to drop some. (The
    // analysis may have completed its 12 s meanwhile, so its flag proves nothing.)
    EXPECT_TRUE(host.plugin().getAnalysisSnapshot().seconds > 0.0f ||
                host.plugin().getCapturePending() > 0 || host.plugin().hasLostSamples() > 0);
    // Relies on the last block holding audio: 3999 % 97 is 22, so it does. After an empty last
    // block this meter would read 0.
    EXPECT_GT(ex.getParameterValue(kParamReduction), 0.0f);
}

// The right input is null, so a read from it would crash, and the right output holds 9, so a write
// to it would show.
TEST(RealtimeRun, MonoModeReadsOnlyInputZeroAndWritesOnlyOutputZero)
{
    PluginHost host;
    auto& ex = host.exporter();
    ex.activate();
    // Switches to one input after activation, so the layout change must take effect on a running
    // plug-in.
    host.plugin().ioChanged(1, 2);
    setEveryStageActive(ex);
    constexpr uint32_t frames = 256;
    std::vector<float> left(frames), outL(frames), outR(frames, 9.0f);
    for (uint32_t i = 0; i < frames; ++i)
        left[i] = 0.5f * std::sin(0.05f * i);
    const float* inputs[2] = {left.data(), nullptr};
    float* outputs[2] = {outL.data(), outR.data()};
    for (int b = 0; b < 20; ++b)
        ex.run(inputs, outputs, frames);
    EXPECT_EQ(outR, std::vector<float>(frames, 9.0f));
    // Guards against passing by silence: the left channel must really have been processed.
    EXPECT_GT(ex.getParameterValue(kParamOutPeak), -30.0f);
}

TEST(RealtimeRun, MetersArePublishedPerBlockAndRestAfterAnEmptyBlock)
{
    PluginHost host;
    auto& ex = host.exporter();
    ex.activate();
    ex.setParameterValue(kParamIntensity, 100);
    ex.setParameterValue(kParamGlue, 100);
    ex.setParameterValue(kParamEss, 100);
    constexpr uint32_t frames = 512;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(frames), right(frames), outL(frames), outR(frames);
    for (uint32_t i = 0; i < frames; ++i)
        left[i] = right[i] = noise(rng);
    // The noise stays below 1 and this sample sets the block's peak to exactly 1, which is 0 dB.
    // The buffer is the same in each block, so the last one shows the peak too.
    left[100] = 1.0f;
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    for (int b = 0; b < 40; ++b)
        ex.run(inputs, outputs, frames);
    EXPECT_NEAR(ex.getParameterValue(kParamInPeak), 0.0f, 1e-5f);
    EXPECT_GT(ex.getParameterValue(kParamOutPeak), -10.0f);
    EXPECT_GT(ex.getParameterValue(kParamReduction), 1.0f);
    EXPECT_GT(ex.getParameterValue(kParamEssReduction), 1.0f);

    // Peaks rest at -90 and reductions at 0. The 40 blocks before pushed all four well away from
    // there, so leftover values would show.
    ex.run(inputs, outputs, 0);
    EXPECT_EQ(ex.getParameterValue(kParamInPeak), -90.0f);
    EXPECT_EQ(ex.getParameterValue(kParamOutPeak), -90.0f);
    EXPECT_EQ(ex.getParameterValue(kParamReduction), 0.0f);
    EXPECT_EQ(ex.getParameterValue(kParamEssReduction), 0.0f);
}

} // namespace
