#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "update/update_tools.h"

// Packs a front-end directory into the package the shell's content update
// installs, and writes the manifest that lists it.
namespace merolin::pack {

// An entry the shell's unzip would refuse, or one no package can hold (a
// link, a device); `entry()` is its name below the packed directory.
class RefusedEntry : public std::runtime_error {
 public:
  RefusedEntry(std::string entry, const std::string& why)
      : std::runtime_error(entry + ": " + why), entry_(std::move(entry)) {}
  const std::string& entry() const { return entry_; }

 private:
  std::string entry_;
};

// The file names in the output directory.
inline constexpr const char* kPackageName = "package.zip";
inline constexpr const char* kManifestName = "manifest.json";

// The name the package is also written under, and served from: the hash
// names what the shell downloads.
std::string PublishedName(const std::string& hash);

// Writes `outDir`/package.zip from every file and directory below `dir`, the
// same bytes for the same names and contents (entries sorted by name, fixed
// times and permissions, deflated); a copy of it under PublishedName(); and
// `outDir`/manifest.json listing it with its SHA-256 as the hash and
// `baseUrl` + PublishedName() as the url. Returns the listed record. Throws
// RefusedEntry for an entry the unzip would refuse, std::runtime_error for
// anything else that fails.
update::PKMVersion Pack(const std::filesystem::path& dir, const std::filesystem::path& outDir,
                        const std::string& baseUrl);

}  // namespace merolin::pack
