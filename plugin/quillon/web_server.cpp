// The loopback static file server behind start_web_server / stop_web_server.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "platform/content_files.h"
#include "quillon.h"
#include "web_server_http.h"
#include "web_server_path.h"

namespace quillon::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Threads when the core count is unknown; otherwise one per three cores (the
// clients share the machine; a request costs little here, and more threads
// only sleep and wake more often and add scheduling delay), each with an
// io_context of its own.
constexpr unsigned kIoThreads = 3;
// A web view keeps idle connections open; they must not pin sockets forever.
// A connection whose read or write has waited this long is closed.
constexpr int64_t kIdleTimeoutSeconds = 60;
// How often each thread looks for such connections.
constexpr auto kSweepInterval = std::chrono::seconds(1);
// Requests here never carry bodies worth reading.
constexpr uint64_t kRequestBodyLimit = 64 * 1024;
// When descriptors run short, accepting rests this long (on a timer: the
// acceptor's thread serves connections too), ...
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// ... keeps this many back for the files that requests open, ...
constexpr rlim_t kDescriptorReserve = 32;
// ... and this many connections, those idle longest, make room. A shortage
// is over, and logged once, when accepting has gone this long without one.
constexpr size_t kIdleClosedPerShortage = 64;
constexpr auto kShortageQuiet = std::chrono::seconds(1);

// A body of one byte range of an open file. file_body always sends through to
// the end of the file, which a "bytes=N-M" answer must not.
struct RangeFileBody {
  struct value_type {
    beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body)
        : body_(body), remain_(body.length) {}

    void init(beast::error_code& ec) { body_.file.seek(body_.offset, ec); }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      const size_t amount = remain_ > sizeof buf_ ? sizeof buf_ : static_cast<size_t>(remain_);
      if (amount == 0) {
        ec = {};
        return boost::none;
      }
      const size_t got = body_.file.read(buf_, amount, ec);
      if (ec) return boost::none;
      if (got == 0) {  // the file shrank under us
        ec = http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return {{const_buffers_type{buf_, got}, remain_ > 0}};
    }

   private:
    value_type& body_;
    uint64_t remain_;
    char buf_[16 * 1024];
  };
};

using Request = http::request<http::string_body>;

// Beast here speaks boost::string_view; the helpers speak the standard one.
std::string_view Std(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view Bv(std::string_view s) { return {s.data(), s.size()}; }

template <class Body>
void SetCommonHeaders(http::response<Body>& res, const Request& req) {
  res.set(http::field::server, "quillon");
  for (const auto& [name, value] : merolin::platform::content::kAnswerHeaders) {
    res.set(Bv(name), Bv(value));
  }
  res.keep_alive(req.keep_alive());
}

http::response<http::string_body> MakeError(const Request& req, http::status status) {
  http::response<http::string_body> res{status, req.version()};
  SetCommonHeaders(res, req);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  if (req.method() != http::verb::head) res.body() = std::string(http::obsolete_reason(status));
  res.prepare_payload();
  if (req.method() == http::verb::head) {
    res.content_length(std::string(http::obsolete_reason(status)).size());
  }
  return res;
}

// Files small enough to keep whole, and how much one thread keeps at most.
constexpr uint64_t kCacheFileLimit = 64 * 1024;
constexpr size_t kCacheTotalLimit = 16 * 1024 * 1024;
// A file changed this recently might change again within one timestamp tick,
// unseen by size and times; it is read from disk until it has settled.
constexpr std::time_t kSettleSeconds = 2;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One small file as read, with the full header of a plain keep-alive 200.
struct CachedFile {
  struct stat st {};
  std::string body;
  std::string header;  // status line through the blank line
};

class Session;

// The per-thread state: every connection lives on one thread's io_context, so
// nothing here needs a lock.
struct Worker {
  explicit Worker(const std::string& root) : root_dir(root) {}

  // Closes the connections that have waited too long, then looks again later.
  void StartSweep();
  void Sweep();
  // Closes up to `count` of the connections waiting longest for a request;
  // how many it closed.
  size_t CloseIdlest(size_t count);

  RootDir root_dir;
  // Keyed by the path under the root; only paths found without links, so the
  // key names the file itself. Every use re-checks the file on disk first.
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> cache;
  size_t cache_bytes = 0;
  // The open connections of this thread, in the order their last wait for a
  // request began, and the seconds its clock has ticked; each connection notes
  // the tick its pending read or write began at.
  std::list<Session*> sessions;
  int64_t tick = 0;
  // Declared after the members above so it goes before them: the sessions it
  // owns use them.
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  asio::steady_timer sweep_timer{ioc};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Worker& worker) : socket_(std::move(socket)), worker_(worker) {}
  ~Session() {
    if (registered_) worker_.sessions.erase(entry_);
  }

  void Start() {
    // Joins its worker's list on that worker's thread, never the acceptor's.
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->entry_ = self->worker_.sessions.insert(self->worker_.sessions.end(), self.get());
      self->registered_ = true;
      self->Read();
    });
  }

  // Called by the sweep: ends the connection if its pending read or write has
  // waited too long. Its handler then sees the abort and lets the session go.
  void CloseIfStale(int64_t tick) {
    if (tick - waiting_since_ < kIdleTimeoutSeconds) return;
    Abort();
  }

  // Ends the connection if it is waiting for a request; whether it was.
  bool CloseIfIdle() {
    if (!reading_) return false;
    Abort();
    return true;
  }

 private:
  void Abort() {
    reading_ = false;
    beast::error_code ignored;
    socket_.close(ignored);
  }

  void Read() {
    worker_.sessions.splice(worker_.sessions.end(), worker_.sessions, entry_);
    reading_ = true;
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    waiting_since_ = worker_.tick;
    http::async_read(socket_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    reading_ = false;
    if (ec == http::error::end_of_stream) return Close();
    if (ec) {
      // A request we cannot parse gets one answer, then the connection ends:
      // its framing is unknown, so nothing after it can be trusted.
      if (ec != asio::error::operation_aborted && ec != beast::error::timeout &&
          ec != asio::error::bad_descriptor && ec != asio::error::connection_reset &&
          ec != asio::error::eof) {
        Request bad;
        bad.version(11);
        bad.keep_alive(false);
        auto res = MakeError(bad, http::status::bad_request);
        res.keep_alive(false);
        return Send(std::move(res));
      }
      return Close();
    }
    Handle(parser_->get());
  }

  template <class Body>
  void Send(http::response<Body>&& res) {
    auto owned = std::make_shared<http::response<Body>>(std::move(res));
    response_ = owned;
    waiting_since_ = worker_.tick;
    http::async_write(
        socket_, *owned,
        beast::bind_front_handler(&Session::OnWrite, shared_from_this(), owned->need_eof()));
  }

  // A cached file as a plain 200: its ready header and body in one write.
  void SendCached(std::shared_ptr<const CachedFile> file) {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(file->header),
                                                    asio::buffer(file->body)};
    response_ = std::move(file);
    waiting_since_ = worker_.tick;
    asio::async_write(socket_, buffers,
                      beast::bind_front_handler(&Session::OnWrite, shared_from_this(), false));
  }

  void OnWrite(bool close, beast::error_code ec, size_t) {
    response_.reset();
    if (ec || close) return Close();
    Read();
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  void Handle(const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return Send(MakeError(req, http::status::method_not_allowed));
    }
    const ParsedTarget target = ParseTarget(Std(req.target()));
    if (target.verdict == PathVerdict::kBadRequest) {
      return Send(MakeError(req, http::status::bad_request));
    }
    if (target.verdict == PathVerdict::kForbidden) {
      return Send(MakeError(req, http::status::forbidden));
    }

    // A cached file right in the root needs one look at the disk, not a lookup.
    if (!target.directory && IsPlainGet(req)) {
      if (const auto it = worker_.cache.find(target.relative); it != worker_.cache.end()) {
        struct stat st {};
        if (worker_.root_dir.StatPlainName(target.relative, st) && SameFile(it->second->st, st)) {
          return SendCached(it->second);
        }
      }
    }

    OpenedPath found;
    worker_.root_dir.Open(target.relative, found);
    Fd held(found.fd);
    const std::string* relative = &target.relative;
    std::string index;
    if (found.result == ResolveResult::kDirectory) {
      if (!target.directory) {
        // Relative links in the index resolve against the URL, so it must end in "/".
        http::response<http::empty_body> res{http::status::moved_permanently, req.version()};
        SetCommonHeaders(res, req);
        std::string location(target.raw_path);
        location += '/';
        if (!target.query.empty()) location.append("?").append(target.query);
        res.set(http::field::location, location);
        res.content_length(0);
        return Send(std::move(res));
      }
      index = merolin::platform::content::IndexOf(target.relative);
      relative = &index;
      worker_.root_dir.Open(index, found);
    } else if (found.result == ResolveResult::kFile && target.directory) {
      found.result = ResolveResult::kMissing;  // "file.txt/" names no directory
    }
    Fd held_index(relative == &index ? found.fd : -1);
    // A link that leads out of the root reads as absent: its target is
    // nobody's business, not even whether it exists.
    if (found.result != ResolveResult::kFile) return Send(MakeError(req, http::status::not_found));
    ServeFile(req, *relative, found);
  }

  static bool IsPlainGet(const Request& req) {
    return req.method() == http::verb::get && req.version() == 11 && req.keep_alive() &&
           req.find(http::field::range) == req.end() &&
           req.find(http::field::if_none_match) == req.end() &&
           req.find(http::field::if_modified_since) == req.end();
  }

  // The cached copy of a file that is, on disk, still exactly what was read.
  std::shared_ptr<const CachedFile> Cached(const std::string& relative, const OpenedPath& found) {
    if (!found.canonical.empty()) return nullptr;
    const auto it = worker_.cache.find(relative);
    if (it == worker_.cache.end()) return nullptr;
    if (SameFile(it->second->st, found.st)) return it->second;
    worker_.cache_bytes -= it->second->body.size() + it->second->header.size();
    worker_.cache.erase(it);
    return nullptr;
  }

  // Reads a small settled file whole for the cache; null when it does not fit
  // or changed while read.
  std::shared_ptr<const CachedFile> Load(const Request& req, const std::string& relative,
                                         const OpenedPath& found, int fd) {
    if (!found.canonical.empty()) return nullptr;
    const struct stat& st = found.st;
    if (static_cast<uint64_t>(st.st_size) > kCacheFileLimit) return nullptr;
    const std::time_t now = std::time(nullptr);
    if (st.st_mtim.tv_sec + kSettleSeconds > now || st.st_ctim.tv_sec + kSettleSeconds > now) {
      return nullptr;
    }
    auto file = std::make_shared<CachedFile>();
    file->body.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < file->body.size()) {
      const ssize_t n =
          ::pread(fd, file->body.data() + got, file->body.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      got += static_cast<size_t>(n);
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !SameFile(after, st)) return nullptr;
    file->st = st;

    http::response<http::empty_body> res{http::status::ok, 11};
    AddFileHeaders(res, req, st, MakeEtag(st), FormatHttpDate(st.st_mtim.tv_sec),
                   ContentTypeFor(relative));
    res.content_length(st.st_size);
    std::ostringstream os;
    os << res.base();
    file->header = std::move(os).str();

    const size_t cost = file->body.size() + file->header.size();
    if (worker_.cache_bytes + cost > kCacheTotalLimit) {
      worker_.cache.clear();
      worker_.cache_bytes = 0;
    }
    worker_.cache_bytes += cost;
    worker_.cache[relative] = file;
    return file;
  }

  template <class Res>
  static void AddFileHeaders(Res& res, const Request& req, const struct stat&,
                             const std::string& etag, const std::string& last_modified,
                             std::string_view content_type) {
    SetCommonHeaders(res, req);
    res.set(http::field::etag, etag);
    res.set(http::field::last_modified, last_modified);
    // Package updates replace files in place; the view must revalidate.
    res.set(http::field::cache_control, "no-cache");
    res.set(http::field::content_type, Bv(content_type));
    res.set(http::field::accept_ranges, "bytes");
  }

  void ServeFile(const Request& req, const std::string& relative, const OpenedPath& found) {
    const bool plain = IsPlainGet(req);
    if (plain) {
      if (auto file = Cached(relative, found)) return SendCached(std::move(file));
    }

    beast::error_code ec;
    const int fd = worker_.root_dir.OpenForReading(relative, found);
    if (fd < 0) return Send(MakeError(req, http::status::not_found));
    beast::file file;
    file.native_handle(fd);
    if (plain) {
      if (auto cached = Load(req, relative, found, fd)) return SendCached(std::move(cached));
    }
    const struct stat& st = found.st;
    const auto size = static_cast<uint64_t>(st.st_size);
    const std::string etag = MakeEtag(st);
    const std::string last_modified = FormatHttpDate(st.st_mtim.tv_sec);
    // The name links led to, when they did: its extension decides the type.
    const std::string_view content_type =
        ContentTypeFor(found.canonical.empty() ? std::string_view(relative)
                                               : std::string_view(found.canonical.native()));

    auto with_validators = [&](auto& res) {
      SetCommonHeaders(res, req);
      res.set(http::field::etag, etag);
      res.set(http::field::last_modified, last_modified);
      // Package updates replace files in place; the view must revalidate.
      res.set(http::field::cache_control, "no-cache");
    };

    if (NotModified(req, etag, st.st_mtim.tv_sec)) {
      http::response<http::empty_body> res{http::status::not_modified, req.version()};
      with_validators(res);
      return Send(std::move(res));
    }

    RangeResult range;
    if (const auto it = req.find(http::field::range); it != req.end()) {
      range = ParseRange(Std(it->value()), size);
      if (const auto if_range = req.find(http::field::if_range); if_range != req.end()) {
        // Our validator is weak, so only an exact date can keep the range valid.
        if (if_range->value() != last_modified) range = {};
      }
    }
    if (range.kind == RangeKind::kUnsatisfiable) {
      auto res = MakeError(req, http::status::range_not_satisfiable);
      res.set(http::field::content_range, "bytes */" + std::to_string(size));
      return Send(std::move(res));
    }

    const bool head = req.method() == http::verb::head;
    if (range.kind == RangeKind::kSatisfiable) {
      const uint64_t first = range.range.first;
      const uint64_t last = first + range.range.length - 1;
      const std::string content_range = "bytes " + std::to_string(first) + "-" +
                                        std::to_string(last) + "/" + std::to_string(size);
      if (head)
        return SendHead(req, http::status::partial_content, range.range.length, content_type,
                        with_validators, &content_range);
      http::response<RangeFileBody> res{http::status::partial_content, req.version()};
      with_validators(res);
      res.set(http::field::content_type, Bv(content_type));
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::content_range, content_range);
      res.body().file = std::move(file);
      res.body().offset = first;
      res.body().length = range.range.length;
      res.prepare_payload();
      return Send(std::move(res));
    }

    if (head) {
      return SendHead(req, http::status::ok, size, content_type, with_validators, nullptr);
    }
    http::response<http::file_body> res{http::status::ok, req.version()};
    with_validators(res);
    res.set(http::field::content_type, Bv(content_type));
    res.set(http::field::accept_ranges, "bytes");
    res.body().reset(std::move(file), ec);
    if (ec) return Send(MakeError(req, http::status::not_found));
    res.prepare_payload();
    Send(std::move(res));
  }

  template <class Decorate>
  void SendHead(const Request& req, http::status status, uint64_t length,
                std::string_view content_type, Decorate& decorate,
                const std::string* content_range) {
    http::response<http::empty_body> res{status, req.version()};
    decorate(res);
    res.set(http::field::content_type, Bv(content_type));
    res.set(http::field::accept_ranges, "bytes");
    if (content_range) res.set(http::field::content_range, *content_range);
    res.content_length(length);
    Send(std::move(res));
  }

  static bool NotModified(const Request& req, const std::string& etag, std::time_t mtime) {
    // If-None-Match wins over If-Modified-Since when both are sent.
    if (const auto it = req.find(http::field::if_none_match); it != req.end()) {
      return EtagListMatches(Std(it->value()), etag);
    }
    if (const auto it = req.find(http::field::if_modified_since); it != req.end()) {
      const auto since = ParseHttpDate(Std(it->value()));
      return since && mtime <= *since;
    }
    return false;
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Worker& worker_;
  std::list<Session*>::iterator entry_;
  bool registered_ = false;
  bool reading_ = false;
  int64_t waiting_since_ = 0;
  boost::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const void> response_;
};

void Worker::StartSweep() {
  sweep_timer.expires_after(kSweepInterval);
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (!ec) Sweep();
  });
}

void Worker::Sweep() {
  tick =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  // Closing only cancels; no session leaves the list while it is walked.
  for (Session* session : sessions) session->CloseIfStale(tick);
  StartSweep();
}

size_t Worker::CloseIdlest(size_t count) {
  size_t closed = 0;
  for (auto it = sessions.begin(); it != sessions.end() && closed < count; ++it) {
    if ((*it)->CloseIfIdle()) ++closed;
  }
  return closed;
}

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Descriptors are handed out lowest first, so one this close to the limit
// means hardly any are left below it.
bool NearDescriptorLimit(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return static_cast<rlim_t>(fd) + kDescriptorReserve >= limit.rlim_cur;
}

thread_local const void* current_server = nullptr;

// Why a start cannot serve, in the words its caller is given.
struct StartFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Refuses a root the server could only answer 404 from, before anything is bound.
void CheckRoot(const std::string& root) {
  if (root.empty()) throw StartFailure("no root directory given");
  struct stat st {};
  const int error = ::stat(root.c_str(), &st) == 0 ? 0 : errno;
  if (error == ENOENT) throw StartFailure("root " + root + " does not exist");
  if (error != 0 && error != ENOTDIR) {
    throw StartFailure("root " + root + " cannot be read: " + ErrorText(error));
  }
  if (error == ENOTDIR || !S_ISDIR(st.st_mode)) {
    throw StartFailure("root " + root + " is not a directory");
  }
  if (::access(root.c_str(), R_OK | X_OK) != 0) {
    throw StartFailure("root " + root + " is not readable: " + ErrorText(errno));
  }
}

class Server {
 public:
  explicit Server(std::string root) : root_(std::move(root)) {
    unsigned n = (std::thread::hardware_concurrency() + 2) / 3;
    if (n == 0) n = kIoThreads;
    for (unsigned i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>(root_));
    acceptor_ = std::make_unique<tcp::acceptor>(workers_[0]->ioc);
    accept_pause_ = std::make_unique<asio::steady_timer>(workers_[0]->ioc);
    shortage_over_ = std::make_unique<asio::steady_timer>(workers_[0]->ioc);
  }
  // Reached at unload with a server still running: joinable threads would abort.
  ~Server() {
    if (!threads_.empty()) Stop();
    // Destroying each io_context drops its pending handlers, and with them the
    // sessions and their sockets, so no open connection outlives the server.
    // The first goes first: its queue may hold accepted sockets of the others.
    acceptor_.reset();
    accept_pause_.reset();
    shortage_over_.reset();
    for (auto& worker : workers_) worker.reset();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the threads; the base address. Throws StartFailure with
  // the reason when it cannot serve.
  std::string Start(unsigned short avoid_port) {
    beast::error_code ec;
    const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), 0};
    if (!Open(*acceptor_, endpoint, ec)) Fail(ec);
    port_ = acceptor_->local_endpoint(ec).port();
    if (!ec && port_ == avoid_port) {
      // Keeping the old port busy while binding again guarantees the page sees
      // a new origin after a restart, never the one its stale state belongs to.
      tcp::acceptor second{workers_[0]->ioc};
      if (!Open(second, endpoint, ec)) Fail(ec);
      *acceptor_ = std::move(second);
      port_ = acceptor_->local_endpoint(ec).port();
    }
    if (ec) Fail(ec);
    Accept();
    for (auto& worker : workers_) {
      worker->StartSweep();
      try {
        threads_.emplace_back([this, ioc = &worker->ioc] {
          current_server = this;
          ioc->run();
        });
      } catch (const std::system_error& e) {
        // The threads already running are stopped by the destructor.
        throw StartFailure(std::string("cannot start a server thread: ") + e.what());
      }
    }
    return "http://127.0.0.1:" + std::to_string(port_);
  }

  // Hands `result` its address on an io thread, never on the caller's stack.
  void DeliverResult(quillon_server_result result, std::string domain) {
    asio::post(workers_[0]->ioc, [this, result, domain = std::move(domain)] {
      if (result) result(domain.c_str());
      delivered_.set_value();
    });
    delivering_ = true;
  }

  void Stop() {
    // The result is owed exactly once per start, so it is delivered before the
    // threads go; a callback never blocks on us, so this wait is short.
    if (delivering_) delivered_future_.wait();
    for (auto& worker : workers_) {
      worker->work.reset();
      worker->ioc.stop();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (short_) LogShortage();
    // No thread runs now, so the acceptor can be closed from here.
    beast::error_code ignored;
    acceptor_->close(ignored);
  }

  bool OnOwnThread() const { return current_server == this; }
  unsigned short port() const { return port_; }

 private:
  static bool Open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, beast::error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
  }

  [[noreturn]] static void Fail(const beast::error_code& ec) {
    throw StartFailure("cannot listen on 127.0.0.1: " + ec.message());
  }

  // Runs on the first worker only; each connection goes, in turn, to the
  // io_context of one worker and stays there.
  void Accept() {
    Worker& target = *workers_[next_worker_];
    next_worker_ = (next_worker_ + 1) % workers_.size();
    acceptor_->async_accept(target.ioc, [this, &target](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
      if (ec) return Refused(ec);
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small files, no Nagle stalls
      const bool last_descriptors = NearDescriptorLimit(socket.native_handle());
      std::make_shared<Session>(std::move(socket), target)->Start();
      if (!last_descriptors) return Accept();
      CloseIdleConnections();
      Rest();
    });
  }

  // Accepting again at once would fail again as fast as the loop can turn.
  void Refused(const beast::error_code& ec) {
    ++refused_;
    refusal_ = ec.message();
    if (OutOfDescriptors(ec)) CloseIdleConnections();
    Rest();
  }

  void CloseIdleConnections() {
    const size_t share = (kIdleClosedPerShortage + workers_.size() - 1) / workers_.size();
    for (auto& worker : workers_) {
      asio::post(worker->ioc, [this, worker = worker.get(), share] {
        closed_idle_ += worker->CloseIdlest(share);
      });
    }
  }

  void Rest() {
    short_ = true;
    shortage_over_->expires_after(kShortageQuiet);  // cancels the wait of an earlier rest
    shortage_over_->async_wait([this](beast::error_code ec) {
      if (ec) return;
      LogShortage();
      short_ = false;
      refused_ = 0;
      closed_idle_ = 0;
    });
    accept_pause_->expires_after(kAcceptPause);
    accept_pause_->async_wait([this](beast::error_code ec) {
      if (!ec) Accept();
    });
  }

  // Once per shortage, when it ends or the server stops.
  void LogShortage() {
    std::string line = "web server: ";
    if (refused_ > 0) {
      line += std::to_string(refused_) + " accepts refused (" + refusal_ + ")";
    } else {
      line += "descriptors ran short";
    }
    Log(line + ", " + std::to_string(closed_idle_.load()) + " idle connections closed");
  }

  std::string root_;
  // Declared first so they are destroyed last: the sockets below belong to them.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<tcp::acceptor> acceptor_;  // on the first worker's io_context
  size_t next_worker_ = 0;
  // A shortage of descriptors or of accepts, seen on the first worker's thread.
  std::unique_ptr<asio::steady_timer> accept_pause_;
  std::unique_ptr<asio::steady_timer> shortage_over_;
  bool short_ = false;
  uint64_t refused_ = 0;
  std::string refusal_;
  std::atomic<size_t> closed_idle_{0};
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
  std::promise<void> delivered_;
  std::future<void> delivered_future_ = delivered_.get_future();
  bool delivering_ = false;
};

std::mutex server_mutex;
std::unique_ptr<Server> running;
unsigned short last_port = 0;

void StopLocked() {
  if (!running) return;
  std::unique_ptr<Server> server = std::move(running);
  if (server->OnOwnThread()) {
    // Called from a result callback: a thread cannot join itself, so the
    // teardown moves to a thread of its own.
    std::thread([s = std::move(server)] {
      s->Stop();
      Log("web server stopped");
    }).detach();
    return;
  }
  server->Stop();
  Log("web server on port " + std::to_string(server->port()) + " stopped");
}

}  // namespace
}  // namespace quillon::web

extern "C" void start_web_server(const char* path, quillon_server_result result) {
  using namespace quillon::web;
  const std::string root = path ? path : "";
  std::string why;
  {
    std::lock_guard lock(server_mutex);
    StopLocked();
    try {
      CheckRoot(root);
      auto server = std::make_unique<Server>(root);
      const std::string domain = server->Start(last_port);
      last_port = server->port();
      quillon::Log("web server started at " + domain + " serving " + root);
      server->DeliverResult(result, domain);
      running = std::move(server);
    } catch (const StartFailure& e) {
      why = e.what();
    } catch (const std::exception& e) {
      why = std::string("cannot start: ") + e.what();  // such as no descriptor for an io_context
    }
  }
  if (why.empty()) return;
  // Outside the lock: the callback may well start or stop a server itself.
  quillon::Log("web server not started: " + why);
  if (result) result(("error: " + why).c_str());
}

extern "C" void stop_web_server(void) {
  std::lock_guard lock(quillon::web::server_mutex);
  quillon::web::StopLocked();
}
