#include "platform/image/texture.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/image/jpeg_tables.h"
#include "platform/image/png_chunks.h"

// The app's images are PNG and JPEG. The other readers of stb_image 2.27
// would only add ways in for corrupt data: its HDR reader, for one, spins
// forever on some cut-off files.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
// So that stb refuses larger sides itself, even in the header reads that
// come before our own check.
#define STBI_MAX_DIMENSIONS 16384
// stb does not clear what it allocates, and a JPEG can make it read some of
// that unwritten: a table the file names but never defines, coefficients no
// scan reaches. The pixels would then show the heap's old contents, and its
// checked builds assert on them. Zeroed memory makes such an image decode
// the same every time.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(block, size) std::realloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

namespace merolin::platform {
namespace {

static_assert(STBI_MAX_DIMENSIONS == Texture::kMaxSide);

constexpr int kChannels = 4;
constexpr std::size_t kBytesPerPixel = kChannels;

bool WithinLimits(int width, int height) {
  if (width <= 0 || height <= 0 || width > Texture::kMaxSide || height > Texture::kMaxSide) {
    return false;
  }
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel <=
         Texture::kMaxPixelBytes;
}

struct StbImageFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Copies rows while reversing their order: the file formats are top-down,
// the texture bottom-up, so the same flip serves both directions.
void CopyFlipped(const std::uint8_t* from, std::uint8_t* to, int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * kBytesPerPixel;
  for (int y = 0; y < height; ++y) {
    std::memcpy(to + static_cast<std::size_t>(height - 1 - y) * row,
                from + static_cast<std::size_t>(y) * row, row);
  }
}

}  // namespace

Texture::Texture(int width, int height) : width_(width), height_(height) {
  if (!WithinLimits(width, height)) {
    throw std::invalid_argument("Texture: size " + std::to_string(width) + "x" +
                                std::to_string(height) + " is not positive or exceeds the limits");
  }
  pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                 kBytesPerPixel);
}

std::shared_ptr<Texture> Texture::Decode(std::span<const std::uint8_t> encoded) {
  if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const auto* bytes = encoded.data();
  const int length = static_cast<int>(encoded.size());

  // stb reads the tables already while looking for the size.
  if (!JpegHuffmanTablesFit(encoded) || !PngChunksFit(encoded)) return nullptr;

  // The header alone says how much the pixels would take; decoding first
  // would already have spent it.
  int width = 0;
  int height = 0;
  int fileChannels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &fileChannels) ||
      !WithinLimits(width, height)) {
    return nullptr;
  }

  std::unique_ptr<stbi_uc, StbImageFree> decoded(
      stbi_load_from_memory(bytes, length, &width, &height, &fileChannels, kChannels));
  if (!decoded || !WithinLimits(width, height)) return nullptr;

  try {
    auto texture = std::make_shared<Texture>(width, height);
    CopyFlipped(decoded.get(), texture->pixels_.data(), width, height);
    return texture;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::size_t Texture::Offset(int x, int y) const {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
          static_cast<std::size_t>(x)) *
         kBytesPerPixel;
}

Color32 Texture::GetPixel(int x, int y) const {
  const auto* p =
      pixels_.data() + Offset(std::clamp(x, 0, width_ - 1), std::clamp(y, 0, height_ - 1));
  return {p[0], p[1], p[2], p[3]};
}

void Texture::SetPixel(int x, int y, Color32 color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  auto* p = pixels_.data() + Offset(x, y);
  p[0] = color.r;
  p[1] = color.g;
  p[2] = color.b;
  p[3] = color.a;
}

std::vector<std::uint8_t> Texture::TopDownPixels() const {
  std::vector<std::uint8_t> rows(pixels_.size());
  CopyFlipped(pixels_.data(), rows.data(), width_, height_);
  return rows;
}

std::vector<std::uint8_t> Texture::EncodeToPNG() const {
  const auto rows = TopDownPixels();
  std::vector<std::uint8_t> out;
  const int stride = width_ * kChannels;
  if (!stbi_write_png_to_func(AppendBytes, &out, width_, height_, kChannels, rows.data(), stride)) {
    return {};
  }
  return out;
}

std::vector<std::uint8_t> Texture::EncodeToJPG(int quality) const {
  const auto rows = TopDownPixels();
  std::vector<std::uint8_t> out;
  // Given four channels, the writer takes the first three and skips alpha.
  // stb itself would turn 0 into 90; clamping first keeps "lower is worse".
  if (!stbi_write_jpg_to_func(AppendBytes, &out, width_, height_, kChannels, rows.data(),
                              std::clamp(quality, 1, 100))) {
    return {};
  }
  return out;
}

}  // namespace merolin::platform
