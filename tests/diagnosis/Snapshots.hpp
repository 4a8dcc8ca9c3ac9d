// Analysis snapshots with known findings, shared by the diagnosis and the editor tests.
#pragma once

#include "AnalysisSnapshot.hpp"

namespace velmora::test
{

// A reliable snapshot whose figures trip no rule.
inline AnalysisSnapshot calmSnapshot()
{
    AnalysisSnapshot s;
    s.seconds = 12.0f;
    s.rmsDbfs = -18.0f;
    s.integratedLufs = -16.0f;
    s.samplePeakDbfs = -6.0f;
    s.crestDb = 12.0f;
    s.correlation = 0.6f;
    s.balanceDb = 0.5f;
    s.resonanceHz = 400.0f;
    s.resonanceDb = 2.0f;
    s.lowShare = 0.3f;
    s.highShare = 0.1f;
    s.spectrumFrames = 560;
    s.reliable = true;
    return s;
}

// Rows "LOW END" (target low 12) and "PICOS" (target output -3), and "VOCAL" for roles 1 and 2.
inline AnalysisSnapshot boomyClippedSnapshot()
{
    AnalysisSnapshot s = calmSnapshot();
    s.lowShare = 0.65f;
    s.samplePeakDbfs = 2.0f;
    s.highShare = 0.3f;
    return s;
}

} // namespace velmora::test
