/*
 * Paces an audio thread by two counters: grant() raises granted_, and run() raises done_ after
 * each process call and sleeps while it has caught up. stop() ends the loop, joins and returns the
 * counts run() stored on its way out. The picture functions turn design points into window pixels,
 * have the command-line tool render a PNG and compare it with a capture. The last two read the
 * process's resources, for comparing two moments.
 */
#include "EditorHostSupport.hpp"

#include "Pixels.hpp"
#include "PngFile.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <ostream>

namespace velmora::host
{

AudioThread::AudioThread(StereoBuffer input, Process process)
    : input_(std::move(input)), process_(std::move(process))
{
    output_.left.resize(kBlock);
    output_.right.resize(kBlock);
    // Started after the resizes, since run() writes through the output buffers' pointers.
    thread_ = std::thread([this] { run(); });
}

AudioThread::~AudioThread()
{
    stop();
}

rt::Counts AudioThread::stop()
{
    stopping_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    // Read only after the join, which makes run()'s plain write to counts_ visible here; a second
    // call returns the same counts.
    return counts_;
}

void AudioThread::run()
{
    rt::Scope scope;
    size_t position = 0;
    while (!stopping_.load(std::memory_order_acquire))
    {
        if (done_.load(std::memory_order_relaxed) >= granted_.load(std::memory_order_acquire))
        {
            // Waiting for the loop's next round; a sleep takes neither memory nor a lock.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Wraps before a block that would not fit: of 1200 frames, those at 0 and 512 play, then
        // 1024 + 512 exceeds 1200 and the last 176 are skipped. The input must hold at least
        // kBlock frames.
        if (position + kBlock > input_.frames())
            position = 0;
        if (!process_(input_.left.data() + position, input_.right.data() + position,
                      output_.left.data(), output_.right.data(), kBlock))
            failed_.store(true, std::memory_order_release);
        position += kBlock;
        // Counted after failed_ is set, so whoever sees this call in calls() also sees its
        // failure.
        done_.fetch_add(1, std::memory_order_release);
    }
    counts_ = scope.stop();
}

std::ostream& operator<<(std::ostream& out, const PixelSize& size)
{
    return out << size.width << " x " << size.height;
}

int toPixelX(float designX, const PixelSize& size)
{
    // The cast drops the fraction: in a window twice the design width, 10.3 gives 20.
    return static_cast<int>(designX * static_cast<float>(size.width) / kDesignWidth);
}

int toPixelY(float designY, const PixelSize& size)
{
    return static_cast<int>(designY * static_cast<float>(size.height) / kDesignHeight);
}

RgbaImage renderWithTool(const TemporaryFolder& folder, const PixelSize& size,
                         const std::string& options)
{
    // Numbers the files so that a later render in the same folder does not overwrite an earlier
    // one.
    static int counter = 0;
    const std::string out = folder.file("render-" + std::to_string(++counter) + ".png");
    const std::string command = std::string(VELMORA_TOOL) + " render-editor '" + out + "' --size " +
                                std::to_string(size.width) + "x" + std::to_string(size.height) +
                                " " + options + " >/dev/null";
    const int status = std::system(command.c_str());
    if (status != 0)
    {
        ADD_FAILURE() << command << " exited with " << status;
        return {};
    }
    return readPng(out);
}

PictureDifference comparePictures(const RgbaImage& a, const RgbaImage& b)
{
    PictureDifference difference;
    for (uint32_t y = 0; y < std::min(a.height, b.height); ++y)
        for (uint32_t x = 0; x < std::min(a.width, b.width); ++x)
        {
            const uint8_t* p = a.at(x, y);
            const Rgb colour{p[0], p[1], p[2]};
            const int distance = test::colourDistance(b.at(x, y), colour);
            difference.largest = std::max(difference.largest, distance);
            if (distance > test::kTolerance)
                ++difference.beyondTolerance;
        }
    return difference;
}

::testing::AssertionResult samePicture(const RgbaImage& capture, const RgbaImage& render)
{
    // Checked first because comparePictures covers only the overlap and would pass a cropped
    // capture.
    if (capture.width != render.width || capture.height != render.height)
        return ::testing::AssertionFailure()
               << "the capture is " << capture.width << " x " << capture.height << ", the render "
               << render.width << " x " << render.height;
    const PictureDifference difference = comparePictures(capture, render);
    if (difference.beyondTolerance == 0)
        return ::testing::AssertionSuccess() << "largest channel difference " << difference.largest;
    return ::testing::AssertionFailure()
           << difference.beyondTolerance << " pixels differ by more than " << test::kTolerance
           << " (largest channel difference " << difference.largest << ")";
}

size_t openDescriptors()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        // With 5 descriptors open, the names are those 5, the listing's own and two starting with
        // a dot: 6 are counted, and the decrement leaves 5.
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
        --count; // the listing's own
    }
    return count;
}

size_t heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // hblkhd adds the large blocks malloc maps separately, which uordblks leaves out.
    return info.uordblks + info.hblkhd;
}

} // namespace velmora::host
