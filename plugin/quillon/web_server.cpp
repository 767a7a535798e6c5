// The loopback static file server behind start_web_server / stop_web_server:
// the listening socket, the worker threads, and what happens when descriptors
// run short.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "log.h"
#include "quillon.h"
#include "web_server_session.h"

namespace quillon::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One thread per three CPUs the process may run on, each with an io_context
// of its own. The clients share the machine, and a request costs little here:
// more loops each wake for fewer requests at a time and cost more per request,
// at 1024 connections as at 64 (large files go out by sendfile and do not need
// more either).
// When descriptors run short, accepting rests this long (on a timer: the
// acceptor's thread serves connections too), ...
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// ... keeps this many back for the files that requests open, ...
constexpr rlim_t kDescriptorReserve = 32;
// ... and this many connections, those idle longest, make room. A shortage
// is over, and logged once, when accepting has gone this long without one.
constexpr size_t kIdleClosedPerShortage = 64;
constexpr auto kShortageQuiet = std::chrono::seconds(1);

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
    const unsigned n = (AllowedCpus() + 2) / 3;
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
      StartSession(std::move(socket), target);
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
