/*
 * Collects the text and files of one share and hands them to ShareImpl once the textures among
 * them are on disk. Adding a texture only reserves its path; Share moves the waiting textures to a
 * writer thread, which encodes and writes them and then posts Written back to the main-thread
 * context. `files` and `mimes` run in parallel and must change together, since waiting textures
 * refer to them by index. Without waiting textures, ShareImpl runs within Share itself.
 */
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
#include "platform/runtime/main_thread_context.h"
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

// The extension decides the encoding and is added when it is neither JPEG nor PNG: "a.JPG" stays
// as it is, "a" becomes "a.png", "a.gif" becomes "a.gif.png" and an empty name gives "Image.png".
CreatedFile CreatedFileFor(const std::string& createdFileName) {
  CreatedFile file{createdFileName.empty() ? "Image.png" : createdFileName};
  file.isJpeg = EndsWithIgnoreCase(file.name, ".jpeg") || EndsWithIgnoreCase(file.name, ".jpg");
  if (!file.isJpeg && !EndsWithIgnoreCase(file.name, ".png")) file.name += ".png";
  return file;
}

std::vector<std::uint8_t> Encode(const Texture& texture, bool isJpeg) {
  return isJpeg ? texture.EncodeToJPG(100) : texture.EncodeToPNG();
}

// Throws when the texture gives no bytes or the file cannot be written.
void WriteTextureFile(const Texture& texture, const fs::path& path, bool isJpeg) {
  const auto bytes = AbstractNative::GetTextureBytes(texture, isJpeg);
  // Empty here means that encoding the copy failed as well; throwing keeps an empty file from
  // being shared.
  if (bytes.empty()) {
    throw std::runtime_error("Share Error: no bytes to write to " + path.string());
  }
  fs::create_directories(path.parent_path());
  WriteFileAtomically(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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

// The token dies with the object; posted work holds it weakly to learn whether `this` still
// exists.
AbstractNative::AbstractNative() : lifetime_(std::make_shared<char>()) {}

AbstractNative::~AbstractNative() {
  // Destroying a std::thread that is still joinable ends the process, so a running write is waited
  // for.
  if (writer_.joinable()) writer_.join();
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
  // Must come before the push to `files`: the size at this point is the index the path is about to
  // take.
  unwritten_.push_back({files.size(), std::move(texture), created.isJpeg});
  files.push_back((Paths::TemporaryCachePath() / created.name).string());
  mimes.emplace_back(created.isJpeg ? kJpegMime : kPngMime);
  return *this;
}

INativeShare& AbstractNative::AddFile(const std::string& filePath, const std::string& mime) {
  // With an error code `exists` does not throw, and a failed lookup counts as a missing file.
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
  // Makes Written ignore a write that is still under way, whose indices refer to the lists emptied
  // here.
  ++generation_;
  unwritten_.clear();
  callback = nullptr;
  subject.clear();
  text.clear();
  title.clear();
  url.clear();
  files.clear();
  mimes.clear();
  return *this;
}

void AbstractNative::Share() {
  if (unwritten_.empty()) {
    ShareImpl();
    return;
  }
  struct Job {
    std::size_t index;
    std::shared_ptr<const Texture> texture;
    fs::path path;
    bool isJpeg;
  };
  std::vector<Job> jobs;
  for (auto& file : unwritten_) {
    // The path is copied and the texture moved out, so the writer thread reads none of this
    // object's lists while the caller goes on changing them.
    jobs.push_back({file.index, std::move(file.texture), files[file.index], file.isJpeg});
  }
  unwritten_.clear();
  // One write at a time: a second share of the same name must not race the first.
  if (writer_.joinable()) writer_.join();
  writer_ = std::thread([this, jobs = std::move(jobs), generation = generation_,
                         alive = std::weak_ptr<char>(lifetime_)] {
    std::vector<std::size_t> failed;
    for (const auto& job : jobs) {
      try {
        WriteTextureFile(*job.texture, job.path, job.isJpeg);
      } catch (...) {
        // An exception leaving the thread would end the process. Catching it per job also lets the
        // remaining textures be written.
        AppLog::Exception(std::current_exception());
        failed.push_back(job.index);
      }
    }
    MainThreadContext::Instance().Post([this, alive, generation, failed] {
      // The destructor's join does not cover this action, which may still be queued when the
      // object is gone.
      if (alive.lock()) Written(generation, failed);
    });
  });
}

void AbstractNative::Written(std::uint64_t generation, const std::vector<std::size_t>& failed) {
  if (generation != generation_) return;
  // The indices are ascending, so erasing from the back keeps the rest valid. With 0 and 2 failed,
  // erasing 0 first would move file 2 to position 1 and the next erase would hit the wrong one.
  for (auto index = failed.rbegin(); index != failed.rend(); ++index) {
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(*index));
    mimes.erase(mimes.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  // Reached even when every write failed; the share then goes ahead with what is left.
  ShareImpl();
}

std::string AbstractNative::GetURLWithScheme() const {
  if (url.empty() || url.find("://") != std::string::npos) return url;
  return "https://" + url;
}

std::string AbstractNative::CombineURLWithText() const {
  // Compared without regard to case and with the address as it was set, before any scheme is
  // added, so text that already mentions it does not get it twice.
  if (url.empty() || text::ToLowerAscii(text).find(text::ToLowerAscii(url)) != std::string::npos) {
    return text;
  }
  if (text.empty()) return GetURLWithScheme();
  return text + " " + GetURLWithScheme();
}

std::vector<std::uint8_t> AbstractNative::GetTextureBytes(const Texture& texture, bool isJpeg) {
  auto bytes = Encode(texture, isJpeg);
  // No bytes is taken as the sign that the texture cannot be encoded directly.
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
    // Pixels are four bytes with alpha last, so the loop sets bytes 3, 7, 11 and so on.
    if (isJpeg) {
      // A JPEG has no alpha: the copy is opaque, as an RGB image would be.
      for (std::size_t alpha = 3; alpha < to.size(); alpha += 4) to[alpha] = 0xff;
    }
    return Encode(copy, isJpeg);
  } catch (...) {
    AppLog::Exception(std::current_exception());
    // The failure is logged here and reaches the caller as empty bytes.
    return {};
  }
}

}  // namespace merolin::platform
