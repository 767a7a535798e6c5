#include "platform/image/texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace merolin::platform;
using Bytes = std::vector<std::uint8_t>;

// A PNG written by hand with stored (uncompressed) deflate blocks, so the
// tests know exactly which bytes are the top row without trusting any
// encoder, and can make headers that claim whatever they like.
class PngBuilder {
 public:
  enum ColorType : std::uint8_t { kGray = 0, kRgba = 6 };

  // `rows` are top row first, each without its filter byte.
  static Bytes Make(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                    ColorType colorType, const std::vector<Bytes>& rows) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    Put32(header, width);
    Put32(header, height);
    header.insert(header.end(), {bitDepth, colorType, 0, 0, 0});
    Chunk(png, "IHDR", header);

    Bytes raw;
    for (const auto& row : rows) {
      raw.push_back(0);  // filter type "none"
      raw.insert(raw.end(), row.begin(), row.end());
    }
    Chunk(png, "IDAT", Zlib(raw));
    Chunk(png, "IEND", {});
    return png;
  }

 private:
  static void Put32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }

  static std::uint32_t Crc32(const Bytes& bytes, std::size_t from) {
    static const auto table = [] {
      std::array<std::uint32_t, 256> t{};
      for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
      }
      return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i)
      crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
  }

  static void Chunk(Bytes& png, std::string_view type, const Bytes& data) {
    Put32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, Crc32(png, typeAt));
  }

  static Bytes Zlib(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    do {
      const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
      const bool last = at + n == raw.size();
      const auto len = static_cast<std::uint16_t>(n);
      const auto nlen = static_cast<std::uint16_t>(~len);
      out.insert(out.end(), {static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(len),
                             static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(nlen),
                             static_cast<std::uint8_t>(nlen >> 8)});
      out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
      a = (a + byte) % 65521;
      b = (b + a) % 65521;
    }
    Put32(out, (b << 16) | a);
    return out;
  }
};

constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 128};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kClear{255, 255, 255, 0};

Bytes Rgba(std::initializer_list<Color32> colors) {
  Bytes row;
  for (const auto& c : colors) row.insert(row.end(), {c.r, c.g, c.b, c.a});
  return row;
}

// Every pixel different, alpha included, and not square, so a swapped axis,
// a flip or a dropped channel all show.
Texture Pattern(int width, int height) {
  Texture texture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      texture.SetPixel(
          x, y,
          {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(60 * y),
           static_cast<std::uint8_t>(7 * x + 11 * y), static_cast<std::uint8_t>(255 - 50 * y)});
    }
  }
  return texture;
}

// One red pixel as a 24-bit BMP, which stb_image reads when built with all
// its formats: the file header, the info header, one padded row.
// clang-format off
const Bytes kBmp = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
    40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 255, 0};
// clang-format on

// A Huffman-table segment; its symbol values are all zero.
Bytes HuffmanSegment(std::uint8_t kind, const std::array<std::uint8_t, 16>& counts) {
  int symbols = 0;
  for (auto count : counts) symbols += count;
  const int length = 2 + 17 + symbols;
  Bytes segment = {0xff, 0xc4, static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length), kind};
  segment.insert(segment.end(), counts.begin(), counts.end());
  segment.resize(segment.size() + static_cast<std::size_t>(symbols), 0);
  return segment;
}

// Where the segment with this marker starts (at its 0xFF), in the headers
// before the first scan's data.
std::size_t SegmentAt(const Bytes& jpeg, std::uint8_t marker) {
  for (std::size_t at = 2; at + 3 < jpeg.size();) {
    if (jpeg[at + 1] == marker) return at;
    if (jpeg[at + 1] == 0xda) break;
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  ADD_FAILURE() << "no segment " << static_cast<int>(marker);
  return 0;
}

// Leaves freed blocks full of `value` where the next allocations come from.
void DirtyTheHeap(std::uint8_t value) {
  std::vector<void*> blocks;
  for (std::size_t size = 256; size <= 64 * 1024; size += size / 2) {
    blocks.push_back(std::malloc(size));
    std::memset(blocks.back(), value, size);
  }
  for (void* block : blocks) std::free(block);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TextureTest, NewTextureIsTransparentBlackAndRejectsBadSizes) {
  Texture texture(3, 2);
  EXPECT_EQ(texture.pixels().size(), 3u * 2u * 4u);
  EXPECT_TRUE(std::all_of(texture.pixels().begin(), texture.pixels().end(),
                          [](std::uint8_t b) { return b == 0; }));

  const std::vector<std::pair<int, int>> bad = {
      {0, 1},
      {1, 0},
      {-1, 5},
      {5, -1},
      {Texture::kMaxSide + 1, 1},
      {1, Texture::kMaxSide + 1},
      {Texture::kMaxSide, Texture::kMaxSide}};  // sides allowed, but 1 GiB of pixels
  for (const auto& [w, h] : bad) {
    EXPECT_THROW(Texture(w, h), std::invalid_argument) << w << "x" << h;
  }
}

TEST(TextureTest, ReadsClampToTheEdgeAndWritesOutsideAreIgnored) {
  Texture texture = Pattern(3, 2);
  const Bytes before(texture.pixels().begin(), texture.pixels().end());
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{-1, 0}, {3, 1}, {0, 2}, {2, -5}, {-9, 99}}) {
    texture.SetPixel(x, y, kRed);
  }
  EXPECT_EQ(Bytes(texture.pixels().begin(), texture.pixels().end()), before);

  const std::vector<std::array<int, 4>> reads = {
      // x, y, and the pixel they land on
      {-1, 0, 0, 0}, {5, 0, 2, 0}, {1, -3, 1, 0}, {1, 7, 1, 1}, {-4, 9, 0, 1}, {99, 99, 2, 1}};
  for (const auto& [x, y, ex, ey] : reads) {
    EXPECT_EQ(texture.GetPixel(x, y), texture.GetPixel(ex, ey)) << x << "," << y;
  }
}

TEST(TextureTest, DecodePutsTheImagesTopRowLast) {
  const Bytes png = PngBuilder::Make(2, 2, 8, PngBuilder::kRgba,
                                     {Rgba({kRed, kGreen}),     // top row in the file
                                      Rgba({kBlue, kClear})});  // bottom row
  const auto texture = Texture::Decode(png);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 2);
  EXPECT_EQ(texture->height(), 2);
  EXPECT_EQ(texture->GetPixel(0, 1), kRed);
  EXPECT_EQ(texture->GetPixel(1, 1), kGreen);
  EXPECT_EQ(texture->GetPixel(0, 0), kBlue);
  EXPECT_EQ(texture->GetPixel(1, 0), kClear);
  // The buffer itself is bottom row first.
  EXPECT_EQ(Bytes(texture->pixels().begin(), texture->pixels().begin() + 8), Rgba({kBlue, kClear}));
}

TEST(TextureTest, PngRoundTripIsExact) {
  const Texture original = Pattern(5, 3);
  const Bytes png = original.EncodeToPNG();
  ASSERT_FALSE(png.empty());
  const auto decoded = Texture::Decode(png);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->width(), 5);
  EXPECT_EQ(decoded->height(), 3);
  EXPECT_TRUE(std::equal(decoded->pixels().begin(), decoded->pixels().end(),
                         original.pixels().begin(), original.pixels().end()));
}

TEST(TextureTest, JpegRoundTripIsCloseAndOpaque) {
  // Flat quadrants: JPEG keeps flat areas nearly exact, so a small tolerance
  // still tells a flipped or mirrored image apart.
  constexpr int kW = 32, kH = 16;
  const Color32 quadrant[2][2] = {{{200, 30, 30, 0}, {30, 200, 30, 255}},     // bottom: left, right
                                  {{30, 30, 200, 90}, {220, 220, 40, 255}}};  // top: left, right
  Texture original(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) original.SetPixel(x, y, quadrant[y * 2 / kH][x * 2 / kW]);
  }
  const auto decoded = Texture::Decode(original.EncodeToJPG());
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->width(), kW);
  ASSERT_EQ(decoded->height(), kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Color32 want = quadrant[y * 2 / kH][x * 2 / kW];
      const Color32 got = decoded->GetPixel(x, y);
      EXPECT_LE(std::abs(got.r - want.r), 12) << x << "," << y;
      EXPECT_LE(std::abs(got.g - want.g), 12) << x << "," << y;
      EXPECT_LE(std::abs(got.b - want.b), 12) << x << "," << y;
      EXPECT_EQ(got.a, 255) << x << "," << y;
    }
  }
}

TEST(TextureTest, DecodeRefusesWhatIsNotAWholeImage) {
  const Bytes png = Pattern(6, 4).EncodeToPNG();
  const std::string text = "<html><body>404 Not Found</body></html>";
  const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 37\n";
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"png cut in half",
       Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2))},
      {"png without its end chunk", Bytes(png.begin(), png.end() - 12)},
      // stb would make room for the gigabyte before finding the data missing.
      {"png data chunk claiming a gigabyte", Concat({Bytes(png.begin(), png.begin() + 33),
                                                     {0x40, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T'},
                                                     Bytes(png.begin() + 33, png.end())})},
      {"bmp", kBmp},
      // stb_image 2.27 loops forever on these run-length rows that stop short.
      {"hdr", Concat({Bytes(hdr.begin(), hdr.end()), {0x02, 0x02, 0x00, 0x25, 0xa5, 0x80}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Texture::Decode(c.bytes), nullptr) << c.name;
  EXPECT_NE(Texture::Decode(Concat({png, {0x40, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T'}})), nullptr)
      << "what follows the end chunk is not read";
}

TEST(TextureTest, DecodeRefusesImagesBeyondTheLimits) {
  const auto grayRows = [](std::uint32_t width, std::uint32_t height) {
    return std::vector<Bytes>(height, Bytes(width, 0x80));
  };
  // 1-bit gray keeps the file small while the RGBA result would be large:
  // 8193 x 8192 x 4 is just over 256 MiB, and stb would decode it.
  const std::vector<Bytes> overBudget(8192, Bytes((8193 + 7) / 8, 0xa5));
  // Only the header: the claim must be refused before anything is decoded.
  const std::vector<Bytes> headerOnly;
  const struct {
    const char* name;
    Bytes png;
    bool decodes;
  } cases[] = {
      {"widest allowed", PngBuilder::Make(16384, 1, 8, PngBuilder::kGray, grayRows(16384, 1)),
       true},
      {"one too wide", PngBuilder::Make(16385, 1, 8, PngBuilder::kGray, grayRows(16385, 1)), false},
      {"one too tall", PngBuilder::Make(1, 16385, 8, PngBuilder::kGray, grayRows(1, 16385)), false},
      {"over the pixel budget", PngBuilder::Make(8193, 8192, 1, PngBuilder::kGray, overBudget),
       false},
      {"claims 100000 x 100000", PngBuilder::Make(100000, 100000, 8, PngBuilder::kRgba, headerOnly),
       false},
  };
  for (const auto& c : cases) {
    const auto texture = Texture::Decode(c.png);
    EXPECT_EQ(texture != nullptr, c.decodes) << c.name;
  }
}

TEST(TextureTest, DecodeRefusesJpegTablesTooLargeForStb) {
  Texture original(16, 16);
  original.SetPixel(3, 3, kRed);
  const Bytes jpeg = original.EncodeToJPG();
  ASSERT_NE(Texture::Decode(jpeg), nullptr);
  const Bytes soi(jpeg.begin(), jpeg.begin() + 2);
  const Bytes body(jpeg.begin() + 2, jpeg.end() - 2);  // between start and end of image
  const Bytes eoi = {0xff, 0xd9};
  // 400 symbols where stb has room for 256. stb would go on to decode these
  // images with the later, proper tables, after writing over its own state.
  const Bytes tooLarge = HuffmanSegment(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200});

  EXPECT_EQ(Texture::Decode(Concat({soi, tooLarge, body, eoi})), nullptr) << "before the frame";
  EXPECT_EQ(Texture::Decode(Concat({soi, body, tooLarge, eoi})), nullptr) << "after the scan";
  // stb reads zeros past the end, so these counts are 510 symbols to it.
  EXPECT_EQ(Texture::Decode(Concat({soi, {0xff, 0xc4, 0x00, 0x13, 0x00, 0xff, 0xff}})), nullptr)
      << "counts cut off";

  // The same bytes inside a comment are not a table and must not spoil a
  // good image.
  Bytes comment = {0xff, 0xfe, 0, 0};
  comment.insert(comment.end(), tooLarge.begin(), tooLarge.end());
  comment[2] = static_cast<std::uint8_t>((comment.size() - 2) >> 8);
  comment[3] = static_cast<std::uint8_t>(comment.size() - 2);
  const auto decoded = Texture::Decode(Concat({soi, comment, body, eoi}));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->width(), 16);
}

TEST(TextureTest, JpegNamingTablesItNeverDefinesDecodesTheSameEveryTime) {
  // stb keeps its tables in memory it never clears: an image that uses one
  // it never defined would show whatever the heap held before.
  Texture original(16, 16);
  original.SetPixel(3, 3, kRed);
  const Bytes jpeg = original.EncodeToJPG();
  const std::size_t frame = SegmentAt(jpeg, 0xc0);
  const std::size_t scan = SegmentAt(jpeg, 0xda);
  ASSERT_EQ(jpeg[frame + 9], 3) << "three components";
  ASSERT_EQ(jpeg[scan + 4], 3) << "three components in the scan";
  Bytes noQuantization = jpeg;
  for (int c = 0; c < 3; ++c) noQuantization[frame + 12 + 3 * c] = 3;
  Bytes noHuffman = jpeg;
  for (int c = 0; c < 3; ++c) noHuffman[scan + 6 + 2 * c] = 0x23;

  for (const auto& [name, bytes] :
       {std::pair{"quantization", noQuantization}, std::pair{"Huffman", noHuffman}}) {
    for (const std::uint8_t fill : {0x00, 0x5a, 0xa5}) {
      DirtyTheHeap(fill);
      const auto decoded = Texture::Decode(bytes);
      ASSERT_NE(decoded, nullptr) << name;
      // With every table empty, every coefficient is zero: flat mid-grey.
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(decoded->GetPixel(x, y), (Color32{128, 128, 128, 255}))
              << name << " tables, heap left with " << int{fill} << ", at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
