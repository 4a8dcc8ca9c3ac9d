// Where processing starts: settings present at activation apply from the first sample, a change
// that arrives later glides in over the smoothing time, and an instance renders the same input
// alike on its first and on every later activation.
#include "PluginHost.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora;
using velmora::tool::PluginHost;

namespace
{

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

struct Setting
{
    ParameterIndex index;
    float value;
};

// A 997 Hz tone at -12 dBFS on both channels, 0.3 s.
std::vector<float> tone()
{
    std::vector<float> samples(static_cast<size_t>(0.3 * kRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 997.0 * i / kRate));
    return samples;
}

// Plays `input` through the plug-in in blocks of kBlock; `later` is set before the second block.
std::vector<float> play(PluginHost& host, const std::vector<float>& input,
                        const std::vector<Setting>& later = {})
{
    auto& ex = host.exporter();
    std::vector<float> left(input.size()), right(input.size());
    for (size_t start = 0, block = 0; start < input.size(); start += kBlock, ++block)
    {
        if (block == 1)
            for (const Setting& s : later)
                ex.setParameterValue(s.index, s.value);
        const uint32_t frames =
            static_cast<uint32_t>(std::min<size_t>(kBlock, input.size() - start));
        const float* inputs[2] = {input.data() + start, input.data() + start};
        float* outputs[2] = {left.data() + start, right.data() + start};
        ex.run(inputs, outputs, frames);
    }
    return left;
}

// Output level over input level in dB, over [fromMs, toMs).
double gainDb(const std::vector<float>& in, const std::vector<float>& out, double fromMs,
              double toMs)
{
    const size_t from = static_cast<size_t>(fromMs * 0.001 * kRate);
    const size_t to = static_cast<size_t>(toMs * 0.001 * kRate);
    double inPower = 0.0, outPower = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        inPower += double(in[i]) * in[i];
        outPower += double(out[i]) * out[i];
    }
    return 10.0 * std::log10(outPower / inPower);
}

TEST(PluginStart, SettingsPresentAtActivationApplyFromTheFirstSample)
{
    // The processed signal itself fades in with a 5 ms time constant after every activation,
    // so the first window starts once that fade has settled (60 ms, 12 time constants); a glide
    // from the defaults with its 20 ms time constant would still be more than 1 dB short there.
    struct Case
    {
        const char* name;
        std::vector<Setting> atActivation;
        std::vector<Setting> inSecondBlock; // at 10.7 ms
        double fromMs, toMs;
        double expectedDb, toleranceDb;
    };
    const std::vector<Case> cases = {
        {"output -24 at activation", {{kParamOutput, -24.0f}}, {}, 60.0, 100.0, -24.0, 0.02},
        {"input +6 at activation", {{kParamInput, 6.0f}}, {}, 60.0, 100.0, 6.0, 0.02},
        {"both, and still there later",
         {{kParamInput, 6.0f}, {kParamOutput, -24.0f}},
         {},
         200.0,
         300.0,
         -18.0,
         0.02},
        // A change after processing has started glides as before: 2 ms after it the level has
        // moved less than a quarter of the way, and 150 ms after it the whole way.
        {"output -24 in the second block, just after",
         {},
         {{kParamOutput, -24.0f}},
         10.7,
         12.7,
         -3.0,
         3.0},
        {"output -24 in the second block, settled",
         {},
         {{kParamOutput, -24.0f}},
         160.0,
         300.0,
         -24.0,
         0.02},
    };

    const std::vector<float> input = tone();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host(kRate, kBlock);
        host.exporter().setParameterValue(kParamMatch, 0.0f);
        for (const Setting& s : c.atActivation)
            host.exporter().setParameterValue(s.index, s.value);
        host.exporter().activate();
        const std::vector<float> output = play(host, input, c.inSecondBlock);
        EXPECT_NEAR(gainDb(input, output, c.fromMs, c.toMs), c.expectedDb, c.toleranceDb);
    }
}

TEST(PluginStart, FirstActivationRendersAsEveryLaterOne)
{
    const std::vector<float> input = tone();
    PluginHost host(kRate, kBlock);
    auto& ex = host.exporter();
    ex.setParameterValue(kParamOutput, -24.0f);
    ex.setParameterValue(kParamGlue, 60.0f);
    ex.setParameterValue(kParamWidth, 130.0f);
    ex.activate();
    const std::vector<float> first = play(host, input);
    ex.deactivate();
    ex.activate();
    const std::vector<float> second = play(host, input);
    // A rate change while active resets the chain too; there and back leaves the same rate.
    ex.setSampleRate(44100.0, true);
    ex.setSampleRate(kRate, true);
    const std::vector<float> third = play(host, input);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
}

} // namespace
