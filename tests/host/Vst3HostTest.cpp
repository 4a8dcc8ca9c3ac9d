// What only the VST3 binary offers a host: the program list, a parameter of the controller's
// that steps through the programs. The cases both formats share are in PlayedAsADawTest.cpp.
#include "Instances.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::host;

namespace
{

TEST(HostVst3, ProgramListHoldsTheSixPrograms)
{
    Vst3Instance a;
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(a.plugin->programSteps(), static_cast<int32_t>(kProgramCount) - 1)
        << "the program list parameter should step through the six programs";
    for (uint32_t p = 0; p < kProgramCount; ++p)
    {
        SCOPED_TRACE(kProgramNames[p]);
        const double normalized = static_cast<double>(p) / (kProgramCount - 1);
        EXPECT_EQ(a.plugin->valueText(a.plugin->programId(), normalized), kProgramNames[p]);
        // Selecting it sets the role it stands for.
        ASSERT_TRUE(a.selectProgram(p, nullptr));
        const v3_param_id role = a.plugin->id(kParamRole);
        EXPECT_EQ(a.plugin->plain(role, a.plugin->normalized(role)), static_cast<double>(p));
    }
}

} // namespace
