// The capture ring and the whole plug-in under concurrent use. Meant to run under
// ThreadSanitizer as well as in the normal build.
#include "EngineFixture.hpp"
#include "PluginHost.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace velmora;
using velmora::tool::PluginHost;

namespace
{

// The reader takes frames one by one, or in stretches in place as the analysis thread does.
TEST(RingStress, EveryFrameArrivesInOrderOrIsCountedLost)
{
    for (const bool inStretches : {false, true})
    {
        SCOPED_TRACE(inStretches ? "stretches" : "one by one");
        // A fresh ring for each pass, so the first pass's lost frames don't enter the second's
        // sum.
        auto ring = std::make_unique<CaptureRing>();
        constexpr uint32_t kTotal = 3000000;
        std::atomic<bool> done{false};

        std::thread producer([&] {
            std::mt19937 random(1234);
            std::uniform_int_distribution<uint32_t> blockSize(1, 4096);
            std::vector<float> block(4096);
            // Numbering starts at 1 because the reader's `last` starts at 0 and the first frame
            // must exceed it.
            uint32_t next = 1;
            while (next <= kTotal)
            {
                // The + 1 counts frame `next` itself: at 2999901 there are 100 frames left, so the
                // last block ends exactly on kTotal.
                const uint32_t n = std::min(blockSize(random), kTotal - next + 1);
                for (uint32_t i = 0; i < n; ++i)
                    block[i] = static_cast<float>(next + i); // exact in float below 2^24
                // The same number goes to both channels, so a frame mixed from two writes shows up
                // as left != right. `next` advances even when frames are dropped; the ring's own
                // count accounts for those.
                ring->pushBlock(block.data(), block.data(), n);
                next += n;
                if (random() % 8 == 0)
                    std::this_thread::yield();
            }
            done.store(true);
        });

        uint64_t received = 0;
        float last = 0.0f;
        bool inOrder = true;
        // Lost frames leave gaps, so numbers need only rise: 100 then 4197 passes, 100 then 100
        // fails. One failure keeps `inOrder` false for the rest of the pass.
        const auto take = [&](float left, float right)
        {
            inOrder = inOrder && left > last && left == right;
            last = left;
            ++received;
        };
        std::mt19937 random(99);
        for (;;)
        {
            // Read before draining, not after: otherwise the producer could push its last frames
            // between the end of the drain and this load, and they would be neither received nor
            // counted as lost.
            const bool finished = done.load();
            if (inStretches)
            {
                const float* frames = nullptr;
                while (const uint32_t count = ring->peek(frames, 1 + random() % 5000))
                {
                    for (uint32_t i = 0; i < count; ++i)
                        take(frames[2 * i], frames[2 * i + 1]);
                    // Released only after the frames are read, since `frames` points into the ring
                    // and the producer may reuse released slots.
                    ring->consume(count);
                }
            }
            else
            {
                CaptureRing::Frame frame{};
                while (ring->pop(frame))
                    take(frame.left, frame.right);
            }
            if (finished)
                break;
            std::this_thread::yield();
        }
        producer.join();

        EXPECT_TRUE(inOrder);
        EXPECT_EQ(received + ring->lostFrames.load(), kTotal);
        // Without this, a ring that lost every frame would satisfy the sum above.
        EXPECT_GT(received, 0u);
    }
}

// `run` on one thread, states on a second, the editor's access operations on a third, with the
// analysis thread draining in between; ThreadSanitizer judges the result.
TEST(RingStress, PluginUnderConcurrentHostAndEditor)
{
    PluginHost host;
    host.exporter().activate();
    std::atomic<bool> stop{false};

    std::thread audio([&] {
        std::vector<float> in(256), outL(256), outR(256);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        for (uint32_t block = 0; !stop.load(); ++block)
        {
            // The phase runs on across blocks: block 2 starts at sample 512, where block 1 ended.
            for (uint32_t i = 0; i < 256; ++i)
                in[i] = static_cast<float>(0.3 * std::sin(0.01 * (block * 256 + i)));
            host.exporter().run(inputs, outputs, 256);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread states([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            const std::string value = std::to_string(i);
            // One operation every 3 ms gives at most about 100 rounds of the five in the 1.5 s
            // run. The default case sees only i = 4, 9, 14 and so on, so it sets just parameters
            // 4, 9, 14 and 19.
            switch (i % 5)
            {
            case 0: host.exporter().setState("analyze", value.c_str()); break;
            case 1: host.exporter().setState("cancel", value.c_str()); break;
            case 2: host.exporter().setState("reference", "/nonexistent.wav"); break;
            case 3: host.exporter().setState("reference", ""); break;
            default: host.exporter().setParameterValue(i % 20, static_cast<float>(i % 100)); break;
            }
            (void)host.exporter().getStateValue("reference");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread editor([&] {
        while (!stop.load())
        {
            const AnalysisSnapshot live = host.plugin().getAnalysisSnapshot();
            const AnalysisSnapshot reference = host.plugin().getReferenceSnapshot();
            EXPECT_GE(live.crestDb, 0.0f);
            // Level and frequency must agree on whether a resonance was found; a snapshot mixed
            // from two publications could break that.
            EXPECT_EQ(reference.resonanceDb > 0.0f, reference.resonanceHz >= 100.0f);
            for (uint32_t i = 0; i < 25; ++i)
                (void)host.plugin().readParameter(i);
            (void)host.plugin().isAnalysisActive();
            (void)host.plugin().hasLostSamples();
            (void)host.plugin().getReferenceStatus();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Each loop ends only on this flag, so it must be set before the joins, and the joins must
    // finish before `host`, which all three threads use, is destroyed.
    stop.store(true);
    audio.join();
    states.join();
    editor.join();
}

} // namespace
