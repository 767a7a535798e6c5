// The loopback file server, driven through its C interface with real clients.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_mask.h"
#include "quillon.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-ROOT";

// The callbacks are plain C function pointers, so what they see lives here.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> domains;
  std::vector<std::thread::id> domain_threads;
  std::vector<std::string> log_lines;  // the first kKeptLogLines of them
  size_t log_count = 0;
};
// A server that logs in a loop must not take the test's memory with it.
constexpr size_t kKeptLogLines = 10000;
Observed& observed() {
  static Observed o;
  return o;
}

void OnResult(const char* domain) {
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  o.domains.emplace_back(domain);
  o.domain_threads.push_back(std::this_thread::get_id());
  o.changed.notify_all();
}

void OnLog(const char* line) {
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  ++o.log_count;
  if (o.log_lines.size() < kKeptLogLines) o.log_lines.emplace_back(line);
  o.changed.notify_all();
}

// A page's host may well stop the server from the very callback it was given.
void StopFromResult(const char* domain) {
  OnResult(domain);
  stop_web_server();
}

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;

// Prepares `curl` for one request whose answer lands in `out`.
void Prepare(CURL* curl, const std::string& url, Response& out, curl_slist* headers,
             bool head = false) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);  // a hang fails instead of blocking the suite
  curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
}

Response Fetch(CURL* curl, const std::string& url, const std::vector<std::string>& headers = {},
               bool head = false) {
  Response out;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  Prepare(curl, url, out, list, head);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  EXPECT_EQ(rc, CURLE_OK) << url << ": " << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

Response Fetch(const std::string& url, const std::vector<std::string>& headers = {},
               bool head = false) {
  Easy curl(curl_easy_init());
  return Fetch(curl.get(), url, headers, head);
}

int PortOf(const std::string& domain) { return std::stoi(domain.substr(domain.rfind(':') + 1)); }

bool Connect(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!Connect(fd, port)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` byte for byte on a connected socket (no client normalises
// the target) and reads until the server closes.
std::string Exchange(int fd, const std::string& request) {
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  return answer;
}

std::string RawExchange(int port, const std::string& request) {
  const int fd = ConnectTo(port);
  if (fd < 0) return {};
  std::string answer = Exchange(fd, request);
  ::close(fd);
  return answer;
}

std::string RawGet(int port, const std::string& target, const std::string& method = "GET") {
  return RawExchange(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

int StatusOf(const std::string& raw) {
  return raw.size() > 12 && raw.compare(0, 5, "HTTP/") == 0 ? std::stoi(raw.substr(9, 3)) : 0;
}

// Lowers this process's soft descriptor limit for a while, then restores it.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// The descriptor the next open would get; every one below it is in use, so
// with this as the limit nothing more can be opened.
rlim_t LowestFreeDescriptor() {
  const int fd = ::dup(2);
  ::close(fd);
  return static_cast<rlim_t>(fd);
}

size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

void WriteFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class WebServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    char tmpl[] = "/tmp/quillon-server-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    WriteFile(base_ / "secret.txt", kSecret);
    WriteFile(root_ / "index.html", "<p>root index</p>");
    WriteFile(root_ / "dir" / "index.html", "<p>dir index</p>");
    WriteFile(root_ / "dir" / "page.txt", "page");
    fs::create_directories(root_ / "empty");
    fs::create_symlink("/etc", root_ / "etc_link");
    fs::create_symlink(base_ / "secret.txt", root_ / "secret_link.txt");
    fs::create_symlink(base_, root_ / "up_link");
    fs::create_symlink("dir/page.txt", root_ / "inside_link.txt");
    {
      auto& o = observed();
      std::lock_guard lock(o.mutex);
      o.domains.clear();
      o.domain_threads.clear();
      o.log_lines.clear();
      o.log_count = 0;
    }
    quillon_bind_log(OnLog);
  }

  void TearDown() override {
    stop_web_server();
    quillon_bind_log(nullptr);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Starts serving the root and waits (bounded) for this start's address.
  std::string Start() {
    auto& o = observed();
    size_t before;
    {
      std::lock_guard lock(o.mutex);
      before = o.domains.size();
    }
    start_web_server((root_.string() + "/").c_str(), OnResult);
    std::unique_lock lock(o.mutex);
    const bool got = o.changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return o.domains.size() > before; });
    EXPECT_TRUE(got) << "no address delivered";
    return got ? o.domains.back() : std::string();
  }

  bool Logged(std::string_view text) {
    auto& o = observed();
    std::lock_guard lock(o.mutex);
    return std::any_of(o.log_lines.begin(), o.log_lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(WebServerTest, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"a.html", "text/html; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json; charset=utf-8"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.svg", "image/svg+xml; charset=utf-8"},
      {"a.wasm", "application/wasm"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"A.PNG", "image/png"},
      {"a.webp", "image/webp"},
      {"a.gif", "image/gif"},
      {"a.ico", "image/x-icon"},
      {"a.mp3", "audio/mpeg"},
      {"a.ogg", "audio/ogg"},
      {"a.wav", "audio/wav"},
      {"a.m4a", "audio/mp4"},
      {"a.mp4", "video/mp4"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.unknown", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& c : cases) WriteFile(root_ / "types" / c.file, c.file);
  const std::string domain = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Response r = Fetch(domain + "/types/" + c.file);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(r.body, c.file);
  }
}

TEST_F(WebServerTest, DirectoriesServeTheirIndexAndNeverAListing) {
  const std::string domain = Start();
  struct Case {
    const char* target;
    long status;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "<p>root index</p>"},        {"/dir/", 200, "<p>dir index</p>"},
      {"/dir/?v=3", 200, "<p>dir index</p>"}, {"/empty/", 404, nullptr},
      {"/missing.html", 404, nullptr},        {"/dir/page.txt/", 404, nullptr},
      {"/inside_link.txt", 200, "page"},  // a link that stays inside is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = Fetch(domain + c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.body.find("page.txt"), std::string::npos);
  }
  // Without the slash, relative links in the index would resolve one level up.
  const Response redirect = Fetch(domain + "/dir?x=1");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("location"), "/dir/?x=1");
}

TEST_F(WebServerTest, ByteRanges) {
  const std::string data = "0123456789abcdefghij";  // 20 bytes
  WriteFile(root_ / "data.bin", data);
  const std::string domain = Start();
  struct Case {
    const char* range;
    long status;
    const char* body;  // null: whatever, only headers checked
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-4", 206, "ghij", "bytes 16-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=-100", 206, "0123456789abcdefghij", "bytes 0-19/20"},
      {"bytes=20-", 416, nullptr, "bytes */20"},
      {"bytes=-0", 416, nullptr, "bytes */20"},
      // Ignoring a Range we do not take is always allowed: the whole file.
      {"bytes=0-1,4-5", 200, "0123456789abcdefghij", ""},
      {"bytes=5-2", 200, "0123456789abcdefghij", ""},
      {"items=0-3", 200, "0123456789abcdefghij", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Response r = Fetch(domain + "/data.bin", {std::string("Range: ") + c.range});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// Bytes no two offsets of which are likely to agree by chance.
std::string Noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Over what one connection sends in one turn of its thread, and far over the
// files kept whole.
const size_t kLarge = (6u << 20) + 12345;

TEST_F(WebServerTest, LargeFilesAndTheirRangesAreServedByteExact) {
  const std::string large = Noise(kLarge);
  WriteFile(root_ / "large.bin", large);
  WriteFile(root_ / "empty.bin", "");
  const std::string domain = Start();
  struct Case {
    const char* path;
    const char* range;  // null: none
    long status;
    size_t first;
    size_t length;
  };
  const Case cases[] = {
      {"/large.bin", nullptr, 200, 0, kLarge},
      {"/large.bin", "bytes=1000-2000999", 206, 1000, 2000000},
      {"/large.bin", "bytes=-70000", 206, kLarge - 70000, 70000},
      {"/large.bin", "bytes=5000000-", 206, 5000000, kLarge - 5000000},
      {"/large.bin", "bytes=7-7", 206, 7, 1},
      {"/empty.bin", nullptr, 200, 0, 0},
      {"/large.bin", nullptr, 200, 0, kLarge},
  };
  // All on one connection: each answer must end exactly where the next begins.
  Easy curl(curl_easy_init());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.range ? c.range : "whole"));
    std::vector<std::string> headers;
    if (c.range) headers.push_back(std::string("Range: ") + c.range);
    const Response r = Fetch(curl.get(), domain + c.path, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-length"), std::to_string(c.length));
    EXPECT_TRUE(r.body == large.substr(c.first, c.length)) << r.body.size() << " bytes";
    long connects = -1;
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &connects);
    if (&c != &cases[0]) {
      EXPECT_EQ(connects, 0);
    }
  }
}

// The answers on one connection, read to its end; each split into its header
// and a body as long as the header says.
std::vector<std::pair<std::string, std::string>> SplitAnswers(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = 0; at < raw.size();) {
    const size_t end = raw.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string header = raw.substr(at, end + 4 - at);
    const size_t field = header.find("Content-Length: ");
    if (field == std::string::npos) break;
    const size_t length = std::stoul(header.substr(field + 16));
    out.emplace_back(std::move(header), raw.substr(end + 4, length));
    at = end + 4 + length;
  }
  return out;
}

TEST_F(WebServerTest, ASlowReaderGetsEveryByteAndHoldsUpNoOne) {
  const std::string large = Noise(kLarge);
  WriteFile(root_ / "large.bin", large);
  // One server thread, so the slow reader shares it with every other client.
  quillon_test::CpuMask one_cpu(1);
  const std::string domain = Start();

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;  // a window this small keeps the server waiting for room
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(Connect(fd, PortOf(domain)));
  // Two answers far larger than both sockets' buffers, asked for at once.
  const std::string requests =
      "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=100-3000099\r\n\r\n"
      "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(requests.size()));
  // While nothing of them is read, the thread serves others.
  EXPECT_EQ(Fetch(domain + "/dir/page.txt").body, "page");

  const std::string raw = Exchange(fd, "");
  ::close(fd);
  const auto answers = SplitAnswers(raw);
  ASSERT_EQ(answers.size(), 2u) << raw.size() << " bytes read";
  EXPECT_EQ(StatusOf(answers[0].first), 206);
  EXPECT_TRUE(answers[0].second == large.substr(100, 3000000));
  EXPECT_EQ(StatusOf(answers[1].first), 200);
  EXPECT_TRUE(answers[1].second == large);
}

TEST_F(WebServerTest, ServerThreadsNeverOutnumberTheCpusAllowed) {
  for (size_t cpus : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(cpus);
    quillon_test::CpuMask mask(cpus);
    const size_t allowed = quillon_test::AllowedCpuList().size();
    const size_t before = quillon_test::ThreadsAtRest();
    EXPECT_EQ(Fetch(Start() + "/dir/page.txt").body, "page");
    const size_t threads = quillon_test::ThreadsOfThisProcess() - before;
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, allowed);
    stop_web_server();
  }
}

TEST_F(WebServerTest, ConditionalRequestsAnswerNotModified) {
  WriteFile(root_ / "app.js", "console.log(1)");
  const std::string domain = Start();
  const Response first = Fetch(domain + "/app.js");
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.header("etag");
  const std::string modified = first.header("last-modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());

  struct Case {
    std::string header;
    long status;
  };
  const Case cases[] = {
      {"If-None-Match: " + etag, 304},
      {"If-None-Match: \"other\", " + etag, 304},
      {"If-None-Match: *", 304},
      {"If-None-Match: W/\"other\"", 200},
      {"If-Modified-Since: " + modified, 304},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT", 200},
      {"If-Modified-Since: not a date", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const Response r = Fetch(domain + "/app.js", {c.header});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.empty(), c.status == 304);
    if (c.status == 304) {
      EXPECT_EQ(r.header("etag"), etag);
    }
  }

  // A rewritten file is a new version, whatever the client cached.
  WriteFile(root_ / "app.js", "console.log(22)");
  EXPECT_EQ(Fetch(domain + "/app.js", {"If-None-Match: " + etag}).status, 200);
}

TEST_F(WebServerTest, HeadSendsHeadersOnly) {
  WriteFile(root_ / "song.mp3", std::string(5000, 'x'));
  const int port = PortOf(Start());
  const std::string raw = RawGet(port, "/song.mp3", "HEAD");
  ASSERT_EQ(StatusOf(raw), 200);
  EXPECT_NE(raw.find("Content-Length: 5000\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Type: audio/mpeg\r\n"), std::string::npos);
  // Nothing may follow the header block, or a kept-alive connection desyncs.
  EXPECT_EQ(raw.find("\r\n\r\n") + 4, raw.size());
}

TEST_F(WebServerTest, OnlyGetAndHeadAreAllowed) {
  const int port = PortOf(Start());
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const std::string raw = RawGet(port, "/index.html", method);
    EXPECT_EQ(StatusOf(raw), 405);
    EXPECT_NE(raw.find("Allow: GET, HEAD\r\n"), std::string::npos);
  }
}

TEST_F(WebServerTest, NothingOutsideTheRootIsReachable) {
  const int port = PortOf(Start());
  const char* attempts[] = {
      "/../secret.txt",
      "/dir/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/..%2fsecret.txt",
      "/%2e./secret.txt",
      "/.%2e/secret.txt",
      "/..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/dir/%2e%2e/%2e%2e/secret.txt",
      "/index.html%00.png",
      "/%00",
      "//etc/passwd",
      "/%2fetc/passwd",
      "/C:/x",
      "/c%3a/x",
      "/etc_link/passwd",
      "/etc_link/",
      "/secret_link.txt",
      "/up_link/secret.txt",
      "/%c0%ae%c0%ae/secret.txt",  // overlong "."
      "/%c0%af",                   // overlong "/"
      "/%e0%80%ae%e0%80%ae/secret.txt",
      "/%zz",
      "/%2",
      "/./index.html",
      "http://127.0.0.1/../secret.txt",
      "../secret.txt",
      "/%252e%252e/secret.txt",  // decoded once: a literal "%2e%2e" name, absent
  };
  for (const char* target : attempts) {
    SCOPED_TRACE(target);
    const std::string raw = RawGet(port, target);
    const int status = StatusOf(raw);
    EXPECT_TRUE(status == 400 || status == 403 || status == 404) << status;
    EXPECT_EQ(raw.find(kSecret), std::string::npos);
    EXPECT_EQ(raw.find("root:"), std::string::npos);
  }
}

// A link that leads out of the root answers as if nothing were there, so a
// page cannot even learn where the package's links point.
TEST_F(WebServerTest, LinksOutOfTheRootAnswerNotFound) {
  fs::create_symlink("/etc/passwd", root_ / "passwd_link");
  const std::string domain = Start();
  for (const char* target : {"/secret_link.txt", "/up_link/secret.txt", "/etc_link/passwd",
                             "/etc_link/", "/passwd_link"}) {
    SCOPED_TRACE(target);
    const Response r = Fetch(domain + target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
}

TEST_F(WebServerTest, EveryAnswerForbidsSniffingAndFraming) {
  WriteFile(root_ / "app.js", "console.log(1)");
  const std::string domain = Start();
  Easy curl(curl_easy_init());
  const std::string etag = Fetch(curl.get(), domain + "/app.js").header("etag");
  struct Case {
    const char* target;
    std::vector<std::string> headers;
    bool head;
    long status;
  };
  const Case cases[] = {
      {"/app.js", {}, false, 200},  // again on one connection: from the cache
      {"/app.js", {"Connection: close"}, false, 200},
      {"/app.js", {}, true, 200},
      {"/app.js", {"Range: bytes=0-3"}, false, 206},
      {"/app.js", {"Range: bytes=99-"}, false, 416},
      {"/app.js", {"If-None-Match: " + etag}, false, 304},
      {"/dir", {}, false, 301},
      {"/missing.html", {}, false, 404},
      {"/%2e%2e%2fsecret.txt", {}, false, 403},
      {"/%zz", {}, false, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = Fetch(curl.get(), domain + c.target, c.headers, c.head);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("content-security-policy"), "frame-ancestors 'none'");
  }
  const std::string refused = RawGet(PortOf(domain), "/app.js", "POST");
  EXPECT_EQ(StatusOf(refused), 405);
  EXPECT_NE(refused.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(refused.find("Content-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos);
}

TEST_F(WebServerTest, KeepAliveReusesTheConnection) {
  const std::string domain = Start();
  Easy curl(curl_easy_init());
  EXPECT_EQ(Fetch(curl.get(), domain + "/").status, 200);
  EXPECT_EQ(Fetch(curl.get(), domain + "/dir/page.txt").body, "page");
  long connects = -1;
  curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0);
  // A refusal must not cost the connection either.
  EXPECT_EQ(Fetch(curl.get(), domain + "/missing").status, 404);
  EXPECT_EQ(Fetch(curl.get(), domain + "/").status, 200);
  curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0);
}

TEST_F(WebServerTest, ManyConcurrentConnectionsAreAllServed) {
  std::string big(256 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  WriteFile(root_ / "big.bin", big);
  const std::string url = Start() + "/big.bin";

  constexpr int kClients = 200;
  CURLM* multi = curl_multi_init();
  std::vector<Easy> handles;
  std::vector<Response> responses(kClients);
  for (int i = 0; i < kClients; ++i) {
    handles.emplace_back(curl_easy_init());
    Prepare(handles.back().get(), url, responses[i], nullptr);
    // Each transfer on its own connection, all open at once.
    curl_easy_setopt(handles.back().get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_multi_add_handle(multi, handles.back().get());
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    for (int msgs = 0; CURLMsg* m = curl_multi_info_read(multi, &msgs);) {
      EXPECT_EQ(m->data.result, CURLE_OK) << curl_easy_strerror(m->data.result);
    }
    curl_easy_getinfo(handles[i].get(), CURLINFO_RESPONSE_CODE, &responses[i].status);
    EXPECT_EQ(responses[i].status, 200);
    EXPECT_TRUE(responses[i].body == big);
    curl_multi_remove_handle(multi, handles[i].get());
  }
  curl_multi_cleanup(multi);
}

TEST_F(WebServerTest, RestartMovesToANewAddressAndClosesTheOld) {
  const std::string first = Start();
  const std::string second = Start();  // stops the first
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(ConnectTo(PortOf(first)), -1);
  EXPECT_EQ(Fetch(second + "/dir/page.txt").body, "page");

  // An idle kept-alive connection must be closed by the stop, not left dangling.
  const int idle = ConnectTo(PortOf(second));
  ASSERT_GE(idle, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(idle, request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{10, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);  // the answer, connection kept

  stop_web_server();
  EXPECT_EQ(ConnectTo(PortOf(second)), -1);
  ssize_t n;
  while ((n = ::recv(idle, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0) << "expected the server to close the connection";
  ::close(idle);
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  EXPECT_EQ(o.domains, (std::vector<std::string>{first, second}));  // once per start
  for (const auto& id : o.domain_threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(WebServerTest, StopWithoutAServerIsHarmless) {
  stop_web_server();
  stop_web_server();
  const std::string domain = Start();
  EXPECT_EQ(Fetch(domain + "/").status, 200);
  stop_web_server();
  stop_web_server();
}

TEST_F(WebServerTest, StopRightAfterStartStillDeliversTheAddress) {
  start_web_server((root_.string() + "/").c_str(), OnResult);
  stop_web_server();
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  ASSERT_EQ(o.domains.size(), 1u);
  EXPECT_EQ(ConnectTo(PortOf(o.domains[0])), -1);
}

TEST_F(WebServerTest, StopFromTheResultCallbackDoesNotDeadlock) {
  start_web_server((root_.string() + "/").c_str(), StopFromResult);
  auto& o = observed();
  std::unique_lock lock(o.mutex);
  const bool stopped = o.changed.wait_for(lock, std::chrono::seconds(10), [&] {
    return std::any_of(o.log_lines.begin(), o.log_lines.end(),
                       [](const std::string& l) { return l.find("stopped") != std::string::npos; });
  });
  ASSERT_TRUE(stopped);
  ASSERT_EQ(o.domains.size(), 1u);
  EXPECT_EQ(ConnectTo(PortOf(o.domains[0])), -1);
}

// The caller waits for the answer of every start, so one that cannot serve
// must answer too, at once and with a reason no caller can take for an address.
TEST_F(WebServerTest, AStartThatCannotServeSaysWhy) {
  WriteFile(base_ / "plain.txt", "x");
  const std::string missing = (base_ / "missing").string() + "/";
  const std::string plain = (base_ / "plain.txt").string();
  struct Case {
    std::string root;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"", "no root directory given"},
      {missing, "root " + missing + " does not exist"},
      {plain, "root " + plain + " is not a directory"},
      {plain + "/", "root " + plain + "/ is not a directory"},
  };
  if (::geteuid() != 0) {  // permissions do not stop root
    const std::string locked = (base_ / "locked").string() + "/";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0);
    cases.push_back({locked, "root " + locked + " is not readable: Permission denied"});
  }
  auto& o = observed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    {
      std::lock_guard lock(o.mutex);
      o.domains.clear();
    }
    start_web_server(c.root.c_str(), OnResult);
    {
      std::lock_guard lock(o.mutex);
      EXPECT_EQ(o.domains, std::vector<std::string>{"error: " + c.reason});
    }
    EXPECT_TRUE(Logged(c.reason));
  }
}

TEST_F(WebServerTest, AStartWithoutDescriptorsSaysWhyAndALaterOneServes) {
  {
    const DescriptorLimit none(LowestFreeDescriptor());
    start_web_server((root_.string() + "/").c_str(), OnResult);
  }
  {
    auto& o = observed();
    std::lock_guard lock(o.mutex);
    ASSERT_EQ(o.domains.size(), 1u);
    EXPECT_EQ(o.domains[0].rfind("error: ", 0), 0u) << o.domains[0];
    EXPECT_NE(o.domains[0].find("Too many open files"), std::string::npos) << o.domains[0];
  }
  EXPECT_EQ(Fetch(Start() + "/").status, 200);
}

// With every descriptor spent, refused accepts must neither spin (and flood
// the log) nor leave the server deaf: the connections idle longest make room.
TEST_F(WebServerTest, RunningOutOfDescriptorsClosesIdleConnectionsAndServesAgain) {
  const int port = PortOf(Start());
  std::vector<int> clients;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) ::close(fd);
    }
  } closer{clients};
  constexpr size_t kIdle = 200;
  const size_t open_before = OpenDescriptors();
  for (size_t i = 0; i < kIdle; ++i) clients.push_back(ConnectTo(port));  // never send a request
  // Every one accepted: the server then holds its side of each.
  for (int i = 0; i < 10000 && OpenDescriptors() < open_before + 2 * kIdle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(OpenDescriptors(), open_before + 2 * kIdle);
  const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);  // made while descriptors are left
  clients.push_back(fresh);
  size_t logged_before;
  {
    auto& o = observed();
    std::lock_guard lock(o.mutex);
    logged_before = o.log_count;
  }

  std::string answer;
  {
    const DescriptorLimit none(LowestFreeDescriptor());
    ASSERT_TRUE(Connect(fresh, port));
    answer = Exchange(fresh, "GET /dir/page.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_NE(answer.find("\r\n\r\npage"), std::string::npos);

  stop_web_server();
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  EXPECT_EQ(o.log_count - logged_before, 2u);  // the shortage, in one line, and the stop
  const auto refused = std::count_if(o.log_lines.begin(), o.log_lines.end(), [](const auto& l) {
    return l.find("accepts refused (Too many open files)") != std::string::npos;
  });
  EXPECT_EQ(refused, 1);
}

TEST_F(WebServerTest, StartAndStopAreLogged) {
  const std::string domain = Start();
  stop_web_server();
  auto& o = observed();
  std::lock_guard lock(o.mutex);
  const auto has = [&](std::string_view word) {
    return std::any_of(o.log_lines.begin(), o.log_lines.end(),
                       [&](const std::string& l) { return l.find(word) != std::string::npos; });
  };
  EXPECT_TRUE(has("started at " + domain));
  EXPECT_TRUE(has("stopped"));
}

}  // namespace
