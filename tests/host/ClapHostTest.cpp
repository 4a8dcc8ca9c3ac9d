// What only a CLAP host sends: parameter events of other event spaces, which the plug-in must
// tell from the core space's. The cases both formats share are in PlayedAsADawTest.cpp, the
// state in pieces of any size in BadCallsTest.cpp.
#include "Instances.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::host;

namespace
{

using Instance = ClapInstance;

const auto kIgnoreOutput = [](size_t, size_t, uint32_t, const clap::OutputEvents&) {};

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

} // namespace
