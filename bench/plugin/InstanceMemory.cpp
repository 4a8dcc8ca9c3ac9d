// Resident memory per instance in a session of 100 plug-in instances, each created through the
// framework's adaptor as a host would, activated at 48 kHz and fed a second of silence in
// blocks of 512, with no analysis running; and the share of it that the capture ring, the depth
// lines and the analysis buffers take, from their sizes.
//
// The figure is the growth of the process's resident set (VmRSS) over the session, divided by
// the instance count, once a first instance has been created and destroyed so that the code and
// the allocator's own set-up are not counted. Linux only: it reads /proc/self/status.
#include "AnalysisAccumulator.hpp"
#include "AnalysisEngine.hpp"
#include "CaptureRing.hpp"
#include "PluginHost.hpp"
#include "ProcessingChain.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using velmora::tool::PluginHost;

namespace
{

constexpr int kInstances = 100;
constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

// The process's resident set in bytes, or 0 when it cannot be read.
double residentBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0.0;
    char line[256];
    double kib = 0.0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::strtod(line + 6, nullptr);
    std::fclose(status);
    return kib * 1024.0;
}

void playSilence(PluginHost& host, double seconds)
{
    std::vector<float> in(kBlock, 0.0f), outL(kBlock), outR(kBlock);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    for (double played = 0.0; played < seconds; played += kBlock / kRate)
        host.exporter().run(inputs, outputs, kBlock);
}

std::unique_ptr<PluginHost> activeInstance()
{
    auto host = std::make_unique<PluginHost>(kRate, kBlock);
    host->exporter().activate();
    playSilence(*host, 1.0);
    return host;
}

void printShare(const char* what, double bytes, double perInstance)
{
    std::printf("  %-34s %8.1f KiB  %5.1f %%\n", what, bytes / 1024.0, 100.0 * bytes / perInstance);
}

} // namespace

int main()
{
    activeInstance().reset();
    // Let the first instance's thread finish ending before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = residentBytes();

    std::vector<std::unique_ptr<PluginHost>> session;
    for (int i = 0; i < kInstances; ++i)
        session.push_back(activeInstance());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double after = residentBytes();
    if (before <= 0.0 || after <= 0.0)
    {
        std::fprintf(stderr, "instance_memory: cannot read the resident set from /proc\n");
        return 1;
    }
    const double perInstance = (after - before) / kInstances;

    const double ring = sizeof(velmora::CaptureRing);
    const double depth = sizeof(velmora::ProcessingChain::depthLine);
    const double accumulator = sizeof(velmora::AnalysisAccumulator);
    const double snapshots = 2.0 * sizeof(velmora::AnalysisSnapshot);
    const double object = sizeof(DISTRHO::Velmora);
    const double chainRest = sizeof(velmora::ProcessingChain) - depth;
    const double engineRest = sizeof(velmora::AnalysisEngine) - ring - accumulator - snapshots;
    const double objectRest =
        object - sizeof(velmora::ProcessingChain) - sizeof(velmora::AnalysisEngine);

    std::printf("%d instances at %.0f Hz, each activated and fed 1 s of silence in blocks of %u, "
                "no analysis running\n",
                kInstances, kRate, kBlock);
    std::printf("resident set: %.1f MiB before, %.1f MiB after: %.1f KiB per instance\n",
                before / 1048576.0, after / 1048576.0, perInstance / 1024.0);
    std::printf("per instance, by size (share of the resident figure):\n");
    printShare("capture ring", ring, perInstance);
    printShare("depth lines (both channels)", depth, perInstance);
    printShare("analysis accumulator", accumulator, perInstance);
    printShare("live and reference snapshots", snapshots, perInstance);
    printShare("rest of the chain", chainRest, perInstance);
    printShare("rest of the analysis engine", engineRest, perInstance);
    printShare("rest of the plug-in object", objectRest, perInstance);
    printShare("plug-in object in all", object, perInstance);
    printShare("outside it (adaptor, thread, heap)", perInstance - object, perInstance);
    return 0;
}
