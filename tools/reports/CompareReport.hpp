// What `velmora compare` found, and its report: one JSON object or the text.
#pragma once

#include "Comparison.hpp"
#include "DeliverableLoudness.hpp"

#include <string>

namespace velmora::tool
{

struct CompareResult
{
    std::string pathA;
    std::string pathB;
    SnapshotComparison comparison;
    DeliverableLoudness loudnessA; // over the same frames as each snapshot
    DeliverableLoudness loudnessB;
};

std::string compareJson(const CompareResult& result);
std::string compareText(const CompareResult& result);

} // namespace velmora::tool
