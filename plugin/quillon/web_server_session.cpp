#include "web_server_session.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/optional.hpp>
#include <memory>
#include <utility>
#include <variant>

#include "web_server_file_send.h"
#include "web_server_request.h"

namespace quillon::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A web view keeps idle connections open; they must not pin sockets forever.
// A connection whose read or write has waited this long is closed.
constexpr int64_t kIdleTimeoutSeconds = 60;
// How often each thread looks for such connections.
constexpr auto kSweepInterval = std::chrono::seconds(1);
// Requests here never carry bodies worth reading.
constexpr uint64_t kRequestBodyLimit = 64 * 1024;

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Worker& worker) : socket_(std::move(socket)), worker_(worker) {}
  ~Session() {
    if (registered_) worker_.sessions.erase(entry_);
  }

  void Start() {
    // File bodies are written straight to the socket, and must never block its thread.
    beast::error_code ignored;
    socket_.native_non_blocking(true, ignored);
    // Joins its worker's list on that worker's thread, never the acceptor's.
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->entry_ = self->worker_.sessions.insert(self->worker_.sessions.end(), self.get());
      self->registered_ = true;
      self->Read(false);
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

  void Read(bool after_answer) {
    worker_.sessions.splice(worker_.sessions.end(), worker_.sessions, entry_);
    reading_ = true;
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    waiting_since_ = worker_.tick;
    if (!after_answer || buffer_.size() > 0) return ReadRequest();
    // The client has only just been answered, so its next request is rarely
    // here yet: a read tried now would fail, one syscall per request for nothing.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->OnRead(ec, 0);
      self->ReadRequest();
    });
  }

  void ReadRequest() {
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
        return Send(BadRequestAnswer());
      }
      return Close();
    }
    std::visit([this](auto&& answer) { Send(std::move(answer)); },
               HandleRequest(parser_->get(), worker_.root_dir, worker_.cache));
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

  // A kept file as a plain 200: its ready header and body in one write.
  void Send(std::shared_ptr<const CachedFile>&& file) {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(file->header),
                                                    asio::buffer(file->body)};
    response_ = std::move(file);
    waiting_since_ = worker_.tick;
    asio::async_write(socket_, buffers,
                      beast::bind_front_handler(&Session::OnWrite, shared_from_this(), false));
  }

  // A file's bytes after their header, copied by the kernel as the socket
  // takes them; a client that keeps reading is not stale, however slow.
  void Send(FileAnswer&& answer) {
    auto owned = std::make_shared<FileAnswer>(std::move(answer));
    const bool close = owned->close;
    response_ = owned;
    waiting_since_ = worker_.tick;
    AsyncSendFile(
        socket_, std::move(owned), [this] { waiting_since_ = worker_.tick; },
        [self = shared_from_this(), close](beast::error_code ec) { self->OnWrite(close, ec, 0); });
  }

  void OnWrite(bool close, beast::error_code ec, size_t) {
    response_.reset();
    if (ec || close) return Close();
    Read(true);
  }

  void Close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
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

void StartSession(tcp::socket&& socket, Worker& worker) {
  std::make_shared<Session>(std::move(socket), worker)->Start();
}

}  // namespace quillon::web
