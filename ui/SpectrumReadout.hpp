// The readout the spectrum shows beside the band under the pointer: the band's nominal range and
// centre, its level, and with the reference line shown the levelled reference and the
// difference. A band that owns no transform bin at the analysis's rate says so instead of a
// level. Texts only; the frame draws them.
//
// Editor thread; formats into the record's own buffers and allocates nothing.
#pragma once

#include "EditorWorkflow.hpp"

#include <cstdint>

namespace velmora
{

constexpr uint32_t kReadoutMaxLines = 3;
constexpr uint32_t kReadoutLineBytes = 96;

struct SpectrumReadout
{
    int32_t band = -1; // -1: nothing to show
    uint32_t lineCount = 0;
    char lines[kReadoutMaxLines][kReadoutLineBytes] = {};
    bool hasData = false; // the band owns a bin at the analysis's rate
};

// The readout of the hovered band of `state`, empty when the pointer rests on none.
SpectrumReadout spectrumReadout(const EditorState& state);

// Whether the frame draws the reference line: a ready reference of the live analysis's rate over
// a reliable live analysis.
bool referenceLineShown(const EditorState& state);

} // namespace velmora
