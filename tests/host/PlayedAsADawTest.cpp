// The built VST3 and CLAP binaries played as a DAW plays them, each case once over both formats
// (Host/0 is VST3, Host/1 CLAP; CTest names them by type): a program and settings sent with the
// first block, changes again at offsets in host-sized blocks, meters read back per block, the
// parameter flagged as the host's bypass, states saved and restored, and a processing thread
// counted for allocations and locks. What they render is compared with `velmora process` of the
// same build, bit for bit. What only one format has stays in Vst3HostTest.cpp and
// ClapHostTest.cpp.
#include "Instances.hpp"
#include "RtProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

using namespace velmora;
using namespace velmora::host;

namespace
{

template <typename Format> class Host : public ::testing::Test
{
};
// Without a name generator: CTest then names each case by its type, Host.Case<...Vst3Instance>.
TYPED_TEST_SUITE(Host, Formats);

template <typename Format> constexpr bool kIsVst3 = std::is_same_v<Format, Vst3Instance>;

// The stage settings as changes at the start of the first block, and the same settings as the
// tool takes them. A VST3 host sends 0..1 values: the binary's own conversion must agree.
template <typename Format> struct StartSettings
{
    std::vector<typename Format::Change> changes;
    std::vector<std::pair<uint32_t, float>> tool;
};

template <typename Format>
StartSettings<Format> startSettings(const Format& a, const std::vector<Setting>& settings)
{
    StartSettings<Format> out;
    for (const Setting& s : settings)
    {
        const uint32_t index = inputIndex(s.symbol);
        const float plain = plainValue(index, s.normalized);
        if constexpr (kIsVst3<Format>)
        {
            EXPECT_EQ(a.plugin->plain(a.plugin->id(index), s.normalized), plain)
                << s.symbol << ": the controller means another value by " << s.normalized;
        }
        out.changes.push_back(a.change(index, 0, s.normalized));
        out.tool.emplace_back(index, plain);
    }
    return out;
}

template <typename Format> auto noChanges()
{
    return [](size_t, size_t) { return std::vector<typename Format::Change>{}; };
}
template <typename Format> auto ignoreOutput()
{
    return [](size_t, size_t, uint32_t, const typename Format::Output&) {};
}

// The first block carries the program and the settings; later blocks repeat some of them at
// other offsets, as hosts resend automation that has not changed. Meters come back per block.
TYPED_TEST(Host, RendersAsTheToolFromProgramAndSettingsWithMetersPerBlock)
{
    using Change = typename TypeParam::Change;
    TemporaryFolder folder;
    TypeParam a;
    ASSERT_EQ(a.error(), "");
    StartSettings<TypeParam> settings = startSettings(a, kStageSettings);
    const uint32_t drums = 4;
    ASSERT_TRUE(a.selectProgram(drums, &settings.changes));
    ASSERT_TRUE(a.activate(4096));

    const StereoBuffer input = makeMixSignal(3 * kSampleRate);
    struct Meters
    {
        size_t start;
        uint32_t frames;
        double inPeak, outPeak, reduction, essReduction;
    };
    std::vector<Meters> meters;
    // A meter is sent when it changes; in between the host keeps the last value, which must
    // still be the block's own peak.
    Meters last{
        0,   0,  kParameters[kParamInPeak].defaultValue, kParameters[kParamOutPeak].defaultValue,
        0.0, 0.0};
    size_t blocks = 0, resent = 0;
    const StereoBuffer out = a.play(
        input,
        [&](size_t block, size_t start)
        {
            if (block == 0)
                return settings.changes;
            const uint32_t frames = blockAt(block, start, input.frames());
            std::vector<Change> again;
            if (block % 5 == 3)
                for (uint32_t i = 0; i < 3; ++i)
                    again.push_back(a.change(inputIndex(kStageSettings[i].symbol),
                                             (frames - 1) / (i + 1), kStageSettings[i].normalized));
            resent += again.size();
            return again;
        },
        [&](size_t, size_t start, uint32_t frames, const typename TypeParam::Output& output)
        {
            a.lastOutput(output, kParamInPeak, &last.inPeak);
            a.lastOutput(output, kParamOutPeak, &last.outPeak);
            a.lastOutput(output, kParamReduction, &last.reduction);
            a.lastOutput(output, kParamEssReduction, &last.essReduction);
            last.start = start;
            last.frames = frames;
            meters.push_back(last);
        },
        &blocks);
    ASSERT_EQ(out.frames(), input.frames());

    const StereoBuffer tool = renderWithTool(folder, input, toolArguments("DRUMS", settings.tool));
    ASSERT_EQ(tool.frames(), input.frames());
    const Difference d = compareAudio(out, tool);
    EXPECT_EQ(d.maximum, 0.0) << d.differingSamples << " samples differ from the tool's render, "
                              << "the first largest at frame " << d.frame;

    double worstIn = 0.0, worstOut = 0.0, mostReduction = 0.0, mostEss = 0.0;
    for (const Meters& m : meters)
    {
        worstIn = std::max(worstIn, std::fabs(m.inPeak - blockPeakDb(input, m.start, m.frames)));
        worstOut = std::max(worstOut, std::fabs(m.outPeak - blockPeakDb(out, m.start, m.frames)));
        mostReduction = std::max(mostReduction, m.reduction);
        mostEss = std::max(mostEss, m.essReduction);
    }
    EXPECT_LT(worstIn, 0.01) << "in_peak strays from the input blocks' peaks";
    EXPECT_LT(worstOut, 0.01) << "out_peak strays from the output blocks' peaks";
    EXPECT_GT(mostReduction, 0.1) << "glue and low-band control never reported a reduction";
    EXPECT_GT(mostEss, 0.1) << "sibilance control never reported a reduction";
    std::printf("%s render: %zu blocks, %zu changes in the first block and %zu resent, "
                "max in_peak error %.2g dB, out_peak %.2g dB, largest reduction %.2f dB, "
                "ess %.2f dB\n",
                TypeParam::kFormat, blocks, settings.changes.size(), resent, worstIn, worstOut,
                mostReduction, mostEss);
}

TYPED_TEST(Host, BypassParameterFadesToTheInputAndBack)
{
    using Change = typename TypeParam::Change;
    TemporaryFolder folder;
    TypeParam a;
    ASSERT_EQ(a.error(), "");
    ASSERT_TRUE(a.hasBypass()) << "no parameter flagged as the host's bypass";
    EXPECT_EQ(a.plugin->bypassId(), a.plugin->id(kParamBypass));
    const StartSettings<TypeParam> settings = startSettings(a, kStageSettings);
    ASSERT_TRUE(a.activate(4096));

    const StereoBuffer input = makeMixSignal(5 * kSampleRate / 2);
    // Bypass is requested halfway into a block, as many blocks before the one where it is to
    // take effect as the format needs to apply such a change.
    const BlockStart on = blockStartingAtOrAfter(kSampleRate / 2, input.frames());
    const BlockStart off = blockStartingAtOrAfter(7 * kSampleRate / 5, input.frames());
    const StereoBuffer bypassed = a.play(
        input,
        [&](size_t block, size_t start)
        {
            std::vector<Change> changes;
            if (block == 0)
                changes = settings.changes;
            if (block + TypeParam::kBlocksBeforeAMidBlockChange == on.index)
                changes.push_back(a.bypass(blockAt(block, start, input.frames()) / 2, true));
            if (block == off.index)
                changes.push_back(a.bypass(0, false));
            return changes;
        },
        ignoreOutput<TypeParam>());
    const StereoBuffer processed =
        renderWithTool(folder, input, toolArguments(nullptr, settings.tool));
    expectBypassFades(input, processed, bypassed, on.frame, off.frame);
}

// A project saved and opened again: the state carries the program, all 20 input parameters and
// the reference; a second instance restored from it reports the same values, saves the same
// bytes and renders what the first one renders.
TYPED_TEST(Host, StateRoundTripKeepsParametersAndReference)
{
    using Change = typename TypeParam::Change;
    TemporaryFolder folder;
    const std::string referencePath = folder.file("referencia ñ.wav");
    writeStereoWav(referencePath, makeMixSignal(kSampleRate));

    TypeParam a;
    ASSERT_EQ(a.error(), "");
    // The reference arrives as an editor would have left it in a project.
    ASSERT_TRUE(a.load(withStateValue(a.save(), "reference", referencePath)));
    // Values that take all of a float's digits, not only round ones.
    const std::vector<Setting> settings =
        withSettings(kStageSettings,
                     {{"intensity", 0.337}, {"res_hz", 0.61803398875}, {"listen_hz", 0.1234567}});
    StartSettings<TypeParam> start = startSettings(a, settings);
    ASSERT_TRUE(a.selectProgram(1, &start.changes));
    ASSERT_TRUE(a.activate(4096));
    const StereoBuffer input = makeMixSignal(2 * kSampleRate);
    const uint32_t width = parameterIndex("width");
    a.play(
        input,
        [&](size_t block, size_t first)
        {
            std::vector<Change> changes;
            if (block == 0)
                changes = start.changes;
            if (block == 6) // a later change at an offset, as automation delivers it
                changes.push_back(a.change(width, blockAt(block, first, input.frames()) - 1, 0.3));
            return changes;
        },
        ignoreOutput<TypeParam>());

    const std::string saved = a.save();
    if constexpr (kIsVst3<TypeParam>)
    {
        std::string component, controllerState;
        v3_result controllerResult = V3_OK;
        ASSERT_EQ(a.plugin->saveState(&component, &controllerResult, &controllerState), V3_OK);
        EXPECT_EQ(component, saved);
        // With direct access the component is its own controller and keeps no state of its own.
        EXPECT_TRUE(controllerResult == V3_OK || controllerResult == V3_NOT_IMPLEMENTED)
            << controllerResult;
        std::printf("VST3 controller state: result %d, %zu bytes\n", controllerResult,
                    controllerState.size());
    }
    EXPECT_NE(saved.find(stateEntry("reference", referencePath)), std::string::npos)
        << "the saved state lacks the reference path";
    const auto values = a.inputValues();
    EXPECT_EQ(values[width].second, plainValue(width, 0.3));
    EXPECT_EQ(values[kParamRole].second, 1.0f);
    for (const Setting& s : settings)
    {
        if (std::strcmp(s.symbol, "width") == 0)
            continue;
        EXPECT_EQ(values[inputIndex(s.symbol)].second,
                  plainValue(inputIndex(s.symbol), s.normalized))
            << s.symbol;
    }

    TypeParam b;
    ASSERT_NO_FATAL_FAILURE(expectRestores(b, saved, values));

    // Both render the same from a fresh activation, and so does the tool with those values.
    ASSERT_TRUE(a.reactivate());
    ASSERT_TRUE(b.activate(4096));
    const StereoBuffer fromA = a.play(input, noChanges<TypeParam>(), ignoreOutput<TypeParam>());
    const StereoBuffer fromB = b.play(input, noChanges<TypeParam>(), ignoreOutput<TypeParam>());
    EXPECT_EQ(compareAudio(fromA, fromB).maximum, 0.0);
    const StereoBuffer tool = renderWithTool(folder, input, toolArguments(nullptr, values));
    const Difference d = compareAudio(fromB, tool);
    EXPECT_EQ(d.maximum, 0.0) << "the restored instance differs from the tool at frame " << d.frame;
    std::printf("%s state: %zu bytes\n", TypeParam::kFormat, saved.size());
}

// ---------------------------------------------------------------------------------------------
// Real-time safety on the processing thread.

TYPED_TEST(Host, ProcessingThreadNeitherAllocatesNorLocks)
{
    using Change = typename TypeParam::Change;
    TypeParam a;
    ASSERT_EQ(a.error(), "");

    // First the probe itself, on an instance of its own: it must see what the module does on a
    // counted thread. Saving a state allocates inside the module, and setting the reference
    // takes the analysis lock.
    {
        TypeParam probe;
        ASSERT_EQ(probe.error(), "");
        const std::string withReference =
            withStateValue(probe.save(), "reference", "/nonexistent.wav");
        rt::Scope scope;
        std::string state;
        (void)probe.save(&state);
        (void)probe.load(withReference);
        const rt::Counts seen = scope.stop();
        ASSERT_GT(seen.allocations, 0u) << "the probe does not see the module's allocations";
        ASSERT_GT(seen.locks, 0u) << "the probe does not see the module's locks";
    }

    const StartSettings<TypeParam> settings = startSettings(a, kStageSettings);
    ASSERT_TRUE(a.activate(4096));

    // Blocks from 1 to 4096 frames; the switches and a few knobs move every few blocks at
    // sample offsets. Everything is built before the processing thread starts.
    const std::vector<uint32_t> sizes = {1, 64, 7, 256, 33, 128, 512, 16, 96};
    constexpr size_t kQuietCalls = 1000;    // analysis idle
    constexpr size_t kCapturedCalls = 3000; // analysis capturing
    constexpr double kPaceTimesRealTime = 5.0;
    struct Call
    {
        size_t start;
        uint32_t frames;
        std::vector<Change> changes;
    };
    const uint32_t glue = parameterIndex("glue"), width = parameterIndex("width");
    const auto schedule = [&](size_t count)
    {
        std::vector<Call> calls;
        size_t start = 0;
        for (size_t c = 0; c < count; ++c)
        {
            const uint32_t frames = c % 100 == 50 ? 4096 : sizes[c % sizes.size()];
            Call call{start, frames, {}};
            if (c == 0)
                call.changes = settings.changes;
            const uint32_t offset = frames / 2;
            const double toggle = (c / 10) % 2 == 0 ? 1.0 : 0.0;
            if (c % 10 == 1)
                call.changes.push_back(a.change(kParamListen, offset, toggle));
            if (c % 10 == 4)
                call.changes.push_back(a.change(kParamBefore, offset, 1.0 - toggle));
            if (c % 10 == 6)
                call.changes.push_back(a.bypass(0, c % 40 == 6));
            if (c % 10 == 8)
            {
                call.changes.push_back(a.change(glue, 0, 0.2 + 0.6 * toggle));
                call.changes.push_back(a.change(glue, offset, 0.3 + 0.6 * toggle));
                call.changes.push_back(a.change(width, offset, 0.5 + 0.3 * toggle));
            }
            calls.push_back(std::move(call));
            start += frames;
        }
        return std::make_pair(calls, start);
    };
    const auto [quiet, quietFrames] = schedule(kQuietCalls);
    const auto [captured, capturedFrames] = schedule(kCapturedCalls);
    const StereoBuffer input = makeMixSignal(std::max(quietFrames, capturedFrames));
    StereoBuffer out;
    out.left.resize(input.frames());
    out.right.resize(input.frames());
    typename TypeParam::Output output;

    // The index of the first call that failed, in either run.
    constexpr size_t kNone = SIZE_MAX;
    size_t failedCall = kNone;
    const auto run = [&](const std::vector<Call>& calls, rt::Counts* counts)
    {
        std::thread audio(
            [&]
            {
                // Paced at a few times real time, as a host's callbacks come, so that the
                // analysis worker can take in what is captured rather than see it dropped.
                const auto begin = std::chrono::steady_clock::now();
                rt::Scope scope;
                for (size_t c = 0; c < calls.size(); ++c)
                {
                    const Call& call = calls[c];
                    std::this_thread::sleep_until(
                        begin + std::chrono::microseconds(
                                    static_cast<int64_t>(1e6 * static_cast<double>(call.start) /
                                                         kSampleRate / kPaceTimesRealTime)));
                    if (!a.process(input.left.data() + call.start, input.right.data() + call.start,
                                   out.left.data() + call.start, out.right.data() + call.start,
                                   call.frames, call.changes.data(), call.changes.size(), output) &&
                        failedCall == kNone)
                        failedCall = c;
                }
                *counts = scope.stop();
            });
        audio.join();
    };

    rt::Counts quietCounts, capturedCounts;
    run(quiet, &quietCounts);

    // Start the live analysis through the state, the way the editor's command reaches the
    // plug-in: the "analyze" key with a value. The settings come back with the state.
    ASSERT_TRUE(a.loadBetweenBlocks(withStateValueLast(a.save(), "analyze", "1")));
    run(captured, &capturedCounts);
    ASSERT_EQ(failedCall, kNone) << "process failed";

    for (const auto& [name, counts] : {std::make_pair("analysis idle", quietCounts),
                                       std::make_pair("capturing", capturedCounts)})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.locks, 0u);
    }
    // The capture fed the worker: while the analysis ran it published a snapshot under its lock
    // every tick of its own thread; while idle it had nothing to publish.
    EXPECT_GE(capturedCounts.otherThreadLocks, 50u) << "the analysis did not capture";
    EXPECT_LE(quietCounts.otherThreadLocks, 1u);
    std::printf("%s processing thread: %zu + %zu calls (%.1f s + %.1f s of audio at %.0fx real "
                "time); allocations %llu + %llu, frees %llu + %llu, locks %llu + %llu, try-locks "
                "%llu + %llu; analysis snapshots published meanwhile: %llu idle, %llu capturing\n",
                TypeParam::kFormat, kQuietCalls, kCapturedCalls,
                static_cast<double>(quietFrames) / kSampleRate,
                static_cast<double>(capturedFrames) / kSampleRate, kPaceTimesRealTime,
                static_cast<unsigned long long>(quietCounts.allocations),
                static_cast<unsigned long long>(capturedCounts.allocations),
                static_cast<unsigned long long>(quietCounts.frees),
                static_cast<unsigned long long>(capturedCounts.frees),
                static_cast<unsigned long long>(quietCounts.locks),
                static_cast<unsigned long long>(capturedCounts.locks),
                static_cast<unsigned long long>(quietCounts.tryLocks),
                static_cast<unsigned long long>(capturedCounts.tryLocks),
                static_cast<unsigned long long>(quietCounts.otherThreadLocks),
                static_cast<unsigned long long>(capturedCounts.otherThreadLocks));
}

} // namespace
