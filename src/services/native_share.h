#pragma once

// The share service lives with the platforms that implement it, as its files
// are textures of theirs; the layers above name it here like every service.
#include "platform/share/native_share_interface.h"

namespace merolin::services {

using INativeShare = platform::INativeShare;

}  // namespace merolin::services
