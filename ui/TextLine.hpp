// One line of text whose glyphs stand where the font's own advances put them, to a fraction of a
// pixel, at any drawing scale.
//
// NanoVG's font cache rasterises a text at the size it is shown, which is right, but it also
// rounds every pen advance and every kerning to a whole pixel of that size. At the 7 to 9 pixels
// of the editor's small texts, where neighbouring letters stand a pixel apart, those half-pixel
// errors open and close the gaps between letters ("ESPECTR O", "MIX H EALTH") and the whole line
// drifts from where a larger size would put it. Here the line is laid out once at a large size,
// where whole-pixel rounding is negligible, scaled to the shown size, and each glyph is drawn
// with its pen moved there by the transform, which NanoVG does not round: the glyph's bitmap,
// still rasterised at the shown size, lands between pixels and the texture's filtering blends it.
//
// Same thread rules as the frame. Allocates nothing once the font cache knows the glyphs.
#pragma once

#include "NanoVG.hpp"

namespace velmora
{

using Canvas = DGL_NAMESPACE::NanoVG;

// Draws `text` at (x, y) in the current coordinates with the current font face and fill colour,
// `size` units tall, aligned by `align` (NanoVG's ALIGN_* flags). Leaves the font size and the
// alignment changed and the transform as it found it. Returns the x where the line ends.
float drawTextLine(Canvas& vg, float x, float y, float size, int align, const char* text);

// The line's advance in the current coordinates at `size`, as drawTextLine lays it out.
float textLineAdvance(Canvas& vg, float size, const char* text);

} // namespace velmora
