// The shipped CLAP binary's editor opened as a DAW on Linux opens it, in the order the gui
// extension prescribes: the X11 api checked, the editor created, the scale given, the size
// asked for the host's window, the parent set, shown; idled through the host's timer support;
// resized through adjust_size and set_size; clicked and dragged by pointer events on its
// window, with the gestures and values reaching the host through process's output events;
// opened and closed a hundred times while audio plays. What the window shows is set against
// `velmora render-editor` of the same state.
#include "ClapEditor.hpp"
#include "EditorHostSupport.hpp"
#include "HostWindows.hpp"
#include "Instances.hpp"
#include "Pixels.hpp"
#include "ScreenReader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <ostream>

namespace velmora::host
{
namespace
{

using namespace clap;
using namespace std::chrono_literals;

// Rounds of the host's loop, each at most a timer period long, after which a wait has hung.
constexpr int kHangRounds = 1500;

// Turns one parameter value into an option for the renderer, so 0.25 for a symbol `x` becomes
// `--set x=0.25`. Nine significant digits carry a 32-bit float without loss; snprintf cuts the
// text at 63 characters.
std::string valueOption(const char* symbol, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "--set %s=%.9g", symbol, value);
    return text;
}

// The events the audio thread received from the plug-in, handed to the test's thread without
// a lock or an allocation: a fixed array filled by the audio thread only, its count published
// with release after each record.
class ReceivedLog
{
public:
    // Runs on the audio thread, the one writer of count_, so a relaxed load of its own value is
    // enough. Once 4096 records are held, later events are dropped and the earlier ones stay.
    void add(const Received& event)
    {
        const uint32_t n = count_.load(std::memory_order_relaxed);
        if (n == records_.size())
            return;
        records_[n] = event;
        // Stored after the record is written, so a reader that sees n + 1 also sees record n
        // complete.
        count_.store(n + 1, std::memory_order_release);
    }
    // Copies the records published so far. The acquire load pairs with the release in add, and a
    // published record is not written again, so the copy can run while the audio thread appends.
    std::vector<Received> read() const
    {
        const uint32_t n = count_.load(std::memory_order_acquire);
        return {records_.begin(), records_.begin() + n};
    }

private:
    std::array<Received, 4096> records_{};
    std::atomic<uint32_t> count_{0};
};

// Holds one active plug-in instance, the host windows and, once startAudio is called, a thread
// that runs process. The test's thread drives the gui calls and the host loop; the audio thread
// owns `output` and hands what it keeps to the test through `log`.
class ClapEditorHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(windows.connected()) << "no X display: run under the virtual display wrapper";
        ASSERT_TRUE(screen.connected());
        ASSERT_EQ(instance.error(), "");
        // The callback reads `parent` when it runs, not here, so the one EditorHost serves each
        // window that open creates later.
        editorHost = std::make_unique<EditorHost>(*instance.plugin,
                                                  [this](uint32_t width, uint32_t height)
                                                  {
                                                      windows.resize(parent, width, height);
                                                      return true;
                                                  });
        gui = editorHost->gui();
        ASSERT_NE(gui, nullptr) << "no clap.gui extension";
        // The instance has to be active before startAudio, whose thread calls process; kBlock is
        // the largest block it is told to expect.
        ASSERT_TRUE(instance.plugin->activate(AudioThread::kBlock));
    }

    void TearDown() override
    {
        // The editor goes first, while the audio may still be running. Both steps cope with a test
        // that stopped early: close skips what was not created, and audio is null if it was not
        // started.
        close();
        if (audio)
            audio->stop();
    }

    // Starts the thread that feeds `input` to the plug-in. The callback runs on that thread, so it
    // writes only to the caller's buffers, `output` and the log's fixed array.
    void startAudio(StereoBuffer input)
    {
        audio = std::make_unique<AudioThread>(
            std::move(input),
            [this](const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                   uint32_t frames)
            {
                const clap_process_status status = instance.plugin->process(
                    inLeft, inRight, outLeft, outRight, frames, nullptr, 0, output);
                // Gestures are kept for any parameter, values only for ids below
                // kInputParameterCount. Other values would use up the log and upset the tests that
                // look at its last event or compare its size before and after a click.
                for (uint32_t i = 0; i < output.receivedCount(); ++i)
                    if (output.received(i).type != CLAP_EVENT_PARAM_VALUE ||
                        output.received(i).param < kInputParameterCount)
                        log.add(output.received(i));
                return status != CLAP_PROCESS_ERROR;
            });
    }

    const clap_plugin_t* plugin() const { return instance.plugin->plugin(); }

    // is_api_supported, create, set_scale where one is given before the parent, get_size for
    // the host's window, set_parent, show.
    void open(double scaleBeforeParent)
    {
        ASSERT_TRUE(gui->is_api_supported(plugin(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui->create(plugin(), CLAP_WINDOW_API_X11, false));
        // Set as soon as create succeeds, so that close still destroys the editor when a later
        // assertion leaves this method early.
        created = true;
        if (scaleBeforeParent > 0.0)
        {
            EXPECT_TRUE(gui->set_scale(plugin(), scaleBeforeParent));
        }
        // The size is asked after the scale is given and before the parent is set, because the
        // host's window is made to fit it.
        ASSERT_TRUE(gui->get_size(plugin(), &sizeBeforeParent.width, &sizeBeforeParent.height));
        parent = windows.create(sizeBeforeParent.width, sizeBeforeParent.height);
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(plugin(), &window));
        ASSERT_TRUE(gui->show(plugin()));
    }

    // Undoes open in reverse: the editor is hidden and destroyed before the window that contains
    // it. `created` and `parent` are tracked apart because open can fail between the two, and
    // resetting both makes a second call do nothing.
    void close()
    {
        if (created)
        {
            EXPECT_TRUE(gui->hide(plugin()));
            gui->destroy(plugin());
            created = false;
        }
        if (parent != 0)
            windows.destroy(parent);
        parent = 0;
    }

    // One turn of the host: its loop runs for up to 50 ms, then the audio thread is granted more
    // work. Waits that depend on a process call, such as one for the end of a gesture, need both
    // halves.
    void round()
    {
        editorHost->runOnce(50ms);
        if (audio)
            audio->grant(2);
    }
    // Tests the condition before each round, so one that already holds costs no wait. The limit of
    // 1500 rounds of up to 50 ms is about 75 seconds. The condition is evaluated once more at the
    // end, so it must bear being repeated.
    template <typename Condition> bool pumpUntil(Condition condition)
    {
        for (int i = 0; i < kHangRounds && !condition(); ++i)
            round();
        return condition();
    }
    // Waits for `count` timer calls from now on: with 40 made so far, ticks(3) returns once 43 are
    // reached, or false if the rounds run out.
    bool ticks(uint64_t count)
    {
        const uint64_t until = editorHost->timerCalls() + count;
        return pumpUntil([&] { return editorHost->timerCalls() >= until; });
    }

    // Takes the last listed child of the host's window as the editor's, or 0 while there is none.
    uintptr_t editorWindow()
    {
        const std::vector<uintptr_t> children = windows.children(parent);
        return children.empty() ? 0 : children.back();
    }
    // A missing or unviewable window gives the default PixelSize, which keeps the polling in
    // showsAt going rather than failing the test.
    PixelSize shownSize(uintptr_t window)
    {
        PixelSize size;
        return window != 0 && screen.viewable(window, size.width, size.height) ? size : PixelSize{};
    }
    // Both windows must have the size: the editor's alone would not show that the host's window
    // followed it.
    bool showsAt(const PixelSize& size)
    {
        return shownSize(editorWindow()) == size && shownSize(parent) == size;
    }
    PixelSize editorSize()
    {
        PixelSize size;
        EXPECT_TRUE(gui->get_size(plugin(), &size.width, &size.height));
        return size;
    }
    // adjust_size rewrites the two numbers in place, so the parameters serve as input and result.
    PixelSize adjusted(uint32_t width, uint32_t height)
    {
        EXPECT_TRUE(gui->adjust_size(plugin(), &width, &height));
        return {width, height};
    }

    ::testing::AssertionResult drawsAsRenderer(const PixelSize& size,
                                               const std::string& options = "")
    {
        // The reference is rendered once and the screen compared with it up to 100 times, three
        // timer calls apart, since a frame may still be on its way after a change. The last
        // mismatch is returned, so its message describes the final capture.
        const RgbaImage render = renderWithTool(folder, size, options);
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "never captured";
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (!ticks(3))
                return ::testing::AssertionFailure() << "the timer stopped ticking";
            last = samePicture(screen.capture(parent), render);
            if (last)
                break;
        }
        return last;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // audio thread goes before the log, output and instance its callback uses, and editorHost
    // before the plug-in it was built on.
    ClapInstance instance;
    x11::HostWindows windows;
    test::ScreenReader screen;
    TemporaryFolder folder;
    std::unique_ptr<EditorHost> editorHost;
    const clap_plugin_gui_t* gui = nullptr;
    OutputEvents output;
    ReceivedLog log;
    std::unique_ptr<AudioThread> audio;

    bool created = false;
    uintptr_t parent = 0;
    PixelSize sizeBeforeParent;
};

// One row of the scale test: which scale is given and when, the size expected once it applies, and
// the size adjust_size must return for a request that is too small.
struct ScaleCase
{
    const char* name;
    double beforeParent; // 0: none given
    double afterShow;    // 0: none given
    PixelSize size;
    PixelSize minimum;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const ScaleCase& c, std::ostream* out)
{
    *out << c.name;
}

// Scale 2 doubles 960 x 700 to 1920 x 1400. The minimum heights keep that ratio, rounded down: 800
// * 700 / 960 = 583.3 gives 583, and 1600 * 700 / 960 = 1166.7 gives 1166.
const ScaleCase kScaleCases[] = {
    {"Scale1", 0.0, 0.0, {960, 700}, {800, 583}},
    {"Scale2GivenBeforeTheParent", 2.0, 0.0, {1920, 1400}, {1600, 1166}},
    {"Scale2GivenAfterShowing", 0.0, 2.0, {1920, 1400}, {1600, 1166}},
};

class ClapEditorScale : public ClapEditorHostTest, public ::testing::WithParamInterface<ScaleCase>
{
};

// Each row goes through one life of the editor: opened and, in one row, rescaled while shown, then
// asked for its limits, compared with the renderer, resized by the host and compared again.
TEST_P(ClapEditorScale, SizesItselfAndDrawsAsTheRenderer)
{
    const ScaleCase& c = GetParam();
    startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(open(c.beforeParent));
    // A scale given only after showing means the editor first appears at 960 x 700, and that state
    // must be reached before the scale changes.
    const PixelSize first = c.afterShow > 0.0 ? PixelSize{960, 700} : c.size;
    ASSERT_TRUE(pumpUntil([&] { return showsAt(first); }))
        << "shown at " << shownSize(editorWindow()) << " in " << shownSize(parent);
    if (c.afterShow > 0.0)
    {
        // Lets the editor idle for two timer calls first, so the new scale meets one that is
        // already running.
        ASSERT_TRUE(ticks(2));
        EXPECT_TRUE(gui->set_scale(plugin(), c.afterShow));
        ASSERT_TRUE(pumpUntil([&] { return showsAt(c.size); }))
            << "shown at " << shownSize(editorWindow()) << " in " << shownSize(parent);
    }

    EXPECT_EQ(editorSize(), c.size);
    EXPECT_TRUE(gui->can_resize(plugin()));
    clap_gui_resize_hints_t hints{};
    EXPECT_TRUE(gui->get_resize_hints(plugin(), &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(adjusted(100, 100), c.minimum);
    // The latest request counts, as there may be several; with none the size stays at its default
    // and the comparison below fails.
    const PixelSize asked =
        editorHost->requests().empty()
            ? PixelSize{}
            : PixelSize{editorHost->requests().back().width, editorHost->requests().back().height};
    if (c.size == PixelSize{960, 700})
    {
        EXPECT_TRUE(editorHost->requests().empty()) << "a 1x editor asked to be resized";
    }
    else
    {
        EXPECT_EQ(asked, c.size) << "the editor never asked the host for its size";
    }
    const ::testing::AssertionResult same = drawsAsRenderer(c.size);
    EXPECT_TRUE(same);

    // A resize by the host, adjusted by the editor first as hosts do.
    const PixelSize wanted{c.minimum.width + c.minimum.width / 8, c.minimum.height * 3 / 2};
    // The wanted height is deliberately out of proportion, to show that the width is kept and the
    // height follows. From a minimum of 800 x 583 the host wants 900 x 874, and the approved
    // height must lie within 1 of 900 * 583 / 800 = 655.9.
    const PixelSize approved = adjusted(wanted.width, wanted.height);
    EXPECT_EQ(approved.width, wanted.width);
    EXPECT_NEAR(double(approved.height),
                double(approved.width) * c.minimum.height / c.minimum.width, 1.0);
    // The host resizes its own window first and then tells the editor; showsAt waits until both
    // have arrived at the approved size.
    windows.resize(parent, approved.width, approved.height);
    EXPECT_TRUE(gui->set_size(plugin(), approved.width, approved.height));
    ASSERT_TRUE(pumpUntil([&] { return showsAt(approved); }))
        << "shown at " << shownSize(editorWindow());
    EXPECT_EQ(editorSize(), approved);
    const ::testing::AssertionResult resized = drawsAsRenderer(approved);
    EXPECT_TRUE(resized);

    const std::string askedText = editorHost->requests().empty()
                                      ? std::string("no resize request")
                                      : "asked the host for " + std::to_string(asked.width) +
                                            " x " + std::to_string(asked.height);
    std::printf("CLAP %s: get_size before the parent %u x %u; shown %u x %u (%s), resize hints "
                "%u:%u, minimum %u x %u, against the render: %s; resized to %u x %u: %s\n",
                c.name, sizeBeforeParent.width, sizeBeforeParent.height, c.size.width,
                c.size.height, askedText.c_str(), hints.aspect_ratio_width,
                hints.aspect_ratio_height, c.minimum.width, c.minimum.height, same.message(),
                approved.width, approved.height, resized.message());
}

// The row's name becomes part of the test's name, so names must be unique and contain no spaces.
INSTANTIATE_TEST_SUITE_P(Scales, ClapEditorScale, ::testing::ValuesIn(kScaleCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Follows one drag from the pointer to the host's log, the plug-in's value and the picture, then a
// click that must change the picture but no parameter.
TEST_F(ClapEditorHostTest, ClickAndKnobDragReachThePluginAndTheHost)
{
    startAudio(StereoBuffer{std::vector<float>(kSampleRate), std::vector<float>(kSampleRate)});
    ASSERT_NO_FATAL_FAILURE(open(2.0));
    const PixelSize size{1920, 1400};
    ASSERT_TRUE(pumpUntil([&] { return showsAt(size); }));
    ASSERT_TRUE(drawsAsRenderer(size));
    // Marks where the log stands, so that events from opening the editor are not taken for the
    // drag's.
    const size_t logged = log.read().size();

    const uint32_t index = static_cast<uint32_t>(kKnobPages[0][0].parameter);
    const clap_id id = instance.plugin->id(index);
    const double before = instance.plugin->value(id);
    const uintptr_t editor = editorWindow();
    const int x = toPixelX(kKnobCentres[0].x, size);
    const int y = toPixelY(kKnobCentres[0].y, size);
    // Eight moves of 10 pixels go upwards, as y grows downwards in a window. The release comes at
    // the last position, 80 pixels up, so it adds no movement of its own.
    windows.press(editor, x, y);
    for (int step = 1; step <= 8; ++step)
        windows.drag(editor, x, y - 10 * step);
    windows.release(editor, x, y - 80);
    // The editor's gestures and values travel to the host with the next process call.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            const std::vector<Received> events = log.read();
            return events.size() > logged && events.back().type == CLAP_EVENT_PARAM_GESTURE_END;
        }))
        << "the drag never ended in the host";

    const std::vector<Received> all = log.read();
    const std::vector<Received> events(all.begin() + std::ptrdiff_t(logged), all.end());
    // The least a drag may send is a begin, one value and an end.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    // Starts from the value before the drag, so the first value sent must already be higher, and
    // each one after it higher than the one before.
    double last = before;
    size_t values = 0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(events[i].param, id) << "event " << i;
        if (i == 0 || i + 1 == events.size())
            continue;
        EXPECT_EQ(events[i].type, CLAP_EVENT_PARAM_VALUE) << "event " << i;
        EXPECT_GT(events[i].value, last) << "a drag upwards lowered the value at event " << i;
        last = events[i].value;
        ++values;
    }
    // Compared exactly: the plug-in must hold the very value it last reported to the host.
    EXPECT_EQ(instance.plugin->value(id), last);
    EXPECT_TRUE(drawsAsRenderer(size, valueOption(kParameters[index].symbol, last)));
    std::printf("CLAP knob drag on '%s': gesture begin, %zu values from %.3f to %.3f %s, "
                "gesture end; the plug-in reads %.3f\n",
                kParameters[index].symbol, values, before, last, kParameters[index].unit,
                instance.plugin->value(id));

    const size_t beforeClick = log.read().size();
    const test::Area lamp{kAnalyzeButton.x + 3, kAnalyzeButton.y + 3, kAnalyzeButton.x + 15,
                          kAnalyzeButton.bottom() - 3};
    // The lamp must be dark before the click, or finding it lit afterwards would prove nothing.
    EXPECT_TRUE(test::filledWith(screen.capture(parent), lamp, kPanelColor));
    const int ax = toPixelX(kAnalyzeButton.x + kAnalyzeButton.w / 2, size);
    const int ay = toPixelY(kAnalyzeButton.y + kButtonHeight / 2, size);
    windows.press(editor, ax, ay);
    windows.release(editor, ax, ay);
    bool lit = false;
    // Looks up to 200 times, three timer calls apart, and stops at the first capture with the lamp
    // lit.
    for (int attempt = 0; attempt < 200 && !lit; ++attempt)
    {
        ASSERT_TRUE(ticks(3));
        lit = test::filledWith(screen.capture(parent), lamp, kActiveButtonColor);
    }
    EXPECT_TRUE(lit) << "the analysis never started";
    EXPECT_EQ(log.read().size(), beforeClick) << "the click changed parameters";
    std::printf("CLAP click on AUTO ANALYZE: the analysis started (button lit); the host "
                "received %zu parameter events\n",
                log.read().size() - beforeClick);
}

TEST_F(ClapEditorHostTest, HundredOpenCloseCyclesWhileAudioPlaysLeaveNothingBehind)
{
    startAudio(makeMixSignal(2 * kSampleRate));
    constexpr int kCycles = 100;
    size_t windowsBefore = 0, windowsOpen = 0, descriptorsBefore = 0, heapAt10 = 0;
    uint64_t callsBefore = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        // Baselines are taken after one full open and close, so that whatever the first opening
        // sets up once for the process is not counted as left behind.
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
        // Odd cycles open at scale 2 and even ones without a scale, so both sizes are created and
        // released by turns.
        const bool twice = cycle % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(open(twice ? 2.0 : 0.0)) << "cycle " << cycle;
        const PixelSize size = twice ? PixelSize{1920, 1400} : PixelSize{960, 700};
        ASSERT_TRUE(pumpUntil([&] { return showsAt(size); })) << "cycle " << cycle;
        ASSERT_TRUE(ticks(2));
        if (cycle == 1)
            windowsOpen = windows.countWindows();
        close();
    }
    // The X server may take a moment to drop the last windows, so the count is awaited before
    // anything is measured.
    ASSERT_TRUE(pumpUntil([&] { return windows.countWindows() <= windowsBefore; }));
    const size_t heapAfter = heapBytesInUse();
    const uint64_t calls = audio->calls() - callsBefore;
    // The thread's counts come from stopping it, so the number of calls is read just before.
    const rt::Counts counts = audio->stop();

    EXPECT_FALSE(audio->failed());
    EXPECT_GE(calls, uint64_t(kCycles)) << "the audio did not play along";
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    // An open editor adds at least two windows, the host's and the editor's own. Without this
    // check a counter that missed them would make the comparison below pass.
    EXPECT_GE(windowsOpen, windowsBefore + 2) << "an open editor was not counted";
    EXPECT_EQ(windows.countWindows(), windowsBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(editorHost->timerCount(), 0u);
    // One editor holds far more (its drawing context, font atlas and buffers) than this bound
    // allows a cycle: an editor left behind each time would cross it many times over.
    const double growthPerCycle = (double(heapAfter) - double(heapAt10)) / double(kCycles - 10);
    // Over the 90 cycles after the tenth this allows 90 * 16 KB = 1440 KB in all. The sizes are
    // converted to double before subtracting, so a heap that shrank gives a negative growth
    // instead of wrapping round.
    EXPECT_LT(growthPerCycle, 16.0 * 1024.0);
    std::printf("CLAP %d open/close cycles: %" PRIu64
                " process calls meanwhile (allocations %" PRIu64 ", frees %" PRIu64
                ", locks %" PRIu64 ", try-locks %" PRIu64
                "); X windows %zu -> %zu, descriptors %zu -> %zu, heap in use %.2f MB at "
                "cycle 10 -> %.2f MB (%.1f KB a cycle)\n",
                kCycles, calls, counts.allocations, counts.frees, counts.locks, counts.tryLocks,
                windowsBefore, windows.countWindows(), descriptorsBefore, openDescriptors(),
                heapAt10 / 1048576.0, heapAfter / 1048576.0, growthPerCycle / 1024.0);
}

} // namespace
} // namespace velmora::host
