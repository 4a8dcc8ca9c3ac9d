// Click-to-pixel agreement: every button, knob and selection box is found in a rendered
// picture by its own pixels, and a press at the centre of what was drawn, in the picture's
// pixels, runs that control's command in the workflow.
#include "EditorFrame.hpp"
#include "OffscreenRenderer.hpp"
#include "Pixels.hpp"
#include "WorkflowFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test
{
namespace
{

// Built on the first call and shared by the three tests here; callers get a reference, so no test
// owns it or pays for a second one.
OffscreenRenderer& renderer()
{
    static OffscreenRenderer instance;
    return instance;
}

// A window of an unusual size, so that drawing and pointer mapping must agree on the scale.
constexpr uint32_t kWidth = 1000;
// Against a design of 1200 by 875 units this gives 1000 / 1200 = 0.83333 pixels per unit across
// and 729 / 875 = 0.83314 down, so the two axes do not even share one factor.
constexpr uint32_t kHeight = 729;

// Bounding box and number of the matching pixels. The box starts inside out, so the first pixel
// added sets all four sides: (10, 20) gives x0 = 10, x1 = 11, y0 = 20, y1 = 21. While count is 0
// the centres mean nothing, which is why the tests assert on count before they use them.
struct Found
{
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; // x1, y1 exclusive
    int count = 0;

    void add(int x, int y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
        ++count;
    }
    // The exclusive end makes this the middle in continuous pixel coordinates: columns 10, 11 and
    // 12 give (10 + 13) / 2 = 11.5, the middle of column 11.
    float centreX() const { return (float(x0) + float(x1)) / 2.0f; }
    float centreY() const { return (float(y0) + float(y1)) / 2.0f; }
};

// The window is in design units and pixelsOf turns it into a pixel range of this image, while the
// result stays in image pixels. Matches need not touch each other: whatever matches in the window
// widens the one box, so the window must keep out other things of the same colour.
template <class Match> Found findPixels(const RgbaImage& image, const Area& window, Match match)
{
    const PixelBox box = pixelsOf(image, window, 0);
    Found found;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (match(image.at(uint32_t(x), uint32_t(y))))
                found.add(x, y);
    return found;
}

// Tells which colour surrounds a button: the panel's for these, the background's for the rest. The
// button test relies on it to decide whether an idle button's fill can be seen at all, so a button
// moved into or out of a panel has to be moved here too.
bool insidePanel(FrameButton b)
{
    return b == FrameButton::Reference || b == FrameButton::Fusion || b == FrameButton::Undo ||
           b == FrameButton::Redo || b == FrameButton::Reset || b == FrameButton::Before ||
           b == FrameButton::Match || b == FrameButton::Bypass;
}

// The editor in the pictured state: an analysis running, "ANTES", "LEVEL MATCH: SI",
// "PROCESAMIENTO ACTIVO" and "SALIR DE ESCUCHA" lit, one step of history to undo, and the
// findings of a boomy, clipped mix: "PICOS" preselected, "LOW END" selected by hand.
struct Editor
{
    // The order matters: the engine is filled before uiIdle hands it to the workflow, the
    // diagnosis is made from that, and row 0 is toggled on top of the preselection the diagnosis
    // leaves. Two editors built with the same argument start alike, which lets a test measure
    // positions on one and press on another.
    explicit Editor(bool advancedPage)
    {
        engine.params[kParamBefore] = 1.0f;
        engine.params[kParamMatch] = 1.0f;
        engine.params[kParamBypass] = 0.0f;
        engine.params[kParamListen] = 1.0f;
        engine.active = true;
        engine.live = boomyClippedSnapshot();
        workflow.uiIdle(&engine);
        workflow.suggestFixes();
        workflow.toggleSelection(0);
        workflow.pushHistory();
        if (advancedPage)
            workflow.pressAt(kPageButton.x + 1.0f, kPageButton.y + 1.0f);
        // Last, so that the checks, several of which count calls, see only what the press under
        // test sent.
        host.calls.clear();
    }

    // Takes window pixels together with the window size, so the press goes through the workflow's
    // own pixel-to-design mapping; the constructor's pressAt is given design units directly.
    bool press(float px, float py)
    {
        return workflow.onMouse(kPrimaryButton, true, px, py, kWidth, kHeight);
    }

    // Declared before the workflow, which is constructed from it; members are built in this order
    // and destroyed in reverse.
    RecordingHost host;
    ScriptedEngine engine;
    EditorWorkflow workflow{host};
};

// True if one of the recorded calls carries this index and exactly this value. Other calls are
// ignored, so a case that allows a single call checks the number of calls as well.
bool sentValue(const RecordingHost& host, uint32_t index, float value)
{
    for (const HostCall& call : host.of(HostCall::SetValue))
        if (call.index == index && call.value == value)
            return true;
    return false;
}

using Check = std::function<::testing::AssertionResult(const Editor&)>;

::testing::AssertionResult holds(bool condition, const char* what)
{
    // The shift binds tighter than the conditional, so the text is attached to the failure alone.
    return condition ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << what;
}

struct ButtonCase
{
    FrameButton button;
    const char* name;
    Check ran;
};

// What each press must leave behind, judged from the state the Editor constructor sets up: "ANTES"
// starts at 1, for example, so pressing it must send 0. A change to that constructor can change
// the expected results here.
const ButtonCase kButtonCases[] = {
    {FrameButton::Role, "role button",
     [](const Editor& e)
     { return holds(sentValue(e.host, kParamRole, 1.0f), "role 1 not committed"); }},
    {FrameButton::Analyze, "DETENER ANALISIS",
     [](const Editor& e)
     {
         const auto states = e.host.of(HostCall::SetState);
         return holds(states.size() == 1 && states[0].key == "cancel" && states[0].text == "1",
                      "no single 'cancel' state");
     }},
    {FrameButton::Suggest, "SUGGEST FIXES",
     [](const Editor& e)
     {
         // A fresh diagnosis preselects only the high-confidence row.
         const EditorState& s = e.workflow.state();
         // Row 0 was switched on by hand before the press, so finding it off again shows that the
         // diagnosis was made anew.
         return holds(s.message == kMsgPreselection && !s.selected[0] && s.selected[1] &&
                          e.host.of(HostCall::SetValue).empty(),
                      "no fresh diagnosis");
     }},
    {FrameButton::Apply, "APPLY SELECTED",
     [](const Editor& e)
     {
         const ParameterSet& targets = e.workflow.state().diagnosis.targets;
         // Both rows count here: the low parameter is sent only because row 0, selected by hand,
         // is still selected. The AUTO-FIX case below is the counterpart, where the output value
         // must be the only one sent.
         return holds(e.workflow.state().message == kMsgApplied &&
                          sentValue(e.host, kParamOutput, targets[kParamOutput]) &&
                          sentValue(e.host, kParamLow, targets[kParamLow]),
                      "the selection as it stood was not applied");
     }},
    {FrameButton::AutoFix, "AUTO-FIX",
     [](const Editor& e)
     {
         // A fresh suggestion first: the row selected by hand drops out.
         const ParameterSet& targets = e.workflow.state().diagnosis.targets;
         return holds(e.workflow.state().message == kMsgApplied &&
                          sentValue(e.host, kParamOutput, targets[kParamOutput]) &&
                          e.host.of(HostCall::SetValue).size() == 1,
                      "not a fresh suggestion applied");
     }},
    {FrameButton::Reference, "CARGAR REF WAV",
     [](const Editor& e)
     {
         const auto opened = e.host.of(HostCall::OpenBrowser);
         return holds(opened.size() == 1 && opened[0].key == "Referencia WAV PCM / float",
                      "no reference browser");
     }},
    {FrameButton::Fusion, "SMART FUSION / VOCAL",
     [](const Editor& e) { return holds(e.workflow.state().message == kMsgFusion, "no fusion"); }},
    {FrameButton::Undo, "UNDO",
     [](const Editor& e)
     {
         // The constructor pushed one step; undoing it sends one value for every input parameter
         // and leaves that step on the redo stack.
         return holds(e.host.of(HostCall::SetValue).size() == kInputParameterCount &&
                          e.workflow.state().redoStack.size() == 1,
                      "no step undone");
     }},
    {FrameButton::Redo, "REDO",
     [](const Editor& e)
     {
         // Nothing to redo: the redo side answers with its message and sends nothing.
         return holds(e.workflow.state().message == kMsgHistoryEnd &&
                          e.host.of(HostCall::SetValue).empty(),
                      "not the redo side");
     }},
    {FrameButton::Reset, "RESET / SIN PROCESOS",
     [](const Editor& e) { return holds(e.workflow.state().message == kMsgReset, "no reset"); }},
    {FrameButton::Before, "ANTES",
     [](const Editor& e)
     {
         return holds(sentValue(e.host, kParamBefore, 0.0f) &&
                          e.host.of(HostCall::SetValue).size() == 1,
                      "before not switched off");
     }},
    {FrameButton::Match, "LEVEL MATCH: SI",
     [](const Editor& e)
     {
         return holds(sentValue(e.host, kParamMatch, 0.0f) &&
                          e.host.of(HostCall::SetValue).size() == 1,
                      "match not switched off");
     }},
    {FrameButton::Bypass, "PROCESAMIENTO ACTIVO",
     [](const Editor& e)
     {
         return holds(sentValue(e.host, kParamBypass, 1.0f) &&
                          e.host.of(HostCall::SetValue).size() == 1,
                      "bypass not switched on");
     }},
    {FrameButton::Page, "CONTROLES AVANZADOS",
     [](const Editor& e)
     {
         return holds(e.workflow.state().advancedPage && e.host.of(HostCall::SetValue).empty(),
                      "page not flipped");
     }},
    {FrameButton::Listen, "SALIR DE ESCUCHA",
     [](const Editor& e)
     {
         return holds(sentValue(e.host, kParamListen, 0.0f) &&
                          e.host.of(HostCall::SetValue).size() == 1,
                      "listen not switched off");
     }},
};

// The picture is rendered once, but each command runs in a fresh editor, so no command sees the
// effects of the one before. The press position comes from the pixels found; the layout's
// rectangle only limits the search and checks the result.
TEST(ClickToPixel, EveryButtonRunsItsCommandWhereItIsDrawn)
{
    const Editor pictured(false);
    const RgbaImage image = renderer().render(pictured.workflow.state(), kWidth, kHeight);
    ASSERT_EQ(std::size(kButtonCases), kFrameButtonCount);

    for (const ButtonCase& c : kButtonCases)
    {
        SCOPED_TRACE(c.name);
        const ButtonView view = buttonView(pictured.workflow.state(), c.button);
        const Rgb fill = view.active ? kActiveButtonColor : kPanelColor;
        const Rgb around = insidePanel(c.button) ? kPanelColor : kBackgroundColor;
        const Rgb ink = view.active ? kAccentColor : kTextColor;
        // Search a little beyond the rectangle, never as far as a neighbour.
        const Area window{view.rect.x - 4.0f, view.rect.y - 4.0f, view.rect.right() + 4.0f,
                          view.rect.bottom() + 4.0f};

        float px, py;
        if (fill.r != around.r || fill.g != around.g || fill.b != around.b)
        {
            // The button's fill shows: its extent is the drawn rectangle.
            const Found drawn =
                findPixels(image, window,
                           [&](const uint8_t* p) { return colourDistance(p, fill) <= kTolerance; });
            ASSERT_GT(drawn.count, 0) << "no fill drawn near " << describe(window);
            // Edges seldom fall on whole pixels: one at 100 units lies at 83.33, and the partly
            // covered pixel there may miss the colour tolerance. Hence the margin of a pixel and a
            // half.
            EXPECT_NEAR(drawn.x0, view.rect.x * scaleX(image), 1.5);
            EXPECT_NEAR(drawn.x1, view.rect.right() * scaleX(image), 1.5);
            EXPECT_NEAR(drawn.y0, view.rect.y * scaleY(image), 1.5);
            EXPECT_NEAR(drawn.y1, view.rect.bottom() * scaleY(image), 1.5);
            px = drawn.centreX();
            py = drawn.centreY();
        }
        else
        {
            // An idle button inside a panel shows only its label, centred on the rectangle.
            const Found label = findPixels(
                image, window, [&](const uint8_t* p) { return towards(p, around, ink) > 0.5f; });
            ASSERT_GT(label.count, 0) << "no label drawn near " << describe(window);
            // Compared in design units, with a wider margin than the fill's, because the box round
            // the inked letters need not be centred exactly where the text is.
            EXPECT_NEAR(label.centreX() / scaleX(image), view.rect.x + view.rect.w / 2.0f, 3.0);
            EXPECT_NEAR(label.centreY() / scaleY(image), view.rect.y + kButtonHeight / 2.0f, 3.0);
            px = label.centreX();
            py = label.centreY();
        }

        Editor editor(false);
        EXPECT_TRUE(editor.press(px, py));
        EXPECT_TRUE(c.ran(editor));
    }
}

// Both pages place their knobs at the same centres, so the parameter that answers also shows that
// the press was read against the right page.
TEST(ClickToPixel, EveryKnobStartsADragOnItsParameterWhereItIsDrawn)
{
    for (const bool advanced : {false, true})
    {
        const Editor pictured(advanced);
        const RgbaImage image = renderer().render(pictured.workflow.state(), kWidth, kHeight);
        const KnobPage& page = kKnobPages[advanced ? 1 : 0];
        for (uint32_t slot = 0; slot < kKnobSlotCount; ++slot)
        {
            SCOPED_TRACE(std::string(page[slot].label) + (advanced ? ", advanced page" : ""));
            const KnobCentre c = kKnobCentres[slot];
            // The ring's middle line has radius 28 and is five units wide, so it ends 30.5 units
            // from the centre, and 36 leaves some room for a misplaced one.
            const Area window{c.x - 36.0f, c.y - 36.0f, c.x + 36.0f, c.y + 36.0f};
            // The ring's pixels, the track's or the value arc's, at least half covered: the
            // value text inside it and the caption below are far brighter or out of reach.
            const auto onRing = [](const uint8_t* p)
            {
                const float track = towards(p, kBackgroundColor, kKnobTrackColor);
                const float accent = towards(p, kBackgroundColor, kAccentColor);
                return (track > 0.5f && track < 1.6f) || (accent > 0.5f && accent < 1.1f);
            };
            const Found ring = findPixels(image, window, onRing);
            ASSERT_GT(ring.count, 0) << "no knob drawn near " << describe(window);
            // The ring is symmetric left to right, and across its left side it is symmetric
            // about the centre's level, the track being open only at the bottom.
            const int column = ring.x0 + 2;
            // The whole ring's box would give too high a centre: its middle line reaches 28 units
            // up but, being open below, only about 19.8 down, some four units off. A one-pixel
            // column near the left edge cuts the ring evenly above and below the centre. It is
            // divided by the scale because findPixels expects design units.
            const Found leftSide =
                findPixels(image,
                           {float(column) / scaleX(image), float(ring.y0) / scaleY(image),
                            float(column + 1) / scaleX(image), float(ring.y1) / scaleY(image)},
                           onRing);
            const float px = ring.centreX();
            const float py = leftSide.centreY();
            EXPECT_NEAR(px / scaleX(image), c.x, 1.5);
            EXPECT_NEAR(py / scaleY(image), c.y, 1.5);

            Editor editor(advanced);
            EXPECT_TRUE(editor.press(px, py));
            // Exactly one gesture may begin; a second would mean that the press also reached
            // another control.
            const auto begun = editor.host.of(HostCall::BeginGesture);
            ASSERT_EQ(begun.size(), 1u);
            EXPECT_EQ(begun[0].index, uint32_t(page[slot].parameter));
            EXPECT_EQ(editor.workflow.state().dragParameter, page[slot].parameter);
        }
    }
}

// Each row is pressed in an editor of its own, built like the pictured one, so its selection must
// end up opposite to the pictured row's, whichever way that stood.
TEST(ClickToPixel, SelectionBoxesToggleTheirRowWhereTheyAreDrawn)
{
    const Editor pictured(false);
    const RgbaImage image = renderer().render(pictured.workflow.state(), kWidth, kHeight);
    const EditorState& s = pictured.workflow.state();
    ASSERT_GE(s.diagnosis.count, 2u);
    for (uint32_t row = 0; row < s.diagnosis.count; ++row)
    {
        SCOPED_TRACE(s.diagnosis.findings[row].title);
        const float y = kListFirstRowY + kListRowHeight * float(row);
        const Rgb fill = s.selected[row] ? kAccentColor : kSelectionBoxColor;
        // The box spans 45 to 57 across and y - 8 to y + 4, so the window leaves four or five
        // units on every side.
        const Found box =
            findPixels(image, {40, y - 12, 62, y + 8},
                       [&](const uint8_t* p) { return colourDistance(p, fill) <= kTolerance; });
        ASSERT_GT(box.count, 0);

        Editor editor(false);
        EXPECT_TRUE(editor.press(box.centreX(), box.centreY()));
        EXPECT_NE(editor.workflow.state().selected[row], s.selected[row]);
    }
}

} // namespace
} // namespace velmora::test
