#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/texture.h"
#include "platform/share/native_share_interface.h"

namespace merolin::platform {

// What every platform's share sheet has in common: the files to share are
// written to the temporary cache directory and listed with their MIME types;
// a platform only shows what was gathered (Share).
class AbstractNative : public INativeShare {
 public:
  INativeShare& SetCallback(ShareResultCallback callback) override;
  // Writes the texture under `createdFileName` ("Image.png" when empty) into
  // the temporary cache directory, replacing an earlier file, and adds it. A
  // name ending in .jpg or .jpeg is written as JPEG; any other is PNG, with
  // ".png" appended unless it already ends so. Throws when the texture gives
  // no bytes or the file cannot be written.
  INativeShare& AddFile(std::shared_ptr<const Texture> texture,
                        const std::string& createdFileName) override;
  // Adds a file that exists already; a missing one is logged and left out.
  INativeShare& AddFile(const std::string& filePath, const std::string& mime);
  INativeShare& Clear() override;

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
  ShareResultCallback callback;
  std::string subject;
  std::string text;
  std::string title;
  std::string url;
  // Parallel lists: a path and its MIME type.
  std::vector<std::string> files;
  std::vector<std::string> mimes;
};

}  // namespace merolin::platform
