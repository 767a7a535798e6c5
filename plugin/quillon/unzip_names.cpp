#include "unzip_names.h"

namespace quillon::unzip {

bool IsSafeEntryName(std::string_view raw, std::string_view name) {
  if (name.empty() || raw.empty()) return false;
  for (std::string_view text : {raw, name}) {
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
  }
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  if (name.back() == '/') name.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool EntryPaths::Add(std::string path, bool directory) {
  if (directory) {
    if (directories_.count(path)) return true;
    if (files_.count(path)) return false;
    directories_.insert(std::move(path));
    return true;
  }
  // A later duplicate would race an earlier one on disk, and which content wins is undefined.
  if (files_.count(path) || directories_.count(path)) return false;
  file_order_.push_back(&*files_.insert(std::move(path)).first);
  return true;
}

std::optional<std::string> EntryPaths::AddParents() {
  // Every ancestor of a directory is made anyway; listing them lets each be opened from its parent.
  for (const auto& dir : std::vector<std::string>(directories_.begin(), directories_.end())) {
    for (size_t slash = dir.find('/'); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
      directories_.insert(dir.substr(0, slash));
    }
  }
  for (const std::string* file : file_order_) {
    for (size_t slash = file->find('/'); slash != std::string::npos;
         slash = file->find('/', slash + 1)) {
      std::string parent = file->substr(0, slash);
      if (files_.count(parent)) return parent;
      directories_.insert(std::move(parent));
    }
  }
  return std::nullopt;
}

}  // namespace quillon::unzip
