#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/texture.h"
#include "platform/share/native_share_interface.h"

namespace merolin::platform {

// What every platform's share sheet has in common: the files to share are
// written to the temporary cache directory and listed with their MIME types;
// a platform only shows what was gathered (ShareImpl). Main thread only.
class AbstractNative : public INativeShare {
 public:
  AbstractNative();
  // Waits for a write still running.
  ~AbstractNative() override;
  AbstractNative(const AbstractNative&) = delete;
  AbstractNative& operator=(const AbstractNative&) = delete;

  INativeShare& SetCallback(ShareResultCallback callback) override;
  // Lists the texture under `createdFileName` ("Image.png" when empty) in the
  // temporary cache directory; Share writes it there, replacing an earlier
  // file. A name ending in .jpg or .jpeg is written as JPEG; any other is
  // PNG, with ".png" appended unless it already ends so.
  INativeShare& AddFile(std::shared_ptr<const Texture> texture,
                        const std::string& createdFileName) override;
  // Adds a file that exists already; a missing one is logged and left out.
  INativeShare& AddFile(const std::string& filePath, const std::string& mime);
  INativeShare& Clear() override;
  // Encodes and writes the listed textures on a thread of its own (a large
  // picture takes longer than a frame), then, on the main thread, shows the
  // sheet with every file that could be written. A Clear before that drops
  // the share.
  void Share() final;

  // `url` with "https://" in front unless it names a scheme; empty stays empty.
  std::string GetURLWithScheme() const;
  // `text` followed by the address, unless the text holds it already (in any
  // letter case).
  std::string CombineURLWithText() const;

  // JPEG at quality 100 or PNG; empty when even the copying path fails.
  static std::vector<std::uint8_t> GetTextureBytes(const Texture& texture, bool isJpeg);
  // Encodes a fresh copy (RGB for JPEG, RGBA for PNG): the way out when the
  // texture's own pixels cannot be encoded.
  static std::vector<std::uint8_t> GetTextureBytesFromCopy(const Texture& texture, bool isJpeg);

 protected:
  // Shows the sheet with what was gathered.
  virtual void ShareImpl() = 0;

  ShareResultCallback callback;
  std::string subject;
  std::string text;
  std::string title;
  std::string url;
  // Parallel lists: a path and its MIME type.
  std::vector<std::string> files;
  std::vector<std::string> mimes;

 private:
  struct Unwritten {
    std::size_t index;  // in `files`
    std::shared_ptr<const Texture> texture;
    bool isJpeg;
  };
  // Back on the main thread: drops the files of `failed` (ascending indices
  // into `files`) and shows the sheet, unless a Clear came in between.
  void Written(std::uint64_t generation, const std::vector<std::size_t>& failed);

  std::vector<Unwritten> unwritten_;
  std::uint64_t generation_ = 0;
  std::thread writer_;
  // Gone with the object: a write that ends later finds nobody to tell.
  std::shared_ptr<char> lifetime_;
};

}  // namespace merolin::platform
