// Pointer commands on the design canvas: which region takes a press (order and every bound),
// what the host sees, knob drags, region listening, the analysis button and the reference
// browser.
#include "WorkflowFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{

// What a press did, as classify() reads it from its traces. The order has to match the name table
// in effectName(), which is indexed by the enumerator's value; a new entry goes into both at the
// same place.
enum class Effect
{
    None,
    Browser,
    Role,
    Analysis,
    Suggest,
    Apply,
    AutoFix,
    ToggleRow,
    Region,
    Fusion,
    Undo,
    Redo,
    Reset,
    Before,
    Match,
    Bypass,
    Listen,
    Page,
    Knob,
};

const char* effectName(Effect e)
{
    static const char* const names[] = {"None",   "Browser", "Role",   "Analysis", "Suggest",
                                        "Apply",  "AutoFix", "Toggle", "Region",   "Fusion",
                                        "Undo",   "Redo",    "Reset",  "Before",   "Match",
                                        "Bypass", "Listen",  "Page",   "Knob"};
    return names[static_cast<int>(e)];
}

// A workflow prepared so that every command leaves a distinct trace: "LOW END" (row 0,
// listening frequency 130) selected by hand, "PICOS" (row 1) deselected, one step on each side
// of the history.
void prepare(EditorWorkflow& workflow, ScriptedEngine& engine, RecordingHost& host)
{
    engine.live = boomyClippedSnapshot();
    workflow.uiIdle(&engine);
    workflow.suggestFixes();
    workflow.toggleSelection(0);
    workflow.toggleSelection(1);
    // Two pushes and one step back leave one entry to undo and one to redo; with a single push the
    // step back would leave nothing to undo.
    workflow.pushHistory();
    workflow.pushHistory();
    workflow.stepHistory(false);
    host.calls.clear();
}

// Works out the command from the host calls and the change of state. The order of the checks
// matters, and several depend on what prepare() sets up: with LOW END selected by hand an apply
// sends `low`, where auto-fix sends `output`.
Effect classify(const RecordingHost& host, const EditorState& after, const EditorState& before)
{
    const std::vector<uint32_t> sent = host.valueIndices();
    const std::set<uint32_t> indices(sent.begin(), sent.end());
    const std::array<bool, kMaxFindings> preselection{false, true};
    if (!host.of(HostCall::OpenBrowser).empty())
        return Effect::Browser;
    if (!host.of(HostCall::SetState).empty())
        return Effect::Analysis;
    if (after.dragParameter >= 0)
        return Effect::Knob;
    if (after.advancedPage != before.advancedPage)
        return Effect::Page;
    // Has to come before the ToggleRow check, which would match as well, since both change the
    // flags without sending a value. One toggle from {true, false} gives {false, false} or {true,
    // true}, so it cannot be mistaken for the preselection.
    if (sent.empty() && after.selected == preselection && before.selected != preselection)
        return Effect::Suggest;
    // Listening to a region sends the frequency along with the switch; the listen button sends the
    // switch alone and is recognised further down.
    if (indices == std::set<uint32_t>{kParamListenHz, kParamListen})
        return Effect::Region;
    // A history step resends as many values as there are input parameters, so the count cannot
    // tell the two directions apart. The redo stack can: from the one entry of prepare(), undo
    // grows it to two and redo empties it.
    if (sent.size() == kInputParameterCount)
        return after.redoStack.size() > before.redoStack.size() ? Effect::Undo : Effect::Redo;
    if (sent.size() == kInputParameterCount - 1)
        return Effect::Reset;
    if (indices ==
        std::set<uint32_t>{kParamPresence, kParamEss, kParamGlue, kParamDepth, kParamWidth})
        return Effect::Fusion;
    if (indices == std::set<uint32_t>{kParamLow})
        return Effect::Apply;
    if (indices == std::set<uint32_t>{kParamOutput})
        return Effect::AutoFix;
    if (indices == std::set<uint32_t>{kParamRole})
        return Effect::Role;
    if (indices == std::set<uint32_t>{kParamBefore})
        return Effect::Before;
    if (indices == std::set<uint32_t>{kParamMatch})
        return Effect::Match;
    if (indices == std::set<uint32_t>{kParamBypass})
        return Effect::Bypass;
    if (indices == std::set<uint32_t>{kParamListen})
        return Effect::Listen;
    if (sent.empty() && after.selected != before.selected)
        return Effect::ToggleRow;
    return Effect::None;
}

// Starts each test from the state of prepare(). The undo stack already holds an entry by then, so
// step counts are taken relative to the size at the start of the test.
class CommandFixture : public WorkflowTest
{
protected:
    void SetUp() override { prepare(workflow, engine, host); }
};

// One row of the press table. `handled` is the expected return value of onMouse and does not
// follow from the effect: a gap inside a region gives None with true, a point outside gives None
// with false. The default window size maps one pixel to one design unit.
struct PressCase
{
    const char* name;
    float x;
    float y;
    Effect effect;
    bool handled;
    bool repaints; // asks for a repaint after the press
    uint32_t width = 1200;
    uint32_t height = 875;
};

// The points sit on the edges and just past them, since the regions do not share one rule: x 993
// is still undo and 994 is redo, while the health list takes y 564.9 and leaves 565 out.
TEST(PressTable, RegionsInOrderWithEveryBound)
{
    // Worked positions: 189, 662 is 24 and 32 away from the knob centre 165, 630, and the root of
    // 576 + 1024 is exactly 40, which is outside. In the 960 x 700 window a unit is 0.8 pixel, so
    // x 752 is 940, the left edge of auto-fix, while 751 is 938.75 and falls in the gap. At 2400 x
    // 1750 the point 1040, 248 is 520, 124.
    const PressCase cases[] = {
        // Reference button: handled without a repaint of its own.
        {"reference top-left", 950, 158, Effect::Browser, true, false},
        {"reference bottom-right", 1155, 190, Effect::Browser, true, false},
        {"left of reference", 949, 170, Effect::None, false, false},
        // Action row, y 108..140 inclusive; any x inside the band is taken.
        {"role left edge", 30, 108, Effect::Role, true, true},
        {"role at y 140", 280, 140, Effect::Role, true, true},
        {"gap role/analyze", 285, 124, Effect::None, true, true},
        {"analyze", 290, 124, Effect::Analysis, true, true},
        {"analyze right edge", 490, 124, Effect::Analysis, true, true},
        {"suggest", 500, 124, Effect::Suggest, true, true},
        {"apply", 720, 124, Effect::Apply, true, true},
        {"gap apply/auto-fix", 935, 124, Effect::None, true, true},
        {"auto-fix", 1000, 124, Effect::AutoFix, true, true},
        {"auto-fix right edge", 1170, 124, Effect::AutoFix, true, true},
        {"row beyond auto-fix", 1185, 124, Effect::None, true, true},
        {"below the action row", 520, 141, Effect::None, false, false},
        {"above the action row", 520, 107, Effect::None, false, false},
        // Health list, 45..790 and 365 <= y < 565.
        {"row 0 text", 100, 373, Effect::ToggleRow, true, true},
        {"row 0 at x 690", 690, 373, Effect::ToggleRow, true, true},
        {"row 0 listen column", 700, 373, Effect::Region, true, true},
        {"row 0 right edge", 790, 365, Effect::Region, true, true},
        {"row 1 without frequency", 700, 398, Effect::ToggleRow, true, true},
        {"row beyond count", 100, 440, Effect::None, true, true},
        {"last row of the list", 100, 564.9f, Effect::None, true, true},
        {"y 565 is outside the list", 100, 565, Effect::None, false, false},
        {"left of the list", 44, 373, Effect::None, false, false},
        // Right panel, 825..1155 x 317..517.
        {"fusion top-left", 825, 317, Effect::Fusion, true, true},
        {"fusion bottom", 1155, 349, Effect::Fusion, true, true},
        {"gap under fusion", 900, 354, Effect::None, true, true},
        {"x 993 is undo", 993, 375, Effect::Undo, true, true},
        {"redo", 994, 391, Effect::Redo, true, true},
        {"reset", 825, 401, Effect::Reset, true, true},
        {"before", 982, 450, Effect::Before, true, true},
        {"x 983 is level match", 983, 450, Effect::Match, true, true},
        {"level match right edge", 1155, 475, Effect::Match, true, true},
        {"gap above bypass", 900, 480, Effect::None, true, true},
        {"bypass", 900, 485, Effect::Bypass, true, true},
        {"bypass bottom-right", 1155, 517, Effect::Bypass, true, true},
        {"below the right panel", 900, 518, Effect::None, false, false},
        {"left of the right panel", 824, 330, Effect::None, false, false},
        // Bottom row.
        {"listen button", 940, 800, Effect::Listen, true, true},
        {"listen bottom-right", 1170, 832, Effect::Listen, true, true},
        {"page toggle", 30, 800, Effect::Page, true, true},
        {"page right edge", 260, 832, Effect::Page, true, true},
        {"right of page toggle", 261, 816, Effect::None, false, false},
        // Knobs: strictly inside a radius of 40; handled without a repaint.
        {"knob centre", 165, 630, Effect::Knob, true, false},
        {"knob 39.9 away", 204.9f, 630, Effect::Knob, true, false},
        {"knob exactly 40 away", 205, 630, Effect::None, false, false},
        {"knob exactly 40 diagonally", 189, 662, Effect::None, false, false},
        {"last knob", 1035, 732, Effect::Knob, true, false},
        // Windows that are not at one pixel per unit.
        {"twice the design size", 1040, 248, Effect::Suggest, true, true, 2400, 1750},
        {"initial size, auto-fix left edge", 752, 100, Effect::AutoFix, true, true, 960, 700},
        {"initial size, left of auto-fix", 751, 100, Effect::None, true, true, 960, 700},
    };
    for (const PressCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        ScriptedEngine engine;
        EditorWorkflow workflow(host);
        prepare(workflow, engine, host);
        // A copy taken by value: with a reference, before and after would be the same object and
        // no change could be seen.
        const EditorState before = workflow.state();
        EXPECT_EQ(workflow.onMouse(kPrimaryButton, true, c.x, c.y, c.width, c.height), c.handled);
        EXPECT_STREQ(effectName(classify(host, workflow.state(), before)), effectName(c.effect));
        EXPECT_EQ(host.endsWithRepaint(), c.repaints);
    }
}

TEST_F(CommandFixture, OnlyThePrimaryButtonPresses)
{
    // Both points act on a primary press: 520, 124 is the suggest button and 165, 630 a knob. With
    // the other buttons the host hears nothing and no drag opens, which the release at the end
    // confirms.
    for (const uint32_t button : {2u, 3u})
    {
        EXPECT_FALSE(workflow.onMouse(button, true, 520, 124, kWidth, kHeight));
        EXPECT_FALSE(workflow.onMouse(button, true, 165, 630, kWidth, kHeight));
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(release()) << "no drag, so the release is not handled";
}

// A window of no size has no design coordinates; dividing by it would send NaN values.
TEST_F(CommandFixture, ZeroSizedWindowHandlesNothing)
{
    EXPECT_FALSE(workflow.onMouse(kPrimaryButton, true, 0, 0, 0, 0));
    EXPECT_FALSE(workflow.onMouse(kPrimaryButton, true, 520, 124, 1200, 0));
    // The drag is opened in a normal window first; the motion then arrives with a height of 0 and
    // must be ignored, leaving intensity at its default of 65.
    ASSERT_TRUE(press(165, 630));
    host.calls.clear();
    EXPECT_FALSE(workflow.onMotion(0, 0, 1200, 0));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(st().params[kParamIntensity], 65.0f);
}

TEST_F(CommandFixture, RoleButtonCyclesAndRecordsEachClick)
{
    // Counted from here, because prepare() has already left a step. Six clicks run through roles 1
    // to 5 and wrap to 0, and each adds a step of its own.
    const size_t steps = st().undoStack.size();
    for (const float expected : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f})
    {
        ASSERT_TRUE(press(100, 120));
        EXPECT_EQ(st().params[kParamRole], expected);
    }
    EXPECT_EQ(st().undoStack.size(), steps + 6);
    EXPECT_EQ(st().message, kMsgPreselection) << "the role button keeps the message";
}

TEST_F(CommandFixture, TogglesRecordNoHistoryAndKeepTheMessage)
{
    const size_t steps = st().undoStack.size();
    const struct
    {
        float x, y;
        uint32_t index;
    } toggles[] = {{900, 460, kParamBefore},
                   {1100, 460, kParamMatch},
                   {900, 500, kParamBypass},
                   {1000, 816, kParamListen}};
    for (const auto& t : toggles)
    {
        SCOPED_TRACE(kParameters[t.index].symbol);
        const float was = st().params[t.index];
        ASSERT_TRUE(press(t.x, t.y));
        EXPECT_EQ(st().params[t.index], 1.0f - was);
        ASSERT_TRUE(press(t.x, t.y));
        EXPECT_EQ(st().params[t.index], was);
    }
    ASSERT_TRUE(press(100, 816));
    EXPECT_TRUE(st().advancedPage);
    EXPECT_EQ(st().undoStack.size(), steps);
    EXPECT_EQ(st().message, kMsgPreselection);
}

TEST_F(WorkflowTest, ListRowsListenOrSelect)
{
    // Role 1 adds a third row, VOCAL, which has a listening frequency and starts out unselected,
    // so one row can show both what selecting does and what listening does.
    setParameter(kParamRole, 1.0f);
    analyse(boomyClippedSnapshot()); // LOW END, PICOS, VOCAL
    workflow.suggestFixes();
    ASSERT_STREQ(st().diagnosis.findings[2].title, "VOCAL");

    host.calls.clear();
    ASSERT_TRUE(press(600, rowY(2)));
    EXPECT_TRUE(st().selected[2]);
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());

    // x 700 lies in the listening column; by the press table x 690 still selects. The frequency is
    // sent ahead of the switch, so listening does not begin at the old frequency.
    ASSERT_TRUE(press(700, rowY(2)));
    EXPECT_TRUE(st().selected[2]) << "listening leaves the selection alone";
    EXPECT_EQ(host.valueIndices(), (std::vector<uint32_t>{kParamListenHz, kParamListen}));
    EXPECT_EQ(st().params[kParamListenHz], 6000.0f);
    EXPECT_EQ(st().params[kParamListen], 1.0f);
    EXPECT_EQ(st().message, kMsgRegion);
    EXPECT_EQ(st().undoStack.size(), 0u) << "region listening records no step";

    // Leaving is the listen button; the message stays.
    ASSERT_TRUE(press(1000, 816));
    EXPECT_EQ(st().params[kParamListen], 0.0f);
    EXPECT_EQ(st().message, kMsgRegion);

    // Without a frequency the listening column falls back to a toggle, so PICOS, preselected until
    // now, is switched off.
    ASSERT_TRUE(press(700, rowY(1))); // PICOS has no listening frequency
    EXPECT_FALSE(st().selected[1]);
}

TEST_F(WorkflowTest, RowsWithoutProposalIgnoreClicks)
{
    AnalysisSnapshot s = calmSnapshot();
    s.correlation = -0.5f;
    analyse(s);
    workflow.suggestFixes();
    ASSERT_STREQ(st().diagnosis.findings[0].title, "ESTEREO");
    analyse(calmSnapshot());
    const EditorState stereo = st();
    for (const float x : {100.0f, 700.0f})
        EXPECT_TRUE(press(x, rowY(0)));
    EXPECT_EQ(st().selected, stereo.selected);

    workflow.suggestFixes();
    ASSERT_STREQ(st().diagnosis.findings[0].title, "MIX HEALTH");
    host.calls.clear();
    // A row without a proposal still takes the press and returns true in both columns, x 100 for
    // selecting and x 700 for listening, but sends no value.
    for (const float x : {100.0f, 700.0f})
        EXPECT_TRUE(press(x, rowY(0)));
    EXPECT_EQ(st().selected, (std::array<bool, kMaxFindings>{}));
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
}

TEST_F(WorkflowTest, AnalysisButtonStartsAndStopsWithACounter)
{
    analyse(boomyClippedSnapshot());
    workflow.suggestFixes();
    const auto selected = st().selected;
    host.calls.clear();

    ASSERT_TRUE(press(390, 124));
    // The workflow learns that the engine is running from the idle call, so flag and idle come
    // before the press that should see the change. Without them the second press would start an
    // analysis again instead of cancelling.
    engine.active = true;
    workflow.uiIdle(&engine);
    ASSERT_TRUE(press(390, 124)); // now "DETENER ANALISIS"
    engine.active = false;
    workflow.uiIdle(&engine);
    ASSERT_TRUE(press(390, 124));

    const auto states = host.of(HostCall::SetState);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].key, "analyze");
    EXPECT_EQ(states[0].text, "1");
    // One counter serves both keys: the cancel uses up 2, so the next start is 3. Each message
    // therefore carries a text different from the one before.
    EXPECT_EQ(states[1].key, "cancel");
    EXPECT_EQ(states[1].text, "2");
    EXPECT_EQ(states[2].key, "analyze");
    EXPECT_EQ(states[2].text, "3");
    EXPECT_EQ(st().analyzeCounter, 3u);

    EXPECT_EQ(st().diagnosis.count, 0u);
    EXPECT_FALSE(st().diagnosis.hasEvidence);
    EXPECT_STREQ(st().diagnosis.findings[0].title, "");
    EXPECT_EQ(st().selected, selected) << "flags stay; with no rows they do nothing";
    EXPECT_EQ(st().message, kMsgAnalysis);
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
}

TEST_F(WorkflowTest, KnobPressWithoutMotionIsOneStepAndOneGesture)
{
    ASSERT_TRUE(press(455, 630)); // "GRAVES"
    EXPECT_EQ(st().dragParameter, static_cast<int32_t>(kParamLow));
    ASSERT_TRUE(release());
    EXPECT_EQ(st().dragParameter, -1);
    // No SetValue and no repaint: a press that does not move the knob changes no value, yet it
    // opens and closes a gesture and counts as a step.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].kind, HostCall::BeginGesture);
    EXPECT_EQ(host.calls[0].index, kParamLow);
    EXPECT_EQ(host.calls[1].kind, HostCall::EndGesture);
    EXPECT_EQ(host.calls[1].index, kParamLow);
    EXPECT_EQ(st().undoStack.size(), 1u);
    EXPECT_EQ(st().message, kMsgInitial);
}

TEST_F(WorkflowTest, DragMovesByDesignUnitsAndStaysInRange)
{
    setParameter(kParamLow, 20.0f);
    ASSERT_TRUE(press(455, 630));
    host.calls.clear();

    // Upward raises the value. The full range of 100 takes 180 units, so 90 units add 50 to the 20
    // it started from and give 70.
    ASSERT_TRUE(motion(540)); // 90 units up
    EXPECT_NEAR(st().params[kParamLow], 70.0f, 1e-3f);
    // An idle refresh in between does not disturb the drag.
    engine.params[kParamLow] = 33.0f;
    workflow.uiIdle(&engine);
    // From 630 to 400 is 230 units, about 128 on top of the starting 20, so the value stops at the
    // upper limit; y 900 drives it to the lower one in the same way.
    ASSERT_TRUE(motion(400));
    EXPECT_EQ(st().params[kParamLow], 100.0f);
    ASSERT_TRUE(motion(900));
    EXPECT_EQ(st().params[kParamLow], 0.0f);

    EXPECT_TRUE(host.of(HostCall::BeginGesture).empty()) << "the press's gesture stays open";
    const auto values = host.of(HostCall::SetValue);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].value, 100.0f);
    ASSERT_TRUE(release());
    EXPECT_EQ(host.of(HostCall::EndGesture).size(), 1u);
    EXPECT_FALSE(motion(500)) << "no drag after the release";
}

TEST_F(WorkflowTest, DragStepsPerKnob)
{
    struct Case
    {
        bool advanced;
        uint32_t slot;
        uint32_t parameter;
        // Change of the value for one design unit of travel: `low` covers 0 to 100 in 180 units,
        // which gives 0.5556.
        float step;
    };
    const Case cases[] = {
        {false, 0, kParamIntensity, 0.5556f}, {false, 1, kParamLow, 0.5556f},
        {false, 2, kParamResonance, 0.03f},   {false, 3, kParamPresence, 0.5556f},
        {false, 4, kParamEss, 0.5556f},       {false, 5, kParamGlue, 0.5556f},
        {false, 6, kParamDepth, 0.5556f},     {false, 7, kParamWidth, 0.8333f},
        {true, 0, kParamResHz, 20.0f},        {true, 1, kParamPunch, 1.1111f},
        {true, 2, kParamColor, 0.5556f},      {true, 3, kParamInput, 0.2f},
        {true, 4, kParamOutput, 0.1667f},     {true, 5, kParamMix, 0.5556f},
        {true, 6, kParamIntensity, 0.5556f},  {true, 7, kParamListenHz, 88.72f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(kParameters[c.parameter].symbol);
        // The page persists between cases, so the button is pressed just when the page differs;
        // pressing it for each case would flip back and forth.
        if (st().advancedPage != c.advanced)
        {
            ASSERT_TRUE(press(100, 816));
        }
        // From the middle of the range, ten units down stay clear of the limits; at the minimum
        // the clamp would hide the step.
        const float mid =
            0.5f * (kParameters[c.parameter].minValue + kParameters[c.parameter].maxValue);
        setParameter(c.parameter, mid);
        const KnobCentre centre = kKnobCentres[c.slot];
        ASSERT_TRUE(press(centre.x, centre.y));
        ASSERT_EQ(st().dragParameter, static_cast<int32_t>(c.parameter));
        ASSERT_TRUE(motion(centre.y + 10.0f)); // down lowers
        // The stated steps are rounded to four or five figures.
        EXPECT_NEAR((mid - st().params[c.parameter]) / 10.0f, c.step, c.step * 5e-4f);
        ASSERT_TRUE(release());
    }
}

TEST_F(WorkflowTest, ResonanceFrequencyDragsTwentyHertzPerUnit)
{
    ASSERT_TRUE(press(100, 816)); // advanced page
    ASSERT_TRUE(press(165, 630)); // "RESONANCIA / HZ" at its default 600 Hz
    ASSERT_TRUE(motion(620));
    EXPECT_EQ(st().params[kParamResHz], 800.0f);
}

TEST_F(WorkflowTest, DragInAScaledWindowUsesDesignUnits)
{
    setParameter(kParamLow, 20.0f);
    // Halved by the scale, 910, 1260 is the knob centre 455, 630. The motion to 1080 is 540, and
    // its x of 0 does not matter because the drag follows the vertical movement.
    ASSERT_TRUE(workflow.onMouse(kPrimaryButton, true, 910, 1260, 2400, 1750));
    ASSERT_EQ(st().dragParameter, static_cast<int32_t>(kParamLow));
    ASSERT_TRUE(workflow.onMotion(0, 1080, 2400, 1750)); // 90 design units up
    EXPECT_NEAR(st().params[kParamLow], 70.0f, 1e-3f);
}

TEST_F(WorkflowTest, AnyButtonReleaseEndsTheDrag)
{
    ASSERT_TRUE(press(165, 630));
    EXPECT_TRUE(workflow.onMouse(3, false, 0, 0, kWidth, kHeight));
    EXPECT_EQ(st().dragParameter, -1);
    EXPECT_EQ(host.of(HostCall::EndGesture).size(), 1u);
}

// A lost release must not leave the host with an edit gesture that never ends.
TEST_F(WorkflowTest, PressDuringAnOpenDragEndsItsGestureFirst)
{
    ASSERT_TRUE(press(165, 630)); // intensity
    ASSERT_TRUE(press(455, 630)); // low, without a release in between
    // The end for intensity comes between the two begins, so the gestures do not overlap and each
    // begin has its own end.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].kind, HostCall::BeginGesture);
    EXPECT_EQ(host.calls[0].index, kParamIntensity);
    EXPECT_EQ(host.calls[1].kind, HostCall::EndGesture);
    EXPECT_EQ(host.calls[1].index, kParamIntensity);
    EXPECT_EQ(host.calls[2].kind, HostCall::BeginGesture);
    EXPECT_EQ(host.calls[2].index, kParamLow);
    ASSERT_TRUE(release());
    EXPECT_EQ(host.of(HostCall::BeginGesture).size(), host.of(HostCall::EndGesture).size());

    // The editor closing mid-drag closes the gesture too.
    ASSERT_TRUE(press(165, 630));
    EXPECT_TRUE(workflow.endDrag());
    // The return value tells whether there was a drag to close. A repeated call returns false and
    // sends no further end, as the equal counts below require.
    EXPECT_FALSE(workflow.endDrag());
    EXPECT_EQ(host.of(HostCall::BeginGesture).size(), host.of(HostCall::EndGesture).size());
}

TEST_F(WorkflowTest, ReferenceBrowserCancelThenChoose)
{
    ASSERT_TRUE(press(1000, 170));
    const auto opened = host.of(HostCall::OpenBrowser);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].key, "Referencia WAV PCM / float");
    EXPECT_TRUE(st().referenceBrowsePending);

    // A null path is a cancel: it clears the pending flag, and from then on a path that arrives
    // late is dropped because no request is open.
    workflow.uiFileBrowserSelected(nullptr);
    EXPECT_FALSE(st().referenceBrowsePending);
    workflow.uiFileBrowserSelected("/music/stray.wav"); // nothing pending: ignored
    EXPECT_EQ(st().message, kMsgInitial);

    ASSERT_TRUE(press(1000, 170));
    workflow.uiFileBrowserSelected("/music/reference mix.wav");
    EXPECT_FALSE(st().referenceBrowsePending);
    EXPECT_EQ(st().message, kMsgReference);

    const auto states = host.of(HostCall::SetState);
    // A single state call for the whole test shows that the cancelled and the stray result sent
    // nothing. The chosen path goes out unchanged, with its space.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].key, "reference");
    EXPECT_EQ(states[0].text, "/music/reference mix.wav");
    EXPECT_TRUE(host.of(HostCall::SetValue).empty());
}

TEST_F(WorkflowTest, ReferenceBrowserThatCannotOpenLeavesNothingPending)
{
    host.browserOpens = false;
    // The press is handled even though the browser did not open. The pending flag stays down, so a
    // path that comes in later has no request to belong to.
    ASSERT_TRUE(press(1000, 170));
    EXPECT_FALSE(st().referenceBrowsePending);
    workflow.uiFileBrowserSelected("/music/late.wav");
    EXPECT_TRUE(host.of(HostCall::SetState).empty());
}

// An empty path is no file: sent on, it would clear the reference that is loaded.
TEST_F(WorkflowTest, EmptyBrowserResultIsACancel)
{
    ASSERT_TRUE(press(1000, 170));
    workflow.uiFileBrowserSelected("");
    EXPECT_FALSE(st().referenceBrowsePending);
    EXPECT_TRUE(host.of(HostCall::SetState).empty());
    EXPECT_EQ(st().message, kMsgInitial);
}

} // namespace

namespace velmora::test
{
namespace
{

struct HoverCase
{
    const char* name;
    float x, y; // design units
    int32_t band;
};

// A band's column, widened to half the gap on each side, from the plot's top (191) to 4 units
// under the baseline (273), shows that band; nothing else of the panel does.
constexpr HoverCase kHoverCases[] = {
    {"band 0's column", 57.0f, 240.0f, 0},
    {"left edge of band 0's widened column", 40.1f, 240.0f, 0},
    {"left of the first column", 39.9f, 240.0f, -1},
    {"gap after band 4, nearer band 4", 45.0f + 34.8f * 4.0f + 29.0f, 240.0f, 4},
    {"gap after band 4, nearer band 5", 45.0f + 34.8f * 4.0f + 30.0f, 240.0f, 5},
    {"band 31's column", 45.0f + 34.8f * 31.0f + 12.0f, 240.0f, 31},
    {"right of the last column", 45.0f + 34.8f * 31.0f + 31.0f, 240.0f, -1},
    {"top of the plot", 400.0f, 191.0f, 10},
    {"the title above it", 400.0f, 172.0f, -1},
    {"the reference button", 1000.0f, 170.0f, -1},
    {"on the no-data marks under the baseline", 57.0f, 276.0f, 0},
    {"the frequency labels", 57.0f, 282.0f, -1},
    {"the health panel", 400.0f, 400.0f, -1},
};

// Bands start at 45 and repeat every 34.8 units. Band 4 starts at 184.2; x 213.2 still belongs to
// it and 214.2 to band 5, so the switch lies in the middle of the gap. x 400 is 355 from the
// start, or 10.2 pitches, hence band 10.
TEST_F(CommandFixture, PointerOnASpectrumColumnShowsItsBand)
{
    for (const HoverCase& c : kHoverCases)
    {
        SCOPED_TRACE(c.name);
        // From another band first, so that every case is a change the editor repaints for.
        workflow.onMotion(kBandLeft + kBandPitch * 20.0f + 12.0f, 250.0f, kWidth, kHeight);
        ASSERT_EQ(st().hoverBand, 20);
        host.calls.clear();
        EXPECT_FALSE(workflow.onMotion(c.x, c.y, kWidth, kHeight));
        EXPECT_EQ(st().hoverBand, c.band);
        EXPECT_EQ(host.of(HostCall::Repaint).size(), c.band == 20 ? 0u : 1u);
        EXPECT_TRUE(host.of(HostCall::SetValue).empty());
    }

    // Resting on the same band asks for no further redraw.
    host.calls.clear();
    workflow.onMotion(57.0f, 240.0f, kWidth, kHeight);
    workflow.onMotion(60.0f, 230.0f, kWidth, kHeight);
    EXPECT_EQ(st().hoverBand, 0);
    // The last case left no band shown, so the first move onto band 0 brings the one repaint and
    // the second, still on that band, adds none.
    EXPECT_EQ(host.of(HostCall::Repaint).size(), 1u);
}

TEST_F(CommandFixture, HoverWorksInWindowPixelsAndNotDuringADrag)
{
    // At the window's first size a design unit is 0.8 pixel: band 9's column at x 375..400.
    workflow.onMotion(300.0, 190.0, 960, 700);
    // At 0.8 pixel per unit the point is 375, 237.5. Band 9 starts at 45 + 9 x 34.8 = 358.2 and
    // band 10 at 393, so 375 is on band 9.
    EXPECT_EQ(st().hoverBand, 9);
    workflow.onMotion(300.0, 190.0, 0, 700);
    EXPECT_EQ(st().hoverBand, -1) << "a window of no size points at nothing";

    // A knob drag that crosses the spectrum drags the knob and leaves the readout alone.
    ASSERT_TRUE(press(165, 630));
    ASSERT_TRUE(workflow.onMotion(57.0, 240.0, kWidth, kHeight));
    // The point 57, 240 shows band 0 when no drag is open, so -1 here means that the drag took the
    // motion and the readout was not updated.
    EXPECT_EQ(st().hoverBand, -1);
    EXPECT_NE(st().params[kParamIntensity], 65.0f);
}

} // namespace
} // namespace velmora::test
