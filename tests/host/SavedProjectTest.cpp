// A project saved in one session and opened in the next, by the VST3 and the CLAP binary, as the
// same tests on every system they are built for: on Linux with the host tests, on Windows under
// Wine. The reference's name needs more than one code page, the instance restored from the saved
// state must report and save what the first one did, and both must render the same.
//
// The test command plays the same file on both systems and compares what they rendered, byte for
// byte: VELMORA_RENDER_INPUT names the WAV to play (otherwise the test signal is synthesised, with
// the C library's sine, which is not the same on every system) and VELMORA_RENDER_FOLDER where
// to write each restored instance's render (vst3.wav, clap.wav). On Linux the renders are also
// compared with `velmora process` given the values the instance reports.
#include "Instances.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;
using namespace velmora::host;

namespace
{

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Where the name needs Latin, Greek and CJK letters and spaces: no single ANSI code page spells
// all of them.
std::string writeReference(const TemporaryFolder& folder)
{
    const std::string path = folder.file("referencia ñ λ 音.wav");
    writeStereoWav(path, makeMixSignal(kSampleRate));
    return path;
}

StereoBuffer inputSignal()
{
    const std::string path = environment("VELMORA_RENDER_INPUT");
    return path.empty() ? makeMixSignal(2 * kSampleRate) : readStereoWav(path);
}

// The render compared across systems by the test command, and on Linux with the tool's.
void checkAndKeep([[maybe_unused]] const TemporaryFolder& folder,
                  [[maybe_unused]] const StereoBuffer& input, const StereoBuffer& render,
                  [[maybe_unused]] const std::vector<std::pair<uint32_t, float>>& values,
                  const char* name)
{
#ifndef _WIN32
    const StereoBuffer tool = renderWithTool(folder, input, toolArguments(nullptr, values));
    const Difference d = compareAudio(render, tool);
    EXPECT_EQ(d.maximum, 0.0) << "the tool differs at frame " << d.frame;
#endif
    const std::string keep = environment("VELMORA_RENDER_FOLDER");
    if (!keep.empty())
        writeStereoWav(keep + "/" + name, render);
}

} // namespace

TEST(HostVst3SavedProject, RestoredInstanceKeepsTheStateAndRendersAlike)
{
    TemporaryFolder folder;
    const std::string referencePath = writeReference(folder);
    const StereoBuffer input = inputSignal();
    ASSERT_GT(input.frames(), 0u);

    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(a.plugin->loadState(withStateValue(a.save(), "reference", referencePath)), V3_OK);
    auto** controller = a.plugin->controller();
    ASSERT_EQ(v3_cpp_obj(controller)->set_parameter_normalised(
                  controller, a.plugin->programId(), 2.0 / (kProgramCount - 1)),
              V3_OK);
    // Values that take all of a float's digits, not only round ones.
    const std::vector<Setting> settings =
        withSettings(kStageSettings, {{"intensity", 0.337}, {"res_hz", 0.61803398875}});
    std::vector<vst3::Point> points;
    for (const Setting& s : settings)
        points.push_back({a.plugin->id(inputIndex(s.symbol)), 0, s.normalized});
    ASSERT_EQ(a.start(), V3_OK);
    const v3_param_id width = a.plugin->id(parameterIndex("width"));
    const auto ignore = [](size_t, size_t, uint32_t, const vst3::ParameterChanges&) {};
    vst3::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            std::vector<vst3::Point> now;
            if (block == 0)
                now = points;
            if (block == 5) // automation later, at the block's last frame
                now.push_back(
                    {width, static_cast<int32_t>(blockAt(block, start, input.frames()) - 1), 0.3});
            return now;
        },
        ignore, nullptr);

    const std::string saved = a.save();
    EXPECT_NE(saved.find(stateEntry("reference", referencePath)), std::string::npos)
        << "the saved state lacks the reference path as it was given";
    const auto values = a.inputValues();
    EXPECT_EQ(values[kParamRole].second, 2.0f);
    EXPECT_EQ(values[parameterIndex("width")].second, plainValue(parameterIndex("width"), 0.3));

    Vst3Instance b;
    ASSERT_NO_FATAL_FAILURE(expectRestores(b, saved, values));

    // Both from a fresh activation.
    ASSERT_EQ(a.plugin->setProcessing(false), V3_OK);
    ASSERT_EQ(a.plugin->setActive(false), V3_OK);
    ASSERT_EQ(a.start(), V3_OK);
    ASSERT_EQ(b.start(), V3_OK);
    const auto none = [](size_t, size_t) { return std::vector<vst3::Point>{}; };
    const StereoBuffer fromA = vst3::play(*a.plugin, input, none, ignore, nullptr);
    const StereoBuffer fromB = vst3::play(*b.plugin, input, none, ignore, nullptr);
    ASSERT_EQ(fromB.frames(), input.frames());
    const Difference d = compareAudio(fromA, fromB);
    EXPECT_EQ(d.maximum, 0.0) << "the restored instance differs at frame " << d.frame;

    checkAndKeep(folder, input, fromB, values, "vst3.wav");
}

TEST(HostClapSavedProject, RestoredInstanceKeepsTheStateAndRendersAlike)
{
    TemporaryFolder folder;
    const std::string referencePath = writeReference(folder);
    const StereoBuffer input = inputSignal();
    ASSERT_GT(input.frames(), 0u);

    ClapInstance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_TRUE(a.plugin->load(withStateValue(a.save(), "reference", referencePath)));
    const std::vector<Setting> settings = withSettings(
        kStageSettings, {{"intensity", 0.337}, {"res_hz", 0.61803398875}, {"role", 0.4}});
    std::vector<clap::Event> events;
    for (const Setting& s : settings)
    {
        const uint32_t index = inputIndex(s.symbol);
        events.push_back({a.plugin->id(index), 0, plainValue(index, s.normalized)});
    }
    ASSERT_TRUE(a.plugin->activate(4096));
    const clap_id width = a.plugin->id(parameterIndex("width"));
    const auto ignore = [](size_t, size_t, uint32_t, const clap::OutputEvents&) {};
    clap::play(
        *a.plugin, input,
        [&](size_t block, size_t start)
        {
            std::vector<clap::Event> now;
            if (block == 0)
                now = events;
            if (block == 5) // automation later, at the block's last frame
                now.push_back({width, blockAt(block, start, input.frames()) - 1, 45.0});
            return now;
        },
        ignore, nullptr);

    // Saved and restored in the small pieces some hosts' streams move.
    std::string saved;
    ASSERT_TRUE(a.plugin->save(&saved, 7));
    EXPECT_NE(saved.find(stateEntry("reference", referencePath)), std::string::npos)
        << "the saved state lacks the reference path as it was given";
    const auto values = a.inputValues();
    EXPECT_EQ(values[kParamRole].second, 2.0f);
    EXPECT_EQ(values[parameterIndex("width")].second, 45.0f);

    ClapInstance b;
    ASSERT_EQ(b.error(), "");
    ASSERT_TRUE(b.plugin->load(saved, 7));
    const auto restored = b.inputValues();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_EQ(restored[i].second, values[i].second) << kParameters[i].symbol;
    EXPECT_EQ(b.save(), saved) << "the restored instance saves other bytes";

    ASSERT_TRUE(b.plugin->activate(4096));
    const auto none = [](size_t, size_t) { return std::vector<clap::Event>{}; };
    const StereoBuffer fromB = clap::play(*b.plugin, input, none, ignore, nullptr);
    ASSERT_EQ(fromB.frames(), input.frames());
    checkAndKeep(folder, input, fromB, values, "clap.wav");
}
