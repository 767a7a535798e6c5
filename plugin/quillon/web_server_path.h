#pragma once

// Finding a request's file under the served root. Kept apart from the
// networking so the rules can be read (and reasoned about) in one place.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fd.h"
#include "platform/content_files.h"

namespace quillon::web {

// The request-path rules are the shell's own, shared with its desktop view.
using merolin::platform::content::ParsedTarget;
using merolin::platform::content::ParseTarget;
using merolin::platform::content::PathVerdict;
using merolin::platform::content::ResolveResult;
using merolin::platform::content::ResolveUnderRoot;

// A file or directory found under the root, held open without read access
// (O_PATH) so looking it up never opens a device or blocks on a fifo.
struct OpenedPath {
  ResolveResult result = ResolveResult::kMissing;
  Fd fd;  // open for kFile and kDirectory
  struct stat st {};
  // The canonical path when links were followed to find it; empty when the
  // lookup met no link, so the name under the root is the real one.
  std::filesystem::path canonical;
};

// The served root of one thread: keeps the root directory open between
// requests, and looks up paths below it without resolving the root again.
// The root is re-opened whenever its path names another directory than before
// (the package may be unpacked or swapped after start); once open, its path is
// looked at again at most every kRecheckMs. Not thread-safe.
class RootDir {
 public:
  explicit RootDir(std::string root) : root_(std::move(root)) {}

  // Resolves `relative` (from ParseTarget) with the rules of ResolveUnderRoot.
  // A path without links is looked up in one step below the open root; any
  // link sends it through ResolveUnderRoot, so the escape check is the same.
  void Open(const std::string& relative, OpenedPath& out);

  // Stats `name`, one segment from ParseTarget (no '/'), directly in the root
  // without following a link it names; false when it cannot. With no
  // directory between, this looks up exactly what Open would without a link.
  bool StatPlainName(const std::string& name, struct stat& st);

  // Opens the file found by Open for reading; invalid when it is gone or another.
  Fd OpenForReading(const std::string& relative, const OpenedPath& found);

 private:
  bool Refresh();

  static constexpr int64_t kRecheckMs = 100;

  std::string root_;
  Fd fd_;
  int64_t checked_ms_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace quillon::web
