/*
 * Builds the address of a built-in file from the streaming assets directory and the running
 * platform, logging the name and platform first.
 */
#include "update/assets_path_utils.h"

#include <stdexcept>

#include "framework/debugger.h"
#include "platform/paths.h"
#include "platform/runtime/runtime_platform.h"

namespace merolin::update {

using platform::Application;
using platform::RuntimePlatform;

std::string AssetsPathUtils::GetWWWStreamingPath(std::optional<std::string_view> _filename) {
  // Only an absent name is refused; an empty one passes and yields the directory itself.
  if (!_filename)
    throw std::invalid_argument("GetWWWStreamingPath这个函数不允许有穿空参数的情况！");
  auto runtime = Application::platform();
  ravix::Debugger::Log(typeid(AssetsPathUtils), "GetWWWStreamingPath: " + std::string(*_filename) +
                                                    "  " +
                                                    std::string(platform::ToString(runtime)));
  // The name has to be relative: the path operator drops the directory on its left when the right
  // side is absolute.
  auto path = platform::Paths::StreamingAssetsPath() / std::string(*_filename);
  switch (runtime) {
    case RuntimePlatform::Android:
      return path.string();
    case RuntimePlatform::IPhonePlayer:
    case RuntimePlatform::OSXPlayer:
    case RuntimePlatform::OSXEditor:
    case RuntimePlatform::WindowsPlayer:
    case RuntimePlatform::WindowsEditor:
    case RuntimePlatform::LinuxPlayer:
    case RuntimePlatform::LinuxEditor:
      return platform::FileUrl(path);
  }
  // The switch has no default, so a platform without a case ends here.
  throw std::runtime_error("平台未实现!");
}

}  // namespace merolin::update
