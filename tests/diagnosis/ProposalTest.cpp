// Proposal targets and their limits, and the areas a finding's proposal covers.
#include "Diagnosis.hpp"
#include "Snapshots.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{

// Runs with role 1, because the vocal rule, and with it the ess target, needs role 1 or 2.
TEST(ProposalTargets, ComputedWhenTheRuleFiresAndCapped)
{
    struct Case
    {
        const char* name;
        std::function<void(AnalysisSnapshot&)> change;
        uint32_t parameter;
        float target;
    };
    // The low figures fit 150 per unit of share above 0.57: 0.08 × 150 = 12, and 0.38 × 150 = 57
    // before the cap of 45. Resonance fits 0.2 per dB above 7: 3 × 0.2 = 0.6, and 18 × 0.2 = 3.6
    // before the cap of 2.5. Output fits -1 minus the peak, so +2 gives -3.
    const Case cases[] = {
        {"low from 0.65", [](AnalysisSnapshot& s) { s.lowShare = 0.65f; }, kParamLow, 12.0f},
        {"low capped at 45, not 57", [](AnalysisSnapshot& s) { s.lowShare = 0.95f; }, kParamLow,
         45.0f},
        {"resonance 10 dB",
         [](AnalysisSnapshot& s)
         {
             s.resonanceDb = 10.0f;
             s.resonanceHz = 250.0f;
         },
         kParamResonance, 0.6f},
        {"res_hz follows the peak",
         [](AnalysisSnapshot& s)
         {
             s.resonanceDb = 10.0f;
             s.resonanceHz = 250.0f;
         },
         kParamResHz, 250.0f},
        {"resonance capped at 2.5, not 3.6", [](AnalysisSnapshot& s) { s.resonanceDb = 25.0f; },
         kParamResonance, 2.5f},
        {"res_hz above the range",
         [](AnalysisSnapshot& s)
         {
             // 9 dB is enough to fire the rule; without that the frequency entry would keep its
             // default of 600 and the upper limit would not be exercised.
             s.resonanceDb = 9.0f;
             s.resonanceHz = 15000.0f;
         },
         kParamResHz, 12000.0f},
        {"output from +2 dBFS", [](AnalysisSnapshot& s) { s.samplePeakDbfs = 2.0f; }, kParamOutput,
         -3.0f},
        {"output just over the threshold", [](AnalysisSnapshot& s) { s.samplePeakDbfs = -0.05f; },
         kParamOutput, -0.95f},
        {"ess for a bright vocal", [](AnalysisSnapshot& s) { s.highShare = 0.4f; }, kParamEss,
         30.0f},
        // Without a finding the entry keeps its default.
        {"low untouched on a calm mix", [](AnalysisSnapshot&) {}, kParamLow, 0.0f},
        {"res_hz default on a calm mix", [](AnalysisSnapshot&) {}, kParamResHz, 600.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnalysisSnapshot s = calmSnapshot();
        c.change(s);
        const DiagnosisResult result = diagnose(s, 1);
        // The tolerance absorbs the rounding of inputs such as 0.65f, which the scaling of the
        // target magnifies.
        EXPECT_NEAR(result.targets[c.parameter], c.target, 1e-4f);
    }
}

TEST(ProposalTargets, StartFromTheDefaultsWithTheDiagnosedRole)
{
    // The snapshot's high share would also trip the vocal rule, but role 4 keeps it out, so low
    // and output are the only proposals on top of the defaults.
    const DiagnosisResult result = diagnose(boomyClippedSnapshot(), 4);
    ParameterSet expected = defaultParameterSet();
    expected[kParamRole] = 4.0f;
    // Taken from the result because the computed 12 may carry rounding and the sets are compared
    // exactly; the cases above check its value.
    expected[kParamLow] = result.targets[kParamLow];
    expected[kParamOutput] = -3.0f;
    EXPECT_EQ(result.targets, expected);
}

TEST(ProposalAreas, ApplyOrderAndAreasWithoutProposal)
{
    const ProposalArea* resonances = findProposalArea("RESONANCIAS");
    ASSERT_NE(resonances, nullptr);
    ASSERT_EQ(resonances->parameterCount, 2u);
    // The order is part of the contract: the frequency comes before the amount of the cut.
    EXPECT_EQ(resonances->parameters[0], kParamResHz);
    EXPECT_EQ(resonances->parameters[1], kParamResonance);
    for (const char* title : {"ESTEREO", "BALANCE L/R", "DINAMICA", "MIX HEALTH", "ANALISIS", ""})
        EXPECT_EQ(findProposalArea(title), nullptr) << title;
    // A null title is a valid question with the answer "no area", just like an unknown or empty
    // one.
    EXPECT_EQ(findProposalArea(nullptr), nullptr);
}

} // namespace
