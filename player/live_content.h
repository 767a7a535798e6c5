#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/main.h"
#include "platform/gtk/directory_watcher.h"
#include "platform/runtime/component.h"

namespace merolin::player {

// Why the page cannot come live from `url`, or nothing when it can: any
// https address, or plain http only on this machine (127.0.0.1, [::1],
// localhost), where nobody on the way can change what the bridge trusts.
std::optional<std::string> RefuseContentUrl(std::string_view url);

// Loads the page again once a burst of changes under `directory` has
// settled: the front-end's build output as it is being written.
class ContentDirectoryReload final : public platform::Component {
 public:
  ContentDirectoryReload(app::Main& main, const std::filesystem::path& directory)
      : main_(main), watcher_(directory) {}

 protected:
  void Update() override;

 private:
  app::Main& main_;
  platform::DirectoryWatcher watcher_;
};

}  // namespace merolin::player
