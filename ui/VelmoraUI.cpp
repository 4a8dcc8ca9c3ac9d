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
constexpr uint kInitialWidth = 960;
constexpr uint kInitialHeight = 700;
constexpr uint kMinimumWidth = 800;
constexpr uint kMinimumHeight = 583;
} // namespace

class VelmoraUI : public UI
{
public:
    VelmoraUI() : UI(kInitialWidth, kInitialHeight, false), bridge(*this), workflow(bridge)
    {
        loadSharedResources();
        const double scale = getScaleFactor();
        setGeometryConstraints(static_cast<uint>(kMinimumWidth * scale),
                               static_cast<uint>(kMinimumHeight * scale), true, false, false);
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

    void uiIdle() override
    {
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

    Bridge bridge;
    EditorWorkflow workflow;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraUI)
};

UI* createUI()
{
    return new VelmoraUI();
}

END_NAMESPACE_DISTRHO
