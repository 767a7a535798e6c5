#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace merolin::testing {

// A name a peer took from its client (a request or voice id), fit for a log
// line and a file name: letters, digits and '-', at most 64 of them.
inline bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
             std::string_view::npos;
}

inline std::string PlainName(std::string_view name) {
  return IsPlainName(name) ? std::string(name) : std::string("(unnamed)");
}

// Appends `bytes` to <dir>/<name><suffix>; a name that is not plain keeps
// nothing.
inline void AppendToDump(const std::filesystem::path& dir, std::string_view name,
                         std::string_view suffix, std::string_view bytes) {
  if (dir.empty() || !IsPlainName(name)) return;
  std::ofstream(dir / (std::string(name) + std::string(suffix)), std::ios::binary | std::ios::app)
      << bytes;
}

}  // namespace merolin::testing
