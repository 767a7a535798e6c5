#pragma once

// Which entry names an archive may bring, and the directories they make.
// Kept apart from reading and writing so the rules can be read (and reasoned
// about) in one place. Every rule errs on refusing: a package that needs any
// of the names refused here is broken anyway.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::unzip {

// True when an entry may be written below the target: `raw` is the name as
// stored, `name` the one decoded from it (a directory's ends in '/'). Refuses
// empty names, control characters and backslashes in either, absolute paths,
// drive letters, and empty, "." or ".." segments.
bool IsSafeEntryName(std::string_view raw, std::string_view name);

// The paths of one archive's entries (safe names, no trailing '/'), checked
// against each other: each lands on its own place on disk, and no file stands
// where a directory must be.
class EntryPaths {
 public:
  // False when `path` is already taken, unless both are directories (a
  // directory may be listed twice).
  bool Add(std::string path, bool directory);

  // Once every entry is in: adds the directories that lie above the others.
  // The first file that would have to be a directory, if any.
  std::optional<std::string> AddParents();

  // Parents before their children.
  const std::set<std::string>& directories() const { return directories_; }

 private:
  std::set<std::string> files_;
  std::set<std::string> directories_;
  std::vector<const std::string*> file_order_;  // into files_, as added
};

}  // namespace quillon::unzip
