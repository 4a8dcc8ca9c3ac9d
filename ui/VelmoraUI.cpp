// The plug-in's editor window. It forwards the framework's hooks to the window-free workflow and
// draws from the workflow's state; all of its code runs on the host's user-interface thread.
#include "DistrhoUI.hpp"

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
    VelmoraUI()
        : UI(kInitialWidth, kInitialHeight, false),
          bridge(*this),
          workflow(bridge)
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
        const float sx = getWidth() / kDesignWidth;
        const float sy = getHeight() / kDesignHeight;

        beginPath();
        rect(0, 0, getWidth(), getHeight());
        fillColor(Color(15, 17, 25));
        fill();

        save();
        scale(sx, sy);
        fontFace(NANOVG_DEJAVU_SANS_TTF);
        const EditorState& state = workflow.state();

        fontSize(28.0f);
        fillColor(Color(235, 236, 244));
        text(30.0f, 60.0f, "VELMORA", nullptr);

        fontSize(15.0f);
        for (uint32_t row = 0; row < state.diagnosis.count; ++row)
        {
            const Finding& finding = state.diagnosis.findings[row];
            fillColor(Color(178, 148, 255));
            text(kListLeft, kListFirstRowY + 15.0f + row * kListRowHeight, finding.title, nullptr);
            fillColor(Color(152, 159, 181));
            text(kListLeft + 180.0f, kListFirstRowY + 15.0f + row * kListRowHeight, finding.text,
                 nullptr);
        }

        fillColor(Color(152, 159, 181));
        text(30.0f, 780.0f, state.message.c_str(), nullptr);
        restore();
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

UI* createUI() { return new VelmoraUI(); }

END_NAMESPACE_DISTRHO
