// Request handling without sockets, for what a client cannot tell apart: whether
// an answer came from the cache of small files. Through a socket every file is
// read fresh, as none has settled yet; here the cache's clock runs ahead.

#include "web_server_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using quillon::web::Answer;
using quillon::web::CachedFile;
using quillon::web::FileAnswer;
using quillon::web::FileCache;
using quillon::web::HandleRequest;
using quillon::web::Request;
using quillon::web::RootDir;

// What the cache believes the time is; a plain function pointer reads it.
std::time_t cache_now = 0;
std::time_t CacheNow() { return cache_now; }

void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// File times advance in ticks of a few milliseconds. Waits until a change made
// now is stamped later than `st`, so the change shows in the file's times.
void WaitPastTimesOf(const struct stat& st, const fs::path& probe) {
  for (;;) {
    WriteFile(probe, "tick");
    if (Later(StatOf(probe).st_ctim, st.st_ctim)) return;
  }
}

// The bytes an answer puts on the wire.
template <class Body>
std::string Wire(http::response<Body>& res) {
  http::response_serializer<Body> serializer{res};
  std::string out;
  beast::error_code ec;
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  EXPECT_FALSE(ec) << ec.message();
  return out;
}
std::string Wire(std::shared_ptr<const CachedFile>& kept) { return kept->header + kept->body; }
std::string Wire(FileAnswer& answer) {
  std::string body(answer.length, '\0');
  const ssize_t got =
      ::pread(answer.file.get(), body.data(), body.size(), static_cast<off_t>(answer.offset));
  EXPECT_EQ(got, static_cast<ssize_t>(body.size()));
  return answer.header + body;
}
std::string Wire(Answer& answer) {
  return std::visit([](auto& a) { return Wire(a); }, answer);
}

std::shared_ptr<const CachedFile> Kept(const Answer& answer) {
  const auto* kept = std::get_if<std::shared_ptr<const CachedFile>>(&answer);
  return kept ? *kept : nullptr;
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillon-request-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    WriteFile(root() / "app.js", "console.log(1)");
    WriteFile(root() / "dir" / "page.txt", "page");
    WriteFile(root() / "other.txt", "other");
    root_dir_ = std::make_unique<RootDir>(root().string() + "/");
    // Every file has settled by the cache's clock.
    cache_now = std::time(nullptr) + 10;
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path root() const { return base_ / "root"; }

  Answer Get(const std::string& target) {
    const Request req{http::verb::get, target, 11};
    return HandleRequest(req, *root_dir_, cache_);
  }

  fs::path base_;
  std::unique_ptr<RootDir> root_dir_;
  FileCache cache_{CacheNow};
};

TEST_F(RequestTest, AKeptFileIsAnsweredByteForByteAsFromDisk) {
  // The root's own files and deeper ones are found back by different ways.
  for (const char* target : {"/app.js", "/dir/page.txt"}) {
    SCOPED_TRACE(target);
    const Request req{http::verb::get, target, 11};
    FileCache unsettled{[] { return std::time_t{0}; }};  // long before the files were written
    Answer from_disk = HandleRequest(req, *root_dir_, unsettled);
    ASSERT_TRUE(std::holds_alternative<FileAnswer>(from_disk));

    Answer first = Get(target);
    const auto kept = Kept(first);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Wire(first), Wire(from_disk));
    EXPECT_EQ(Kept(Get(target)), kept);  // and again, without reading the file
  }
}

TEST_F(RequestTest, AChangedFileIsNeverAnsweredFromTheCache) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"rewritten, same size",
       [](const fs::path& p) { WriteFile(p, std::string(StatOf(p).st_size, 'x')); }, 200, ""},
      {"rewritten, old times put back",
       [](const fs::path& p) {
         const struct stat before = StatOf(p);
         WriteFile(p, std::string(before.st_size, 'x'));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       200, ""},
      {"replaced by another file",
       [](const fs::path& p) {
         WriteFile(p.string() + ".new", std::string(StatOf(p).st_size, 'x'));
         fs::rename(p.string() + ".new", p);
       },
       200, ""},
      {"replaced by a link inside the root",
       [&](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(root() / "other.txt", p);
       },
       200, "other"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, 404, ""},
  };
  // A file of its own for each case: a new file may take the inode of one just
  // removed, within the same tick of file times.
  int n = 0;
  for (const char* dir : {"", "dir/"}) {
    for (const auto& c : cases) {
      const std::string target = "/" + std::string(dir) + "case" + std::to_string(++n) + ".txt";
      SCOPED_TRACE(target + ", " + c.label);
      const fs::path file = root() / target.substr(1);
      WriteFile(file, target);
      Answer first = Get(target);
      const auto kept = Kept(first);
      ASSERT_NE(kept, nullptr);
      WaitPastTimesOf(kept->st, base_ / "probe");
      c.change(file);

      Answer after = Get(target);
      EXPECT_NE(Kept(after), kept);
      const std::string wire = Wire(after);
      EXPECT_EQ(wire.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << wire;
      if (c.status == 200) {
        const std::string body = c.body.empty() ? std::string(kept->body.size(), 'x') : c.body;
        EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), body);
      }
    }
  }
}

}  // namespace
