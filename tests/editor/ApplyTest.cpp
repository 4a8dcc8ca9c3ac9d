// Preselection, and the three commands that change parameters from advice: apply, auto-fix and
// fusion.
#include "Diagnosis.hpp"
#include "WorkflowFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{

using SuggestTest = WorkflowTest;

// With no snapshot delivered the suggestion still yields one row, but that row asks for audio
// instead of reporting a finding: no evidence, no flag set, and nothing for the host or the
// history.
TEST_F(SuggestTest, BeforeAnyAnalysisAsksForAudio)
{
    workflow.suggestFixes();
    ASSERT_EQ(st().diagnosis.count, 1u);
    EXPECT_STREQ(st().diagnosis.findings[0].title, "ANALISIS");
    EXPECT_FALSE(st().diagnosis.hasEvidence);
    for (const bool flag : st().selected)
        EXPECT_FALSE(flag);
    EXPECT_EQ(st().message, kMsgNoEvidence);
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
    EXPECT_TRUE(st().undoStack.empty());
}

TEST_F(SuggestTest, PreselectsHighConfidenceProposalsOnly)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    ASSERT_EQ(st().diagnosis.count, 2u);
    EXPECT_STREQ(st().diagnosis.findings[0].title, "LOW END");
    EXPECT_STREQ(st().diagnosis.findings[1].title, "PICOS");
    EXPECT_FALSE(st().selected[0]);
    EXPECT_TRUE(st().selected[1]);
    // Targets are filled for the unselected row as well: `low` has its 12 although its flag is
    // false.
    EXPECT_NEAR(st().diagnosis.targets[kParamLow], 12.0f, 1e-4f);
    EXPECT_EQ(st().diagnosis.targets[kParamOutput], -3.0f);
    EXPECT_EQ(st().message, kMsgPreselection);
    EXPECT_TRUE(host.of(HostCall::SetValue).empty()) << "suggesting changes no parameter";
    EXPECT_TRUE(st().undoStack.empty());
}

TEST_F(SuggestTest, RunningAgainRestoresThePreselectionAndClearsStaleFlags)
{
    setParameter(kParamRole, 1.0f);
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    ASSERT_EQ(st().diagnosis.count, 3u); // LOW END, PICOS, VOCAL
    // Starting from {false, true, false}, the three toggles invert the rows to {true, false,
    // true}, so the next suggestion has to both set and clear flags to get back.
    workflow.toggleSelection(0);
    workflow.toggleSelection(1);
    workflow.toggleSelection(2);
    ASSERT_TRUE(st().selected[0]);
    ASSERT_FALSE(st().selected[1]);

    workflow.suggestFixes();
    EXPECT_EQ(st().selected, (std::array<bool, kMaxFindings>{false, true, false}));

    // A calm mix afterwards leaves no flag behind from the longer list.
    analyse(calmSnapshot());
    workflow.suggestFixes();
    EXPECT_EQ(st().diagnosis.count, 1u);
    EXPECT_EQ(st().selected, (std::array<bool, kMaxFindings>{}));
    EXPECT_EQ(st().message, kMsgPreselection);
}

TEST_F(SuggestTest, RoleChangeWaitsForTheNextSuggestion)
{
    // The same high share of 0.4 is judged by role: with the default role it reads as healthy,
    // with role 1 it yields a VOCAL row.
    AnalysisSnapshot bright = calmSnapshot();
    bright.highShare = 0.4f;
    analyse(bright);
    workflow.suggestFixes();
    EXPECT_STREQ(st().diagnosis.findings[0].title, "MIX HEALTH");
    setParameter(kParamRole, 1.0f);
    // Neither the parameter change nor an idle refresh recomputes the rows; that waits for
    // suggestFixes, which takes the role current at that moment into the targets.
    workflow.uiIdle(&engine);
    EXPECT_STREQ(st().diagnosis.findings[0].title, "MIX HEALTH");
    workflow.suggestFixes();
    EXPECT_STREQ(st().diagnosis.findings[0].title, "VOCAL");
    EXPECT_EQ(st().diagnosis.targets[kParamRole], 1.0f);
}

using ApplyTest = WorkflowTest;

// Three ways to have no evidence are tried in turn on one workflow, and the checks at the end
// cover them together: a step recorded or a gesture opened by one of them would fail.
TEST_F(ApplyTest, RefusesWithoutEvidenceAndRecordsNothing)
{
    workflow.applySelected();
    EXPECT_EQ(st().message, kMsgApplyRefused);

    workflow.suggestFixes(); // the "ANALISIS" row only
    workflow.applySelected();
    EXPECT_EQ(st().message, kMsgApplyRefused);

    // A diagnosis cleared by starting an analysis refuses as well.
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    workflow.startOrStopAnalysis();
    workflow.applySelected();
    EXPECT_EQ(st().message, kMsgApplyRefused);

    EXPECT_TRUE(st().undoStack.empty());
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
    EXPECT_TRUE(host.of(HostCall::BeginGesture).empty());
}

TEST_F(ApplyTest, AppliesOnlySelectedRowsEachValueItsOwnGesture)
{
    // A start value other than the default 0 lets the undo at the end prove that it restores what
    // was there before the apply.
    setParameter(kParamOutput, 1.5f);
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes(); // LOW END unselected, PICOS selected
    host.calls.clear();

    workflow.applySelected();
    EXPECT_EQ(st().params[kParamOutput], -3.0f);
    EXPECT_EQ(st().params[kParamLow], 0.0f);
    EXPECT_EQ(st().message, kMsgApplied);
    ASSERT_EQ(st().undoStack.size(), 1u);

    // The exact count rules out extra traffic: one value makes a begin, a set and an end, followed
    // by a single repaint, and the unselected LOW END row sends nothing.
    ASSERT_EQ(host.calls.size(), 4u);
    EXPECT_EQ(host.calls[0].kind, HostCall::BeginGesture);
    EXPECT_EQ(host.calls[0].index, kParamOutput);
    EXPECT_EQ(host.calls[1].kind, HostCall::SetValue);
    EXPECT_EQ(host.calls[1].value, -3.0f);
    EXPECT_EQ(host.calls[2].kind, HostCall::EndGesture);
    EXPECT_EQ(host.calls[2].index, kParamOutput);
    EXPECT_EQ(host.calls[3].kind, HostCall::Repaint);

    workflow.stepHistory(false);
    EXPECT_EQ(st().params[kParamOutput], 1.5f);
}

TEST_F(ApplyTest, NothingSelectedStillRecordsAStep)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    // This clears PICOS, the one preselected row, so the apply runs with evidence but no
    // selection. Unlike a missing diagnosis that is accepted, and it costs an undo step that
    // changes nothing.
    workflow.toggleSelection(1);
    host.calls.clear();
    workflow.applySelected();
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
    EXPECT_EQ(st().undoStack.size(), 1u);
    EXPECT_EQ(st().message, kMsgApplied);
}

TEST_F(ApplyTest, CommitsInProposalOrderAndWithinTheParameterRanges)
{
    AnalysisSnapshot s = calmSnapshot();
    s.lowShare = 0.7f;
    s.resonanceDb = 12.0f;
    s.resonanceHz = 3150.0f;
    s.samplePeakDbfs = 30.0f; // a target of -31 dB, below what `output` allows
    analyse(s);
    workflow.suggestFixes();
    // Rows 0 and 1 are switched on by hand. The peak row is left as the suggestion set it, so its
    // value being committed below shows that it was preselected.
    workflow.toggleSelection(0);
    workflow.toggleSelection(1);
    host.calls.clear();

    workflow.applySelected();
    EXPECT_EQ(host.valueIndices(),
              (std::vector<uint32_t>{kParamLow, kParamResHz, kParamResonance, kParamOutput}));
    EXPECT_NEAR(st().params[kParamLow], 19.5f, 1e-4f);
    EXPECT_EQ(st().params[kParamResHz], 3150.0f);
    EXPECT_NEAR(st().params[kParamResonance], 1.0f, 1e-6f);
    EXPECT_EQ(st().params[kParamOutput], -24.0f);
    EXPECT_EQ(host.of(HostCall::BeginGesture).size(), 4u);
    EXPECT_EQ(host.of(HostCall::EndGesture).size(), 4u);

    // The selection stays: applying again records another step with the same values.
    host.calls.clear();
    workflow.applySelected();
    EXPECT_EQ(host.valueIndices().size(), 4u);
    EXPECT_EQ(st().undoStack.size(), 2u);
}

// Auto-fix goes by the preselection instead of the flags on screen, so the hand-picked LOW END is
// left out and `output` alone is sent, as a single step.
TEST_F(ApplyTest, AutoFixIgnoresAHandSelection)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    workflow.toggleSelection(0); // LOW END by hand
    host.calls.clear();

    workflow.autoFix();
    EXPECT_EQ(host.valueIndices(), (std::vector<uint32_t>{kParamOutput}));
    EXPECT_EQ(st().params[kParamLow], 0.0f);
    EXPECT_EQ(st().message, kMsgApplied);
    EXPECT_EQ(st().undoStack.size(), 1u);
}

TEST_F(ApplyTest, AutoFixOnAnUnreliableSnapshotRefuses)
{
    AnalysisSnapshot s = boomyClippedSnapshot();
    s.reliable = false;
    analyse(s);
    // Called without suggestFixes first: auto-fix makes the diagnosis itself, and when that yields
    // the ANALISIS row it refuses as applySelected does.
    workflow.autoFix();
    EXPECT_STREQ(st().diagnosis.findings[0].title, "ANALISIS");
    EXPECT_EQ(st().message, kMsgApplyRefused);
    EXPECT_TRUE(st().undoStack.empty());
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
}

TEST_F(ApplyTest, FusionVariantsByRole)
{
    struct Case
    {
        float role;
        std::array<float, 5> values; // presence, ess, glue, depth, width
    };
    // Role 2 has its own presence, depth and width; the other roles tried, including 5, the last
    // before the role button wraps to 0, share one set.
    const Case cases[] = {
        {2.0f, {18.0f, 30.0f, 25.0f, 18.0f, 110.0f}},
        {1.0f, {22.0f, 30.0f, 25.0f, 5.0f, 100.0f}},
        {0.0f, {22.0f, 30.0f, 25.0f, 5.0f, 100.0f}},
        {5.0f, {22.0f, 30.0f, 25.0f, 5.0f, 100.0f}},
    };
    // Host and workflow are new for every role, so values and history from one case cannot reach
    // the next. The parameterChanged calls must send nothing to the host, or they would show up in
    // valueIndices.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.role);
        RecordingHost fusionHost;
        EditorWorkflow fusion(fusionHost);
        fusion.parameterChanged(kParamRole, c.role);
        fusion.parameterChanged(kParamWidth, 40.0f);
        fusion.smartFusion();
        EXPECT_EQ(fusionHost.valueIndices(),
                  (std::vector<uint32_t>{kParamPresence, kParamEss, kParamGlue, kParamDepth,
                                         kParamWidth}));
        // Held by reference, so after stepHistory the same name reads the restored values; a copy
        // would still hold the fused ones.
        const auto& p = fusion.state().params;
        EXPECT_EQ((std::array<float, 5>{p[kParamPresence], p[kParamEss], p[kParamGlue],
                                        p[kParamDepth], p[kParamWidth]}),
                  c.values);
        EXPECT_EQ(p[kParamRole], c.role);
        EXPECT_EQ(fusion.state().message, kMsgFusion);

        fusion.stepHistory(false);
        EXPECT_EQ(p[kParamPresence], 0.0f);
        EXPECT_EQ(p[kParamEss], 0.0f);
        EXPECT_EQ(p[kParamGlue], 0.0f);
        EXPECT_EQ(p[kParamDepth], 0.0f);
        EXPECT_EQ(p[kParamWidth], 40.0f);
    }
}

// Fusion writes its five parameters without consulting the rows: PICOS stays selected with a
// target of -3, yet `output` remains at 0.
TEST_F(ApplyTest, FusionLeavesTheDiagnosisAndSelectionAlone)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    const auto selected = st().selected;
    workflow.smartFusion();
    EXPECT_EQ(st().diagnosis.count, 2u);
    EXPECT_EQ(st().selected, selected);
    EXPECT_EQ(st().params[kParamOutput], 0.0f);
}

} // namespace
