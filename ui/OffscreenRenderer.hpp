// Draws editor frames without a window: a software OpenGL context (OSMesa) rendering into
// memory, with the framework's NanoVG on top, running the very drawing code of the editor window.
//
// One thread at a time; the renderer makes its context current on the calling thread for each
// frame, so several renderers may take turns on one thread.
#pragma once

#include "EditorFrame.hpp"
#include "RgbaImage.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora
{

class OffscreenRenderer
{
public:
    // Throws std::runtime_error when no software context can be created.
    OffscreenRenderer();
    ~OffscreenRenderer();

    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // One frame of the state, width x height pixels; the design canvas fills the picture as it
    // fills a window of that size.
    RgbaImage render(const EditorState& state, uint32_t width, uint32_t height);

    // Any drawing on a width x height frame begun on the canvas, for comparisons with the
    // editor's own frame.
    RgbaImage render(uint32_t width, uint32_t height, const std::function<void(Canvas&)>& draw);

private:
    struct Context;
    std::unique_ptr<Context> context;
};

} // namespace velmora
