// The real editor window, opened through the framework's own editor adaptor, the one every
// wrapper uses, on an X display (a virtual one under ctest). The plug-in object has analysed
// half a second of a 1 kHz tone and a host has switched listening on and level matching off;
// after the window's idle ticks the window's own pixels must show all of it.
#include "DistrhoUIInternal.hpp"

#include "EditorPalette.hpp"
#include "Pixels.hpp"
#include "PluginHost.hpp"
#include "ScreenReader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace velmora::test
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kToneBlocks = 47; // about half a second, well inside the capture ring

template <class Condition> bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the editor sends to its host; recorded only to show that the window talks to the host
// through the framework.
struct HostCallbacks
{
    static void editParameter(void*, uint32_t, bool) {}
    static void setParameter(void* self, uint32_t, float)
    {
        ++static_cast<HostCallbacks*>(self)->values;
    }
    static void setState(void*, const char*, const char*) {}
    static void setSize(void*, uint, uint) {}
    static bool requestFile(void*, const char*) { return false; }

    int values = 0;
};

TEST(EditorWindow, ShowsTheEngineStateOnScreenAfterAnIdleTick)
{
    ScreenReader screen;
    ASSERT_TRUE(screen.connected()) << "no X display; run under xvfb-run";

    // The plug-in, as a host drives it: parameters, then an analysis of a tone.
    tool::PluginHost host(kRate, kBlock);
    DISTRHO::PluginExporter& plugin = host.exporter();
    plugin.activate();
    plugin.setParameterValue(kParamListen, 1.0f);
    plugin.setParameterValue(kParamMatch, 0.0f);
    plugin.setState(kStateKeys[kStateAnalyze], "1");
    ASSERT_TRUE(waitFor([&] { return !host.plugin().isAnalysisRestartPending(); },
                        std::chrono::seconds(10)));
    std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
    for (uint32_t block = 0; block < kToneBlocks; ++block)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const double t = double(block * kBlock + i) / kRate;
            left[i] = right[i] = float(0.1 * std::sin(6.283185307179586 * 1000.0 * t));
        }
        const float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        plugin.run(inputs, outputs, kBlock);
    }
    ASSERT_TRUE(
        waitFor([&] { return host.plugin().getCapturePending() == 0; }, std::chrono::seconds(10)));
    const AnalysisSnapshot live = host.plugin().getAnalysisSnapshot();
    ASSERT_GT(live.spectrumFrames, 0u);
    uint32_t loudest = 0;
    for (uint32_t band = 1; band < kBandCount; ++band)
        if (live.bandDb[band] > live.bandDb[loudest])
            loudest = band;
    ASSERT_GT(live.bandDb[loudest], -50.0f) << "the tone's band";

    // The editor, opened the way a wrapper opens it, with direct access to the plug-in.
    HostCallbacks callbacks;
    DISTRHO::UIExporter editor(&callbacks, 0, kRate, HostCallbacks::editParameter,
                               HostCallbacks::setParameter, HostCallbacks::setState, nullptr,
                               HostCallbacks::setSize, HostCallbacks::requestFile, nullptr,
                               plugin.getInstancePointer(), 1.0);
    EXPECT_EQ(editor.getWidth(), 960u);
    EXPECT_EQ(editor.getHeight(), 700u);
    uint minWidth = 0, minHeight = 0;
    bool keepAspect = false;
    editor.getGeometryConstraints(minWidth, minHeight, keepAspect);
    EXPECT_EQ(minWidth, 800u);
    EXPECT_EQ(minHeight, 583u);
    EXPECT_TRUE(keepAspect);

    editor.setWindowVisible(true);
    const uintptr_t window = editor.getNativeWindowHandle();
    ASSERT_NE(window, 0u);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(waitFor(
        [&]
        {
            editor.plugin_idle();
            return screen.viewable(window, width, height);
        },
        std::chrono::seconds(10)))
        << "the window never appeared";
    // One idle tick copies the engine's state and asks for a redraw, which the next pass of
    // the framework's event loop draws.
    editor.plugin_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    editor.plugin_idle();

    const RgbaImage image = screen.capture(window);
    ASSERT_EQ(image.width, 960u);
    ASSERT_EQ(image.height, 700u);

    EXPECT_TRUE(filledWith(image, {3, 150, 27, 300}, kBackgroundColor));
    EXPECT_TRUE(filledWith(image, {600, 308, 780, 338}, kPanelColor));
    // The role button, always lit; "SALIR DE ESCUCHA" lit and "LEVEL MATCH: NO" dark, as the
    // plug-in's parameters say; the editor's defaults would show the opposite.
    EXPECT_TRUE(filledWith(image, {35, 112, 70, 136}, kActiveButtonColor));
    EXPECT_TRUE(filledWith(image, {945, 804, 980, 828}, kActiveButtonColor));
    EXPECT_TRUE(filledWith(image, {999, 447, 1018, 471}, kPanelColor));
    // The tone's bar, and no bar far from it.
    const float bandLeft = 45.0f + 34.8f * float(loudest);
    EXPECT_TRUE(filledWith(image, {bandLeft + 4, 262, bandLeft + 21, 272}, kAccentColor));
    const uint32_t far = loudest > 16 ? 2 : 30;
    const float farLeft = 45.0f + 34.8f * float(far);
    EXPECT_TRUE(filledWith(image, {farLeft + 4, 200, farLeft + 21, 272}, kPanelColor));

    EXPECT_EQ(callbacks.values, 0) << "the editor changed a parameter by itself";
}

} // namespace
} // namespace velmora::test
