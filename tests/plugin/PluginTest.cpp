// The plug-in object as a host drives it through the framework's adaptor: identity, ports,
// parameters, programs, activation and input-layout changes, run and destruction.
#include "PluginHost.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace velmora;
using velmora::tool::PluginHost;

namespace
{

// Non-finite inputs for the limiting cases, where a set must leave the parameter at its old value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reads the kernel's thread count for this process from Linux's status text. A line such as
// "Threads:", a tab and "3" gives 3: the label takes the first 8 characters and stoi skips the
// tab. If no such line is read the result is -1, and the lifetime test then fails because it
// expects one more than the first reading.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

TEST(PluginIdentity, AsTheHostSeesIt)
{
    PluginHost host;
    auto& ex = host.exporter();
    EXPECT_STREQ(ex.getName(), "VELMORA");
    EXPECT_STREQ(ex.getLabel(), "Velmora");
    EXPECT_STREQ(ex.getDescription(), "VELMORA: diagnostico DSP y correccion con modo vocal.");
    EXPECT_STREQ(ex.getMaker(), "Kestrane");
    // rfind with position 0 matches at the start only, so this is a prefix test and a longer
    // address passes too.
    EXPECT_EQ(std::string(ex.getHomePage()).rfind("https://velmora.example.com", 0), 0u);
    // One byte per part of the version: 258 is 0x000102, that is 1 * 256 + 2, which the info tool
    // prints as 0.1.2.
    EXPECT_EQ(ex.getVersion(), 258u);
    // Four ASCII characters packed high byte first, 0x4B76656C. 'K' is 0x4B, so the shift by 24
    // does not reach the sign bit of an int.
    EXPECT_EQ(ex.getUniqueId(), ('K' << 24) | ('v' << 16) | ('e' << 8) | 'l');
    // 20 settable parameters at indices 0 to 19, then 4 meters at 20 to 23. Other tests here use
    // these indices as plain numbers, so inserting a parameter shifts them all.
    EXPECT_EQ(ex.getParameterCount(), 24u);
    EXPECT_EQ(ex.getProgramCount(), 6u);
    EXPECT_EQ(ex.getStateCount(), 3u);
}

TEST(PluginIdentity, OneStereoGroupForAllFourPorts)
{
    PluginHost host;
    auto& ex = host.exporter();
    // Asserted rather than expected, because the next line reads the group at index 0.
    ASSERT_EQ(ex.getPortGroupCount(), 1u);
    EXPECT_EQ(ex.getPortGroupByIndex(0).groupId, DISTRHO::kPortGroupStereo);
    for (const bool input : {true, false})
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(ex.getAudioPort(input, i).groupId, DISTRHO::kPortGroupStereo)
                << (input ? "input " : "output ") << i;
}

TEST(PluginParameters, RowsAndHints)
{
    struct Row
    {
        const char* symbol;
        float min, max, def;
        bool integer, boolean, output;
    };
    // The position of a row is the parameter's index, so the order is part of what is tested: a
    // host addresses parameters by index, and a swap of two rows must fail.
    const Row rows[24] = {
        {"role", 0, 5, 0, true, false, false},          {"intensity", 0, 100, 65, false, false, false},
        {"low", 0, 100, 0, false, false, false},        {"resonance", 0, 6, 0, false, false, false},
        {"res_hz", 60, 12000, 600, false, false, false}, {"presence", 0, 100, 0, false, false, false},
        {"ess", 0, 100, 0, false, false, false},        {"glue", 0, 100, 0, false, false, false},
        {"depth", 0, 100, 0, false, false, false},      {"width", 0, 150, 100, false, false, false},
        {"punch", -100, 100, 0, false, false, false},   {"color", 0, 100, 0, false, false, false},
        {"input", -18, 18, 0, false, false, false},     {"output", -24, 6, 0, false, false, false},
        {"mix", 0, 100, 100, false, false, false},      {"before", 0, 1, 0, true, true, false},
        {"match", 0, 1, 1, true, true, false},          {"bypass", 0, 1, 0, true, true, false},
        {"listen", 0, 1, 0, true, true, false},         {"listen_hz", 30, 16000, 1000, false, false, false},
        {"in_peak", -90, 24, -90, false, false, true},  {"out_peak", -90, 24, -90, false, false, true},
        {"reduction", 0, 24, 0, false, false, true},    {"ess_reduction", 0, 12, 0, false, false, true},
    };
    PluginHost host;
    auto& ex = host.exporter();
    for (uint32_t i = 0; i < 24; ++i)
    {
        SCOPED_TRACE(rows[i].symbol);
        const Row& row = rows[i];
        EXPECT_STREQ(ex.getParameterSymbol(i).buffer(), row.symbol);
        EXPECT_EQ(ex.getParameterRanges(i).min, row.min);
        EXPECT_EQ(ex.getParameterRanges(i).max, row.max);
        EXPECT_EQ(ex.getParameterRanges(i).def, row.def);
        // A new instance must already hold its defaults, before any set or activation. This covers
        // the meters too: the peaks start at -90 and the reductions at 0.
        EXPECT_EQ(ex.getParameterValue(i), row.def);
        const uint32_t hints = ex.getParameterHints(i);
        // Meters are written by the plug-in, so exactly the output rows must lack the automatable
        // hint.
        EXPECT_EQ((hints & DISTRHO::kParameterIsAutomatable) != 0, !row.output);
        EXPECT_EQ((hints & DISTRHO::kParameterIsInteger) != 0, row.integer);
        EXPECT_EQ((hints & DISTRHO::kParameterIsBoolean) != 0, row.boolean);
        EXPECT_EQ((hints & DISTRHO::kParameterIsOutput) != 0, row.output);
        // Tests both directions at once: row 17 must carry the bypass designation and no other row
        // may.
        EXPECT_EQ(ex.getParameterDesignation(i) == DISTRHO::kParameterDesignationBypass, i == 17);
    }
    EXPECT_STREQ(ex.getParameterName(3).buffer(), "Control resonancia");
    EXPECT_STREQ(ex.getParameterUnit(4).buffer(), "Hz");
    EXPECT_STREQ(ex.getParameterUnit(0).buffer(), "");
}

// Sets one value through the exporter and reads back what was stored. Integer and boolean
// parameters round to the nearest whole number with halves going up, so 2.5 gives 3; values beyond
// the range land on its nearer end; non-finite values and sets on a meter change nothing.
TEST(PluginParameters, LimitingAndRounding)
{
    struct Case
    {
        const char* name;
        uint32_t index;
        float value;
        float expected;
    };
    // For the ignored cases the expected value is the parameter's default, 65 for index 1 and 100
    // for index 9, since nothing else has been set on that instance.
    const Case cases[] = {
        {"role 2.5 rounds up", 0, 2.5f, 3.0f},
        {"role 2.4999 rounds down", 0, 2.4999f, 2.0f},
        {"role -1 limited", 0, -1.0f, 0.0f},
        {"role 7 limited", 0, 7.0f, 5.0f},
        {"before 0.5 rounds up", 15, 0.5f, 1.0f},
        {"before 0.49 rounds down", 15, 0.49f, 0.0f},
        {"width 200 limited", 9, 200.0f, 150.0f},
        {"punch -250 limited", 10, -250.0f, -100.0f},
        {"res_hz 10 limited", 4, 10.0f, 60.0f},
        {"continuous value kept", 1, 33.3f, 33.3f},
        {"NaN ignored", 1, kNaN, 65.0f},
        {"infinity ignored", 9, kInf, 100.0f},
        {"minus infinity ignored", 12, -kInf, 0.0f},
        {"meter not settable", 20, 0.0f, -90.0f},
    };
    for (const Case& c : cases)
    {
        // A new instance for each case, so that no value left by an earlier one can pass for the
        // expected result.
        PluginHost host;
        host.exporter().setParameterValue(c.index, c.value);
        EXPECT_EQ(host.exporter().getParameterValue(c.index), c.expected) << c.name;
    }
    PluginHost host;
    // 24 is the first index past the table. Reading there must give 0 rather than touch memory
    // outside it.
    EXPECT_EQ(host.plugin().readParameter(24), 0.0f);
    EXPECT_EQ(host.plugin().readParameter(1000), 0.0f);
}

TEST(PluginPrograms, ProgramResetsInputsAndSelectsRole)
{
    PluginHost host;
    auto& ex = host.exporter();
    // Moves the inputs off their defaults so that a reset shows. Mix and match have their default
    // at the maximum, so for those two the check proves only that the program leaves them there.
    for (uint32_t i = 0; i < 20; ++i)
        ex.setParameterValue(i, ex.getParameterRanges(i).max);
    ex.loadProgram(4);
    // The defaults from the parameter table, except index 0, where program 4 selects role 4.
    // Bypass, listen and before go back to 0 as well.
    const float expected[20] = {4, 65, 0, 0, 600, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 1, 0, 0, 1000};
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(ex.getParameterValue(i), expected[i]) << ex.getParameterSymbol(i).buffer();

    ex.setParameterValue(2, 50.0f);
    // Programs run from 0 to 5, so 6 must be ignored as a whole: neither the value just set nor
    // the role of program 4 may change.
    ex.loadProgram(6);
    EXPECT_EQ(ex.getParameterValue(2), 50.0f);
    EXPECT_EQ(ex.getParameterValue(0), 4.0f);
    EXPECT_STREQ(ex.getProgramName(2).buffer(), "COROS / BACKING");
}

// The chain accepts 16000 to 192000 Hz, both ends included, and falls back to 48000 for anything
// else, while the host's own rate is kept as it was given. Both ways a rate can arrive are tried,
// and each must restart the analysis exactly once.
TEST(PluginActivation, RatesAreSanitisedForTheChainOnly)
{
    struct Case
    {
        const char* name;
        double rate;
        double chainRate;
    };
    const Case cases[] = {
        {"8000 too low", 8000.0, 48000.0},
        {"zero", 0.0, 48000.0},
        {"NaN", std::nan(""), 48000.0},
        {"above range", 384000.0, 48000.0},
        {"16000 lowest", 16000.0, 16000.0},
        {"192000 highest", 192000.0, 192000.0},
        {"96000", 96000.0, 96000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // Through activation at the host's rate.
            PluginHost host(c.rate);
            const int32_t generation = host.plugin().getRestartGeneration();
            host.exporter().activate();
            EXPECT_EQ(host.plugin().getChainSampleRate(), c.chainRate);
            // NaN never compares equal to itself, so this case needs a test of its own.
            if (std::isnan(c.rate))
                EXPECT_TRUE(std::isnan(host.plugin().getHostSampleRate()));
            else
                EXPECT_EQ(host.plugin().getHostSampleRate(), c.rate);
            EXPECT_EQ(host.plugin().getRestartGeneration(), generation + 1);
        }
        {
            // Through a rate change while inactive.
            PluginHost host(44100.0);
            // None of the cases is 44100 Hz, so each one is a real change of rate.
            const int32_t generation = host.plugin().getRestartGeneration();
            host.exporter().setSampleRate(c.rate, true);
            EXPECT_EQ(host.plugin().getChainSampleRate(), c.chainRate);
            EXPECT_EQ(host.plugin().getRestartGeneration(), generation + 1);
        }
    }
}

// Only activation counts as a restart here: activate, deactivate, activate raises the generation
// from 0 to 2. The chain takes the host's rate at activation and not at construction, hence 48000
// first and 44100 afterwards.
TEST(PluginActivation, EachActivationRestartsTheAnalysis)
{
    PluginHost host(44100.0);
    auto& ex = host.exporter();
    EXPECT_EQ(host.plugin().getRestartGeneration(), 0);
    EXPECT_EQ(host.plugin().getChainSampleRate(), 48000.0); // constructed at 48 kHz
    ex.activate();
    ex.deactivate();
    ex.activate();
    EXPECT_EQ(host.plugin().getRestartGeneration(), 2);
    EXPECT_EQ(host.plugin().getChainSampleRate(), 44100.0);
}

TEST(PluginActivation, InputLayoutChanges)
{
    struct Case
    {
        uint16_t inputs;
        int32_t mode;
    };
    PluginHost host(96000.0);
    host.exporter().activate();
    // Each step differs in mode from the one before it, so a call without effect would show. No
    // inputs at all counts as stereo, mode 2.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{1, 1}, Case{0, 2}})
    {
        const int32_t generation = host.plugin().getRestartGeneration();
        host.plugin().ioChanged(c.inputs, 2);
        EXPECT_EQ(host.plugin().getInputMode(), c.mode) << c.inputs << " inputs";
        EXPECT_EQ(host.plugin().getRestartGeneration(), generation + 1);
        EXPECT_EQ(host.plugin().getChainSampleRate(), 96000.0); // the chain is left alone
    }
}

// With every parameter at its default the output must equal the input bit for bit, so this also
// guards against a stage that is not fully neutral at rest.
TEST(PluginRun, PassesAudioThroughAndPublishesMeters)
{
    PluginHost host;
    auto& ex = host.exporter();
    ex.activate();
    constexpr uint32_t frames = 256;
    // The outputs start at 9, a value the input never has, so samples that run leaves unwritten
    // fail the comparison.
    std::vector<float> left(frames), right(frames), outL(frames, 9.0f), outR(frames, 9.0f);
    for (uint32_t i = 0; i < frames; ++i)
    {
        left[i] = 0.5f * std::sin(0.05f * i);
        right[i] = 0.25f * std::cos(0.05f * i);
    }
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    ex.run(inputs, outputs, frames);
    EXPECT_EQ(outL, left);
    EXPECT_EQ(outR, right);
    // The meter takes the louder channel: the left sine reaches about 0.5, so 20 * log10(0.5) is
    // -6.02 dB, while the right one alone would give about -12. The tolerance covers the sine's
    // top falling between two samples.
    EXPECT_NEAR(ex.getParameterValue(20), 20.0f * std::log10(0.5f), 0.01f);
    EXPECT_NEAR(ex.getParameterValue(21), 20.0f * std::log10(0.5f), 0.01f);
    EXPECT_EQ(ex.getParameterValue(22), 0.0f);
    EXPECT_EQ(ex.getParameterValue(23), 0.0f);

    // A block without frames must put the peaks back at their floor instead of leaving the last
    // block's values on show.
    ex.run(inputs, outputs, 0);
    EXPECT_EQ(ex.getParameterValue(20), -90.0f);
    EXPECT_EQ(ex.getParameterValue(21), -90.0f);
}

// The analysis thread is the plug-in's own: gone with it. (That destruction wakes it and never
// waits for work is shown by the engine's lifetime tests.)
TEST(PluginLifetime, DestructionJoinsTheAnalysisThread)
{
    // Compared as a difference, since the test process may already have threads of its own.
    // Nothing else may start or end a thread between the readings.
    const int before = threadCount();
    auto host = std::make_unique<PluginHost>();
    EXPECT_EQ(threadCount(), before + 1);
    host.reset();
    EXPECT_EQ(threadCount(), before);
}

} // namespace
