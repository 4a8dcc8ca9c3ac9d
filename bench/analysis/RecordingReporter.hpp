// The console reporter, keeping every run's time per iteration in nanoseconds, so that a
// benchmark's main can print ratios of pairs measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench
{

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                nsPerIteration[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * timeUnitToNs(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of the first benchmark whose name starts with `prefix`; NaN when none ran.
    double ns(const std::string& prefix) const
    {
        for (const auto& [name, ns] : nsPerIteration)
            if (name.rfind(prefix, 0) == 0)
                return ns;
        return std::nan("");
    }

    std::map<std::string, double> nsPerIteration;

private:
    static double timeUnitToNs(benchmark::TimeUnit unit)
    {
        switch (unit)
        {
        case benchmark::kNanosecond:
            return 1.0;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        default:
            return 1e9;
        }
    }
};

} // namespace velmora::bench
