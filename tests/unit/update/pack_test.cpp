#include "pack.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/json_record.h"
#include "platform/crypto/crypto.h"
#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::pack::Pack;
using merolin::pack::RefusedEntry;
using merolin::testing::ReadAll;
using merolin::testing::WriteAll;

class PackTest : public ::testing::Test {
 protected:
  PackTest() {
    WriteAll(Source() / "index.html", "<html></html>");
    WriteAll(Source() / "js" / "b.js", std::string(5000, 'b'));
    WriteAll(Source() / "js" / "a.js", "a");
    WriteAll(Source() / "Z.txt", "");
    fs::create_directories(Source() / "media" / "empty");
  }
  fs::path Source() const { return dir_.path() / "front end"; }
  fs::path Out(const std::string& name) const { return dir_.path() / name; }

  merolin::testing::ScopedTempDir dir_{"pack"};
};

struct Stored {
  std::string name;
  time_t mtime;
  zip_uint16_t method;
  zip_uint8_t opsys;
  zip_uint32_t attributes;
};

std::vector<Stored> Entries(const fs::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr) << error;
  if (!zip) return {};
  std::vector<Stored> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    Stored entry{stat.name, stat.mtime, stat.comp_method, 0, 0};
    zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &entry.opsys,
                                     &entry.attributes);
    entries.push_back(entry);
  }
  zip_discard(zip);
  return entries;
}

TEST_F(PackTest, TheSameDirectoryPacksToTheSameBytesWhateverItsTimesAndModes) {
  auto first = Pack(Source(), Out("first"), "");
  // Other times and permissions on disk, and entries made in another order.
  for (const auto& entry : fs::recursive_directory_iterator(Source())) {
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(99));
  }
  fs::permissions(Source() / "js" / "a.js", fs::perms::owner_all);
  fs::remove(Source() / "index.html");
  WriteAll(Source() / "index.html", "<html></html>");
  auto second = Pack(Source(), Out("second"), "");
  EXPECT_EQ(first.hash, second.hash);
  EXPECT_EQ(ReadAll(Out("first") / "package.zip"), ReadAll(Out("second") / "package.zip"));

  auto entries = Entries(Out("second") / "package.zip");
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Z.txt", "index.html", "js/", "js/a.js", "js/b.js",
                                             "media/", "media/empty/"}));
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    const bool directory = entry.name.ends_with('/');
    EXPECT_EQ(entry.opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(entry.attributes >> 16, directory ? 040755u : 0100644u);
    struct tm local = *localtime(&entry.mtime);
    EXPECT_EQ(local.tm_year, 80);
    EXPECT_EQ(local.tm_yday, 0);
    if (!directory) {
      EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    }
  }
}

TEST_F(PackTest, TheManifestListsTheArchiveByItsSha256UnderItsPublishedName) {
  auto listed = Pack(Source(), Out("out"), "https://cdn.example/packages/");
  auto package = Out("out") / "package.zip";
  auto manifest =
      merolin::bridge::ParseRecord<merolin::update::PKMJson>(ReadAll(Out("out") / "manifest.json"));
  ASSERT_TRUE(manifest.versions);
  ASSERT_EQ(manifest.versions->size(), 1u);
  const auto& version = manifest.versions->front();
  EXPECT_EQ(version.hash, merolin::platform::crypto::Sha256FileHex(package));
  EXPECT_EQ(version.size, fs::file_size(package));
  EXPECT_EQ(version.url, "https://cdn.example/packages/" + version.hash + ".zip");
  EXPECT_EQ(ReadAll(Out("out") / (version.hash + ".zip")), ReadAll(package));
  EXPECT_EQ(merolin::bridge::WriteJson(listed), merolin::bridge::WriteJson(version));
}

TEST_F(PackTest, AnEntryTheUnzipWouldRefuseFailsThePackNamingIt) {
  struct Case {
    std::string make;  // a path below the source
    std::string refused;
    bool link = false;
  };
  for (const Case& c :
       {Case{"js/back\\slash.js", "js/back\\slash.js"}, Case{"tab\there/x.js", "tab\there/"},
        Case{"bell\x07", "bell\x07"}, Case{"js/loop", "js/loop", true}}) {
    SCOPED_TRACE(c.refused);
    merolin::testing::ScopedTempDir dir{"pack-refused"};
    fs::copy(Source(), dir.path() / "src", fs::copy_options::recursive);
    if (c.link) {
      fs::create_symlink("..", dir.path() / "src" / c.make);
    } else {
      WriteAll(dir.path() / "src" / c.make, "x");
    }
    try {
      Pack(dir.path() / "src", dir.path() / "out", "");
      ADD_FAILURE() << "packed";
    } catch (const RefusedEntry& refused) {
      EXPECT_EQ(refused.entry(), c.refused);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "manifest.json"));
  }
  EXPECT_THROW(Pack(Source(), Source() / "out", ""), RefusedEntry);
}

}  // namespace
