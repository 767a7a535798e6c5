#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/image/texture.h"

namespace merolin::platform {

// The system's share sheet: fill it with files, then show it. Everything runs
// on the main thread, the callback included, exactly once per share. Layers
// above the platform name it as services::INativeShare.
class INativeShare {
 public:
  enum class ShareResult : std::int32_t { Unknown = 0, Shared = 1, NotShared = 2 };
  // `shareTarget`: the app the user picked, when the system says which.
  using ShareResultCallback =
      std::function<void(ShareResult result, const std::string& shareTarget)>;

  virtual ~INativeShare() = default;

  // These three return the service itself, so that calls chain.
  virtual INativeShare& Clear() = 0;
  virtual INativeShare& SetCallback(ShareResultCallback callback) = 0;
  virtual INativeShare& AddFile(std::shared_ptr<const Texture> texture,
                                const std::string& createdFileName) = 0;
  virtual void Share() = 0;
};

// "Unknown", "Shared" or "NotShared".
const char* ToString(INativeShare::ShareResult result);

}  // namespace merolin::platform
