#pragma once

#include <filesystem>
#include <functional>

#include "update/config_text.h"

namespace merolin::update {

// Replaces the content directory and the configuration that names it as one
// step. A new package is unpacked into a staging directory beside the
// content; Commit journals the new configuration, moves the old content
// aside, moves the new one in, installs the configuration and removes the old
// content. A process killed anywhere in between leaves a state that Recover,
// run before anything reads the content, turns into the whole old content
// with its configuration or the whole new content with its own.
class ContentSwap {
 public:
  explicit ContentSwap(std::filesystem::path persistentDataPath);

  // "webserver": what the web view is served from.
  std::filesystem::path Content() const { return root_ / "webserver"; }
  // Where the next package is downloaded and unpacked.
  std::filesystem::path Staging() const { return root_ / "webserver.staging"; }

  // The content directory holds a page to show.
  bool ContentIsWhole() const;
  // The staging directory holds a page to show.
  bool StagingIsWhole() const;

  // An empty staging directory.
  void Prepare();
  // Drops what was staged; the installed content stays as it is.
  void Discard();
  // Swaps the staged content in under `config`. Should a rename fail, the
  // swap is settled at once and the failure passed on.
  void Commit(const ConfigText& config);
  // Finishes or undoes a swap that a killed process left, and removes its
  // leftovers.
  void Recover();

  // Called between the steps of Commit with the step just done ("staged",
  // "journalled", "moved aside", "moved in", "configured"), so a test can
  // stop the process at each of them.
  static void SetStepHook(std::function<void(const char* step)> hook);

 private:
  std::filesystem::path Aside() const { return root_ / "webserver.old"; }
  std::filesystem::path Journal() const { return root_ / "config.txt.next"; }
  std::filesystem::path Config() const { return root_ / "config.txt"; }

  std::filesystem::path root_;
};

}  // namespace merolin::update
