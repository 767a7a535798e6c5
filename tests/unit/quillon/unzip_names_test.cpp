// The entry-name rules alone. Archives with refused names are extracted in
// unzip_test.cpp; here are the names a package may well carry, which must
// pass, and the ones whose refusal no archive can show apart.

#include "unzip_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillon::unzip::EntryPaths;
using quillon::unzip::IsSafeEntryName;

TEST(EntryNameTest, OrdinaryNamesPassAndEscapesDoNot) {
  struct Case {
    std::string raw;
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"index.html", "index.html", true},
      {"a/b/c.js", "a/b/c.js", true},
      {"dir/", "dir/", true},
      {"...", "...", true},  // only "." and ".." are special
      {"..hidden/.x", "..hidden/.x", true},
      {"ab:c", "ab:c", true},  // a colon past the second character is no drive
      {"1:/x", "1:/x", true},  // nor is a digit
      {"c:x", "c:x", false},
      {"Z:", "Z:", false},
      {"dir//", "dir//", false},  // one trailing '/' ends a directory, two make an empty segment
      {"a/..", "a/..", false},
      {"a/.", "a/.", false},
      {"/", "/", false},
      {"del\x7f", "del\x7f", false},
      // Decoding must not make a refused stored name pass, nor the other way round.
      {"ok\x01", "ok", false},
      {"ok", "ok\\..", false},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeEntryName(c.raw, c.name), c.safe);
  }
}

TEST(EntryNameTest, EachPathLandsOnItsOwnPlace) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, bool>> entries;  // path, is a directory
    bool accepted;                                      // every Add
    std::optional<std::string> file_as_directory;
    std::set<std::string> directories;
  };
  const std::vector<Case> cases = {
      {"a directory listed twice", {{"d", true}, {"d", true}, {"d/f", false}}, true, {}, {"d"}},
      {"parents of files and directories",
       {{"a/b/c", true}, {"x/y/z.txt", false}, {"top.txt", false}},
       true,
       {},
       {"a", "a/b", "a/b/c", "x", "x/y"}},
      {"a file twice", {{"f", false}, {"f", false}}, false, {}, {}},
      {"a file then a directory", {{"f", false}, {"f", true}}, false, {}, {}},
      {"a directory then a file", {{"f", true}, {"f", false}}, false, {}, {}},
      {"a file below a file", {{"f", false}, {"f/g/h", false}}, true, "f", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EntryPaths paths;
    bool accepted = true;
    for (const auto& [path, directory] : c.entries)
      accepted = paths.Add(path, directory) && accepted;
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) continue;
    EXPECT_EQ(paths.AddParents(), c.file_as_directory);
    if (!c.file_as_directory) {
      EXPECT_EQ(paths.directories(), c.directories);
    }
  }
}

}  // namespace
