// The editor's state record as it opens, the parameter notification, the idle copy from the
// engine and the lost-samples warning.
#include "WorkflowFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{

using ShellTest = WorkflowTest;

// These tests check how outside data enters the editor's state record. Single values arrive
// through parameterChanged, which limits them to their range, while uiIdle copies snapshots,
// status and parameters from an engine view as they are. Both end in one repaint request, whether
// or not anything was stored. The idle tick also replaces the message while the engine reports
// lost samples, so the order of commands and ticks decides which text is visible.
TEST_F(ShellTest, OpensWithTheInitialRecord)
{
    // The values are written out rather than taken from defaultParameterValues(), so a changed
    // default fails here. Twenty inputs come first, then four meters, the first two starting at
    // -90.
    const std::array<float, kParameterCount> defaults = {
        0, 65, 0, 0, 600, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 1, 0, 0, 1000, -90, -90, 0, 0};
    EXPECT_EQ(st().params, defaults);
    EXPECT_FALSE(st().liveSnapshot.reliable);
    EXPECT_EQ(st().liveSnapshot.correlation, 1.0f);
    EXPECT_EQ(st().referenceStatus, 0);
    EXPECT_FALSE(st().referenceBrowsePending);
    EXPECT_EQ(st().diagnosis.count, 0u);
    EXPECT_TRUE(st().undoStack.empty());
    EXPECT_TRUE(st().redoStack.empty());
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(st().selected, (std::array<bool, kMaxFindings>{}));
    // Parameter indices start at 0, so -1 marks that no knob is being dragged.
    EXPECT_EQ(st().dragParameter, -1);
    EXPECT_FALSE(st().advancedPage);
    EXPECT_FALSE(st().analysisActive);
    EXPECT_EQ(st().message, kMsgInitial);
    EXPECT_EQ(st().analyzeCounter, 0u);
    EXPECT_EQ(st().knobPages[0][1].parameter, static_cast<int32_t>(kParamLow));
    EXPECT_STREQ(st().knobPages[0][1].label, "GRAVES");
    EXPECT_EQ(st().knobPages[1][7].parameter, static_cast<int32_t>(kParamListenHz));
    EXPECT_STREQ(st().knobPages[1][7].label, "ESCUCHA / HZ");
    // Building the workflow must not call the host at all.
    EXPECT_TRUE(host.calls.empty());
}

// Finite values are limited to the range of their parameter, meters included; non-finite values
// and unknown indices leave the table alone.
TEST_F(ShellTest, ParameterChangedClampsOrIgnoresAndAlwaysRepaints)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        uint32_t index;
        float value;
        float stored; // entry `index` afterwards (when inside the table)
    };
    // The role stays at 2.6 because this path does not round, whereas commitParameter would store
    // 3. The ignored cases expect the defaults, 65 for the intensity and 0 for the output.
    const Case cases[] = {
        {"resonance above its maximum", kParamResonance, 9.0f, 6.0f},
        {"width below its minimum", kParamWidth, -5.0f, 0.0f},
        {"role kept as sent", kParamRole, 2.6f, 2.6f},
        {"meter below its floor", kParamInPeak, -120.0f, -90.0f},
        {"meter in range", kParamReduction, 3.5f, 3.5f},
        {"NaN ignored", kParamIntensity, kNaN, 65.0f},
        {"infinity ignored", kParamOutput, kInf, 0.0f},
        {"index beyond the table", kParameterCount, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        // Each case gets its own host and editor, so it starts from the defaults and its call
        // count begins at zero.
        EditorWorkflow editor(caseHost);
        const auto before = editor.state().params;
        editor.parameterChanged(c.index, c.value);
        auto expected = before;
        // An index past the end has no entry to change, so the expected table stays as it was and
        // is not written out of bounds.
        if (c.index < kParameterCount)
            expected[c.index] = c.stored;
        // Comparing the whole table also catches a write to a neighbouring entry.
        EXPECT_EQ(editor.state().params, expected);
        ASSERT_EQ(caseHost.calls.size(), 1u);
        EXPECT_EQ(caseHost.calls[0].kind, HostCall::Repaint);
    }
}

TEST_F(ShellTest, IdleCopiesEverythingWithoutClamping)
{
    engine.live = boomyClippedSnapshot();
    engine.reference = calmSnapshot();
    engine.reference.seconds = 42.0f;
    engine.referenceStatus = kReferenceReady;
    engine.active = true;
    // Each index gets a different value, 0.25 for index 0 and 69.25 for index 23, so swapped
    // entries are noticed. Quarters are exact in a float, which allows the plain equality below.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        engine.params[i] = static_cast<float>(i) * 3.0f + 0.25f;
    engine.params[kParamOutPeak] = 30.0f; // a meter beyond its stated range

    workflow.uiIdle(&engine);
    EXPECT_EQ(st().liveSnapshot.lowShare, 0.65f);
    EXPECT_EQ(st().liveSnapshot.samplePeakDbfs, 2.0f);
    EXPECT_EQ(st().referenceSnapshot.seconds, 42.0f);
    EXPECT_EQ(st().referenceStatus, 2);
    EXPECT_TRUE(st().analysisActive);
    EXPECT_EQ(st().params, engine.params);
    EXPECT_EQ(st().message, kMsgInitial);
    // The tick asks for one repaint however many values it copies, and sends no parameter back to
    // the host.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Repaint);

    // Nothing new reaches the record's diagnosis on its own.
    EXPECT_EQ(st().diagnosis.count, 0u);
}

// The access operations of an object that knows nothing of EngineView reach the record through
// the forwarding view, each one to its own field.
TEST_F(ShellTest, ForwardingViewReadsEachOperation)
{
    // The type does not derive from EngineView; matching names and signatures are what it offers.
    // Each operation answers with a recognisable value, so a call forwarded to the wrong one is
    // visible in the record.
    struct Access
    {
        AnalysisSnapshot getAnalysisSnapshot() const { return boomyClippedSnapshot(); }
        // Answering 42 for one index and 1 for the rest shows that the index itself is passed on.
        float readParameter(uint32_t index) const { return index == kParamGlue ? 42.0f : 1.0f; }
        bool isAnalysisActive() const { return true; }
        uint32_t hasLostSamples() const { return 3; }
        AnalysisSnapshot getReferenceSnapshot() const
        {
            AnalysisSnapshot s;
            s.seconds = 7.5f;
            return s;
        }
        ReferenceStatus getReferenceStatus() const { return kReferenceFailed; }
    } access;

    const EngineViewOf<Access> view(access);
    workflow.uiIdle(&view);
    EXPECT_EQ(st().liveSnapshot.lowShare, 0.65f);
    EXPECT_EQ(st().referenceSnapshot.seconds, 7.5f);
    EXPECT_EQ(st().referenceStatus, 4);
    EXPECT_TRUE(st().analysisActive);
    EXPECT_EQ(st().params[kParamGlue], 42.0f);
    EXPECT_EQ(st().params[kParamEssReduction], 1.0f);
    // The lost-sample count has no field checked here, so this message is the sign that the count
    // of 3 came through.
    EXPECT_EQ(st().message, kMsgLostSamples);
}

// A null view is a valid argument: the record keeps its opening values and the editor is still
// redrawn.
TEST_F(ShellTest, IdleWithoutAPluginOnlyRepaints)
{
    workflow.uiIdle(nullptr);
    EXPECT_EQ(st().params, defaultParameterValues());
    EXPECT_EQ(st().liveSnapshot.seconds, 0.0f);
    EXPECT_EQ(st().liveSnapshot.rmsDbfs, -90.0f);
    EXPECT_EQ(st().liveSnapshot.correlation, 1.0f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, HostCall::Repaint);
}

// The warning returns on each idle tick while the count is above zero, so a command's message
// lasts until the next tick.
TEST_F(ShellTest, LostSamplesOverwriteEveryCommandMessageWhileTheyLast)
{
    engine.live = boomyClippedSnapshot();
    engine.lostFrames = 17;
    workflow.uiIdle(&engine);
    EXPECT_EQ(st().message, kMsgLostSamples);

    workflow.smartFusion();
    EXPECT_EQ(st().message, kMsgFusion);
    workflow.uiIdle(&engine);
    EXPECT_EQ(st().message, kMsgLostSamples);

    workflow.suggestFixes();
    EXPECT_EQ(st().message, kMsgPreselection);
    workflow.uiIdle(&engine);
    EXPECT_EQ(st().message, kMsgLostSamples);

    // Once the analysis restarts clean, the next command's message stays.
    engine.lostFrames = 0;
    // Nothing has been undone, so this redo is refused and leaves the end-of-history message. With
    // the count at zero, the following tick has no warning to put over it.
    workflow.stepHistory(true);
    workflow.uiIdle(&engine);
    EXPECT_EQ(st().message, kMsgHistoryEnd);
}

} // namespace
