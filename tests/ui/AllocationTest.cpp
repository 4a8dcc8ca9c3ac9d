// Drawing a frame allocates nothing of its own: the editor redraws some sixty times a second.
// Every operator new of this test program is counted while the frame is being drawn.
#include "EditorFrame.hpp"
#include "OffscreenRenderer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// Out of line, so that the compiler does not take the replacement's own free for a mismatch.
[[gnu::noinline]] void release(void* p) noexcept
{
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load())
        allocations.fetch_add(1);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

namespace velmora
{
namespace
{

TEST(FrameAllocation, DrawingAFullFrameAllocatesNothing)
{
    // Every element drawn: bars, the reference line, eight rows, lit buttons and a long message.
    EditorState state;
    state.liveSnapshot.reliable = true;
    state.liveSnapshot.bandDb = AnalysisSnapshot::filledBands(-40.0f);
    state.liveSnapshot.spectrumFrames = 100;
    state.referenceStatus = kReferenceReady;
    state.referenceSnapshot.bandDb = AnalysisSnapshot::filledBands(-30.0f);
    state.analysisActive = true;
    state.diagnosis.count = kMaxFindings;
    for (uint32_t row = 0; row < kMaxFindings; ++row)
        state.diagnosis.findings[row] = {"PICOS", "Un consejo.", 100.0f * float(row),
                                         Confidence::High, true};
    state.message = std::string(300, 'x');

    OffscreenRenderer renderer;
    // The main and the advanced page, and the spectrum's readout of a band with data (with the
    // reference's line) and of one without.
    struct Look
    {
        bool advanced;
        int32_t hoverBand;
    };
    for (const Look look : {Look{false, -1}, Look{true, -1}, Look{false, 20}, Look{false, 1}})
    {
        state.advancedPage = look.advanced;
        state.hoverBand = look.hoverBand;
        int drawn = 0;
        renderer.render(960, 700,
                        [&](Canvas& vg)
                        {
                            allocations = 0;
                            counting = true;
                            drawEditorFrame(vg, state, 960.0f, 700.0f);
                            counting = false;
                            drawn = allocations.load();
                        });
        EXPECT_EQ(drawn, 0) << (look.advanced ? "advanced page" : "main page") << ", band "
                            << look.hoverBand << " under the pointer";
    }
}

} // namespace
} // namespace velmora
