// Lock-free single-producer single-consumer ring of stereo frames from the audio thread (the only
// writer) to the analysis thread (the only reader). The writer never waits: when the ring is
// full the frame is dropped and counted in `lostFrames`. Both sides move their index once per
// stretch of frames, not once per frame: the other side sees the stretch whole or not at all.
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
    // The frames that fit are stored and published at once; the rest are dropped and counted.
    void pushBlock(const float* left, const float* right, uint32_t frames) noexcept
    {
        const uint32_t write = writeIndex.load(std::memory_order_relaxed);
        // The reader only ever frees slots, so the room seen here can only be too small, never
        // too large.
        const uint32_t room = (readIndex.load(std::memory_order_acquire) - write - 1) & kMask;
        const uint32_t taken = frames < room ? frames : room;
        const uint32_t first = taken < kSlots - write ? taken : kSlots - write; // before the wrap
        interleave(left, right, samples + 2 * write, first);
        interleave(left + first, right + first, samples, taken - first);
        // Release: the reader never sees a position ahead of its data.
        writeIndex.store((write + taken) & kMask, std::memory_order_release);
        if (taken != frames)
            lostFrames.fetch_add(frames - taken, std::memory_order_relaxed);
    }

    // Analysis thread: takes the oldest frame; false when the ring is empty.
    bool pop(Frame& frame) noexcept
    {
        const float* pending = nullptr;
        if (peek(pending, 1) == 0)
            return false;
        frame = Frame{pending[0], pending[1]};
        consume(1);
        return true;
    }

    // Analysis thread: the oldest pending frames in place, left and right interleaved, as many
    // as lie in one stretch before the ring wraps, at most `limit`. They stay valid until
    // `consume` hands them back to the writer.
    uint32_t peek(const float*& frames, uint32_t limit) const noexcept
    {
        const uint32_t read = readIndex.load(std::memory_order_relaxed);
        const uint32_t pending = (writeIndex.load(std::memory_order_acquire) - read) & kMask;
        const uint32_t stretch = pending < kSlots - read ? pending : kSlots - read;
        frames = samples + 2 * read;
        return stretch < limit ? stretch : limit;
    }

    // Analysis thread: the oldest `count` frames, read, go back to the writer.
    void consume(uint32_t count) noexcept
    {
        const uint32_t read = readIndex.load(std::memory_order_relaxed);
        // Release: the reads of those slots are done before the writer may reuse them.
        readIndex.store((read + count) & kMask, std::memory_order_release);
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
    static void interleave(const float* left, const float* right, float* to,
                           uint32_t count) noexcept
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            to[2 * i] = left[i];
            to[2 * i + 1] = right[i];
        }
    }

    float samples[2 * kSlots] = {}; // left, right of each slot
    std::atomic<uint32_t> readIndex{0};  // written only by the reader
    std::atomic<uint32_t> writeIndex{0}; // written only by the writer
};

} // namespace velmora
