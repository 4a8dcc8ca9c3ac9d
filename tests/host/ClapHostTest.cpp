// The built CLAP binary played as a CLAP host plays it: parameter events in host-sized blocks,
// meters read back as output events, states saved and loaded through streams of any piece
// size, the parameter flagged as bypass, events of other event spaces. What it renders is
// compared with `velmora process` of the same build, bit for bit.
#include "Instances.hpp"
#include "RtProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

using namespace velmora;
using namespace velmora::host;

namespace
{

using Instance = ClapInstance;

// Settings as events at the start of the first block and as the tool takes them.
struct StartSettings
{
    std::vector<clap::Event> events;
    std::vector<std::pair<uint32_t, float>> tool;
};

StartSettings startSettings(const clap::Plugin& plugin, const std::vector<Setting>& settings)
{
    StartSettings out;
    for (const Setting& s : settings)
    {
        const uint32_t index = inputIndex(s.symbol);
        const float plain = plainValue(index, s.normalized);
        out.events.push_back({plugin.id(index), 0, plain});
        out.tool.emplace_back(index, plain);
    }
    return out;
}

const auto kIgnoreOutput = [](size_t, size_t, uint32_t, const clap::OutputEvents&) {};
const auto kNoEvents = [](size_t, size_t) { return std::vector<clap::Event>{}; };

TEST(HostClap, RendersAsTheToolFromSettingsWithMetersPerBlock)
{
    TemporaryFolder folder;
    Instance a;
    ASSERT_EQ(a.error(), "");
    StartSettings settings = startSettings(*a.plugin, kStageSettings);
    // The role of the DRUMS program; a CLAP host has no program list from this plug-in.
    settings.events.push_back({a.plugin->id(kParamRole), 0, 4.0});
    ASSERT_TRUE(a.plugin->activate(4096));

    const StereoBuffer input = makeMixSignal(3 * kSampleRate);
    double inPeak = kParameters[kParamInPeak].defaultValue;
    double outPeak = kParameters[kParamOutPeak].defaultValue;
    double reduction = 0.0, essReduction = 0.0;
    double mostReduction = 0.0, mostEss = 0.0;
    struct Meters
    {
        size_t start;
        uint32_t frames;
        double inPeak, outPeak;
    };
    std::vector<Meters> meters;
    size_t blocks = 0, resent = 0;
    const StereoBuffer out = clap::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            if (block == 0)
                return settings.events;
            const uint32_t frames = blockAt(block, start, input.frames());
            std::vector<clap::Event> again;
            if (block % 5 == 3)
                for (size_t i = 0; i < 3; ++i)
                    again.push_back({settings.events[i].param,
                                     (frames - 1) / (1 + static_cast<uint32_t>(i)),
                                     settings.events[i].value});
            resent += again.size();
            return again;
        },
        [&](size_t, size_t start, uint32_t frames, const clap::OutputEvents& output)
        {
            output.last(a.plugin->id(kParamInPeak), &inPeak);
            output.last(a.plugin->id(kParamOutPeak), &outPeak);
            output.last(a.plugin->id(kParamReduction), &reduction);
            output.last(a.plugin->id(kParamEssReduction), &essReduction);
            mostReduction = std::max(mostReduction, reduction);
            mostEss = std::max(mostEss, essReduction);
            meters.push_back({start, frames, inPeak, outPeak});
        },
        &blocks);
    ASSERT_EQ(out.frames(), input.frames());

    const StereoBuffer tool = renderWithTool(folder, input, toolArguments("DRUMS", settings.tool));
    ASSERT_EQ(tool.frames(), input.frames());
    const Difference d = compareAudio(out, tool);
    EXPECT_EQ(d.maximum, 0.0) << d.differingSamples << " samples differ from the tool's render, "
                              << "the first largest at frame " << d.frame;

    double worstIn = 0.0, worstOut = 0.0;
    for (const Meters& m : meters)
    {
        worstIn = std::max(worstIn, std::fabs(m.inPeak - blockPeakDb(input, m.start, m.frames)));
        worstOut = std::max(worstOut, std::fabs(m.outPeak - blockPeakDb(out, m.start, m.frames)));
    }
    EXPECT_LT(worstIn, 0.01) << "in_peak strays from the input blocks' peaks";
    EXPECT_LT(worstOut, 0.01) << "out_peak strays from the output blocks' peaks";
    EXPECT_GT(mostReduction, 0.1) << "glue and low-band control never reported a reduction";
    EXPECT_GT(mostEss, 0.1) << "sibilance control never reported a reduction";
    std::printf("CLAP render: %zu blocks, %zu settings at time 0 and %zu resent events, "
                "max in_peak error %.2g dB, out_peak %.2g dB\n",
                blocks, settings.events.size(), resent, worstIn, worstOut);
}

TEST(HostClap, BypassParameterFadesToTheInputAndBack)
{
    TemporaryFolder folder;
    Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_NE(a.plugin->bypassId(), CLAP_INVALID_ID) << "no parameter flagged as bypass";
    EXPECT_EQ(a.plugin->bypassId(), a.plugin->id(kParamBypass));
    const StartSettings settings = startSettings(*a.plugin, kStageSettings);
    ASSERT_TRUE(a.plugin->activate(4096));

    const StereoBuffer input = makeMixSignal(5 * kSampleRate / 2);
    // The framework applies a block's events before the block whatever their time, so bypass
    // takes effect at the start of the block that carries it.
    const BlockStart on = blockStartingAtOrAfter(kSampleRate / 2, input.frames());
    const BlockStart off = blockStartingAtOrAfter(7 * kSampleRate / 5, input.frames());
    const StereoBuffer bypassed = clap::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            std::vector<clap::Event> events;
            if (block == 0)
                events = settings.events;
            if (block == on.index)
                events.push_back(
                    {a.plugin->bypassId(), blockAt(block, start, input.frames()) / 2, 1.0});
            if (block == off.index)
                events.push_back({a.plugin->bypassId(), 0, 0.0});
            return events;
        },
        kIgnoreOutput, nullptr);
    const StereoBuffer processed =
        renderWithTool(folder, input, toolArguments(nullptr, settings.tool));
    expectBypassFades(input, processed, bypassed, on.frame, off.frame);
}

TEST(HostClap, StateRoundTripKeepsParametersAndReference)
{
    TemporaryFolder folder;
    const std::string referencePath = folder.file("referencia ñ.wav");
    writeStereoWav(referencePath, makeMixSignal(kSampleRate));

    Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_TRUE(a.plugin->load(withStateValue(a.save(), "reference", referencePath)));
    // Values that take all of a float's digits, not only round ones.
    const std::vector<Setting> settings = withSettings(
        kStageSettings,
        {{"intensity", 0.337}, {"res_hz", 0.61803398875}, {"listen_hz", 0.1234567}, {"role", 0.2}});
    const StartSettings start = startSettings(*a.plugin, settings);
    ASSERT_TRUE(a.plugin->activate(4096));
    const StereoBuffer input = makeMixSignal(2 * kSampleRate);
    const clap_id width = a.plugin->id(parameterIndex("width"));
    clap::play(
        *a.plugin, input,
        [&](size_t block, size_t)
        {
            std::vector<clap::Event> events;
            if (block == 0)
                events = start.events;
            if (block == 6)
                events.push_back({width, 100, 45.0});
            return events;
        },
        kIgnoreOutput, nullptr);

    const std::string state = a.save();
    EXPECT_NE(state.find(stateEntry("reference", referencePath)), std::string::npos)
        << "the saved state lacks the reference path";
    const auto values = a.inputValues();
    EXPECT_EQ(values[parameterIndex("width")].second, 45.0f);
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
    ASSERT_EQ(b.error(), "");
    ASSERT_TRUE(b.plugin->load(state));
    const auto restored = b.inputValues();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_EQ(restored[i].second, values[i].second) << kParameters[i].symbol;
    EXPECT_EQ(b.save(), state) << "the restored instance saves other bytes";

    ASSERT_TRUE(b.plugin->activate(4096));
    const StereoBuffer fromB = clap::play(*b.plugin, input, kNoEvents, kIgnoreOutput, nullptr);
    const StereoBuffer tool = renderWithTool(folder, input, toolArguments(nullptr, values));
    const Difference d = compareAudio(fromB, tool);
    EXPECT_EQ(d.maximum, 0.0) << "the restored instance differs from the tool at frame " << d.frame;
    std::printf("CLAP state: %zu bytes\n", state.size());
}

// Hosts read and write states in pieces of their own choosing. Before the entry's mend, loads
// through reads of 23 or 64 bytes failed, reads of 1 to 7 bytes reported success with every
// setting lost, and saves through short writes reported success with the wrong bytes.
TEST(HostClap, StateSurvivesAnyStreamPieceSize)
{
    // A short state, and one whose long reference path makes it span several of the
    // framework's 511-byte reads.
    const std::string paths[] = {"/a/ref.wav", "/" + std::string(300, 'x') + "/referencia ñ.wav"};
    const size_t pieces[] = {1, 2, 3, 5, 7, 23, 64, 510, 511, 512, 4096};
    for (const std::string& path : paths)
    {
        Instance a;
        ASSERT_EQ(a.error(), "");
        const std::vector<Setting> settings =
            withSettings(kStageSettings, {{"intensity", 0.337}, {"role", 0.6}});
        const StartSettings start = startSettings(*a.plugin, settings);
        clap::OutputEvents output;
        a.plugin->flush(start.events.data(), start.events.size(), output);
        ASSERT_TRUE(a.plugin->load(withStateValue(a.save(), "reference", path)));
        const std::string whole = a.save();
        const auto values = a.inputValues();
        ASSERT_EQ(values[kParamRole].second, 3.0f);

        for (const size_t piece : pieces)
        {
            SCOPED_TRACE(std::to_string(whole.size()) + "-byte state in pieces of " +
                         std::to_string(piece) + " bytes");
            std::string written;
            EXPECT_TRUE(a.plugin->save(&written, piece));
            EXPECT_EQ(written, whole) << "the saved bytes depend on how the host writes them";

            Instance b;
            ASSERT_EQ(b.error(), "");
            EXPECT_TRUE(b.plugin->load(whole, piece));
            const auto restored = b.inputValues();
            size_t lost = 0;
            for (uint32_t i = 0; i < kInputParameterCount; ++i)
                lost += restored[i].second != values[i].second;
            EXPECT_EQ(lost, 0u) << "settings lost in the load";
            EXPECT_EQ(b.save(), whole);
        }
    }
}

// Another event space may use the core's type numbers for events of its own; only the core
// space's parameter events are the host's settings.
TEST(HostClap, ParameterEventsOfOtherSpacesAreIgnored)
{
    Instance a, reference;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(reference.error(), "");
    const clap_id output = a.plugin->id(parameterIndex("output"));
    const clap_id mix = a.plugin->id(parameterIndex("mix"));
    constexpr uint16_t kOtherSpace = 0x4d;
    clap::OutputEvents out;

    // Outside processing, through flush: a core event takes effect, a foreign one does not.
    const clap::Event core{output, 0, -6.0};
    a.plugin->flush(&core, 1, out);
    ASSERT_EQ(a.plugin->value(output), -6.0) << "a core event must take effect";
    const clap::Event foreign[] = {{output, 0, -24.0, kOtherSpace}, {mix, 0, 0.0, kOtherSpace}};
    a.plugin->flush(foreign, 2, out);
    EXPECT_EQ(a.plugin->value(output), -6.0);
    EXPECT_EQ(a.plugin->value(mix), 100.0);
    reference.plugin->flush(&core, 1, out);

    // In processing: foreign events in every block, mixed in among core ones that the
    // reference gets alone; the outputs must match.
    ASSERT_TRUE(a.plugin->activate(4096));
    ASSERT_TRUE(reference.plugin->activate(4096));
    const StereoBuffer input = makeMixSignal(kSampleRate);
    const clap_id glue = a.plugin->id(parameterIndex("glue"));
    const auto coreEvents = [&](size_t block) {
        return std::vector<clap::Event>{{glue, 0, static_cast<double>(block % 7) * 10.0}};
    };
    const StereoBuffer withForeign = clap::play(
        *a.plugin, input,
        [&](size_t block, size_t)
        {
            std::vector<clap::Event> events = {{output, 0, -24.0, kOtherSpace}};
            for (const clap::Event& e : coreEvents(block))
                events.push_back(e);
            events.push_back({mix, 0, 0.0, kOtherSpace});
            return events;
        },
        kIgnoreOutput, nullptr);
    const StereoBuffer without = clap::play(
        *reference.plugin, input, [&](size_t block, size_t) { return coreEvents(block); },
        kIgnoreOutput, nullptr);
    EXPECT_EQ(a.plugin->value(output), -6.0);
    EXPECT_EQ(a.plugin->value(mix), 100.0);
    EXPECT_EQ(a.plugin->value(glue), reference.plugin->value(glue));
    const Difference d = compareAudio(withForeign, without);
    EXPECT_EQ(d.maximum, 0.0) << "foreign events changed the output at frame " << d.frame;
}

TEST(HostClap, ProcessingThreadNeitherAllocatesNorLocks)
{
    Instance a;
    ASSERT_EQ(a.error(), "");
    // Capturing from the start: the state's "analyze" key with a value, the way the editor's
    // command reaches the plug-in.
    ASSERT_TRUE(a.plugin->load(withStateValueLast(a.save(), "analyze", "1")));
    const StartSettings settings = startSettings(*a.plugin, kStageSettings);
    ASSERT_TRUE(a.plugin->activate(4096));

    const std::vector<uint32_t> sizes = {1, 64, 7, 256, 33, 128, 512, 16, 96};
    constexpr size_t kCalls = 3000;
    struct Call
    {
        size_t start;
        uint32_t frames;
        std::vector<clap::Event> events;
    };
    std::vector<Call> calls;
    size_t total = 0;
    for (size_t c = 0; c < kCalls; ++c)
    {
        const uint32_t frames = c % 100 == 50 ? 4096 : sizes[c % sizes.size()];
        Call call{total, frames, {}};
        if (c == 0)
            call.events = settings.events;
        const double toggle = (c / 10) % 2 == 0 ? 1.0 : 0.0;
        if (c % 10 == 1)
            call.events.push_back({a.plugin->id(kParamListen), frames / 2, toggle});
        if (c % 10 == 4)
            call.events.push_back({a.plugin->id(kParamBefore), frames / 2, 1.0 - toggle});
        if (c % 10 == 6)
            call.events.push_back({a.plugin->bypassId(), 0, c % 40 == 6 ? 1.0 : 0.0});
        if (c % 10 == 8)
            call.events.push_back({a.plugin->id(parameterIndex("glue")), 0, 20.0 + 60.0 * toggle});
        calls.push_back(std::move(call));
        total += frames;
    }
    const StereoBuffer input = makeMixSignal(total);
    StereoBuffer out;
    out.left.resize(total);
    out.right.resize(total);
    clap::OutputEvents output;
    rt::Counts counts;
    bool failed = false;
    constexpr double kPaceTimesRealTime = 5.0;
    std::thread audio(
        [&]
        {
            // Paced at a few times real time, so that the analysis worker takes in what is
            // captured.
            const auto begin = std::chrono::steady_clock::now();
            rt::Scope scope;
            for (const Call& call : calls)
            {
                std::this_thread::sleep_until(
                    begin +
                    std::chrono::microseconds(static_cast<int64_t>(
                        1e6 * static_cast<double>(call.start) / kSampleRate / kPaceTimesRealTime)));
                const clap_process_status status = a.plugin->process(
                    input.left.data() + call.start, input.right.data() + call.start,
                    out.left.data() + call.start, out.right.data() + call.start, call.frames,
                    call.events.data(), call.events.size(), output);
                failed |= status == CLAP_PROCESS_ERROR;
            }
            counts = scope.stop();
        });
    audio.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    // The analysis worker published a snapshot every tick while it captured.
    EXPECT_GE(counts.otherThreadLocks, 50u) << "the analysis did not capture";
    std::printf("CLAP processing thread: %zu calls (%.1f s of audio at %.0fx real time); "
                "allocations %llu, frees %llu, locks %llu, try-locks %llu; analysis snapshots "
                "published meanwhile: %llu\n",
                kCalls, static_cast<double>(total) / kSampleRate, kPaceTimesRealTime,
                static_cast<unsigned long long>(counts.allocations),
                static_cast<unsigned long long>(counts.frees),
                static_cast<unsigned long long>(counts.locks),
                static_cast<unsigned long long>(counts.tryLocks),
                static_cast<unsigned long long>(counts.otherThreadLocks));
}

} // namespace
