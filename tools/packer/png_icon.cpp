/*
 * Decodes in-memory PNG bytes to 8-bit RGBA through libpng's simplified png_image API, turning any
 * read or decode failure into a PackError that carries libpng's message.
 */
#include "packer.h"

#include <png.h>

namespace kelvo::packer {

RgbaImage decode_png_rgba(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    throw PackError("not a readable PNG: " + message);
  }
  // Requesting RGBA before finishing makes libpng convert any colour type or bit depth.
  // PNG_IMAGE_SIZE then gives width × height × 4 bytes, e.g. 4096 for 32×32.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of zero means the rows are packed back to back.
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    throw PackError("cannot decode PNG: " + message);
  }
  png_image_free(&image);
  return out;
}

}  // namespace kelvo::packer
