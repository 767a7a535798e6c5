#include "platform/share/abstract_native.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJpegMime = "image/jpeg";
constexpr std::string_view kPngMime = "image/png";

bool EndsWithIgnoreCase(std::string_view value, std::string_view suffix) {
  return value.size() >= suffix.size() &&
         text::EqualsIgnoreCase(value.substr(value.size() - suffix.size()), suffix);
}

struct CreatedFile {
  std::string name;
  bool isJpeg = false;
};

CreatedFile CreatedFileFor(const std::string& createdFileName) {
  CreatedFile file{createdFileName.empty() ? "Image.png" : createdFileName};
  file.isJpeg = EndsWithIgnoreCase(file.name, ".jpeg") || EndsWithIgnoreCase(file.name, ".jpg");
  if (!file.isJpeg && !EndsWithIgnoreCase(file.name, ".png")) file.name += ".png";
  return file;
}

std::vector<std::uint8_t> Encode(const Texture& texture, bool isJpeg) {
  return isJpeg ? texture.EncodeToJPG(100) : texture.EncodeToPNG();
}

}  // namespace

const char* ToString(INativeShare::ShareResult result) {
  switch (result) {
    case INativeShare::ShareResult::Unknown:
      return "Unknown";
    case INativeShare::ShareResult::Shared:
      return "Shared";
    case INativeShare::ShareResult::NotShared:
      return "NotShared";
  }
  return "Unknown";
}

INativeShare& AbstractNative::SetCallback(ShareResultCallback next) {
  callback = std::move(next);
  return *this;
}

INativeShare& AbstractNative::AddFile(std::shared_ptr<const Texture> texture,
                                      const std::string& createdFileName) {
  if (!texture) {
    AppLog::Error("Share Error: Texture does not exist!");
    return *this;
  }
  const auto created = CreatedFileFor(createdFileName);
  const auto bytes = GetTextureBytes(*texture, created.isJpeg);
  const auto dir = Paths::TemporaryCachePath();
  const auto path = dir / created.name;
  if (bytes.empty()) {
    throw std::runtime_error("Share Error: no bytes to write to " + path.string());
  }
  fs::create_directories(dir);
  WriteFileAtomically(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return AddFile(path.string(), std::string(created.isJpeg ? kJpegMime : kPngMime));
}

INativeShare& AbstractNative::AddFile(const std::string& filePath, const std::string& mime) {
  std::error_code error;
  if (filePath.empty() || !fs::exists(filePath, error)) {
    AppLog::Error("Share Error: file does not exist at path or permission denied: " + filePath);
    return *this;
  }
  files.push_back(filePath);
  mimes.push_back(mime);
  return *this;
}

INativeShare& AbstractNative::Clear() {
  callback = nullptr;
  subject.clear();
  text.clear();
  title.clear();
  url.clear();
  files.clear();
  mimes.clear();
  return *this;
}

std::string AbstractNative::GetURLWithScheme() const {
  if (url.empty() || url.find("://") != std::string::npos) return url;
  return "https://" + url;
}

std::string AbstractNative::CombineURLWithText() const {
  if (url.empty() || text::ToLowerAscii(text).find(text::ToLowerAscii(url)) != std::string::npos) {
    return text;
  }
  if (text.empty()) return GetURLWithScheme();
  return text + " " + GetURLWithScheme();
}

std::vector<std::uint8_t> AbstractNative::GetTextureBytes(const Texture& texture, bool isJpeg) {
  auto bytes = Encode(texture, isJpeg);
  if (!bytes.empty()) return bytes;
  AppLog::Warning("Sharing non-readable textures is slower than sharing readable textures");
  return GetTextureBytesFromCopy(texture, isJpeg);
}

std::vector<std::uint8_t> AbstractNative::GetTextureBytesFromCopy(const Texture& texture,
                                                                  bool isJpeg) {
  try {
    Texture copy(texture.width(), texture.height());
    auto to = copy.pixels();
    const auto from = texture.pixels();
    std::copy(from.begin(), from.end(), to.begin());
    if (isJpeg) {
      // A JPEG has no alpha: the copy is opaque, as an RGB image would be.
      for (std::size_t alpha = 3; alpha < to.size(); alpha += 4) to[alpha] = 0xff;
    }
    return Encode(copy, isJpeg);
  } catch (...) {
    AppLog::Exception(std::current_exception());
    return {};
  }
}

}  // namespace merolin::platform
