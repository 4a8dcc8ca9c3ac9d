/*
 * Writes and reads pictures through libpng's simplified API, with 8-bit RGBA in memory both ways,
 * and turns a failed call into an exception that carries libpng's own message.
 */
#include "PngFile.hpp"

#include <png.h>

#include <stdexcept>

namespace velmora
{

void writePng(const std::string& path, const RgbaImage& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    const auto stride = static_cast<png_int_32>(image.width * 4);
    if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), stride, nullptr) == 0)
        throw std::runtime_error("cannot write '" + path + "': " + png.message);
}

RgbaImage readPng(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0)
        throw std::runtime_error("cannot read '" + path + "': " + png.message);
    // Set after the header is read, which fills in the file's own format: libpng then converts to
    // RGBA whatever the file holds, and PNG_IMAGE_SIZE below counts four bytes per pixel, so 2 x 3
    // pixels need 24.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0)
    {
        png_image_free(&png);
        throw std::runtime_error("cannot read '" + path + "': " + png.message);
    }
    return image;
}

} // namespace velmora
