// The editor's colours, as 0..255 components of opaque colours. Framework-free, so that tests
// probing a rendered frame compare against the very values the frame was drawn with.
#pragma once

#include <cstdint>

namespace velmora
{

struct Rgb
{
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

constexpr Rgb kBackgroundColor{15, 17, 25};
constexpr Rgb kPanelColor{25, 29, 41}; // panels, and idle buttons, which sink into a panel
constexpr Rgb kTextColor{235, 236, 244};
constexpr Rgb kDimTextColor{152, 159, 181};
constexpr Rgb kAccentColor{178, 148, 255};

constexpr Rgb kActiveButtonColor{70, 52, 104};
constexpr Rgb kKnobTrackColor{53, 57, 75};
constexpr Rgb kSelectionBoxColor{66, 70, 87}; // a health-list row that is not selected
// The stub at the baseline of a band that owns no transform bin: dimmer than any text, so that it
// reads as "nothing measured here", not as a level.
constexpr Rgb kNoDataMarkerColor{86, 92, 112};
// The spectrum's readout: a box of the background's colour, edged in the secondary text colour.
constexpr Rgb kReadoutFillColor{15, 17, 25};
constexpr Rgb kReadoutEdgeColor{152, 159, 181};

// The emblem's gradient, upper left to lower right.
constexpr Rgb kEmblemLightColor{232, 234, 240};
constexpr Rgb kEmblemDarkColor{88, 98, 122};

} // namespace velmora
