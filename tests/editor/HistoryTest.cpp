// The parameter history: its cap, undo/redo symmetry, what discards the redo side, reset, and
// the limits applied to restored values.
#include "WorkflowFixture.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace
{

using HistoryTest = WorkflowTest;

// Each test drives the fixture's workflow through commands and gestures, then compares the state
// record and the calls the host received. A history entry is taken by pushHistory before a change,
// and stepHistory(false) or stepHistory(true) swaps the current inputs with the newest entry of
// the undo or redo side. Tests clear host.calls just before the action under study, so the counts
// that follow belong to that action. The helper below copies the inputs out of the longer
// parameter table, leaving the meters aside so they cannot disturb a comparison.
ParameterSet inputs(const EditorState& s)
{
    ParameterSet set{};
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        set[i] = s.params[i];
    return set;
}

// Seventy steps overfill a history of 64, so pushing onto a full stack has to drop from the oldest
// end.
TEST_F(HistoryTest, KeepsTheNewestSixtyFourSteps)
{
    for (int step = 0; step < 70; ++step)
    {
        // The push comes before the commit, so step 0 records the default and step 69 records 68.
        workflow.pushHistory();
        workflow.commitParameter(kParamIntensity, static_cast<float>(step));
    }
    ASSERT_EQ(st().undoStack.size(), kHistoryCapacity);
    // Step k recorded the value committed by step k - 1; the six oldest steps are gone.
    for (int undo = 1; undo <= 64; ++undo)
    {
        workflow.stepHistory(false);
        // The first undo gives 69 - 1 = 68 and the 64th gives 69 - 64 = 5, the value recorded by
        // step 6, which is the oldest survivor.
        ASSERT_EQ(st().params[kParamIntensity], static_cast<float>(69 - undo)) << undo;
        ASSERT_EQ(st().message, kMsgInitial) << "a successful step keeps the message";
        // An undo moves one entry across rather than adding one, so both sides together stay
        // within the cap.
        ASSERT_LE(st().undoStack.size() + st().redoStack.size(), kHistoryCapacity);
    }
    host.calls.clear();
    workflow.stepHistory(false);
    EXPECT_EQ(st().message, kMsgHistoryEnd);
    // The 65th undo finds nothing to restore: the value stays at 5, and the host gets no call, not
    // even a repaint.
    EXPECT_EQ(st().params[kParamIntensity], 5.0f);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(st().redoStack.size(), kHistoryCapacity);
}

// The two sets differ at each index, so a value that is skipped or restored to the wrong place
// shows up in the comparison.
TEST_F(HistoryTest, UndoAndRedoAreSymmetricOverAllTwentyValues)
{
    const ParameterSet a = {2.0f,  10.0f, 20.0f, 1.5f,   800.0f, 30.0f,  40.0f,
                            50.0f, 60.0f, 70.0f, -80.0f, 90.0f,  -6.0f,  3.0f,
                            55.0f, 1.0f,  0.0f,  1.0f,   1.0f,   2500.0f};
    const ParameterSet b = {5.0f,  11.0f, 21.0f, 2.5f,  900.0f, 31.0f,  41.0f,
                            51.0f, 61.0f, 71.0f, 81.0f, 91.0f,  6.0f,   -3.0f,
                            56.0f, 0.0f,  1.0f,  0.0f,  0.0f,   3500.0f};
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        workflow.parameterChanged(i, a[i]);
    // One push covers the twenty changes that follow, because parameterChanged records no step of
    // its own.
    workflow.pushHistory();
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        workflow.parameterChanged(i, b[i]);
    host.calls.clear();

    workflow.stepHistory(false);
    EXPECT_EQ(inputs(st()), a);
    EXPECT_EQ(host.valueIndices().size(), kInputParameterCount);
    // Each restored value travels in its own gesture, giving twenty begins and twenty ends instead
    // of one pair around the whole set.
    EXPECT_EQ(host.of(HostCall::BeginGesture).size(), kInputParameterCount);
    EXPECT_EQ(host.of(HostCall::EndGesture).size(), kInputParameterCount);
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        EXPECT_EQ(host.valueIndices()[i], i) << "restored in index order";

    workflow.stepHistory(true);
    EXPECT_EQ(inputs(st()), b);
    // A second undo proves that the redo put set a back on the undo side.
    workflow.stepHistory(false);
    EXPECT_EQ(inputs(st()), a);
}

// A new edit makes the undone future unreachable, and the press alone counts as that edit, even
// though the knob is released without moving.
TEST_F(HistoryTest, KnobPressEmptiesTheRedoSide)
{
    workflow.smartFusion();
    workflow.stepHistory(false);
    ASSERT_EQ(st().redoStack.size(), 1u);

    ASSERT_TRUE(press(kKnobCentres[0].x, kKnobCentres[0].y));
    ASSERT_TRUE(release());
    EXPECT_TRUE(st().redoStack.empty());
    // The earlier undo had emptied this side, so the single entry is the one the press recorded.
    EXPECT_EQ(st().undoStack.size(), 1u);

    workflow.stepHistory(true);
    EXPECT_EQ(st().message, kMsgHistoryEnd);
}

TEST_F(HistoryTest, RedoOnAFreshEditorChangesNothing)
{
    workflow.stepHistory(true);
    EXPECT_EQ(st().message, kMsgHistoryEnd);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(st().undoStack.empty());
    EXPECT_TRUE(st().redoStack.empty());
    EXPECT_EQ(st().params, defaultParameterValues());
}

TEST_F(HistoryTest, ResetKeepsTheRoleAndUndoesInOneStep)
{
    ParameterSet busy = {4.0f,  80.0f, 30.0f, 2.0f,  2000.0f, 10.0f, 20.0f, 30.0f, 40.0f, 120.0f,
                         50.0f, 60.0f, 3.0f,  -2.0f, 70.0f,   1.0f,  0.0f,  1.0f,  1.0f,  4000.0f};
    // The engine has to hold these values too, because the idle tick inside analyse copies its
    // parameters over the mirror.
    for (uint32_t i = 0; i < kInputParameterCount; ++i)
        setParameter(i, busy[i]);
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    host.calls.clear();

    workflow.resetProcessing();
    ParameterSet expected = defaultParameterSet();
    expected[kParamRole] = 4.0f;
    EXPECT_EQ(inputs(st()), expected);
    // Twenty inputs less the role leaves 19 values, and since the role is index 0, the first one
    // sent is the intensity.
    EXPECT_EQ(host.valueIndices().size(), 19u);
    EXPECT_EQ(host.valueIndices().front(), kParamIntensity);
    EXPECT_EQ(st().message, kMsgReset);
    EXPECT_EQ(st().diagnosis.count, 2u) << "the diagnosis is kept for comparison";
    EXPECT_TRUE(st().selected[1]);

    // The whole reset is one step, so a single undo brings back all twenty values, including those
    // that differ from their defaults.
    workflow.stepHistory(false);
    EXPECT_EQ(inputs(st()), busy);
}

// An entry holds the full input set, so undoing the apply also takes back the toggle made after
// it. No idle tick may come between, as it would overwrite the applied values with the engine's.
TEST_F(HistoryTest, UndoAfterApplyAndAToggleReturnsBoth)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    workflow.applySelected();
    ASSERT_EQ(st().params[kParamOutput], -3.0f);
    ASSERT_TRUE(press(900.0f, 460.0f)); // "ANTES" / "DESPUES"
    ASSERT_EQ(st().params[kParamBefore], 1.0f);
    EXPECT_EQ(st().undoStack.size(), 1u) << "toggles record no step";

    workflow.stepHistory(false);
    EXPECT_EQ(st().params[kParamOutput], 0.0f);
    EXPECT_EQ(st().params[kParamBefore], 0.0f);
}

// The mirror is refreshed without limits from the plug-in, so an entry may hold anything the
// plug-in reported; restoring it must still send only values inside the ranges.
TEST_F(HistoryTest, RestoredValuesAreLimitedAndRounded)
{
    engine.params[kParamRole] = 2.6f;
    engine.params[kParamWidth] = 300.0f;
    engine.params[kParamBypass] = 0.5f;
    // The idle tick is what gets a width of 300 into the mirror; parameterChanged would have
    // limited it first.
    workflow.uiIdle(&engine);
    workflow.pushHistory();
    host.calls.clear();

    workflow.stepHistory(false);
    for (const HostCall& call : host.of(HostCall::SetValue))
    {
        EXPECT_GE(call.value, kParameters[call.index].minValue) << call.index;
        EXPECT_LE(call.value, kParameters[call.index].maxValue) << call.index;
    }
    // Stepped values are rounded as well as limited: 2.6 becomes 3, and the bypass at 0.5 becomes
    // 1.
    EXPECT_EQ(st().params[kParamRole], 3.0f);
    EXPECT_EQ(st().params[kParamWidth], 150.0f);
    EXPECT_EQ(st().params[kParamBypass], 1.0f);
}

TEST_F(HistoryTest, CommitLimitsRoundsAndIgnoresWhatIsNoInput)
{
    struct Case
    {
        uint32_t index;
        float value;
        float stored;
    };
    // The halves pin the rounding direction: 2.5 gives 3 and 0.5 gives 1, where rounding to even
    // would give 2 and 0. Continuous values such as 2.75 pass unrounded.
    const Case cases[] = {
        {kParamRole, 2.5f, 3.0f},        {kParamRole, 2.4999f, 2.0f},
        {kParamRole, 7.0f, 5.0f},        {kParamBefore, 0.5f, 1.0f},
        {kParamListen, 0.49f, 0.0f},     {kParamPunch, -250.0f, -100.0f},
        {kParamResHz, 10.0f, 60.0f},     {kParamListenHz, 6000.0f, 6000.0f},
        {kParamResonance, 2.75f, 2.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(kParameters[c.index].symbol);
        host.calls.clear();
        workflow.commitParameter(c.index, c.value);
        EXPECT_EQ(st().params[c.index], c.stored);
        ASSERT_EQ(host.calls.size(), 4u);
        // The value is the second of the four calls, and the host must receive the limited number,
        // not the one passed in.
        EXPECT_EQ(host.calls[1].value, c.stored);
    }

    host.calls.clear();
    // This is a copy, not a reference, so later changes to the record cannot hide in the
    // comparison.
    const auto before = st().params;
    workflow.commitParameter(kParamInPeak, 3.0f); // an output meter
    workflow.commitParameter(kParameterCount, 3.0f);
    workflow.commitParameter(kParamLow, std::nanf(""));
    // A refused commit does not repaint either, unlike parameterChanged, which repaints even when
    // it ignores its input.
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(st().params, before);
}

} // namespace
