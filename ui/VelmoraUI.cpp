// The plug-in's editor window. It forwards the framework's hooks to the window-free workflow and
// draws from the workflow's state; all of its code runs on the host's user-interface thread.
#include "DistrhoUI.hpp"

#include "EditorFrame.hpp"
#include "EditorWorkflow.hpp"
#include "VelmoraAccess.hpp"

START_NAMESPACE_DISTRHO

using namespace velmora;

namespace
{
// Sizes in pixels at a scale factor of 1; the host's factor multiplies them.
constexpr uint kInitialWidth = 960;
constexpr uint kInitialHeight = 700;
constexpr uint kMinimumWidth = 800;
constexpr uint kMinimumHeight = 583;

uint scaled(uint pixels, double scale)
{
    return static_cast<uint>(pixels * scale);
}
} // namespace

class VelmoraUI : public UI
{
public:
    // The framework's automatic scaling stays off: the frame scales its design canvas to the
    // window, so the window itself is sized in the screen's pixels.
    VelmoraUI() : UI(kInitialWidth, kInitialHeight, false), bridge(*this), workflow(bridge)
    {
        loadSharedResources();
        if (scale != 1.0)
        {
            // Before any constraint exists, so that the framework's aspect check leaves the size
            // as asked; while the editor is being made, the size applies without the host.
            setSize(scaled(kInitialWidth, scale), scaled(kInitialHeight, scale));
            // Before the editor existed, the wrappers answered a host's size question with the
            // size at a factor of 1; the first idle tick tells the host the real one.
            sizeUnannounced = true;
        }
        setGeometryConstraints(scaled(kMinimumWidth, scale), scaled(kMinimumHeight, scale), true,
                               false, false);
    }

    ~VelmoraUI() override
    {
        // A drag cut short by closing the window must not leave a gesture open in the host.
        workflow.endDrag();
    }

protected:
    void parameterChanged(uint32_t index, float value) override
    {
        workflow.parameterChanged(index, value);
    }
    // Programs and states reach the editor through parameterChanged and the idle copy.
    void programLoaded(uint32_t) override {}
    void stateChanged(const char*, const char*) override {}

    // The host's new factor (a window moved to another screen, or a factor given only after
    // the editor was made): the window and its minimum follow it from the size it has now. The
    // framework keeps the factor the window was made with, so the editor keeps its own.
    void uiScaleFactorChanged(double newScale) override
    {
        if (!(newScale > 0.0) || newScale == scale)
            return;
        const double ratio = newScale / scale;
        scale = newScale;
        const auto& window = getWindow();
        requestSize(static_cast<uint>(window.getWidth() * ratio + 0.5),
                    static_cast<uint>(window.getHeight() * ratio + 0.5));
    }

    void uiIdle() override
    {
        if (sizeUnannounced)
        {
            sizeUnannounced = false;
            const auto& window = getWindow();
            requestSize(window.getWidth(), window.getHeight());
        }
        if (const auto* plugin = static_cast<const VelmoraAccess*>(getPluginInstancePointer()))
        {
            const EngineViewOf<VelmoraAccess> engine(*plugin);
            workflow.uiIdle(&engine);
        }
        else
        {
            workflow.uiIdle(nullptr);
        }
    }

    bool onMouse(const MouseEvent& event) override
    {
        return workflow.onMouse(event.button, event.press, event.pos.getX(), event.pos.getY(),
                                getWidth(), getHeight());
    }

    bool onMotion(const MotionEvent& event) override
    {
        return workflow.onMotion(event.pos.getX(), event.pos.getY(), getWidth(), getHeight());
    }

    void uiFileBrowserSelected(const char* filename) override
    {
        workflow.uiFileBrowserSelected(filename);
    }

    void onNanoDisplay() override
    {
        drawEditorFrame(*this, workflow.state(), static_cast<float>(getWidth()),
                        static_cast<float>(getHeight()));
    }

private:
    // Asks for a size with the minimum of the current factor. The framework takes the
    // minimum's proportions (800:583, rounded) as the aspect ratio to keep, which differ from
    // the window's (960:700) by a fraction of a pixel: the check is off while the size is asked
    // for, or a 1920 x 1400 window would come out 1399 pixels high. Once the editor exists the
    // request goes to the host, which applies it.
    void requestSize(uint width, uint height)
    {
        const uint minimumWidth = scaled(kMinimumWidth, scale);
        const uint minimumHeight = scaled(kMinimumHeight, scale);
        setGeometryConstraints(minimumWidth, minimumHeight, false, false, false);
        setSize(width, height);
        setGeometryConstraints(minimumWidth, minimumHeight, true, false, false);
    }

    // The workflow's way out to the host, through the framework.
    class Bridge final : public EditorHost
    {
    public:
        explicit Bridge(VelmoraUI& editor) : ui(editor) {}

        void editParameter(uint32_t index, bool started) override
        {
            ui.editParameter(index, started);
        }
        void setParameterValue(uint32_t index, float value) override
        {
            ui.setParameterValue(index, value);
        }
        void setState(const char* key, const char* value) override { ui.setState(key, value); }
        bool openFileBrowser(const char* title) override
        {
            FileBrowserOptions options;
            options.title = title;
            return ui.openFileBrowser(options);
        }
        void repaint() override { ui.repaint(); }

    private:
        VelmoraUI& ui;
    };

    double scale = getScaleFactor(); // the host's scale factor now
    bool sizeUnannounced = false;    // made at a factor other than 1, not yet told to the host
    Bridge bridge;
    EditorWorkflow workflow;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraUI)
};

UI* createUI()
{
    return new VelmoraUI();
}

END_NAMESPACE_DISTRHO
