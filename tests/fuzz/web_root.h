#pragma once

// The served root of the web server targets: a few files and directories,
// and links that stay inside, lead out of it, or go round in a loop.

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"

namespace merolin::fuzz {

inline const std::filesystem::path& WebRoot() {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const auto dir = ScratchDir() / "root";
    const auto write = [](const fs::path& path, const std::string& text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
    };
    write(dir / "index.html", "<!doctype html><title>fuzz</title>");
    write(dir / "a.txt", std::string(2048, 'a'));
    write(dir / "empty", "");
    write(dir / "sub" / "page.js", "console.log(1)");
    write(dir / "sub" / "deeper" / "x.json", "{}");
    write(dir / "sp ace" / "%41.css", "a{}");
    write(ScratchDir() / "outside.txt", "outside");
    fs::create_symlink("a.txt", dir / "in-link");
    fs::create_directory_symlink("sub", dir / "dir-link");
    fs::create_symlink("../a.txt", dir / "sub" / "up");
    fs::create_directory_symlink("/etc", dir / "out-link");
    fs::create_symlink("../outside.txt", dir / "out-rel");
    fs::create_symlink("loop", dir / "loop");
    return dir;
  }();
  return root;
}

}  // namespace merolin::fuzz
