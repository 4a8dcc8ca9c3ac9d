#include "EditorPicture.hpp"

#include "Command.hpp"

#ifdef VELMORA_OFFSCREEN_EDITOR
#include "OffscreenRenderer.hpp"
#include "PngFile.hpp"
#endif

namespace velmora::tool
{

#ifdef VELMORA_OFFSCREEN_EDITOR

bool canDrawEditorPictures()
{
    return true;
}

void writeEditorPicture(const EditorState& state, uint32_t width, uint32_t height,
                        const std::string& path)
{
    OffscreenRenderer renderer;
    writePng(path, renderer.render(state, width, height));
}

#else

// Builds for systems without Mesa's off-screen OpenGL (Windows) keep the commands that draw, so
// that they say why they cannot instead of being unknown.
bool canDrawEditorPictures()
{
    return false;
}

void writeEditorPicture(const EditorState&, uint32_t, uint32_t, const std::string&)
{
    throw CommandError(kNoEditorPictures);
}

#endif

} // namespace velmora::tool
