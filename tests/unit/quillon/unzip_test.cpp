#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_mask.h"
#include "quillon.h"

namespace {

namespace fs = std::filesystem;

// ---- callbacks: plain C function pointers, so the record is global ----

struct Event {
  enum Kind { kProgress, kSuccess, kError } kind;
  int32_t value;
};

std::mutex recordMutex;
std::condition_variable recordChanged;
std::map<int32_t, std::vector<Event>> record;

// Notifies under the lock: a waiter that sees the final event may return and let the process
// exit, which must not race this thread still using the condition variable.
void Add(int32_t id, Event event) {
  std::lock_guard lock(recordMutex);
  record[id].push_back(event);
  recordChanged.notify_all();
}
void OnProgress(int32_t id, int32_t percent) { Add(id, {Event::kProgress, percent}); }
void OnSuccess(int32_t id) { Add(id, {Event::kSuccess, 0}); }
void OnError(int32_t id, int32_t code) { Add(id, {Event::kError, code}); }

int32_t NextId() {
  static int32_t id = 1000;
  return ++id;
}

// Waits for the task's final callback; the bound only keeps a hung task from hanging the run.
std::vector<Event> WaitFinal(int32_t id) {
  std::unique_lock lock(recordMutex);
  recordChanged.wait_for(lock, std::chrono::minutes(2), [&] {
    auto it = record.find(id);
    return it != record.end() && !it->second.empty() && it->second.back().kind != Event::kProgress;
  });
  return record[id];
}

// Checks the shape every task must have: rising percentages, then one final callback.
// Returns the final event.
Event CheckSequence(const std::vector<Event>& events) {
  EXPECT_FALSE(events.empty());
  if (events.empty()) return {Event::kError, -1};
  int last = -1;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Event::kProgress) << "final callback before the end, at " << i;
    EXPECT_GT(events[i].value, last);
    EXPECT_LE(events[i].value, 100);
    last = events[i].value;
  }
  const Event& final = events.back();
  EXPECT_NE(final.kind, Event::kProgress);
  if (final.kind == Event::kSuccess) {
    EXPECT_EQ(last, 100) << "success without reaching 100";
  }
  return final;
}

// ---- archives assembled by hand, so hostile fields can be written exactly ----

std::string Deflate(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

uint32_t Crc(const std::string& data) { return libdeflate_crc32(0, data.data(), data.size()); }

struct RawEntry {
  std::string name;
  std::string payload;  // bytes as stored in the archive
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t size = 0;  // declared uncompressed size
  uint32_t attributes = 0100644u << 16;
  uint16_t flags = 0x0800;  // names are UTF-8
};

RawEntry Stored(std::string name, const std::string& data) {
  return {std::move(name), data, 0, Crc(data), data.size()};
}
RawEntry Deflated(std::string name, const std::string& data) {
  return {std::move(name), Deflate(data), 8, Crc(data), data.size()};
}

void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string Assemble(const std::vector<RawEntry>& entries, bool zip64 = false) {
  std::string out, central;
  const uint32_t max32 = 0xffffffffu;
  for (const auto& e : entries) {
    uint64_t offset = out.size();
    std::string localExtra, centralExtra;
    if (zip64) {
      Put(localExtra, 1, 2), Put(localExtra, 16, 2);
      Put(localExtra, e.size, 8), Put(localExtra, e.payload.size(), 8);
      Put(centralExtra, 1, 2), Put(centralExtra, 24, 2);
      Put(centralExtra, e.size, 8), Put(centralExtra, e.payload.size(), 8);
      Put(centralExtra, offset, 8);
    }
    uint16_t version = zip64 ? 45 : 20;
    Put(out, 0x04034b50, 4), Put(out, version, 2), Put(out, e.flags, 2), Put(out, e.method, 2);
    Put(out, 0, 2), Put(out, 0x21, 2), Put(out, e.crc, 4);
    Put(out, zip64 ? max32 : e.payload.size(), 4), Put(out, zip64 ? max32 : e.size, 4);
    Put(out, e.name.size(), 2), Put(out, localExtra.size(), 2);
    out += e.name + localExtra + e.payload;

    Put(central, 0x02014b50, 4), Put(central, 0x0300 | version, 2), Put(central, version, 2);
    Put(central, e.flags, 2), Put(central, e.method, 2), Put(central, 0, 2);
    Put(central, 0x21, 2), Put(central, e.crc, 4);
    Put(central, zip64 ? max32 : e.payload.size(), 4), Put(central, zip64 ? max32 : e.size, 4);
    Put(central, e.name.size(), 2), Put(central, centralExtra.size(), 2), Put(central, 0, 2);
    Put(central, 0, 2), Put(central, 0, 2), Put(central, e.attributes, 4);
    Put(central, zip64 ? max32 : offset, 4);
    central += e.name + centralExtra;
  }
  uint64_t centralOffset = out.size();
  out += central;
  if (zip64) {
    uint64_t record64 = out.size();
    Put(out, 0x06064b50, 4), Put(out, 44, 8), Put(out, 0x032d, 2), Put(out, 45, 2);
    Put(out, 0, 4), Put(out, 0, 4), Put(out, entries.size(), 8), Put(out, entries.size(), 8);
    Put(out, central.size(), 8), Put(out, centralOffset, 8);
    Put(out, 0x07064b50, 4), Put(out, 0, 4), Put(out, record64, 8), Put(out, 1, 4);
  }
  Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2);
  Put(out, zip64 ? 0xffff : entries.size(), 2), Put(out, zip64 ? 0xffff : entries.size(), 2);
  Put(out, zip64 ? max32 : central.size(), 4), Put(out, zip64 ? max32 : centralOffset, 4);
  Put(out, 0, 2);
  return out;
}

// Deterministic bytes that deflate poorly.
std::string Noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

std::string Text(size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of text\n";
  out.resize(size);
  return out;
}

// ---- files ----

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every path under `root` (directories end in "/") with file contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(item.path(), root).string();
    if (item.is_symlink()) {
      out[rel] = "->" + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = ReadFile(item.path());
    }
  }
  return out;
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillon-unzip-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "sentinel");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs one task to its end and returns its callbacks.
  std::vector<Event> Unzip(const fs::path& archive) {
    int32_t id = NextId();
    un_zip(id, archive.c_str(), target().c_str(), OnProgress, OnSuccess, OnError);
    return WaitFinal(id);
  }
  fs::path Archive(const std::string& bytes, const std::string& name = "a.zip") {
    WriteFile(root_ / name, bytes);
    return root_ / name;
  }
  fs::path target() const { return root_ / "target"; }

  fs::path root_;
};

// ---- extraction ----

TEST_F(UnzipTest, RoundTripsAnArchiveWrittenByLibzip) {
  const std::map<std::string, std::string> files = {
      {"index.html", "<html></html>"},
      {"empty.txt", ""},
      {"a/b/c/deep.js", Text(5000)},
      {"a/b/stored.bin", Noise(100000, 1)},
      {"media/noise.bin", Noise(3 << 20, 2)},
      // Over the one-call limit, so this one streams.
      {"media/large.txt", Text(17 << 20)},
      {"\xc3\xbcml\xc3\xa4ut/\xe6\x97\xa5\xe6\x9c\xac.txt", "non-ASCII"},
  };
  fs::path archive = root_ / "libzip.zip";
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  ASSERT_GE(zip_dir_add(za, "empty-dir", ZIP_FL_ENC_UTF_8), 0);
  for (const auto& [name, data] : files) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << name;
    bool store = name.find("stored") != std::string::npos || data.empty();
    zip_set_file_compression(za, index, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);

  // Left from an earlier version of the package: must be replaced.
  fs::create_directories(target() / "a");
  WriteFile(target() / "index.html", "old contents that are longer than the new ones");

  EXPECT_EQ(CheckSequence(Unzip(archive)).kind, Event::kSuccess);
  auto expected = files;
  for (auto dir : {"empty-dir/", "a/", "a/b/", "a/b/c/", "media/", "\xc3\xbcml\xc3\xa4ut/"}) {
    expected[dir] = "";
  }
  auto tree = Tree(target());
  EXPECT_EQ(tree.size(), expected.size());
  for (const auto& [path, data] : expected) {
    ASSERT_TRUE(tree.count(path)) << path;
    EXPECT_TRUE(tree[path] == data) << path << " differs";
  }
}

TEST_F(UnzipTest, ExtractsZip64Archives) {
  std::string data = Text(70000);
  fs::path archive = Archive(Assemble(
      {Deflated("dir/text.txt", data), Stored("stored.txt", "plain"), Stored("empty", "")}, true));
  EXPECT_EQ(CheckSequence(Unzip(archive)).kind, Event::kSuccess);
  EXPECT_EQ(Tree(target()), (std::map<std::string, std::string>{
                                {"dir/", ""},
                                {"dir/text.txt", data},
                                {"stored.txt", "plain"},
                                {"empty", ""},
                            }));
}

TEST_F(UnzipTest, AnEmptyArchiveSucceedsAtHundredPercent) {
  auto events = Unzip(Archive(Assemble({})));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::kProgress);
  EXPECT_EQ(events[0].value, 100);
  EXPECT_EQ(events[1].kind, Event::kSuccess);
}

// The most threads the process had at any progress report of a task.
std::atomic<size_t> mostThreads{0};
void OnProgressCountingThreads(int32_t id, int32_t percent) {
  const size_t now = quillon_test::ThreadsOfThisProcess();
  for (size_t seen = mostThreads.load();
       now > seen && !mostThreads.compare_exchange_weak(seen, now);) {
  }
  OnProgress(id, percent);
}

TEST_F(UnzipTest, WorkersNeverOutnumberTheCpusAllowed) {
  // Many entries, so progress is reported while every worker is busy.
  std::vector<RawEntry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(Deflated("f" + std::to_string(i), Text(20000)));
  const fs::path archive = Archive(Assemble(entries));
  const size_t idle = quillon_test::ThreadsAtRest();
  for (size_t cpus : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(cpus);
    // The thread that ran the last task may take a moment to be gone.
    for (int i = 0; i < 10000 && quillon_test::ThreadsOfThisProcess() > idle; ++i) {
      std::this_thread::yield();
    }
    quillon_test::CpuMask mask(cpus);
    const size_t allowed = quillon_test::AllowedCpuList().size();
    fs::remove_all(target());
    mostThreads = 0;
    const int32_t id = NextId();
    un_zip(id, archive.c_str(), target().c_str(), OnProgressCountingThreads, OnSuccess, OnError);
    EXPECT_EQ(CheckSequence(WaitFinal(id)).kind, Event::kSuccess);
    EXPECT_GT(mostThreads.load(), idle);
    EXPECT_LE(mostThreads.load() - idle, allowed);
    EXPECT_EQ(Tree(target()).size(), entries.size());
  }
}

TEST_F(UnzipTest, ConcurrentTasksGetOnlyTheirOwnCallbacks) {
  fs::path good = Archive(
      Assemble({Deflated("x/1.txt", Text(2 << 20)), Stored("2", Noise(1 << 20, 3))}), "good.zip");
  fs::path bad = Archive(Assemble({Stored("ok", "ok"), Stored("../evil", "evil")}), "bad.zip");
  int32_t first = NextId(), second = NextId();
  un_zip(first, good.c_str(), (root_ / "one").c_str(), OnProgress, OnSuccess, OnError);
  un_zip(second, bad.c_str(), (root_ / "two").c_str(), OnProgress, OnSuccess, OnError);
  EXPECT_EQ(CheckSequence(WaitFinal(first)).kind, Event::kSuccess);
  auto badEvents = WaitFinal(second);
  ASSERT_EQ(badEvents.size(), 1u);
  EXPECT_EQ(badEvents[0].kind, Event::kError);
  EXPECT_EQ(badEvents[0].value, QUILLON_UNZIP_UNSAFE_ENTRY);
  EXPECT_EQ(ReadFile(root_ / "one" / "x" / "1.txt"), Text(2 << 20));
  std::lock_guard lock(recordMutex);
  for (const auto& [id, events] : record) {
    if (id != first && id != second) continue;
    for (const auto& e : events) EXPECT_TRUE(id == first || e.kind == Event::kError) << id;
  }
}

// ---- hostile archives ----

struct HostileCase {
  const char* label;
  std::function<std::optional<std::string>()> archive;  // nullopt: no file at all
  int code;
};

RawEntry WithAttributes(RawEntry e, uint32_t attributes) {
  e.attributes = attributes;
  return e;
}
RawEntry Declaring(RawEntry e, uint64_t size) {
  e.size = size;
  return e;
}

std::string Valid() { return Assemble({Stored("ok.txt", "ok"), Stored("big", Noise(100000, 4))}); }

const HostileCase kHostile[] = {
    {"parent",
     [] {
       return Assemble({Stored("ok.txt", "ok"), Stored("../evil", "x")});
     },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"nested parent", [] { return Assemble({Stored("a/../../evil", "x")}); },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"absolute", [] { return Assemble({Stored("/abs/evil", "x")}); }, QUILLON_UNZIP_UNSAFE_ENTRY},
    {"drive letter", [] { return Assemble({Stored("C:/evil", "x")}); }, QUILLON_UNZIP_UNSAFE_ENTRY},
    {"backslash parents", [] { return Assemble({Stored("dir\\..\\..\\evil", "x")}); },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"backslash parent", [] { return Assemble({Stored("..\\evil", "x")}); },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"leading backslash", [] { return Assemble({Stored("\\evil", "x")}); },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"empty segment", [] { return Assemble({Stored("a//evil", "x")}); },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"dot segment", [] { return Assemble({Stored("./evil", "x")}); }, QUILLON_UNZIP_UNSAFE_ENTRY},
    // Without the UTF-8 flag, which would make libzip refuse the whole directory itself.
    {"control character",
     [] {
       RawEntry e = Stored("ev\x01il", "x");
       e.flags = 0;
       return Assemble({e});
     },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"empty name", [] { return Assemble({Stored("", "x")}); }, QUILLON_UNZIP_UNSAFE_ENTRY},
    {"duplicate",
     [] {
       return Assemble({Stored("evil", "x"), Stored("evil", "y")});
     },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"file as directory",
     [] {
       return Assemble({Stored("evil", "x"), Stored("evil/x", "y")});
     },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"symlink",
     [] {
       return Assemble(
           {Stored("ok.txt", "ok"), WithAttributes(Stored("evil", "../sentinel"), 0120777u << 16)});
     },
     QUILLON_UNZIP_UNSAFE_ENTRY},
    {"bad crc",
     [] {
       RawEntry e = Deflated("evil", Text(3000));
       e.crc ^= 1;
       return Assemble({e});
     },
     QUILLON_UNZIP_CRC_MISMATCH},
    {"size lie", [] { return Assemble({Declaring(Deflated("evil", Text(100000)), 1000)}); },
     QUILLON_UNZIP_CRC_MISMATCH},
    // Over the one-call limit, so the streaming path has to catch it.
    {"streamed size lie",
     [] { return Assemble({Declaring(Deflated("evil", std::string(40 << 20, 'z')), 20 << 20)}); },
     QUILLON_UNZIP_CRC_MISMATCH},
    {"size short of data", [] { return Assemble({Declaring(Deflated("evil", Text(1000)), 2000)}); },
     QUILLON_UNZIP_CRC_MISMATCH},
    {"stored size lie", [] { return Assemble({Declaring(Stored("evil", Text(1000)), 2000)}); },
     QUILLON_UNZIP_CRC_MISMATCH},
    {"bzip2 method",
     [] {
       RawEntry e = Stored("evil", "x");
       e.method = 12;
       return Assemble({e});
     },
     QUILLON_UNZIP_UNSUPPORTED_METHOD},
    {"encrypted",
     [] {
       RawEntry e = Stored("evil", "x");
       e.flags |= 1;
       return Assemble({e});
     },
     QUILLON_UNZIP_UNSUPPORTED_METHOD},
    {"truncated",
     [] {
       std::string bytes = Valid();
       return bytes.substr(0, bytes.size() / 2);
     },
     QUILLON_UNZIP_NOT_A_ZIP},
    {"not a zip", [] { return std::string("this is a plain text file, not an archive\n"); },
     QUILLON_UNZIP_NOT_A_ZIP},
    {"empty file", [] { return std::string(); }, QUILLON_UNZIP_NOT_A_ZIP},
    {"missing file", [] { return std::nullopt; }, QUILLON_UNZIP_OPEN_FAILED},
};

TEST_F(UnzipTest, HostileArchivesFailWithTheirCodeAndWriteNothingOutside) {
  for (const auto& c : kHostile) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::path archive = root_ / "hostile.zip";
    fs::remove(archive);
    if (auto bytes = c.archive()) WriteFile(archive, *bytes);
    auto events = Unzip(archive);
    Event final = CheckSequence(events);
    EXPECT_EQ(final.kind, Event::kError);
    EXPECT_EQ(final.value, c.code);
    EXPECT_TRUE(fs::is_empty(root_ / "sentinel"));
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists("/abs"));
    // A failed entry is removed, and an archive refused up front leaves no file at all.
    for (const auto& [path, data] : Tree(target())) {
      EXPECT_TRUE(path.find("evil") == std::string::npos) << path;
      if (c.code == QUILLON_UNZIP_UNSAFE_ENTRY) {
        EXPECT_EQ(path.back(), '/') << path;
      }
    }
  }
}

TEST_F(UnzipTest, LinksAlreadyInTheTargetAreNeverFollowed) {
  struct Case {
    const char* label;
    const char* entry;
    int code;  // 0: success
  };
  const Case cases[] = {
      // The link is a directory on the way: refused.
      {"link as directory", "link/evil", QUILLON_UNZIP_UNSAFE_ENTRY},
      // The link is the file itself: replaced by a regular file.
      {"link as file", "link", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::create_directories(target());
    fs::create_directory_symlink(root_ / "sentinel", target() / "link");
    auto events = Unzip(Archive(Assemble({Stored(c.entry, "data")})));
    Event final = CheckSequence(events);
    EXPECT_EQ(final.kind, c.code ? Event::kError : Event::kSuccess);
    if (c.code) {
      EXPECT_EQ(final.value, c.code);
    }
    EXPECT_TRUE(fs::is_empty(root_ / "sentinel"));
    if (!c.code) {
      EXPECT_FALSE(fs::is_symlink(target() / "link"));
      EXPECT_EQ(ReadFile(target() / "link"), "data");
    }
  }
}

TEST_F(UnzipTest, WriteFailuresAreReported) {
  // A regular file where the target directory should be.
  WriteFile(target(), "in the way");
  Event final = CheckSequence(Unzip(Archive(Valid())));
  EXPECT_EQ(final.kind, Event::kError);
  EXPECT_EQ(final.value, QUILLON_UNZIP_WRITE_FAILED);
}

}  // namespace
