// The built VST3 binary played as a DAW plays it: programs chosen through the controller,
// parameters queued at sample offsets in host-sized blocks, meters read back as output
// parameters, states saved into and restored from memory streams, bypass through the
// parameter flagged as the host's bypass. What it renders is compared with `velmora process`
// of the same build, bit for bit.
#include "Instances.hpp"
#include "RtProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace velmora;
using namespace velmora::host;

namespace
{

// An instance ready to play: program and settings are up to the test.
struct Instance : Vst3Instance
{
    v3_result selectProgram(uint32_t program)
    {
        auto** controller = plugin->controller();
        return v3_cpp_obj(controller)
            ->set_parameter_normalised(controller, plugin->programId(),
                                       static_cast<double>(program) / (kProgramCount - 1));
    }
};

// The stage settings as points at offset 0 of the first block, and the same settings as the
// tool takes them. Each value is also checked against the binary's own conversion.
struct StartSettings
{
    std::vector<vst3::Point> points;
    std::vector<std::pair<uint32_t, float>> tool;
};

StartSettings startSettings(const vst3::Plugin& plugin, const std::vector<Setting>& settings)
{
    StartSettings out;
    for (const Setting& s : settings)
    {
        const uint32_t index = inputIndex(s.symbol);
        const float plain = plainValue(index, s.normalized);
        EXPECT_EQ(plugin.plain(plugin.id(index), s.normalized), plain)
            << s.symbol << ": the controller means another value by " << s.normalized;
        out.points.push_back({plugin.id(index), 0, s.normalized});
        out.tool.emplace_back(index, plain);
    }
    return out;
}

TEST(HostVst3, ProgramListHoldsTheSixPrograms)
{
    Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(a.plugin->programSteps(), static_cast<int32_t>(kProgramCount) - 1)
        << "the program list parameter should step through the six programs";
    for (uint32_t p = 0; p < kProgramCount; ++p)
    {
        SCOPED_TRACE(kProgramNames[p]);
        const double normalized = static_cast<double>(p) / (kProgramCount - 1);
        EXPECT_EQ(a.plugin->valueText(a.plugin->programId(), normalized), kProgramNames[p]);
        // Selecting it sets the role it stands for.
        ASSERT_EQ(a.selectProgram(p), V3_OK);
        const v3_param_id role = a.plugin->id(kParamRole);
        EXPECT_EQ(a.plugin->plain(role, a.plugin->normalized(role)), static_cast<double>(p));
    }
}

// The first block carries the settings; later blocks repeat some of them at other offsets, as
// hosts resend automation that has not changed. Meters come back per block.
TEST(HostVst3, RendersAsTheToolFromProgramAndSettingsWithMetersPerBlock)
{
    TemporaryFolder folder;
    Instance a;
    ASSERT_EQ(a.error(), "");
    const uint32_t drums = 4;
    ASSERT_EQ(a.selectProgram(drums), V3_OK);
    const StartSettings settings = startSettings(*a.plugin, kStageSettings);
    ASSERT_EQ(a.start(), V3_OK);

    const StereoBuffer input = makeMixSignal(3 * kSampleRate);
    struct Meters
    {
        size_t start;
        uint32_t frames;
        double inPeak, outPeak, reduction, essReduction;
    };
    std::vector<Meters> meters;
    Meters last{
        0,   0,  kParameters[kParamInPeak].defaultValue, kParameters[kParamOutPeak].defaultValue,
        0.0, 0.0};
    size_t blocks = 0, resent = 0;
    const StereoBuffer out = vst3::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            if (block == 0)
                return settings.points;
            const uint32_t frames = blockAt(block, start, input.frames());
            std::vector<vst3::Point> again;
            if (block % 5 == 3)
                for (size_t i = 0; i < 3; ++i)
                    again.push_back({settings.points[i].id,
                                     static_cast<int32_t>((frames - 1) / (i + 1)),
                                     settings.points[i].normalized});
            resent += again.size();
            return again;
        },
        [&](size_t, size_t start, uint32_t frames, const vst3::ParameterChanges& output)
        {
            double n = 0.0;
            const auto read = [&](uint32_t index, double* value)
            {
                if (output.last(a.plugin->id(index), &n))
                    *value = a.plugin->plain(a.plugin->id(index), n);
            };
            read(kParamInPeak, &last.inPeak);
            read(kParamOutPeak, &last.outPeak);
            read(kParamReduction, &last.reduction);
            read(kParamEssReduction, &last.essReduction);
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

    // A meter is sent when it changes; in between the host keeps the last value, which must
    // still be the block's own peak.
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
    std::printf("VST3 render: %zu blocks, %zu settings at offset 0 and %zu resent points, "
                "max in_peak error %.2g dB, out_peak %.2g dB, largest reduction %.2f dB, "
                "ess %.2f dB\n",
                blocks, settings.points.size(), resent, worstIn, worstOut, mostReduction, mostEss);
}

TEST(HostVst3, BypassParameterFadesToTheInputAndBack)
{
    TemporaryFolder folder;
    Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_NE(a.plugin->bypassId(), 0u) << "no parameter flagged as the host's bypass";
    EXPECT_EQ(a.plugin->bypassId(), a.plugin->id(kParamBypass));
    const StartSettings settings = startSettings(*a.plugin, kStageSettings);
    ASSERT_EQ(a.start(), V3_OK);

    const StereoBuffer input = makeMixSignal(5 * kSampleRate / 2);
    // Bypass is requested a few frames into the block before the one where it takes effect: the
    // framework applies a point after frame 0 once the block is done.
    const BlockStart on = blockStartingAtOrAfter(kSampleRate / 2, input.frames());
    const BlockStart off = blockStartingAtOrAfter(7 * kSampleRate / 5, input.frames());
    size_t blocks = 0;
    const StereoBuffer bypassed = vst3::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            std::vector<vst3::Point> points;
            if (block == 0)
                points = settings.points;
            if (block + 1 == on.index)
                points.push_back({a.plugin->bypassId(),
                                  static_cast<int32_t>(blockAt(block, start, input.frames()) / 2),
                                  1.0});
            if (block == off.index)
                points.push_back({a.plugin->bypassId(), 0, 0.0});
            return points;
        },
        [](size_t, size_t, uint32_t, const vst3::ParameterChanges&) {}, &blocks);
    const StereoBuffer processed =
        renderWithTool(folder, input, toolArguments(nullptr, settings.tool));
    expectBypassFades(input, processed, bypassed, on.frame, off.frame);
}

// A project saved and opened again: the component's state carries the program, all 20 input
// parameters and the reference; a second instance restored from it reports the same values,
// saves the same bytes and renders what the first one renders.
TEST(HostVst3, StateRoundTripKeepsParametersAndReference)
{
    TemporaryFolder folder;
    const std::string referencePath = folder.file("referencia ñ.wav");
    writeStereoWav(referencePath, makeMixSignal(kSampleRate));

    Instance a;
    ASSERT_EQ(a.error(), "");
    // The reference arrives as an editor would have left it in a project.
    ASSERT_EQ(a.plugin->loadState(
                  withStateValue(a.save(), "reference", referencePath)),
              V3_OK);
    ASSERT_EQ(a.selectProgram(1), V3_OK);
    // Values that take all of a float's digits, not only round ones.
    const std::vector<Setting> settings =
        withSettings(kStageSettings,
                     {{"intensity", 0.337}, {"res_hz", 0.61803398875}, {"listen_hz", 0.1234567}});
    const StartSettings start = startSettings(*a.plugin, settings);
    ASSERT_EQ(a.start(), V3_OK);
    const StereoBuffer input = makeMixSignal(2 * kSampleRate);
    const v3_param_id width = a.plugin->id(parameterIndex("width"));
    vst3::play(
        *a.plugin, input,
        [&](size_t block, size_t start_)
        {
            std::vector<vst3::Point> points;
            if (block == 0)
                points = start.points;
            if (block == 6) // a later change at an offset, as automation delivers it
                points.push_back(
                    {width, static_cast<int32_t>(blockAt(block, start_, input.frames()) - 1), 0.3});
            return points;
        },
        [](size_t, size_t, uint32_t, const vst3::ParameterChanges&) {}, nullptr);

    std::string saved, controllerState;
    v3_result controllerResult = V3_OK;
    ASSERT_EQ(a.plugin->saveState(&saved, &controllerResult, &controllerState), V3_OK);
    // With direct access the component is its own controller and keeps no state of its own.
    EXPECT_TRUE(controllerResult == V3_OK || controllerResult == V3_NOT_IMPLEMENTED)
        << controllerResult;
    EXPECT_NE(saved.find(stateEntry("reference", referencePath)), std::string::npos)
        << "the saved state lacks the reference path";
    const auto values = a.inputValues();
    EXPECT_EQ(values[parameterIndex("width")].second, plainValue(parameterIndex("width"), 0.3));
    EXPECT_EQ(values[kParamRole].second, 1.0f);
    for (const Setting& s : settings)
    {
        if (std::strcmp(s.symbol, "width") == 0)
            continue;
        EXPECT_EQ(values[inputIndex(s.symbol)].second,
                  plainValue(inputIndex(s.symbol), s.normalized))
            << s.symbol;
    }

    Instance b;
    ASSERT_NO_FATAL_FAILURE(b.expectRestores(saved, values));

    // Both render the same from a fresh activation, and so does the tool with those values.
    ASSERT_EQ(a.plugin->setProcessing(false), V3_OK);
    ASSERT_EQ(a.plugin->setActive(false), V3_OK);
    ASSERT_EQ(a.plugin->setActive(true), V3_OK);
    ASSERT_EQ(a.plugin->setProcessing(true), V3_OK);
    ASSERT_EQ(b.start(), V3_OK);
    const auto none = [](size_t, size_t) { return std::vector<vst3::Point>{}; };
    const auto ignore = [](size_t, size_t, uint32_t, const vst3::ParameterChanges&) {};
    const StereoBuffer fromA = vst3::play(*a.plugin, input, none, ignore, nullptr);
    const StereoBuffer fromB = vst3::play(*b.plugin, input, none, ignore, nullptr);
    EXPECT_EQ(compareAudio(fromA, fromB).maximum, 0.0);
    const StereoBuffer tool = renderWithTool(folder, input, toolArguments(nullptr, values));
    const Difference d = compareAudio(fromB, tool);
    EXPECT_EQ(d.maximum, 0.0) << "the restored instance differs from the tool at frame " << d.frame;
    std::printf("VST3 state: %zu bytes (controller: result %d, %zu bytes)\n", saved.size(),
                controllerResult, controllerState.size());
}

// ---------------------------------------------------------------------------------------------
// Real-time safety on the processing thread.

TEST(HostVst3, ProcessingThreadNeitherAllocatesNorLocks)
{
    Instance a;
    ASSERT_EQ(a.error(), "");

    // First the probe itself, on an instance of its own: it must see what the module does on a
    // counted thread. Saving a state allocates inside the module, and setting the reference
    // takes the analysis lock.
    {
        Instance probe;
        ASSERT_EQ(probe.error(), "");
        const std::string withReference =
            withStateValue(probe.save(), "reference", "/nonexistent.wav");
        rt::Scope scope;
        std::string state, controllerState;
        v3_result controllerResult = V3_OK;
        probe.plugin->saveState(&state, &controllerResult, &controllerState);
        probe.plugin->loadState(withReference);
        const rt::Counts seen = scope.stop();
        ASSERT_GT(seen.allocations, 0u) << "the probe does not see the module's allocations";
        ASSERT_GT(seen.locks, 0u) << "the probe does not see the module's locks";
    }

    const StartSettings settings = startSettings(*a.plugin, kStageSettings);
    ASSERT_EQ(a.start(), V3_OK);

    // Blocks from 1 to 4096 frames; the switches and a few knobs move every few blocks at
    // sample offsets. Everything is built before the processing thread starts.
    const std::vector<uint32_t> sizes = {1, 64, 7, 256, 33, 128, 512, 16, 96};
    constexpr size_t kQuietCalls = 1000;    // analysis idle
    constexpr size_t kCapturedCalls = 3000; // analysis capturing
    constexpr double kPaceTimesRealTime = 5.0;
    struct Call
    {
        size_t start;
        int32_t frames;
        std::vector<vst3::Point> points;
    };
    const auto schedule = [&](size_t count)
    {
        std::vector<Call> calls;
        size_t start = 0;
        for (size_t c = 0; c < count; ++c)
        {
            const int32_t frames =
                c % 100 == 50 ? 4096 : static_cast<int32_t>(sizes[c % sizes.size()]);
            Call call{start, frames, {}};
            if (c == 0)
                call.points = settings.points;
            const int32_t offset = frames / 2;
            const double toggle = (c / 10) % 2 == 0 ? 1.0 : 0.0;
            if (c % 10 == 1)
                call.points.push_back({a.plugin->id(kParamListen), offset, toggle});
            if (c % 10 == 4)
                call.points.push_back({a.plugin->id(kParamBefore), offset, 1.0 - toggle});
            if (c % 10 == 6)
                call.points.push_back({a.plugin->bypassId(), 0, c % 40 == 6 ? 1.0 : 0.0});
            if (c % 10 == 8)
            {
                call.points.push_back(
                    {a.plugin->id(parameterIndex("glue")), 0, 0.2 + 0.6 * toggle});
                call.points.push_back(
                    {a.plugin->id(parameterIndex("glue")), offset, 0.3 + 0.6 * toggle});
                call.points.push_back(
                    {a.plugin->id(parameterIndex("width")), offset, 0.5 + 0.3 * toggle});
            }
            calls.push_back(std::move(call));
            start += static_cast<size_t>(frames);
        }
        return std::make_pair(calls, start);
    };
    const auto [quiet, quietFrames] = schedule(kQuietCalls);
    const auto [captured, capturedFrames] = schedule(kCapturedCalls);
    const StereoBuffer input = makeMixSignal(std::max(quietFrames, capturedFrames));
    StereoBuffer out;
    out.left.resize(input.frames());
    out.right.resize(input.frames());
    vst3::ParameterChanges output;

    const auto run = [&](const std::vector<Call>& calls, rt::Counts* counts, v3_result* failure)
    {
        std::thread audio(
            [&]
            {
                // Paced at a few times real time, as a host's callbacks come, so that the
                // analysis worker can take in what is captured rather than see it dropped.
                const auto begin = std::chrono::steady_clock::now();
                rt::Scope scope;
                for (const Call& call : calls)
                {
                    std::this_thread::sleep_until(
                        begin + std::chrono::microseconds(
                                    static_cast<int64_t>(1e6 * static_cast<double>(call.start) /
                                                         kSampleRate / kPaceTimesRealTime)));
                    const v3_result result = a.plugin->process(
                        input.left.data() + call.start, input.right.data() + call.start,
                        out.left.data() + call.start, out.right.data() + call.start, call.frames,
                        call.points.data(), call.points.size(), output);
                    if (result != V3_OK && *failure == V3_OK)
                        *failure = result;
                }
                *counts = scope.stop();
            });
        audio.join();
    };

    rt::Counts quietCounts, capturedCounts;
    v3_result failure = V3_OK;
    run(quiet, &quietCounts, &failure);

    // Start the live analysis through the state, the way the editor's command reaches the
    // plug-in: the "analyze" key with a value. The settings come back with the state.
    ASSERT_EQ(a.plugin->setProcessing(false), V3_OK);
    ASSERT_EQ(
        a.plugin->loadState(withStateValueLast(a.save(), "analyze", "1")),
        V3_OK);
    ASSERT_EQ(a.plugin->setProcessing(true), V3_OK);
    run(captured, &capturedCounts, &failure);
    ASSERT_EQ(failure, V3_OK);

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
    std::printf("VST3 processing thread: %zu + %zu calls (%.1f s + %.1f s of audio at %.0fx real "
                "time); allocations %llu + %llu, frees %llu + %llu, locks %llu + %llu, try-locks "
                "%llu + %llu; analysis snapshots published meanwhile: %llu idle, %llu capturing\n",
                kQuietCalls, kCapturedCalls, static_cast<double>(quietFrames) / kSampleRate,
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
