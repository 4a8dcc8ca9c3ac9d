// The shipped VST3 binary's editor opened as a DAW on Linux opens it: the controller's view
// embedded in an X11 window of the host's, idled by the host's run loop, sized through
// getSize, checkSizeConstraint and onSize, given a content scale, clicked and dragged by
// pointer events on its window, opened and closed a hundred times while audio plays. What the
// window shows is set against `velmora render-editor` of the same state.
#include "Vst3Editor.hpp"
#include "EditorHostSupport.hpp"
#include "HostWindows.hpp"
#include "Instances.hpp"
#include "Pixels.hpp"
#include "ScreenReader.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <ostream>

namespace velmora::host
{
namespace
{

using namespace vst3;
using namespace std::chrono_literals;

constexpr char kX11[] = V3_VIEW_PLATFORM_TYPE_X11;
// Rounds of the host's loop, each at most a timer period long, after which a wait has hung.
constexpr int kHangRounds = 1500;

std::string valueOption(const char* symbol, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "--set %s=%.9g", symbol, value);
    return text;
}

class Vst3EditorHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(windows.connected()) << "no X display: run under the virtual display wrapper";
        ASSERT_TRUE(screen.connected());
        ASSERT_EQ(instance.error(), "");
        ASSERT_EQ(instance.start(AudioThread::kBlock), V3_OK);
        v3_edit_controller** controller = instance.plugin->controller();
        ASSERT_EQ(v3_cpp_obj(controller)->set_component_handler(controller, handler.handler()),
                  V3_OK);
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
            std::move(input),
            [this](const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                   uint32_t frames)
            {
                return instance.plugin->process(inLeft, inRight, outLeft, outRight,
                                                static_cast<int32_t>(frames), nullptr, 0,
                                                outputChanges) == V3_OK;
            });
    }

    // createView, the platform check, the frame, the content scale where one is given before
    // the view is attached, getSize for the host's window, and attached.
    void open(float scaleBeforeAttaching)
    {
        v3_edit_controller** controller = instance.plugin->controller();
        view = v3_cpp_obj(controller)->create_view(controller, "editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, kX11), V3_OK);
        ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, frame.frame()), V3_OK);
        scale =
            queryInterface<v3_plugin_view_content_scale>(view, v3_plugin_view_content_scale_iid);
        ASSERT_NE(scale, nullptr) << "the view offers no content scale on Linux";
        if (scaleBeforeAttaching > 0.0f)
            v3_cpp_obj(scale)->set_content_scale_factor(scale, scaleBeforeAttaching);
        v3_view_rect rect{};
        ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
        sizeBeforeAttaching = {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
        parent = windows.create(sizeBeforeAttaching.width, sizeBeforeAttaching.height);
        ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), kX11), V3_OK);
    }

    // removed and the last release, as a host closes the editor; then the host's window goes.
    void close()
    {
        if (view != nullptr)
        {
            EXPECT_EQ(v3_cpp_obj(view)->removed(view), V3_OK);
            release(scale);
            release(view);
            view = nullptr;
            scale = nullptr;
        }
        if (parent != 0)
            windows.destroy(parent);
        parent = 0;
    }

    void round()
    {
        loop.runOnce(50ms);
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
        const uint64_t until = loop.timerCalls() + count;
        return pumpUntil([&] { return loop.timerCalls() >= until; });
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
    PixelSize viewSize()
    {
        v3_view_rect rect{};
        EXPECT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
        return {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
    }
    PixelSize constrained(uint32_t width, uint32_t height)
    {
        v3_view_rect rect{0, 0, int32_t(width), int32_t(height)};
        EXPECT_EQ(v3_cpp_obj(view)->check_size_constraint(view, &rect), V3_TRUE);
        return {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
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
                       << "the run loop stopped ticking (" << loop.timerCount() << " timers, "
                       << loop.timerCalls() << " calls)";
            last = samePicture(screen.capture(parent), render);
            if (last)
                break;
        }
        return last;
    }

    Vst3Instance instance;
    x11::HostWindows windows;
    test::ScreenReader screen;
    TemporaryFolder folder;
    RunLoop loop;
    ComponentHandler handler;
    PlugFrame frame{loop, [this](int32_t width, int32_t height)
                    { windows.resize(parent, uint32_t(width), uint32_t(height)); }};
    ParameterChanges outputChanges;
    std::unique_ptr<AudioThread> audio;

    v3_plugin_view** view = nullptr;
    v3_plugin_view_content_scale** scale = nullptr;
    uintptr_t parent = 0;
    PixelSize sizeBeforeAttaching;
};

struct ScaleCase
{
    const char* name;
    float beforeAttaching; // 0: none given
    float afterAttaching;  // 0: none given
    PixelSize size;
    PixelSize minimum;
};

void PrintTo(const ScaleCase& c, std::ostream* out)
{
    *out << c.name;
}

const ScaleCase kScaleCases[] = {
    {"Scale1", 0.0f, 0.0f, {960, 700}, {800, 583}},
    {"Scale2GivenBeforeAttaching", 2.0f, 0.0f, {1920, 1400}, {1600, 1166}},
    {"Scale2GivenAfterAttaching", 0.0f, 2.0f, {1920, 1400}, {1600, 1166}},
};

class Vst3EditorScale : public Vst3EditorHost, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P(Vst3EditorScale, SizesItselfAndDrawsAsTheRenderer)
{
    const ScaleCase& c = GetParam();
    startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(open(c.beforeAttaching));
    const PixelSize first = c.afterAttaching > 0.0f ? PixelSize{960, 700} : c.size;
    ASSERT_TRUE(pumpUntil([&] { return showsAt(first); }))
        << "shown at " << shownSize(editorWindow()) << " in " << shownSize(parent);
    if (c.afterAttaching > 0.0f)
    {
        ASSERT_TRUE(ticks(2));
        EXPECT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, c.afterAttaching), V3_OK);
        ASSERT_TRUE(pumpUntil([&] { return showsAt(c.size); }))
            << "shown at " << shownSize(editorWindow()) << " in " << shownSize(parent);
    }

    EXPECT_EQ(viewSize(), c.size);
    EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_TRUE);
    EXPECT_EQ(constrained(100, 100), c.minimum);
    // The view asked the host for its size at the new scale.
    ASSERT_FALSE(frame.requests().empty());
    const v3_view_rect asked = frame.requests().back();
    EXPECT_EQ((PixelSize{uint32_t(asked.right - asked.left), uint32_t(asked.bottom - asked.top)}),
              c.size);
    const ::testing::AssertionResult same = drawsAsRenderer(c.size);
    EXPECT_TRUE(same);

    // A resize by the host, checked by the view first as hosts do: the width stays, the
    // height follows the kept proportions, and the view takes the size it approved.
    const PixelSize wanted{c.minimum.width + c.minimum.width / 8, c.minimum.height * 3 / 2};
    const PixelSize approved = constrained(wanted.width, wanted.height);
    EXPECT_EQ(approved.width, wanted.width);
    EXPECT_NEAR(double(approved.height),
                double(approved.width) * c.minimum.height / c.minimum.width, 1.0);
    windows.resize(parent, approved.width, approved.height);
    v3_view_rect rect{0, 0, int32_t(approved.width), int32_t(approved.height)};
    EXPECT_EQ(v3_cpp_obj(view)->on_size(view, &rect), V3_OK);
    ASSERT_TRUE(pumpUntil([&] { return showsAt(approved); }))
        << "shown at " << shownSize(editorWindow());
    EXPECT_EQ(viewSize(), approved);
    const ::testing::AssertionResult resized = drawsAsRenderer(approved);
    EXPECT_TRUE(resized);

    std::printf("VST3 %s: getSize before attaching %u x %u; shown %u x %u (asked the host for "
                "%d x %d), minimum %u x %u, against the render: %s; resized to %u x %u: %s\n",
                c.name, sizeBeforeAttaching.width, sizeBeforeAttaching.height, c.size.width,
                c.size.height, asked.right - asked.left, asked.bottom - asked.top, c.minimum.width,
                c.minimum.height, same.message(), approved.width, approved.height,
                resized.message());
}

INSTANTIATE_TEST_SUITE_P(Scales, Vst3EditorScale, ::testing::ValuesIn(kScaleCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Vst3EditorHost, ClickAndKnobDragReachThePluginAndTheHost)
{
    startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(open(2.0f));
    const PixelSize size{1920, 1400};
    ASSERT_TRUE(pumpUntil([&] { return showsAt(size); }));
    ASSERT_TRUE(drawsAsRenderer(size));
    handler.clear();

    // A drag upwards on the first knob: press, motion with the button held, release.
    const uint32_t index = static_cast<uint32_t>(kKnobPages[0][0].parameter);
    const v3_param_id id = instance.plugin->id(index);
    const double before = instance.plugin->normalized(id);
    const uintptr_t editor = editorWindow();
    const int x = toPixelX(kKnobCentres[0].x, size);
    const int y = toPixelY(kKnobCentres[0].y, size);
    windows.press(editor, x, y);
    for (int step = 1; step <= 8; ++step)
        windows.drag(editor, x, y - 10 * step);
    windows.release(editor, x, y - 80);
    ASSERT_TRUE(pumpUntil(
        [&] { return !handler.edits().empty() && handler.edits().back().kind == Edit::Kind::End; }))
        << "the drag never ended in the host";

    const std::vector<Edit> edits = handler.edits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, Edit::Kind::Begin);
    double last = before;
    size_t performed = 0;
    for (size_t i = 0; i < edits.size(); ++i)
    {
        EXPECT_EQ(edits[i].id, id) << "edit " << i;
        if (i == 0 || i + 1 == edits.size())
            continue;
        EXPECT_EQ(edits[i].kind, Edit::Kind::Perform) << "edit " << i;
        EXPECT_GT(edits[i].normalized, last) << "a drag upwards lowered the value at edit " << i;
        last = edits[i].normalized;
        ++performed;
    }
    // The plug-in holds the value the host was told last.
    EXPECT_EQ(instance.plugin->normalized(id), last);
    const double plain = instance.plugin->plain(id, last);
    EXPECT_TRUE(drawsAsRenderer(size, valueOption(kParameters[index].symbol, plain)));
    std::printf("VST3 knob drag on '%s': begin, %zu performs from %.4f to %.4f (%.3f %s), end; "
                "the controller reads %.4f\n",
                kParameters[index].symbol, performed, before, last, plain, kParameters[index].unit,
                instance.plugin->normalized(id));

    // "AUTO ANALYZE" asks the plug-in to analyse: no parameter changes, and the button lights
    // up once the plug-in's analysis runs, which only the plug-in can make it do.
    handler.clear();
    const test::Area lamp{kAnalyzeButton.x + 3, kAnalyzeButton.y + 3, kAnalyzeButton.x + 15,
                          kAnalyzeButton.bottom() - 3};
    EXPECT_TRUE(test::filledWith(screen.capture(parent), lamp, kPanelColor));
    const int ax = toPixelX(kAnalyzeButton.x + kAnalyzeButton.w / 2, size);
    const int ay = toPixelY(kAnalyzeButton.y + kButtonHeight / 2, size);
    windows.press(editor, ax, ay);
    windows.release(editor, ax, ay);
    bool lit = false;
    for (int attempt = 0; attempt < 200 && !lit; ++attempt)
    {
        ASSERT_TRUE(ticks(3));
        lit = test::filledWith(screen.capture(parent), lamp, kActiveButtonColor);
    }
    EXPECT_TRUE(lit) << "the analysis never started";
    EXPECT_TRUE(handler.edits().empty())
        << "the click changed " << handler.edits().size() << " parameters";
    std::printf("VST3 click on AUTO ANALYZE: the analysis started (button lit); the host "
                "received %zu edits\n",
                handler.edits().size());
}

TEST_F(Vst3EditorHost, HundredOpenCloseCyclesWhileAudioPlaysLeaveNothingBehind)
{
    startAudio(makeMixSignal(2 * kSampleRate));
    constexpr int kCycles = 100;
    size_t windowsBefore = 0, windowsOpen = 0, descriptorsBefore = 0, heapAt10 = 0;
    uint64_t callsBefore = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        // The first cycle loads what stays loaded (drivers, fonts): the count starts after it.
        if (cycle == 1)
        {
            windowsBefore = windows.countWindows();
            descriptorsBefore = openDescriptors();
            callsBefore = audio->calls();
        }
        // The heap in use, not the resident size: that one swings by a frame buffer with the
        // moment the C library gives memory back to the system.
        if (cycle == 10)
            heapAt10 = heapBytesInUse();
        const bool twice = cycle % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(open(twice ? 2.0f : 0.0f)) << "cycle " << cycle;
        const PixelSize size = twice ? PixelSize{1920, 1400} : PixelSize{960, 700};
        ASSERT_TRUE(pumpUntil([&] { return showsAt(size); })) << "cycle " << cycle;
        ASSERT_TRUE(ticks(2));
        if (cycle == 1)
            windowsOpen = windows.countWindows();
        close();
    }
    ASSERT_TRUE(pumpUntil([&] { return windows.countWindows() <= windowsBefore; }));
    const size_t heapAfter = heapBytesInUse();
    const uint64_t calls = audio->calls() - callsBefore;
    const rt::Counts counts = audio->stop();

    EXPECT_FALSE(audio->failed());
    EXPECT_GE(calls, uint64_t(kCycles)) << "the audio did not play along";
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_GE(windowsOpen, windowsBefore + 2) << "an open editor was not counted";
    EXPECT_EQ(windows.countWindows(), windowsBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(HostApplication::liveMessages(), 0);
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.references(), 0);
    // One editor holds far more (its drawing context, font atlas and buffers) than this bound
    // allows a cycle: an editor left behind each time would cross it many times over.
    const double growthPerCycle = (double(heapAfter) - double(heapAt10)) / double(kCycles - 10);
    EXPECT_LT(growthPerCycle, 16.0 * 1024.0);
    std::printf("VST3 %d open/close cycles: %" PRIu64
                " process calls meanwhile (allocations %" PRIu64 ", frees %" PRIu64
                ", locks %" PRIu64 ", try-locks %" PRIu64
                "); X windows %zu -> %zu, descriptors %zu -> %zu, messages alive %d, heap in use "
                "%.2f MB at cycle 10 -> %.2f MB (%.1f KB a cycle)\n",
                kCycles, calls, counts.allocations, counts.frees, counts.locks, counts.tryLocks,
                windowsBefore, windows.countWindows(), descriptorsBefore, openDescriptors(),
                HostApplication::liveMessages(), heapAt10 / 1048576.0, heapAfter / 1048576.0,
                growthPerCycle / 1024.0);
}

} // namespace
} // namespace velmora::host
