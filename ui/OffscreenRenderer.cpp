/*
 * Renders editor frames, or any drawing on the same canvas, into an RgbaImage by way of a memory
 * buffer that software OpenGL writes to. The constructor creates the GL context, binds it to a
 * one-pixel buffer and starts NanoVG on it. Each render binds the context at the wanted size,
 * clears, draws, and copies the rows out in reverse order. Context holds the state shared between
 * these steps.
 */
#include "OffscreenRenderer.hpp"

#include <GL/osmesa.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace velmora
{

namespace
{

// NanoVG fills concave paths through the stencil buffer, as it does in the editor window.
constexpr GLint kDepthBits = 24;
constexpr GLint kStencilBits = 8;
// Larger pictures than this are refused rather than left to fail inside the GL driver.
constexpr uint32_t kMaxSide = 8192;

} // namespace

struct OffscreenRenderer::Context
{
    OSMesaContext gl = nullptr;
    std::vector<uint8_t> buffer; // bottom row first, as OpenGL fills it
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<Canvas> vg;

    void makeCurrent(uint32_t w, uint32_t h)
    {
        if (w != width || h != height || buffer.empty())
        {
            // OSMesa writes through the raw pointer given to the bind below, so the storage, which
            // may move here, has to be resized first. At four bytes per pixel, 640 x 480 takes
            // 1,228,800 bytes.
            buffer.assign(size_t(w) * h * 4, 0);
            width = w;
            height = h;
        }
        // Bound again even at an unchanged size, since another renderer may have been made current
        // on this thread in between.
        if (!OSMesaMakeCurrent(gl, buffer.data(), GL_UNSIGNED_BYTE, GLsizei(w), GLsizei(h)))
            throw std::runtime_error("the software OpenGL context cannot be made current");
    }
};

OffscreenRenderer::OffscreenRenderer() : context(std::make_unique<Context>())
{
    context->gl = OSMesaCreateContextExt(OSMESA_RGBA, kDepthBits, kStencilBits, 0, nullptr);
    if (context->gl == nullptr)
        throw std::runtime_error("no software OpenGL context (OSMesa) could be created");
    // NanoVG creates GL objects as it starts, which needs a current context; one pixel is enough
    // until a render asks for its own size.
    context->makeCurrent(1, 1);
    context->vg = std::make_unique<Canvas>(Canvas::CREATE_ANTIALIAS);
    if (context->vg->getContext() == nullptr || !context->vg->loadSharedResources())
    {
        // The destructor does not run when the constructor throws, so both are released here, the
        // canvas first while its GL context still exists.
        context->vg.reset();
        OSMesaDestroyContext(context->gl);
        throw std::runtime_error("NanoVG could not start on the software OpenGL context");
    }
}

OffscreenRenderer::~OffscreenRenderer()
{
    // NanoVG deletes its GL objects, so its context must be current while it goes.
    if (context->width != 0)
        OSMesaMakeCurrent(context->gl, context->buffer.data(), GL_UNSIGNED_BYTE,
                          GLsizei(context->width), GLsizei(context->height));
    context->vg.reset();
    OSMesaDestroyContext(context->gl);
}

RgbaImage OffscreenRenderer::render(const EditorState& state, uint32_t width, uint32_t height)
{
    return render(width, height,
                  [&](Canvas& vg) { drawEditorFrame(vg, state, float(width), float(height)); });
}

RgbaImage OffscreenRenderer::render(uint32_t width, uint32_t height,
                                    const std::function<void(Canvas&)>& draw)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        throw std::runtime_error("a picture needs 1 to 8192 pixels on each side");
    context->makeCurrent(width, height);

    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    Canvas& vg = *context->vg;
    vg.beginFrame(width, height, 1.0f);
    draw(vg);
    vg.endFrame();
    // The pixels are read straight from the buffer below, so GL must have finished writing them.
    glFinish();

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(context->buffer.size());
    const size_t stride = size_t(width) * 4;
    // At height 3, picture row 0 comes from buffer row 2 and row 2 from buffer row 0.
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(image.pixels.data() + row * stride,
                    context->buffer.data() + (height - 1 - row) * stride, stride);
    return image;
}

} // namespace velmora
