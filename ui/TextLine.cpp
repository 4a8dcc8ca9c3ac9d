#include "TextLine.hpp"

#include <cstring>

namespace velmora
{

namespace
{

// The size the line is laid out at: whole-pixel rounding there is a thousandth of the size,
// under a hundredth of a pixel at the sizes shown. Fonts are laid out without rasterising a
// glyph, so the size costs nothing but a cache entry per glyph.
constexpr float kLayoutSize = 1000.0f;
// Glyph positions taken from the font cache per call; a longer line continues from the last one.
constexpr int kGlyphChunk = 64;

struct Transform
{
    float t[6];
};

Transform currentTransform(Canvas& vg)
{
    Transform m;
    vg.currentTransform(m.t);
    return m;
}

void setTransform(Canvas& vg, const Transform& m)
{
    vg.resetTransform();
    vg.transform(m.t[0], m.t[1], m.t[2], m.t[3], m.t[4], m.t[5]);
}

// Sets the font cache up to lay out at kLayoutSize pixels: identity transform, left and baseline.
void layoutState(Canvas& vg)
{
    vg.resetTransform();
    vg.fontSize(kLayoutSize);
    vg.textAlign(Canvas::ALIGN_LEFT | Canvas::ALIGN_BASELINE);
}

} // namespace

float textLineAdvance(Canvas& vg, float size, const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0.0f;
    const Transform original = currentTransform(vg);
    layoutState(vg);
    DGL_NAMESPACE::Rectangle<float> bounds;
    const float advance = vg.textBounds(0.0f, 0.0f, text, nullptr, bounds);
    setTransform(vg, original);
    return advance * (size / kLayoutSize);
}

float drawTextLine(Canvas& vg, float x, float y, float size, int align, const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return x;
    const char* end = text + std::strlen(text);
    const Transform original = currentTransform(vg);
    const float* t = original.t;
    const float unitsPerLayout = size / kLayoutSize;
    const int vertical = align & (Canvas::ALIGN_TOP | Canvas::ALIGN_MIDDLE | Canvas::ALIGN_BOTTOM |
                                  Canvas::ALIGN_BASELINE);

    layoutState(vg);
    DGL_NAMESPACE::Rectangle<float> bounds;
    const float width = vg.textBounds(0.0f, 0.0f, text, end, bounds) * unitsPerLayout;
    float left = x;
    if (align & Canvas::ALIGN_CENTER)
        left = x - width / 2.0f;
    else if (align & Canvas::ALIGN_RIGHT)
        left = x - width;

    Canvas::GlyphPosition positions[kGlyphChunk];
    const char* from = text;
    float pen = 0.0f; // layout units from the line's start
    while (from < end)
    {
        const int count = vg.textGlyphPositions(pen, 0.0f, from, end, positions[0], kGlyphChunk);
        if (count <= 0)
            break;
        // A full chunk's last glyph is taken up again as the next chunk's first, so that its end
        // (the next glyph's start) is known.
        const bool lastChunk = count < kGlyphChunk;
        const int drawn = lastChunk ? count : count - 1;

        vg.fontSize(size);
        vg.textAlign(Canvas::ALIGN_LEFT | vertical);
        for (int i = 0; i < drawn; ++i)
        {
            const char* glyph = positions[i].str;
            const char* glyphEnd = i + 1 < count ? positions[i + 1].str : end;
            if (glyphEnd - glyph == 1 && *glyph == ' ')
                continue;
            // The glyph is drawn at pen 0 of a transform moved to its pen: the font cache rounds
            // only what it is given, a whole zero, and the transform carries the fraction.
            const float gx = left + positions[i].x * unitsPerLayout;
            vg.resetTransform();
            vg.transform(t[0], t[1], t[2], t[3], t[4] + t[0] * gx, t[5] + t[1] * gx);
            vg.text(0.0f, y, glyph, glyphEnd);
        }
        if (lastChunk)
            break;
        from = positions[count - 1].str;
        pen = positions[count - 1].x;
        layoutState(vg);
    }

    setTransform(vg, original);
    vg.fontSize(size);
    vg.textAlign(align);
    return left + width;
}

} // namespace velmora
