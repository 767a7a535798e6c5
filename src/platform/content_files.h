#pragma once

// How a request path names a file of the content directory, and what type the
// file is served as. Both answerers of content (the plugin's loopback server
// and the desktop view's own scheme) are built from this one file, so a page
// sees the same files with the same types and headers whichever serves it.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace merolin::platform::content {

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
// and says whether the result exists and its real path stays within the real
// root: a link that leads out of the root is kOutside however it got there.
ResolveResult ResolveUnderRoot(const std::filesystem::path& root, const std::string& relative,
                               std::filesystem::path& resolved);

// What a directory answers with: its index page, `relative` naming the
// directory as ParseTarget gives it.
std::string IndexOf(const std::string& relative);

// The Content-Type for a file name, decided by its extension alone (the web
// view must not sniff package files into something else).
std::string_view ContentTypeFor(std::string_view file_name);

// Sent with every answer: no sniffing past the declared type, and no page of
// another origin may frame the content.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kAnswerHeaders{{
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
}};

}  // namespace merolin::platform::content
