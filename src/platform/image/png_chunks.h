#pragma once

#include <cstdint>
#include <span>

namespace merolin::platform {

// False when the bytes are a PNG with a chunk, before its end chunk, that
// claims more bytes than the file still holds. stb_image 2.27 (Debian 12's)
// makes room for an image data chunk's claimed length before it reads a
// byte of it, so a file of a hundred bytes could have it ask for gigabytes;
// stb would fail on such a file in the end anyway. Bytes that are not a PNG
// pass.
bool PngChunksFit(std::span<const std::uint8_t> bytes);

}  // namespace merolin::platform
