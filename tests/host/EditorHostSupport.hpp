// What the editor host tests of both formats share: the host's audio thread, pictures of the
// host's window set against the command-line host's off-screen render, where the editor's
// controls lie in window pixels, and the process's own resources, counted for leaks.
#pragma once

#include "EditorLayout.hpp"
#include "HostSupport.hpp"
#include "RgbaImage.hpp"
#include "RtProbe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace velmora::host
{

// The host's audio thread: plays `input` (looped) through the instance, 512 frames a call,
// inside an RtProbe scope, as many calls as the host's loop has granted so far. Tying the
// audio to the loop's rounds keeps the two in step however loaded the machine is.
class AudioThread
{
public:
    static constexpr uint32_t kBlock = 512;
    // One call of the plug-in's process; false when it failed.
    using Process = std::function<bool(const float* inLeft, const float* inRight, float* outLeft,
                                       float* outRight, uint32_t frames)>;

    AudioThread(StereoBuffer input, Process process);
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void grant(uint64_t calls) { granted_.fetch_add(calls, std::memory_order_release); }
    uint64_t calls() const { return done_.load(std::memory_order_acquire); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Ends the thread; what the probe counted on it.
    rt::Counts stop();

private:
    void run();

    StereoBuffer input_;
    StereoBuffer output_;
    Process process_;
    std::atomic<uint64_t> granted_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopping_{false};
    rt::Counts counts_;
    std::thread thread_;
};

struct PixelSize
{
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const PixelSize& other) const
    {
        return width == other.width && height == other.height;
    }
};
std::ostream& operator<<(std::ostream& out, const PixelSize& size);

// The window pixel at the centre of a point of the design canvas, for a window of `size`.
int toPixelX(float designX, const PixelSize& size);
int toPixelY(float designY, const PixelSize& size);

// `velmora render-editor` run into a PNG file in `folder` at `size`, with `options` after it.
RgbaImage renderWithTool(const TemporaryFolder& folder, const PixelSize& size,
                         const std::string& options = "");

// How far a capture is from a render of the same size: the largest difference of one channel
// and how many pixels differ by more than the probes' tolerance.
struct PictureDifference
{
    int largest = 0;
    size_t beyondTolerance = 0;
};
PictureDifference comparePictures(const RgbaImage& a, const RgbaImage& b);
// Both the same size and no pixel beyond the probes' tolerance.
::testing::AssertionResult samePicture(const RgbaImage& capture, const RgbaImage& render);

// What the process holds: open file descriptors, and the heap's bytes in use (the C library's
// count, blind to how fragmented the heap is and to what it has given back to the system).
size_t openDescriptors();
size_t heapBytesInUse();

} // namespace velmora::host
