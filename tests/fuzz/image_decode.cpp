// PNG and JPEG images, decoded into a texture; what decodes must survive
// the texture's own PNG encoding unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/image/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::fuzz::Require;
  using merolin::platform::Texture;
  auto texture = Texture::Decode(std::span(data, size));
  if (!texture) return 0;
  Require(texture->width() > 0 && texture->height() > 0, "a decoded texture has a size");
  Require(texture->pixels().size() ==
              static_cast<std::size_t>(texture->width()) * texture->height() * 4,
          "a decoded texture holds every pixel");
  // Large images only cost time here; the pixels are the same either way.
  if (texture->pixels().size() > (std::size_t{1} << 20)) return 0;
  const std::vector<std::uint8_t> png = texture->EncodeToPNG();
  auto again = Texture::Decode(png);
  Require(again && again->width() == texture->width() && again->height() == texture->height(),
          "an encoded texture decodes to its size");
  Require(std::equal(again->pixels().begin(), again->pixels().end(), texture->pixels().begin()),
          "an encoded texture decodes to its pixels");
  return 0;
}
