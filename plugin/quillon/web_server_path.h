#pragma once

// Turning a request target into a file path under the served root. Kept apart
// from the networking so the rules can be read (and reasoned about) in one place.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillon::web {

enum class PathVerdict {
  kOk,
  kBadRequest,  // not a well-formed origin-form path (bad escapes, bad UTF-8, controls)
  kForbidden,   // well-formed, but it names something that could leave the root
};

struct ParsedTarget {
  PathVerdict verdict = PathVerdict::kBadRequest;
  // Decoded path relative to the root, segments joined by '/', no leading '/'.
  std::string relative;
  // The target asked for a directory ("/" at the end, or the root itself).
  bool directory = false;
  std::string_view raw_path;  // the undecoded path part of the target
  std::string_view query;     // after '?', without it; empty when absent
};

// Percent-decodes the path of `target` once and refuses anything that is not
// a plain descent into the root. The result still has to be resolved on disk
// (symlinks) with ResolveUnderRoot.
ParsedTarget ParseTarget(std::string_view target);

enum class ResolveResult { kFile, kDirectory, kMissing, kOutside };

// Resolves `relative` (from ParseTarget) against `root` following every link,
// and says whether the result exists and stays within the canonical root.
ResolveResult ResolveUnderRoot(const std::filesystem::path& root, const std::string& relative,
                               std::filesystem::path& resolved);

}  // namespace quillon::web
