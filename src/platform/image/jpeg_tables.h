#pragma once

#include <cstdint>
#include <span>

namespace merolin::platform {

// False when the bytes are a JPEG with a Huffman table of more than 256
// symbols. stb_image 2.27 (Debian 12's) copies such a table past the end of
// its arrays, over the decoder's own pointers; newer versions refuse it. The
// walk follows stb's reading of the stream wherever stb goes on, so no table
// stb would read is missed; bytes that are not a JPEG pass.
bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes);

}  // namespace merolin::platform
