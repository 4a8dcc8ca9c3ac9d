/*
 * Draws an editor state off screen at the given size in pixels and writes it as a PNG.
 */
#include "EditorPicture.hpp"

#include "OffscreenRenderer.hpp"
#include "PngFile.hpp"

namespace velmora::tool
{

void writeEditorPicture(const EditorState& state, uint32_t width, uint32_t height,
                        const std::string& path)
{
    OffscreenRenderer renderer;
    writePng(path, renderer.render(state, width, height));
}

} // namespace velmora::tool
