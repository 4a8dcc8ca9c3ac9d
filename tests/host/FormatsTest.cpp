// Automation as hosts deliver it, in both binaries: a VST3 host queues points at sample offsets,
// several per parameter and block; the framework applies a queue's point at frame 0 before the
// block and its last later point after it. A CLAP host sends the same changes as events at
// the blocks where they take effect. Both binaries must then render the same, bit for bit, and
// until the first change exactly what the tool renders from the starting settings.
#include "ClapHost.hpp"
#include "Vst3Host.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace velmora;
using namespace velmora::host;

namespace
{

// One point as the VST3 host queues it: block, offset as a share of the block, value 0..1.
struct Automation
{
    size_t block;
    double offsetShare;
    const char* symbol;
    double normalized;
};

const Automation kAutomation[] = {
    {4, 0.5, "width", 0.3},   {9, 0.0, "glue", 0.9},     {9, 0.25, "glue", 0.7},
    {9, 0.75, "glue", 0.2},   {13, 0.01, "bypass", 1.0}, {13, 0.5, "presence", 0.9},
    {16, 0.0, "bypass", 0.0}, {20, 0.3, "listen", 1.0},  {20, 0.6, "listen_hz", 0.4},
    {24, 0.0, "listen", 0.0}, {24, 0.9, "before", 1.0},  {27, 0.5, "before", 0.0},
    {27, 0.5, "output", 0.2}, {30, 0.0, "mix", 0.5},     {30, 0.0, "match", 0.0},
    {33, 0.99, "role", 0.6},
};

TEST(HostFormats, AutomationAtSampleOffsetsRendersAlikeInVst3AndClap)
{
    TemporaryFolder folder;
    const StereoBuffer input = makeMixSignal(3 * kSampleRate);

    vst3::LoadedModule vst3Module(VELMORA_VST3_BINARY);
    ASSERT_EQ(vst3Module.error(), "");
    vst3::Plugin vst3Plugin(vst3Module);
    ASSERT_EQ(vst3Plugin.error(), "");
    clap::LoadedModule clapModule(VELMORA_CLAP_BINARY);
    ASSERT_EQ(clapModule.error(), "");
    clap::Plugin clapPlugin(clapModule);
    ASSERT_EQ(clapPlugin.error(), "");

    // The VST3 queues per block, and from them the CLAP events at the blocks where the
    // framework applies them.
    std::map<size_t, std::vector<vst3::Point>> points;
    std::map<size_t, std::vector<clap::Event>> events;
    std::vector<std::pair<uint32_t, float>> start;
    for (const Setting& s : kStageSettings)
    {
        const uint32_t index = inputIndex(s.symbol);
        points[0].push_back({vst3Plugin.id(index), 0, s.normalized});
        events[0].push_back({clapPlugin.id(index), 0, plainValue(index, s.normalized)});
        start.emplace_back(index, plainValue(index, s.normalized));
    }
    std::map<std::pair<size_t, uint32_t>, std::vector<std::pair<int32_t, double>>> queues;
    size_t pointCount = 0;
    for (const Automation& a : kAutomation)
    {
        const uint32_t index = inputIndex(a.symbol);
        size_t start_ = 0;
        for (size_t b = 0; b < a.block; ++b)
            start_ += blockAt(b, start_, input.frames());
        const uint32_t frames = blockAt(a.block, start_, input.frames());
        ASSERT_GT(frames, 1u) << "automation needs a block with room for offsets";
        const int32_t offset = static_cast<int32_t>(a.offsetShare * (frames - 1));
        points[a.block].push_back({vst3Plugin.id(index), offset, a.normalized});
        queues[{a.block, index}].emplace_back(offset, a.normalized);
        ++pointCount;
    }
    size_t firstChange = SIZE_MAX;
    for (const auto& [key, queue] : queues)
    {
        const auto [block, index] = key;
        if (queue.front().first == 0)
        {
            events[block].push_back(
                {clapPlugin.id(index), 0, plainValue(index, queue.front().second)});
            firstChange = std::min(firstChange, block);
        }
        if (queue.back().first != 0)
        {
            events[block + 1].push_back(
                {clapPlugin.id(index), 0, plainValue(index, queue.back().second)});
            firstChange = std::min(firstChange, block + 1);
        }
    }

    ASSERT_EQ(vst3Plugin.prepare(4096), V3_OK);
    ASSERT_EQ(vst3Plugin.setActive(true), V3_OK);
    ASSERT_EQ(vst3Plugin.setProcessing(true), V3_OK);
    ASSERT_TRUE(clapPlugin.activate(4096));
    size_t blocks = 0;
    const StereoBuffer fromVst3 = vst3::play(
        vst3Plugin, input, [&](size_t block, size_t) { return points[block]; },
        [](size_t, size_t, uint32_t, const vst3::ParameterChanges&) {}, &blocks);
    const StereoBuffer fromClap = clap::play(
        clapPlugin, input, [&](size_t block, size_t) { return events[block]; },
        [](size_t, size_t, uint32_t, const clap::OutputEvents&) {}, nullptr);
    ASSERT_EQ(fromVst3.frames(), input.frames());
    ASSERT_EQ(fromClap.frames(), input.frames());
    const Difference d = compareAudio(fromVst3, fromClap);
    EXPECT_EQ(d.maximum, 0.0) << d.differingSamples
                              << " samples differ, the first largest at frame " << d.frame;

    // Both ended on the automation's final values.
    for (const auto& [key, queue] : queues)
    {
        const uint32_t index = key.second;
        SCOPED_TRACE(kParameters[index].symbol);
        const v3_param_id id = vst3Plugin.id(index);
        EXPECT_EQ(static_cast<float>(vst3Plugin.plain(id, vst3Plugin.normalized(id))),
                  clapPlugin.value(clapPlugin.id(index)));
    }

    // Until the first change takes effect both are the tool's render of the starting settings.
    size_t changeFrame = 0;
    for (size_t b = 0; b < firstChange; ++b)
        changeFrame += blockAt(b, changeFrame, input.frames());
    const StereoBuffer tool = renderWithTool(folder, input, toolArguments(nullptr, start));
    ASSERT_EQ(tool.frames(), input.frames());
    StereoBuffer head = fromVst3, toolHead = tool;
    for (StereoBuffer* b : {&head, &toolHead})
    {
        b->left.resize(changeFrame);
        b->right.resize(changeFrame);
    }
    EXPECT_EQ(compareAudio(head, toolHead).maximum, 0.0);
    // And after it they are not: the automation did something.
    EXPECT_GT(compareAudio(fromVst3, tool).maximum, 1e-3);
    std::printf("automation: %zu blocks, %zu points at offsets after %zu starting settings; "
                "first change effective at frame %zu\n",
                blocks, pointCount, kStageSettings.size(), changeFrame);
}

} // namespace
