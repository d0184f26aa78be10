/*
 * Compresses bytes with Brotli at maximum quality into a buffer sized by the encoder's worst-case
 * bound, then trims the buffer to the size actually written.
 */
#include "packer.h"

#include <brotli/encode.h>

namespace kelvo::packer {

Bytes brotli_compress(std::string_view data) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) out.resize(16);  // the bound is 0 only when the input is too large
  std::size_t out_size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                            out.data()) != BROTLI_TRUE) {
    throw PackError("Brotli compression failed");
  }
  // BrotliEncoderCompress replaced out_size with the number of bytes it wrote, so this cuts off
  // the unused worst-case slack.
  out.resize(out_size);
  return out;
}

}  // namespace kelvo::packer
