// The plug-in's editor window. Forwards the framework's hooks and draws; all of its code runs
// on the host's user-interface thread.
#include "DistrhoUI.hpp"

#include "Parameters.hpp"

START_NAMESPACE_DISTRHO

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
        : UI(kInitialWidth, kInitialHeight, false)
    {
        loadSharedResources();
        const double scale = getScaleFactor();
        setGeometryConstraints(static_cast<uint>(kMinimumWidth * scale),
                               static_cast<uint>(kMinimumHeight * scale), true, false, false);
    }

protected:
    void parameterChanged(uint32_t, float) override { repaint(); }
    // Programs and states reach the editor through parameterChanged and the idle copy.
    void programLoaded(uint32_t) override {}
    void stateChanged(const char*, const char*) override {}

    void onNanoDisplay() override
    {
        beginPath();
        rect(0, 0, getWidth(), getHeight());
        fillColor(Color(15, 17, 25));
        fill();
    }

private:
    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraUI)
};

UI* createUI() { return new VelmoraUI(); }

END_NAMESPACE_DISTRHO
