// Pictures of the editor for the command-line host: one frame drawn off screen by the editor
// window's own drawing code. Every PNG the tool writes goes through here, so that a build
// without the off-screen renderer has one function to leave out.
#pragma once

#include "EditorWorkflow.hpp"

#include <cstdint>
#include <string>

namespace velmora::tool
{

// The editor's first window size, the size of a picture unless asked otherwise.
constexpr uint32_t kEditorPictureWidth = 960;
constexpr uint32_t kEditorPictureHeight = 700;

// Whether this build has the off-screen renderer (Linux builds do; Windows builds do not).
bool canDrawEditorPictures();
// Why a build without it draws nothing.
inline constexpr const char* kNoEditorPictures =
    "this build of velmora has no off-screen renderer (it needs Mesa's software OpenGL, which "
    "the Linux build has), so it draws no editor pictures";

// Draws one frame of `state` at width x height pixels and writes it as a PNG file to `path`
// (a temporary output, which the caller commits). Throws when no software context can be made
// or the file cannot be written, and always in a build without the renderer.
void writeEditorPicture(const EditorState& state, uint32_t width, uint32_t height,
                        const std::string& path);

} // namespace velmora::tool
