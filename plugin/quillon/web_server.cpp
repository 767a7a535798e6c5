// The loopback static file server behind start_web_server / stop_web_server.

#include <sys/stat.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "quillon.h"
#include "web_server_http.h"
#include "web_server_path.h"

namespace quillon::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Enough to keep one slow transfer from stalling the page; connections are
// asynchronous, so the pool does not need a thread per connection.
constexpr int kIoThreads = 3;
// A web view keeps idle connections open; they must not pin sockets forever.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// Requests here never carry bodies worth reading.
constexpr uint64_t kRequestBodyLimit = 64 * 1024;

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

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::filesystem::path root)
      : stream_(std::move(socket)), root_(std::move(root)) {}

  void Start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::Read, shared_from_this()));
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec == http::error::end_of_stream) return Close();
    if (ec) {
      // A request we cannot parse gets one answer, then the connection ends:
      // its framing is unknown, so nothing after it can be trusted.
      if (ec != asio::error::operation_aborted && ec != beast::error::timeout &&
          ec != asio::error::connection_reset && ec != asio::error::eof) {
        Request bad;
        bad.version(11);
        bad.keep_alive(false);
        auto res = MakeError(bad, http::status::bad_request);
        res.keep_alive(false);
        return Send(std::move(res));
      }
      return Close();
    }
    Handle(parser_->release());
  }

  template <class Body>
  void Send(http::response<Body>&& res) {
    auto owned = std::make_shared<http::response<Body>>(std::move(res));
    response_ = owned;
    stream_.expires_after(kIdleTimeout);
    http::async_write(
        stream_, *owned,
        beast::bind_front_handler(&Session::OnWrite, shared_from_this(), owned->need_eof()));
  }

  void OnWrite(bool close, beast::error_code ec, size_t) {
    response_.reset();
    if (ec || close) return Close();
    Read();
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void Handle(Request req) {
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

    std::filesystem::path resolved;
    ResolveResult found = ResolveUnderRoot(root_, target.relative, resolved);
    if (found == ResolveResult::kDirectory) {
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
      const std::string index =
          target.relative.empty() ? "index.html" : target.relative + "/index.html";
      found = ResolveUnderRoot(root_, index, resolved);
    } else if (found == ResolveResult::kFile && target.directory) {
      found = ResolveResult::kMissing;  // "file.txt/" names no directory
    }
    if (found == ResolveResult::kOutside) return Send(MakeError(req, http::status::forbidden));
    if (found != ResolveResult::kFile) return Send(MakeError(req, http::status::not_found));
    ServeFile(req, resolved);
  }

  void ServeFile(const Request& req, const std::filesystem::path& path) {
    beast::error_code ec;
    beast::file file;
    // The canonical path, so a link swapped in after the check is not followed.
    file.open(path.c_str(), beast::file_mode::scan, ec);
    struct stat st {};
    if (ec || ::fstat(file.native_handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Send(MakeError(req, http::status::not_found));
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    const std::string etag = MakeEtag(st);
    const std::string last_modified = FormatHttpDate(st.st_mtim.tv_sec);
    const std::string_view content_type = ContentTypeFor(path.native());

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

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::filesystem::path root_;
  boost::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> response_;
};

thread_local const void* current_server = nullptr;

class Server {
 public:
  explicit Server(std::string root) : root_(std::move(root)) {}
  // Reached at unload with a server still running: joinable threads would abort.
  ~Server() {
    if (!threads_.empty()) Stop();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the threads; the base address, or empty on failure.
  std::string Start(unsigned short avoid_port) {
    beast::error_code ec;
    const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), 0};
    if (!Open(acceptor_, endpoint, ec)) return Fail("bind", ec);
    port_ = acceptor_.local_endpoint(ec).port();
    if (!ec && port_ == avoid_port) {
      // Keeping the old port busy while binding again guarantees the page sees
      // a new origin after a restart, never the one its stale state belongs to.
      tcp::acceptor second{ioc_};
      if (!Open(second, endpoint, ec)) return Fail("bind", ec);
      acceptor_ = std::move(second);
      port_ = acceptor_.local_endpoint(ec).port();
    }
    if (ec) return Fail("bind", ec);
    Accept();
    for (int i = 0; i < kIoThreads; ++i) {
      threads_.emplace_back([this] {
        current_server = this;
        ioc_.run();
      });
    }
    return "http://127.0.0.1:" + std::to_string(port_);
  }

  // Hands `result` its address on an io thread, never on the caller's stack.
  void DeliverResult(quillon_server_result result, std::string domain) {
    asio::post(ioc_, [this, result, domain = std::move(domain)] {
      if (result) result(domain.c_str());
      delivered_.set_value();
    });
  }

  void Stop() {
    // The result is owed exactly once per start, so it is delivered before the
    // threads go; a callback never blocks on us, so this wait is short.
    if (delivering_) delivered_future_.wait();
    // Stopping drops the pending handlers; with them go the sessions and
    // their sockets, so no open connection outlives the io_context below.
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // No thread runs now, so the acceptor can be closed without its strand.
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

  bool OnOwnThread() const { return current_server == this; }
  unsigned short port() const { return port_; }
  void set_delivering() { delivering_ = true; }

 private:
  static bool Open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, beast::error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
  }

  std::string Fail(const char* what, const beast::error_code& ec) {
    Log(std::string("web server: ") + what + " failed: " + ec.message());
    return {};
  }

  void Accept() {
    acceptor_.async_accept(
        asio::make_strand(ioc_),
        asio::bind_executor(acceptor_strand_, [this](beast::error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
          if (!ec) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);  // small files, no Nagle stalls
            std::make_shared<Session>(std::move(socket), root_)->Start();
          } else {
            Log("web server: accept failed: " + ec.message());
          }
          Accept();
        }));
  }

  // Declared first so it is destroyed last: the sockets below belong to it.
  asio::io_context ioc_{kIoThreads};
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  asio::strand<asio::io_context::executor_type> acceptor_strand_{ioc_.get_executor()};
  tcp::acceptor acceptor_{ioc_};
  std::filesystem::path root_;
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
  std::lock_guard lock(server_mutex);
  StopLocked();
  auto server = std::make_unique<Server>(path ? path : "");
  const std::string domain = server->Start(last_port);
  if (domain.empty()) {
    quillon::Log("web server: not started");
    return;
  }
  last_port = server->port();
  quillon::Log("web server started at " + domain + " serving " + (path ? path : ""));
  server->set_delivering();
  server->DeliverResult(result, domain);
  running = std::move(server);
}

extern "C" void stop_web_server(void) {
  std::lock_guard lock(quillon::web::server_mutex);
  quillon::web::StopLocked();
}
