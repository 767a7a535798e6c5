#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace merolin::platform {

struct Color32 {
  std::uint8_t r, g, b, a;

  friend bool operator==(const Color32&, const Color32&) = default;
};

// A readable RGBA8 image. Rows are stored bottom-up: (0,0) is the bottom-left
// pixel, the convention of the scenes that draw these textures. A texture is
// a plain value: reading one from several threads is safe, writing is not.
class Texture {
 public:
  // Larger images are refused: they come from corrupt or hostile headers, and
  // honouring them would let a few bytes of download claim gigabytes.
  static constexpr int kMaxSide = 16384;
  static constexpr std::size_t kMaxPixelBytes = std::size_t{256} << 20;

  // Transparent black. Throws std::invalid_argument unless both sides are
  // positive and within the limits above.
  Texture(int width, int height);

  // PNG or JPEG. Null when the bytes are not a whole image of those formats
  // or exceed the limits; the size is read from the header before any pixel
  // memory is taken. Never throws.
  static std::shared_ptr<Texture> Decode(std::span<const std::uint8_t> encoded);

  int width() const { return width_; }
  int height() const { return height_; }

  // width * height * 4 bytes, bottom row first.
  std::span<const std::uint8_t> pixels() const { return pixels_; }
  std::span<std::uint8_t> pixels() { return pixels_; }

  // Coordinates outside the image read the nearest edge pixel.
  Color32 GetPixel(int x, int y) const;
  // Writes outside the image are ignored.
  void SetPixel(int x, int y, Color32 color);

  // Empty only if memory runs out.
  std::vector<std::uint8_t> EncodeToPNG() const;
  // RGB: alpha is dropped. Quality is clamped to 1..100.
  std::vector<std::uint8_t> EncodeToJPG(int quality = 100) const;

 private:
  std::size_t Offset(int x, int y) const;
  // Top row first, as the file formats want it.
  std::vector<std::uint8_t> TopDownPixels() const;

  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace merolin::platform
