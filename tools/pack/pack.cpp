/*
 * Turns a directory tree into a zip whose bytes depend on entry names and contents, then describes
 * that zip in a JSON manifest. Pack() runs the steps in order: check the paths, collect and vet
 * the entries, write the archive, then measure and hash the finished file. Refusals come before
 * the output directory is created, so a refused tree leaves nothing behind. The manifest is
 * written last, once the package and its hash-named copy exist. Failures travel as exceptions, and
 * the open archive is discarded on the way out.
 */
#include "pack.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "bridge/json_record.h"
#include "platform/crypto/crypto.h"
#include "unzip_names.h"

namespace merolin::pack {
namespace {

namespace fs = std::filesystem;

// 1980-01-01 00:00, the earliest time the archive's DOS fields can hold.
constexpr zip_uint16_t kDosTime = 0;
// Years since 1980 sit from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4, so this
// is 32 + 1 = 33. Month and day count from 1, so a plain 0 would be no valid date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Fixed modes replace those on disk, so the packer's umask cannot change the bytes; an executable
// bit in the source is lost.
constexpr mode_t kFileMode = S_IFREG | 0644;
constexpr mode_t kDirectoryMode = S_IFDIR | 0755;

struct Entry {
  std::string name;  // as stored: '/'-separated, a directory's ending in '/'
  fs::path source;
  bool directory = false;
};

// Every entry below `dir`, sorted by stored name.
std::vector<Entry> Collect(const fs::path& dir) {
  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().lexically_relative(dir).generic_string();
    // Does not follow links, so a link is refused below even when it points to a regular file.
    const auto status = it->symlink_status();
    const bool directory = fs::is_directory(status);
    if (!directory && !fs::is_regular_file(status)) {
      throw RefusedEntry(name, "neither a file nor a directory");
    }
    // Added before the check and the sort, so both see the stored name. "a/" then sorts ahead of
    // "a/x", but after "a.txt", since '.' is less than '/'.
    if (directory) name += '/';
    if (!quillon::unzip::IsSafeEntryName(name, name)) {
      throw RefusedEntry(name, "a name the shell's unzip refuses");
    }
    entries.push_back({std::move(name), it->path(), directory});
  }
  // Directory iteration order is unspecified; comparing names by bytes gives the same order on
  // every machine.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

struct ArchiveCloser {
  // Drops pending changes without writing them, so an exception while adding entries leaves no
  // half-built archive.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The message is read from the archive, so call this while the archive is still open.
[[noreturn]] void Fail(zip_t* archive, const std::string& what) {
  throw std::runtime_error(what + ": " + zip_strerror(archive));
}

void Add(zip_t* archive, const Entry& entry) {
  zip_int64_t index = -1;
  if (entry.directory) {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
  } else {
    constexpr zip_int64_t kToTheEnd = -1;
    // libzip reads the contents only in zip_close(), so the source files must stay in place until
    // then.
    zip_source_t* source = zip_source_file(archive, entry.source.c_str(), 0, kToTheEnd);
    if (!source) Fail(archive, "cannot read " + entry.source.string());
    index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // A successful zip_file_add() takes over the source; after a failure it is still ours to free.
    if (index < 0) zip_source_free(source);
  }
  if (index < 0) Fail(archive, "cannot add " + entry.name);
  const auto at = static_cast<zip_uint64_t>(index);
  const mode_t mode = entry.directory ? kDirectoryMode : kFileMode;
  // The Unix mode belongs in the upper 16 bits: 0100644 is 0x81A4, stored as 0x81A40000.
  // Directories have no data, so they skip the compression setting.
  if (zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(mode) << 16) != 0 ||
      (!entry.directory && zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) != 0)) {
    Fail(archive, "cannot set up " + entry.name);
  }
}

void WriteArchive(const std::vector<Entry>& entries, const fs::path& file) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error("cannot create " + file.string() + ": " + text);
  }
  for (const auto& entry : entries) Add(archive.get(), entry);
  // A failed zip_close() leaves the archive open, so its error can still be read and the
  // unique_ptr then discards it.
  if (zip_close(archive.get()) != 0) Fail(archive.get(), "cannot write " + file.string());
  archive.release();  // zip_close freed it
}

// A directory's own files must not end up in the package packed from it.
void RequireOutsideOf(const fs::path& dir, const fs::path& outDir) {
  // Resolves links and "..", and accepts an output directory that does not exist yet.
  auto root = fs::weakly_canonical(dir);
  auto out = fs::weakly_canonical(outDir);
  // Compares whole path components: for /a/web, /a/web/dist and /a/web itself are refused, while
  // /a/web-out passes because "web" and "web-out" differ.
  auto [rootEnd, outAt] = std::mismatch(root.begin(), root.end(), out.begin(), out.end());
  if (rootEnd == root.end()) {
    throw RefusedEntry(out.lexically_relative(root).generic_string(),
                       "the output directory lies inside the packed one");
  }
}

}  // namespace

std::string PublishedName(const std::string& hash) { return hash + ".zip"; }

update::PKMVersion Pack(const fs::path& dir, const fs::path& outDir, const std::string& baseUrl) {
  if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is no directory");
  RequireOutsideOf(dir, outDir);
  const auto entries = Collect(dir);
  fs::create_directories(outDir);
  const auto package = outDir / kPackageName;
  WriteArchive(entries, package);

  update::PKMVersion version;
  const auto size = fs::file_size(package);
  // Checked before the cast, which would otherwise silently cut the size down to the manifest's
  // field.
  if (size > std::numeric_limits<decltype(version.size)>::max()) {
    throw std::runtime_error("the package has " + std::to_string(size) +
                             " bytes, more than a manifest can list");
  }
  version.size = static_cast<decltype(version.size)>(size);
  version.hash = platform::crypto::Sha256FileHex(package);
  version.url = baseUrl + PublishedName(version.hash);
  // The same contents give the same hash and name, so a repeated run must be allowed to overwrite
  // its earlier copy.
  fs::copy_file(package, outDir / PublishedName(version.hash),
                fs::copy_options::overwrite_existing);

  update::PKMJson manifest;
  manifest.versions = std::vector<update::PKMVersion>{version};
  std::ofstream out(outDir / kManifestName, std::ios::binary | std::ios::trunc);
  out << bridge::WriteJson(manifest) << '\n';
  // Closing flushes the buffer, so the check after it also catches a late write error, as well as
  // a failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + (outDir / kManifestName).string());
  return version;
}

}  // namespace merolin::pack
