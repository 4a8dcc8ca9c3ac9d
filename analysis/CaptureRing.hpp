// Lock-free single-producer single-consumer ring of stereo frames from the audio thread (the only
// writer) to the analysis thread (the only reader). The writer never waits: when the ring is
// full the frame is dropped and counted in `lostFrames`.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora
{

class CaptureRing
{
public:
    static constexpr uint32_t kSlots = 65536; // holds at most kSlots - 1 frames
    static constexpr uint32_t kMask = kSlots - 1;

    struct Frame
    {
        float left;
        float right;
    };

    CaptureRing() = default;
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Audio thread. `right` may alias `left` (a mono input captured as two equal channels).
    void pushBlock(const float* left, const float* right, uint32_t frames) noexcept
    {
        uint32_t write = writeIndex.load(std::memory_order_relaxed);
        // The reader only ever frees slots, so a stale read position can only make the ring look
        // fuller than it is; it is loaded again before a frame is dropped. This keeps the
        // reader's cache line out of the per-frame path.
        uint32_t read = readIndex.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < frames; ++i)
        {
            const uint32_t next = (write + 1) & kMask;
            if (next == read && next == (read = readIndex.load(std::memory_order_acquire)))
            {
                lostFrames.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            slots[write] = Frame{left[i], right[i]};
            // Release: the reader never sees a position ahead of its data.
            writeIndex.store(next, std::memory_order_release);
            write = next;
        }
    }

    // Analysis thread: takes the oldest frame; false when the ring is empty.
    bool pop(Frame& frame) noexcept
    {
        const uint32_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        frame = slots[read];
        readIndex.store((read + 1) & kMask, std::memory_order_release);
        return true;
    }

    // Analysis thread: drops everything pending (the reader's own index, so no lock is needed).
    void discardPending() noexcept
    {
        readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
    }

    uint32_t pending() const noexcept
    {
        return (writeIndex.load(std::memory_order_acquire) -
                readIndex.load(std::memory_order_acquire)) & kMask;
    }

    std::atomic<uint32_t> lostFrames{0}; // dropped since the live analysis last restarted

private:
    Frame slots[kSlots] = {};
    std::atomic<uint32_t> readIndex{0};  // written only by the reader
    std::atomic<uint32_t> writeIndex{0}; // written only by the writer
};

} // namespace velmora
