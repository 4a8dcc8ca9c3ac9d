// One instance of each shipped binary, loaded and instantiated as a host would, for the host
// tests: the module and the plug-in object, with the first error either reported. Both offer
// the same adapter (changes, activation, playing, state through streams of any piece size), so
// that a behaviour both formats share is tested once over the two (`Formats`); what only one
// format has stays with its own plug-in object.
#pragma once

#include "ClapHost.hpp"
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::host
{

// A stream piece size as the VST3 interface counts it.
inline int32_t vst3PieceBytes(size_t pieceBytes)
{
    return static_cast<int32_t>(std::min<size_t>(pieceBytes, INT32_MAX));
}

// The VST3 binary; after `start`, active and processing.
struct Vst3Instance
{
    vst3::LoadedModule module{VELMORA_VST3_BINARY};
    std::unique_ptr<vst3::Plugin> plugin;

    Vst3Instance()
    {
        if (module.error().empty())
            plugin = std::make_unique<vst3::Plugin>(module);
    }
    std::string error() const { return !module.error().empty() ? module.error() : plugin->error(); }
    v3_result start(int32_t maxBlock = 4096)
    {
        v3_result result = plugin->prepare(maxBlock);
        if (result == V3_OK)
            result = plugin->setActive(true);
        if (result == V3_OK)
            result = plugin->setProcessing(true);
        return result;
    }
    // The component's state.
    std::string save()
    {
        std::string component, controller;
        v3_result controllerResult = V3_OK;
        EXPECT_EQ(plugin->saveState(&component, &controllerResult, &controller), V3_OK);
        return component;
    }
    // All 20 input parameters as the controller reports them, in plug-in units.
    std::vector<std::pair<uint32_t, float>> inputValues() const
    {
        std::vector<std::pair<uint32_t, float>> values;
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
        {
            const v3_param_id id = plugin->id(i);
            values.emplace_back(i, static_cast<float>(plugin->plain(id, plugin->normalized(id))));
        }
        return values;
    }
    // The adapter both formats offer.
    static constexpr const char* kFormat = "VST3";
    static constexpr const char* kTestName = "Vst3";
    using Change = vst3::Point;
    using Output = vst3::ParameterChanges;
    // The framework applies a point after frame 0 once its block is done: such a change takes
    // effect with the next block.
    static constexpr size_t kBlocksBeforeAMidBlockChange = 1;

    // The parameter at table index `index` to the host's 0..1 value, `offset` frames into a block.
    Change change(uint32_t index, uint32_t offset, double normalized) const
    {
        return {plugin->id(index), static_cast<int32_t>(offset), normalized};
    }
    bool hasBypass() const { return plugin->bypassId() != 0; }
    Change bypass(uint32_t offset, bool on) const
    {
        return {plugin->bypassId(), static_cast<int32_t>(offset), on ? 1.0 : 0.0};
    }
    // An output parameter's last value in a block's output, in plug-in units.
    bool lastOutput(const Output& output, uint32_t index, double* value) const
    {
        double normalized = 0.0;
        if (!output.last(plugin->id(index), &normalized))
            return false;
        *value = plugin->plain(plugin->id(index), normalized);
        return true;
    }
    // Through the program list parameter, before playing; no change in the block is needed.
    ::testing::AssertionResult selectProgram(uint32_t program, std::vector<Change>*)
    {
        auto** controller = plugin->controller();
        return expectOk(
            v3_cpp_obj(controller)
                ->set_parameter_normalised(controller, plugin->programId(),
                                           static_cast<double>(program) / (kProgramCount - 1)),
            "selecting the program");
    }
    ::testing::AssertionResult activate(uint32_t maxBlock)
    {
        return expectOk(start(static_cast<int32_t>(maxBlock)), "activation");
    }
    ::testing::AssertionResult reactivate()
    {
        v3_result result = plugin->setProcessing(false);
        if (result == V3_OK)
            result = plugin->setActive(false);
        if (result == V3_OK)
            result = plugin->setActive(true);
        if (result == V3_OK)
            result = plugin->setProcessing(true);
        return expectOk(result, "activation again");
    }
    // Settings away from their defaults before playing: a host sends them with a first block.
    ::testing::AssertionResult apply(const std::vector<Setting>& settings)
    {
        const ::testing::AssertionResult started = activate(4096);
        if (!started)
            return started;
        std::vector<Change> changes;
        for (const Setting& s : settings)
            changes.push_back(change(inputIndex(s.symbol), 0, s.normalized));
        constexpr uint32_t kFrames = 256;
        std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.25f), outL(kFrames), outR(kFrames);
        Output output;
        return expectOk(plugin->process(inL.data(), inR.data(), outL.data(), outR.data(), kFrames,
                                        changes.data(), changes.size(), output),
                        "the block with the settings");
    }
    // The component's state through a stream that moves at most `pieceBytes` bytes per call.
    ::testing::AssertionResult save(std::string* state, size_t pieceBytes = SIZE_MAX)
    {
        vst3::MemoryStream stream({}, vst3PieceBytes(pieceBytes));
        const v3_result result =
            v3_cpp_obj(plugin->component())->get_state(plugin->component(), stream.stream());
        *state = stream.bytes();
        return expectOk(result, "get_state");
    }
    ::testing::AssertionResult load(const std::string& state, size_t pieceBytes = SIZE_MAX)
    {
        return expectOk(plugin->loadState(state, vst3PieceBytes(pieceBytes)), "set_state");
    }
    // A state loaded between blocks, outside processing as hosts do.
    ::testing::AssertionResult loadBetweenBlocks(const std::string& state)
    {
        ::testing::AssertionResult result =
            expectOk(plugin->setProcessing(false), "processing off");
        if (result)
            result = load(state);
        if (result)
            result = expectOk(plugin->setProcessing(true), "processing on");
        return result;
    }
    bool process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 uint32_t frames, const Change* changes, size_t count, Output& output)
    {
        return plugin->process(inLeft, inRight, outLeft, outRight, static_cast<int32_t>(frames),
                               changes, count, output) == V3_OK;
    }
    // `input` in blocks of kHostBlockSizes, as vst3::play.
    template <typename ChangesAt, typename OnOutput>
    StereoBuffer play(const StereoBuffer& input, ChangesAt changesAt, OnOutput onOutput,
                      size_t* blocks = nullptr)
    {
        return vst3::play(*plugin, input, changesAt, onOutput, blocks);
    }

private:
    static ::testing::AssertionResult expectOk(v3_result result, const char* what)
    {
        if (result == V3_OK)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " returned " << result;
    }
};

// The CLAP binary.
struct ClapInstance
{
    clap::LoadedModule module{VELMORA_CLAP_BINARY};
    std::unique_ptr<clap::Plugin> plugin;

    ClapInstance()
    {
        if (module.error().empty())
            plugin = std::make_unique<clap::Plugin>(module);
    }
    std::string error() const { return !module.error().empty() ? module.error() : plugin->error(); }
    std::string save()
    {
        std::string state;
        EXPECT_TRUE(plugin->save(&state));
        return state;
    }
    // All 20 input parameters as the plug-in reports them.
    std::vector<std::pair<uint32_t, float>> inputValues() const
    {
        std::vector<std::pair<uint32_t, float>> values;
        for (uint32_t i = 0; i < kInputParameterCount; ++i)
            values.emplace_back(i, static_cast<float>(plugin->value(plugin->id(i))));
        return values;
    }

    // The adapter both formats offer.
    static constexpr const char* kFormat = "CLAP";
    static constexpr const char* kTestName = "Clap";
    using Change = clap::Event;
    using Output = clap::OutputEvents;
    // The framework applies a block's events before the block whatever their time.
    static constexpr size_t kBlocksBeforeAMidBlockChange = 0;

    // The parameter at table index `index` to the host's 0..1 value, `offset` frames into a
    // block; a CLAP host sends the plug-in's value.
    Change change(uint32_t index, uint32_t offset, double normalized) const
    {
        return {plugin->id(index), offset, plainValue(index, normalized)};
    }
    bool hasBypass() const { return plugin->bypassId() != CLAP_INVALID_ID; }
    Change bypass(uint32_t offset, bool on) const
    {
        return {plugin->bypassId(), offset, on ? 1.0 : 0.0};
    }
    bool lastOutput(const Output& output, uint32_t index, double* value) const
    {
        return output.last(plugin->id(index), value);
    }
    // A CLAP host has no program list from this plug-in: the role the program stands for,
    // among the block's changes.
    ::testing::AssertionResult selectProgram(uint32_t program, std::vector<Change>* changes)
    {
        changes->push_back(
            change(kParamRole, 0, static_cast<double>(program) / (kProgramCount - 1)));
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult activate(uint32_t maxBlock)
    {
        maxBlock_ = maxBlock;
        if (plugin->activate(maxBlock))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "activation failed";
    }
    ::testing::AssertionResult reactivate()
    {
        plugin->deactivate();
        return activate(maxBlock_);
    }
    // Settings away from their defaults before playing: flushed, as a host does while the
    // plug-in is inactive.
    ::testing::AssertionResult apply(const std::vector<Setting>& settings)
    {
        std::vector<Change> changes;
        for (const Setting& s : settings)
            changes.push_back(change(inputIndex(s.symbol), 0, s.normalized));
        Output output;
        plugin->flush(changes.data(), changes.size(), output);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult save(std::string* state, size_t pieceBytes = SIZE_MAX)
    {
        if (plugin->save(state, pieceBytes))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "save failed";
    }
    ::testing::AssertionResult load(const std::string& state, size_t pieceBytes = SIZE_MAX)
    {
        if (plugin->load(state, pieceBytes))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "load failed";
    }
    // Between blocks on the main thread, which the state extension allows while active.
    ::testing::AssertionResult loadBetweenBlocks(const std::string& state) { return load(state); }
    bool process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 uint32_t frames, const Change* changes, size_t count, Output& output)
    {
        return plugin->process(inLeft, inRight, outLeft, outRight, frames, changes, count,
                               output) != CLAP_PROCESS_ERROR;
    }
    template <typename ChangesAt, typename OnOutput>
    StereoBuffer play(const StereoBuffer& input, ChangesAt changesAt, OnOutput onOutput,
                      size_t* blocks = nullptr)
    {
        return clap::play(*plugin, input, changesAt, onOutput, blocks);
    }

private:
    uint32_t maxBlock_ = 0;
};

// Loads another instance's saved state into `b`: the values it saved with come back, and saving
// again gives the same bytes. Call inside ASSERT_NO_FATAL_FAILURE.
template <typename Format>
void expectRestores(Format& b, const std::string& saved,
                    const std::vector<std::pair<uint32_t, float>>& values)
{
    ASSERT_EQ(b.error(), "");
    ASSERT_TRUE(b.load(saved));
    const auto restored = b.inputValues();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_EQ(restored[i].second, values[i].second) << kParameters[i].symbol;
    EXPECT_EQ(b.save(), saved) << "the restored instance saves other bytes";
}

// The two formats, for typed tests. FormatNames names a typed test's cases "Vst3" and "Clap",
// for test programs whose names CTest does not discover: its discovery reads type names only
// after a numbered case, and names those cases by their type instead.
using Formats = ::testing::Types<Vst3Instance, ClapInstance>;
struct FormatNames
{
    template <typename Format> static std::string GetName(int) { return Format::kTestName; }
};

} // namespace velmora::host
