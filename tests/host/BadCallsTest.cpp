// A host with bugs: every call of a table of bad calls made on the shipped binaries, which must
// ignore (or refuse, where the interface can say so) what they cannot use, without touching
// memory that is not theirs, and keep working for the good calls that follow. The test command
// runs this table under a memory checker as well, where an invalid read or write fails it even
// when nothing crashes.
#include "Instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::host;

namespace
{

constexpr uint32_t kFrames = 256;

// Ids no parameter has: just past the table, past the framework's internal ones, far out, and
// the largest.
const std::vector<uint32_t> kUnknownIds = {kParameterCount, 40, 1000, 100000,
                                           std::numeric_limits<uint32_t>::max() - 1};

struct ClapBuffers
{
    std::vector<float> inL = std::vector<float>(kFrames, 0.25f);
    std::vector<float> inR = std::vector<float>(kFrames, -0.25f);
    std::vector<float> outL = std::vector<float>(kFrames, 0.0f);
    std::vector<float> outR = std::vector<float>(kFrames, 0.0f);
};

// One block with the events given, through the host's own (valid) buffers.
clap_process_status playBlock(clap::Plugin& plugin, const std::vector<clap::Event>& events)
{
    ClapBuffers b;
    clap::OutputEvents output;
    return plugin.process(b.inL.data(), b.inR.data(), b.outL.data(), b.outR.data(), kFrames,
                          events.data(), events.size(), output);
}

TEST(BadCallsClap, UnknownParameterIdsInEventsAreDroppedAndTheRestApplied)
{
    for (const bool flushed : {false, true})
    {
        SCOPED_TRACE(flushed ? "params.flush" : "process");
        ClapInstance a;
        ASSERT_EQ(a.error(), "");
        ASSERT_TRUE(a.plugin->activate(4096));
        const clap_id intensity = a.plugin->id(kParamIntensity);
        const clap_id inPeak = a.plugin->id(kParamInPeak);
        double value = 10.0;
        for (const uint32_t bad : kUnknownIds)
        {
            SCOPED_TRACE("id " + std::to_string(bad));
            value += 1.0;
            // A bad id first, then a good one in the same block: the good one still counts.
            const std::vector<clap::Event> events = {{bad, 0, 50.0}, {intensity, 0, value}};
            if (flushed)
            {
                clap::OutputEvents output;
                a.plugin->flush(events.data(), events.size(), output);
            }
            else
            {
                ASSERT_NE(playBlock(*a.plugin, events), CLAP_PROCESS_ERROR);
            }
            EXPECT_EQ(a.plugin->value(intensity), value);
        }
        // A meter is read-only; values that are not numbers are nothing to apply.
        const double intensityBefore = a.plugin->value(intensity);
        const std::vector<clap::Event> junk = {
            {inPeak, 0, 3.0},
            {intensity, 0, std::nan("")},
            {intensity, 0, std::numeric_limits<double>::infinity()},
        };
        ASSERT_NE(playBlock(*a.plugin, junk), CLAP_PROCESS_ERROR);
        EXPECT_EQ(a.plugin->value(intensity), intensityBefore);
        EXPECT_NE(a.plugin->value(inPeak), 3.0);
    }
}

TEST(BadCallsClap, QueriesAboutUnknownIdsOrWithoutAnAnswerBufferFail)
{
    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    const clap_plugin_t* p = a.plugin->plugin();
    const clap_plugin_params_t* params = a.plugin->params();
    const clap_plugin_audio_ports_t* ports = a.plugin->ports();
    const clap_id good = a.plugin->id(kParamIntensity);
    for (const uint32_t bad : kUnknownIds)
    {
        SCOPED_TRACE("id " + std::to_string(bad));
        clap_param_info_t info{};
        double value = 0.0;
        char text[64] = "x";
        EXPECT_FALSE(params->get_info(p, bad, &info));
        EXPECT_FALSE(params->get_value(p, bad, &value));
        EXPECT_FALSE(params->value_to_text(p, bad, 1.0, text, sizeof text));
        EXPECT_FALSE(params->text_to_value(p, bad, "1", &value));
        clap_audio_port_info_t port{};
        EXPECT_FALSE(ports->get(p, bad, true, &port));
        EXPECT_FALSE(ports->get(p, bad, false, &port));
    }
    double value = 0.0;
    char text[64];
    EXPECT_FALSE(params->get_info(p, 0, nullptr));
    EXPECT_FALSE(params->get_value(p, good, nullptr));
    EXPECT_FALSE(params->value_to_text(p, good, 1.0, nullptr, 64));
    EXPECT_FALSE(params->value_to_text(p, good, 1.0, text, 0));
    EXPECT_FALSE(params->text_to_value(p, good, nullptr, &value));
    EXPECT_FALSE(params->text_to_value(p, good, "1", nullptr));
    EXPECT_FALSE(ports->get(p, 0, true, nullptr));
    // The good calls still answer.
    EXPECT_TRUE(params->get_value(p, good, &value));
    EXPECT_TRUE(params->value_to_text(p, good, 1.0, text, sizeof text));
}

TEST(BadCallsClap, ProcessWithBuffersThatAreNotTheStereoPairFails)
{
    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_TRUE(a.plugin->activate(4096));
    const clap_plugin_t* p = a.plugin->plugin();

    ClapBuffers b;
    std::vector<float> spare(kFrames, 0.0f);
    float* inputs[5] = {b.inL.data(), b.inR.data(), spare.data(), spare.data(), spare.data()};
    float* outputs[5] = {b.outL.data(), b.outR.data(), spare.data(), spare.data(), spare.data()};
    float* withNull[2] = {b.inL.data(), nullptr};
    struct Case
    {
        const char* name;
        std::function<void(clap_audio_buffer_t&, clap_audio_buffer_t&, clap_process_t&)> spoil;
    };
    const Case cases[] = {
        {"five input channels", [](auto& in, auto&, auto&) { in.channel_count = 5; }},
        {"five output channels", [](auto&, auto& out, auto&) { out.channel_count = 5; }},
        {"one input channel", [](auto& in, auto&, auto&) { in.channel_count = 1; }},
        {"two input buffers", [](auto&, auto&, auto& pr) { pr.audio_inputs_count = 2; }},
        {"no input buffer", [](auto&, auto&, auto& pr) { pr.audio_inputs_count = 0; }},
        {"no output buffer", [](auto&, auto&, auto& pr) { pr.audio_outputs = nullptr; }},
        {"no channel array", [](auto& in, auto&, auto&) { in.data32 = nullptr; }},
        {"a missing channel", [&](auto& in, auto&, auto&) { in.data32 = withNull; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clap_audio_buffer_t in[2]{}, out[2]{};
        in[0].data32 = inputs;
        in[0].channel_count = 2;
        in[1] = in[0];
        out[0].data32 = outputs;
        out[0].channel_count = 2;
        out[1] = out[0];
        clap_process_t pr{};
        pr.frames_count = kFrames;
        pr.audio_inputs = in;
        pr.audio_outputs = out;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 1;
        c.spoil(in[0], out[0], pr);
        EXPECT_EQ(p->process(p, &pr), CLAP_PROCESS_ERROR);
        // The spare channels were never written.
        EXPECT_EQ(std::count(spare.begin(), spare.end(), 0.0f), long(kFrames));
    }
    EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
    // And the instance still plays.
    EXPECT_NE(playBlock(*a.plugin, {}), CLAP_PROCESS_ERROR);
}

} // namespace
