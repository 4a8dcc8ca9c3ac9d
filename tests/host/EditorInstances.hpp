// One editor of each shipped binary, embedded in an X11 window of the host's as a DAW on Linux
// embeds it, behind one adapter, so that what both formats' editors must do is tested once over
// the two: opening and closing in the order each format prescribes, the host's loop that idles
// the editor, sizes asked for and approved, the edits a user's hand makes reaching the host,
// and what each host keeps that must be gone once the editor has closed.
//
// Threads: the test's thread, the host's user-interface thread, except `process`, which the
// host's audio thread calls while the test's thread touches nothing but the editor; it
// allocates nothing and takes no lock on the host's side.
#pragma once

#include "ClapEditor.hpp"
#include "EditorHostSupport.hpp"
#include "Instances.hpp"
#include "Vst3Editor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::host
{

// One edit of a parameter as the host received it: a gesture's begin or end, or a value in the
// unit the format's host sees (VST3: 0..1; CLAP: the plug-in's value).
struct HostEdit
{
    enum class Kind
    {
        Begin,
        Value,
        End,
        Other, // anything else the plug-in told the host meanwhile
    };
    Kind kind;
    uint32_t param;
    double value; // Value only
};

// The host's window for the editor, created at the size the editor asked for before it is
// attached; and the host's window resized at the editor's request.
using CreateParent = std::function<uintptr_t(const PixelSize& size)>;
using ResizeParent = std::function<void(uint32_t width, uint32_t height)>;

// The VST3 controller's view: createView, the platform check, the frame, the content scale,
// getSize, attached; removed and released.
class Vst3EditorInstance
{
public:
    static constexpr const char* kFormat = "VST3";
    static constexpr const char* kTestName = "Vst3";
    // A view asks its frame for its size when it is attached, whatever the scale.
    static constexpr bool kAsksForItsSizeAtScale1 = true;

    explicit Vst3EditorInstance(ResizeParent resizeParent)
        : frame_(loop_, [resize = std::move(resizeParent)](int32_t width, int32_t height)
                 { resize(uint32_t(width), uint32_t(height)); })
    {
    }
    Vst3EditorInstance(const Vst3EditorInstance&) = delete;
    Vst3EditorInstance& operator=(const Vst3EditorInstance&) = delete;

    // Active and processing, the component handler given to the controller.
    ::testing::AssertionResult prepare()
    {
        if (!instance.error().empty())
            return ::testing::AssertionFailure() << instance.error();
        if (instance.start(AudioThread::kBlock) != V3_OK)
            return ::testing::AssertionFailure() << "activation failed";
        v3_edit_controller** controller = instance.plugin->controller();
        if (v3_cpp_obj(controller)->set_component_handler(controller, handler_.handler()) != V3_OK)
            return ::testing::AssertionFailure() << "the controller refused the handler";
        return ::testing::AssertionSuccess();
    }

    bool process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 uint32_t frames)
    {
        return instance.plugin->process(inLeft, inRight, outLeft, outRight,
                                        static_cast<int32_t>(frames), nullptr, 0,
                                        outputChanges_) == V3_OK;
    }

    // The content scale is given before the view is attached where `scaleBeforeOpening` is not
    // 0. Call inside ASSERT_NO_FATAL_FAILURE.
    void open(double scaleBeforeOpening, const CreateParent& createParent)
    {
        v3_edit_controller** controller = instance.plugin->controller();
        view_ = v3_cpp_obj(controller)->create_view(controller, "editor");
        ASSERT_NE(view_, nullptr);
        ASSERT_EQ(v3_cpp_obj(view_)->is_platform_type_supported(view_, kX11), V3_OK);
        ASSERT_EQ(v3_cpp_obj(view_)->set_frame(view_, frame_.frame()), V3_OK);
        scale_ = vst3::queryInterface<v3_plugin_view_content_scale>(
            view_, v3_plugin_view_content_scale_iid);
        ASSERT_NE(scale_, nullptr) << "the view offers no content scale on Linux";
        if (scaleBeforeOpening > 0.0)
            v3_cpp_obj(scale_)->set_content_scale_factor(scale_, float(scaleBeforeOpening));
        v3_view_rect rect{};
        ASSERT_EQ(v3_cpp_obj(view_)->get_size(view_, &rect), V3_OK);
        sizeBeforeOpening = {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
        const uintptr_t parent = createParent(sizeBeforeOpening);
        ASSERT_EQ(v3_cpp_obj(view_)->attached(view_, reinterpret_cast<void*>(parent), kX11), V3_OK);
    }
    void close()
    {
        if (view_ == nullptr)
            return;
        EXPECT_EQ(v3_cpp_obj(view_)->removed(view_), V3_OK);
        vst3::release(scale_);
        vst3::release(view_);
        view_ = nullptr;
        scale_ = nullptr;
    }

    void runOnce(std::chrono::milliseconds limit) { loop_.runOnce(limit); }
    uint64_t timerCalls() const { return loop_.timerCalls(); }
    size_t timerCount() const { return loop_.timerCount(); }

    PixelSize size()
    {
        v3_view_rect rect{};
        EXPECT_EQ(v3_cpp_obj(view_)->get_size(view_, &rect), V3_OK);
        return {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
    }
    bool canResize() { return v3_cpp_obj(view_)->can_resize(view_) == V3_TRUE; }
    // The size the view approves for one the host wants (checkSizeConstraint).
    PixelSize constrained(uint32_t width, uint32_t height)
    {
        v3_view_rect rect{0, 0, int32_t(width), int32_t(height)};
        EXPECT_EQ(v3_cpp_obj(view_)->check_size_constraint(view_, &rect), V3_TRUE);
        return {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
    }
    ::testing::AssertionResult setScale(double scale)
    {
        const v3_result result = v3_cpp_obj(scale_)->set_content_scale_factor(scale_, float(scale));
        if (result == V3_OK)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "set_content_scale_factor returned " << result;
    }
    // The host's window is resized already; the view is told (onSize).
    ::testing::AssertionResult resizedByTheHost(const PixelSize& size)
    {
        v3_view_rect rect{0, 0, int32_t(size.width), int32_t(size.height)};
        const v3_result result = v3_cpp_obj(view_)->on_size(view_, &rect);
        if (result == V3_OK)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "on_size returned " << result;
    }
    // Every size the view asked the host for, in order.
    std::vector<PixelSize> requests() const
    {
        std::vector<PixelSize> sizes;
        for (const v3_view_rect& r : frame_.requests())
            sizes.push_back({uint32_t(r.right - r.left), uint32_t(r.bottom - r.top)});
        return sizes;
    }

    // The edits the component handler received since the last `markEdits`.
    void markEdits() { handler_.clear(); }
    std::vector<HostEdit> edits() const
    {
        std::vector<HostEdit> out;
        for (const vst3::Edit& e : handler_.edits())
        {
            const HostEdit::Kind kind = e.kind == vst3::Edit::Kind::Begin ? HostEdit::Kind::Begin
                                        : e.kind == vst3::Edit::Kind::Perform
                                            ? HostEdit::Kind::Value
                                        : e.kind == vst3::Edit::Kind::End ? HostEdit::Kind::End
                                                                          : HostEdit::Kind::Other;
            out.push_back({kind, e.id, e.normalized});
        }
        return out;
    }
    uint32_t id(uint32_t index) const { return instance.plugin->id(index); }
    // A parameter's value as the host sees it, and in plug-in units.
    double value(uint32_t index) const { return instance.plugin->normalized(id(index)); }
    double plain(uint32_t index, double value) const
    {
        return instance.plugin->plain(id(index), value);
    }

    // Nothing of an editor left with the host: messages, timers, descriptor handlers and
    // references on the run loop.
    void expectNothingLeftBehind() const
    {
        EXPECT_EQ(vst3::HostApplication::liveMessages(), 0);
        EXPECT_EQ(loop_.timerCount(), 0u);
        EXPECT_EQ(loop_.handlerCount(), 0u);
        EXPECT_EQ(loop_.references(), 0);
    }
    std::string hostState() const
    {
        return "messages alive " + std::to_string(vst3::HostApplication::liveMessages()) +
               ", timers " + std::to_string(loop_.timerCount()) + ", descriptor handlers " +
               std::to_string(loop_.handlerCount());
    }

    Vst3Instance instance;
    PixelSize sizeBeforeOpening; // what getSize answered before the view was attached

private:
    static constexpr char kX11[] = V3_VIEW_PLATFORM_TYPE_X11;

    vst3::RunLoop loop_;
    vst3::ComponentHandler handler_;
    vst3::PlugFrame frame_;
    vst3::ParameterChanges outputChanges_;
    v3_plugin_view** view_ = nullptr;
    v3_plugin_view_content_scale** scale_ = nullptr;
};

// The events the audio thread received from the plug-in, handed to the test's thread without a
// lock or an allocation: a fixed array filled by the audio thread only, its count published
// with release after each record.
class ReceivedLog
{
public:
    void add(const clap::Received& event)
    {
        const uint32_t n = count_.load(std::memory_order_relaxed);
        if (n == records_.size())
            return;
        records_[n] = event;
        count_.store(n + 1, std::memory_order_release);
    }
    std::vector<clap::Received> read() const
    {
        const uint32_t n = count_.load(std::memory_order_acquire);
        return {records_.begin(), records_.begin() + n};
    }

private:
    std::array<clap::Received, 4096> records_{};
    std::atomic<uint32_t> count_{0};
};

// The CLAP editor through the gui extension, in the order it prescribes: the X11 api checked,
// created, the scale, get_size, set_parent, show; hidden and destroyed. The editor's gestures
// and values reach the host through process's output events.
class ClapEditorInstance
{
public:
    static constexpr const char* kFormat = "CLAP";
    static constexpr const char* kTestName = "Clap";
    // An editor asks the host for a size only when it differs from what get_size answered.
    static constexpr bool kAsksForItsSizeAtScale1 = false;

    explicit ClapEditorInstance(ResizeParent resizeParent) : resizeParent_(std::move(resizeParent))
    {
    }
    ClapEditorInstance(const ClapEditorInstance&) = delete;
    ClapEditorInstance& operator=(const ClapEditorInstance&) = delete;

    // The timer support and gui host extensions offered, active and processing.
    ::testing::AssertionResult prepare()
    {
        if (!instance.error().empty())
            return ::testing::AssertionFailure() << instance.error();
        editorHost_ = std::make_unique<clap::EditorHost>(*instance.plugin,
                                                         [this](uint32_t width, uint32_t height)
                                                         {
                                                             resizeParent_(width, height);
                                                             return true;
                                                         });
        gui = editorHost_->gui();
        if (gui == nullptr)
            return ::testing::AssertionFailure() << "no clap.gui extension";
        if (!instance.plugin->activate(AudioThread::kBlock))
            return ::testing::AssertionFailure() << "activation failed";
        return ::testing::AssertionSuccess();
    }

    bool process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 uint32_t frames)
    {
        const clap_process_status status = instance.plugin->process(
            inLeft, inRight, outLeft, outRight, frames, nullptr, 0, output_);
        // Gestures, and the values of input parameters: the meters are not edits.
        for (uint32_t i = 0; i < output_.receivedCount(); ++i)
            if (output_.received(i).type != CLAP_EVENT_PARAM_VALUE ||
                output_.received(i).param < kInputParameterCount)
                log_.add(output_.received(i));
        return status != CLAP_PROCESS_ERROR;
    }

    // The scale is given before the parent where `scaleBeforeOpening` is not 0. Call inside
    // ASSERT_NO_FATAL_FAILURE.
    void open(double scaleBeforeOpening, const CreateParent& createParent)
    {
        ASSERT_TRUE(gui->is_api_supported(plugin(), CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(gui->create(plugin(), CLAP_WINDOW_API_X11, false));
        created_ = true;
        if (scaleBeforeOpening > 0.0)
        {
            EXPECT_TRUE(gui->set_scale(plugin(), scaleBeforeOpening));
        }
        ASSERT_TRUE(gui->get_size(plugin(), &sizeBeforeOpening.width, &sizeBeforeOpening.height));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = createParent(sizeBeforeOpening);
        ASSERT_TRUE(gui->set_parent(plugin(), &window));
        ASSERT_TRUE(gui->show(plugin()));
    }
    void close()
    {
        if (!created_)
            return;
        EXPECT_TRUE(gui->hide(plugin()));
        gui->destroy(plugin());
        created_ = false;
    }

    void runOnce(std::chrono::milliseconds limit) { editorHost_->runOnce(limit); }
    uint64_t timerCalls() const { return editorHost_->timerCalls(); }
    size_t timerCount() const { return editorHost_->timerCount(); }

    PixelSize size()
    {
        PixelSize size;
        EXPECT_TRUE(gui->get_size(plugin(), &size.width, &size.height));
        return size;
    }
    bool canResize() { return gui->can_resize(plugin()); }
    // The size the editor approves for one the host wants (adjust_size).
    PixelSize constrained(uint32_t width, uint32_t height)
    {
        EXPECT_TRUE(gui->adjust_size(plugin(), &width, &height));
        return {width, height};
    }
    ::testing::AssertionResult setScale(double scale)
    {
        if (gui->set_scale(plugin(), scale))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "set_scale failed";
    }
    ::testing::AssertionResult resizedByTheHost(const PixelSize& size)
    {
        if (gui->set_size(plugin(), size.width, size.height))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "set_size failed";
    }
    std::vector<PixelSize> requests() const
    {
        std::vector<PixelSize> sizes;
        for (const clap::EditorHost::Size& s : editorHost_->requests())
            sizes.push_back({s.width, s.height});
        return sizes;
    }

    // The gestures and values the host received since the last `markEdits`.
    void markEdits() { marked_ = log_.read().size(); }
    std::vector<HostEdit> edits() const
    {
        const std::vector<clap::Received> all = log_.read();
        std::vector<HostEdit> out;
        for (size_t i = marked_; i < all.size(); ++i)
        {
            const clap::Received& e = all[i];
            const HostEdit::Kind kind =
                e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? HostEdit::Kind::Begin
                : e.type == CLAP_EVENT_PARAM_VALUE       ? HostEdit::Kind::Value
                : e.type == CLAP_EVENT_PARAM_GESTURE_END ? HostEdit::Kind::End
                                                         : HostEdit::Kind::Other;
            out.push_back({kind, e.param, e.value});
        }
        return out;
    }
    uint32_t id(uint32_t index) const { return instance.plugin->id(index); }
    double value(uint32_t index) const { return instance.plugin->value(id(index)); }
    double plain(uint32_t, double value) const { return value; }

    // Nothing of an editor left with the host: its timers.
    void expectNothingLeftBehind() const { EXPECT_EQ(editorHost_->timerCount(), 0u); }
    std::string hostState() const { return "timers " + std::to_string(editorHost_->timerCount()); }

    ClapInstance instance;
    const clap_plugin_gui_t* gui = nullptr;
    PixelSize sizeBeforeOpening; // what get_size answered before the parent was set

private:
    const clap_plugin_t* plugin() const { return instance.plugin->plugin(); }

    ResizeParent resizeParent_;
    std::unique_ptr<clap::EditorHost> editorHost_;
    clap::OutputEvents output_;
    ReceivedLog log_;
    size_t marked_ = 0;
    bool created_ = false;
};

// The two formats' editors, for typed tests, named "Vst3" and "Clap" in the tests' names.
using EditorFormats = ::testing::Types<Vst3EditorInstance, ClapEditorInstance>;

} // namespace velmora::host
