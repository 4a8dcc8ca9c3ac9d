// The shipped VST3 and CLAP binaries' editors opened as a DAW on Linux opens them, each case once
// over both formats (test names end in the format: EditorHost/Vst3, EditorHost/Clap): embedded
// in an X11 window of the host's, idled by the host's loop, sized by the host through the
// format's size negotiation, given a content scale before opening or after showing, clicked
// and dragged by pointer events on its window, opened and closed a hundred times while audio
// plays. What the window shows is set against `velmora render-editor` of the same state.
#include "EditorInstances.hpp"
#include "HostWindows.hpp"
#include "Pixels.hpp"
#include "ScreenReader.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <ostream>
#include <type_traits>

namespace velmora::host
{
namespace
{

using namespace std::chrono_literals;

// Rounds of the host's loop, each at most a timer period long, after which a wait has hung.
constexpr int kHangRounds = 1500;

std::string valueOption(const char* symbol, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "--set %s=%.9g", symbol, value);
    return text;
}

// Public, since the cases' bodies are functions of their own.
template <typename Editor> class EditorHost : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(windows.connected()) << "no X display: run under the virtual display wrapper";
        ASSERT_TRUE(screen.connected());
        ASSERT_TRUE(editor.prepare());
    }

    void TearDown() override
    {
        close();
        if (audio)
            audio->stop();
    }

    void startAudio(StereoBuffer input)
    {
        audio = std::make_unique<AudioThread>(
            std::move(input), [this](const float* inLeft, const float* inRight, float* outLeft,
                                     float* outRight, uint32_t frames)
            { return editor.process(inLeft, inRight, outLeft, outRight, frames); });
    }

    // The format's opening steps, the host's window made at the size the editor gives first.
    void open(double scaleBeforeOpening)
    {
        editor.open(scaleBeforeOpening,
                    [this](const PixelSize& size)
                    {
                        parent = windows.create(size.width, size.height);
                        return parent;
                    });
    }

    // The format's closing steps; then the host's window goes.
    void close()
    {
        editor.close();
        if (parent != 0)
            windows.destroy(parent);
        parent = 0;
    }

    void round()
    {
        editor.runOnce(50ms);
        if (audio)
            audio->grant(2);
    }
    template <typename Condition> bool pumpUntil(Condition condition)
    {
        for (int i = 0; i < kHangRounds && !condition(); ++i)
            round();
        return condition();
    }
    bool ticks(uint64_t count)
    {
        const uint64_t until = editor.timerCalls() + count;
        return pumpUntil([&] { return editor.timerCalls() >= until; });
    }

    uintptr_t editorWindow()
    {
        const std::vector<uintptr_t> children = windows.children(parent);
        return children.empty() ? 0 : children.back();
    }
    PixelSize shownSize(uintptr_t window)
    {
        PixelSize size;
        return window != 0 && screen.viewable(window, size.width, size.height) ? size : PixelSize{};
    }
    // The editor's window and the host's around it both at `size`.
    bool showsAt(const PixelSize& size)
    {
        return shownSize(editorWindow()) == size && shownSize(parent) == size;
    }

    // The host's window, captured after a few more idle ticks each time, until it shows what
    // the renderer draws; only a hang runs out of tries.
    ::testing::AssertionResult drawsAsRenderer(const PixelSize& size,
                                               const std::string& options = "")
    {
        const RgbaImage render = renderWithTool(folder, size, options);
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "never captured";
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (!ticks(3))
                return ::testing::AssertionFailure()
                       << "the host's loop stopped ticking (" << editor.timerCount() << " timers, "
                       << editor.timerCalls() << " calls)";
            last = samePicture(screen.capture(parent), render);
            if (last)
                break;
        }
        return last;
    }

    // Declared first, so that the instance outlives the host's windows, as it did before the
    // formats shared this fixture.
    Editor editor{[this](uint32_t width, uint32_t height)
                  { windows.resize(parent, width, height); }};
    x11::HostWindows windows;
    test::ScreenReader screen;
    TemporaryFolder folder;
    std::unique_ptr<AudioThread> audio;
    uintptr_t parent = 0;
};
TYPED_TEST_SUITE(EditorHost, EditorFormats, FormatNames);

struct ScaleCase
{
    const char* name;
    double beforeOpening; // 0: none given
    double afterShowing;  // 0: none given
    PixelSize size;
    PixelSize minimum;
};

// A scale given before the view is attached (VST3) or before the parent is set (CLAP), or
// given once the editor shows at 1x.
constexpr ScaleCase kScale1{"Scale1", 0.0, 0.0, {960, 700}, {800, 583}};
constexpr ScaleCase kScale2GivenBeforeOpening{
    "Scale2GivenBeforeOpening", 2.0, 0.0, {1920, 1400}, {1600, 1166}};
constexpr ScaleCase kScale2GivenAfterShowing{
    "Scale2GivenAfterShowing", 0.0, 2.0, {1920, 1400}, {1600, 1166}};

// The editor sizes itself at the scale, asks the host for that size, approves a resize that
// keeps its proportions and draws as the renderer at both sizes.
template <typename Editor>
void sizesItselfAndDrawsAsTheRenderer(EditorHost<Editor>& t, const ScaleCase& c)
{
    Editor& editor = t.editor;
    t.startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(t.open(c.beforeOpening));
    const PixelSize first = c.afterShowing > 0.0 ? PixelSize{960, 700} : c.size;
    ASSERT_TRUE(t.pumpUntil([&] { return t.showsAt(first); }))
        << "shown at " << t.shownSize(t.editorWindow()) << " in " << t.shownSize(t.parent);
    if (c.afterShowing > 0.0)
    {
        ASSERT_TRUE(t.ticks(2));
        EXPECT_TRUE(editor.setScale(c.afterShowing));
        ASSERT_TRUE(t.pumpUntil([&] { return t.showsAt(c.size); }))
            << "shown at " << t.shownSize(t.editorWindow()) << " in " << t.shownSize(t.parent);
    }

    EXPECT_EQ(editor.size(), c.size);
    EXPECT_TRUE(editor.canResize());
    std::string hintsText;
    if constexpr (std::is_same_v<Editor, ClapEditorInstance>)
    {
        clap_gui_resize_hints_t hints{};
        EXPECT_TRUE(editor.gui->get_resize_hints(editor.instance.plugin->plugin(), &hints));
        EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
        EXPECT_TRUE(hints.preserve_aspect_ratio);
        hintsText = ", resize hints " + std::to_string(hints.aspect_ratio_width) + ":" +
                    std::to_string(hints.aspect_ratio_height);
    }
    EXPECT_EQ(editor.constrained(100, 100), c.minimum);
    // The editor asked the host for its size at the new scale.
    const std::vector<PixelSize> requests = editor.requests();
    if (c.size == kScale1.size && !Editor::kAsksForItsSizeAtScale1)
    {
        EXPECT_TRUE(requests.empty()) << "a 1x editor asked to be resized";
    }
    else
    {
        EXPECT_FALSE(requests.empty()) << "the editor never asked the host for its size";
        if (!requests.empty())
        {
            EXPECT_EQ(requests.back(), c.size);
        }
    }
    const ::testing::AssertionResult same = t.drawsAsRenderer(c.size);
    EXPECT_TRUE(same);

    // A resize by the host, checked by the editor first as hosts do: the width stays, the
    // height follows the kept proportions, and the editor takes the size it approved.
    const PixelSize wanted{c.minimum.width + c.minimum.width / 8, c.minimum.height * 3 / 2};
    const PixelSize approved = editor.constrained(wanted.width, wanted.height);
    EXPECT_EQ(approved.width, wanted.width);
    EXPECT_NEAR(double(approved.height),
                double(approved.width) * c.minimum.height / c.minimum.width, 1.0);
    t.windows.resize(t.parent, approved.width, approved.height);
    EXPECT_TRUE(editor.resizedByTheHost(approved));
    ASSERT_TRUE(t.pumpUntil([&] { return t.showsAt(approved); }))
        << "shown at " << t.shownSize(t.editorWindow());
    EXPECT_EQ(editor.size(), approved);
    const ::testing::AssertionResult resized = t.drawsAsRenderer(approved);
    EXPECT_TRUE(resized);

    const std::string askedText =
        requests.empty() ? std::string("no resize request")
                         : "asked the host for " + std::to_string(requests.back().width) + " x " +
                               std::to_string(requests.back().height);
    std::printf("%s %s: size before opening %u x %u; shown %u x %u (%s)%s, minimum %u x %u, "
                "against the render: %s; resized to %u x %u: %s\n",
                Editor::kFormat, c.name, editor.sizeBeforeOpening.width,
                editor.sizeBeforeOpening.height, c.size.width, c.size.height, askedText.c_str(),
                hintsText.c_str(), c.minimum.width, c.minimum.height, same.message(),
                approved.width, approved.height, resized.message());
}

TYPED_TEST(EditorHost, SizesItselfAndDrawsAsTheRendererAtScale1)
{
    sizesItselfAndDrawsAsTheRenderer(*this, kScale1);
}

TYPED_TEST(EditorHost, SizesItselfAndDrawsAsTheRendererAtScale2GivenBeforeOpening)
{
    sizesItselfAndDrawsAsTheRenderer(*this, kScale2GivenBeforeOpening);
}

TYPED_TEST(EditorHost, SizesItselfAndDrawsAsTheRendererAtScale2GivenAfterShowing)
{
    sizesItselfAndDrawsAsTheRenderer(*this, kScale2GivenAfterShowing);
}

template <typename Editor> void clickAndKnobDragReachThePluginAndTheHost(EditorHost<Editor>& t)
{
    t.startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(t.open(2.0));
    const PixelSize size{1920, 1400};
    ASSERT_TRUE(t.pumpUntil([&] { return t.showsAt(size); }));
    ASSERT_TRUE(t.drawsAsRenderer(size));
    t.editor.markEdits();

    // A drag upwards on the first knob: press, motion with the button held, release.
    const uint32_t index = static_cast<uint32_t>(kKnobPages[0][0].parameter);
    const uint32_t id = t.editor.id(index);
    const double before = t.editor.value(index);
    const uintptr_t window = t.editorWindow();
    const int x = toPixelX(kKnobCentres[0].x, size);
    const int y = toPixelY(kKnobCentres[0].y, size);
    t.windows.press(window, x, y);
    for (int step = 1; step <= 8; ++step)
        t.windows.drag(window, x, y - 10 * step);
    t.windows.release(window, x, y - 80);
    // (A CLAP editor's gestures and values travel to the host with the next process call.)
    ASSERT_TRUE(t.pumpUntil(
        [&]
        {
            const std::vector<HostEdit> edits = t.editor.edits();
            return !edits.empty() && edits.back().kind == HostEdit::Kind::End;
        }))
        << "the drag never ended in the host";

    const std::vector<HostEdit> edits = t.editor.edits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, HostEdit::Kind::Begin);
    double last = before;
    size_t values = 0;
    for (size_t i = 0; i < edits.size(); ++i)
    {
        EXPECT_EQ(edits[i].param, id) << "edit " << i;
        if (i == 0 || i + 1 == edits.size())
            continue;
        EXPECT_EQ(edits[i].kind, HostEdit::Kind::Value) << "edit " << i;
        EXPECT_GT(edits[i].value, last) << "a drag upwards lowered the value at edit " << i;
        last = edits[i].value;
        ++values;
    }
    // The plug-in holds the value the host was told last.
    EXPECT_EQ(t.editor.value(index), last);
    const double plain = t.editor.plain(index, last);
    EXPECT_TRUE(t.drawsAsRenderer(size, valueOption(kParameters[index].symbol, plain)));
    std::printf("%s knob drag on '%s': begin, %zu values from %.4f to %.4f (%.3f %s), end; "
                "the plug-in reads %.4f\n",
                Editor::kFormat, kParameters[index].symbol, values, before, last, plain,
                kParameters[index].unit, t.editor.value(index));

    // "AUTO ANALYZE" asks the plug-in to analyse: no parameter changes, and the button lights
    // up once the plug-in's analysis runs, which only the plug-in can make it do.
    t.editor.markEdits();
    const test::Area lamp{kAnalyzeButton.x + 3, kAnalyzeButton.y + 3, kAnalyzeButton.x + 15,
                          kAnalyzeButton.bottom() - 3};
    EXPECT_TRUE(test::filledWith(t.screen.capture(t.parent), lamp, kPanelColor));
    const int ax = toPixelX(kAnalyzeButton.x + kAnalyzeButton.w / 2, size);
    const int ay = toPixelY(kAnalyzeButton.y + kButtonHeight / 2, size);
    t.windows.press(window, ax, ay);
    t.windows.release(window, ax, ay);
    bool lit = false;
    for (int attempt = 0; attempt < 200 && !lit; ++attempt)
    {
        ASSERT_TRUE(t.ticks(3));
        lit = test::filledWith(t.screen.capture(t.parent), lamp, kActiveButtonColor);
    }
    EXPECT_TRUE(lit) << "the analysis never started";
    EXPECT_TRUE(t.editor.edits().empty())
        << "the click changed " << t.editor.edits().size() << " parameters";
    std::printf("%s click on AUTO ANALYZE: the analysis started (button lit); the host "
                "received %zu edits\n",
                Editor::kFormat, t.editor.edits().size());
}

TYPED_TEST(EditorHost, ClickAndKnobDragReachThePluginAndTheHost)
{
    clickAndKnobDragReachThePluginAndTheHost(*this);
}

template <typename Editor> void hundredOpenCloseCyclesLeaveNothingBehind(EditorHost<Editor>& t)
{
    t.startAudio(makeMixSignal(2 * kSampleRate));
    AudioThread& audio = *t.audio;
    constexpr int kCycles = 100;
    size_t windowsBefore = 0, windowsOpen = 0, descriptorsBefore = 0, heapAt10 = 0;
    uint64_t callsBefore = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        // The first cycle loads what stays loaded (drivers, fonts): the count starts after it.
        if (cycle == 1)
        {
            windowsBefore = t.windows.countWindows();
            descriptorsBefore = openDescriptors();
            callsBefore = audio.calls();
        }
        // The heap in use, not the resident size: that one swings by a frame buffer with the
        // moment the C library gives memory back to the system.
        if (cycle == 10)
            heapAt10 = heapBytesInUse();
        const bool twice = cycle % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(t.open(twice ? 2.0 : 0.0)) << "cycle " << cycle;
        const PixelSize size = twice ? PixelSize{1920, 1400} : PixelSize{960, 700};
        ASSERT_TRUE(t.pumpUntil([&] { return t.showsAt(size); })) << "cycle " << cycle;
        ASSERT_TRUE(t.ticks(2));
        if (cycle == 1)
            windowsOpen = t.windows.countWindows();
        t.close();
    }
    ASSERT_TRUE(t.pumpUntil([&] { return t.windows.countWindows() <= windowsBefore; }));
    const size_t heapAfter = heapBytesInUse();
    const uint64_t calls = audio.calls() - callsBefore;
    const rt::Counts counts = audio.stop();

    EXPECT_FALSE(audio.failed());
    EXPECT_GE(calls, uint64_t(kCycles)) << "the audio did not play along";
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_GE(windowsOpen, windowsBefore + 2) << "an open editor was not counted";
    EXPECT_EQ(t.windows.countWindows(), windowsBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    t.editor.expectNothingLeftBehind();
    // One editor holds far more (its drawing context, font atlas and buffers) than this bound
    // allows a cycle: an editor left behind each time would cross it many times over.
    const double growthPerCycle = (double(heapAfter) - double(heapAt10)) / double(kCycles - 10);
    EXPECT_LT(growthPerCycle, 16.0 * 1024.0);
    std::printf("%s %d open/close cycles: %" PRIu64 " process calls meanwhile (allocations %" PRIu64
                ", frees %" PRIu64 ", locks %" PRIu64 ", try-locks %" PRIu64
                "); X windows %zu -> %zu, descriptors %zu -> %zu, %s, heap in use %.2f MB at "
                "cycle 10 -> %.2f MB (%.1f KB a cycle)\n",
                Editor::kFormat, kCycles, calls, counts.allocations, counts.frees, counts.locks,
                counts.tryLocks, windowsBefore, t.windows.countWindows(), descriptorsBefore,
                openDescriptors(), t.editor.hostState().c_str(), heapAt10 / 1048576.0,
                heapAfter / 1048576.0, growthPerCycle / 1024.0);
}

TYPED_TEST(EditorHost, HundredOpenCloseCyclesWhileAudioPlaysLeaveNothingBehind)
{
    hundredOpenCloseCyclesLeaveNothingBehind(*this);
}

} // namespace
} // namespace velmora::host
