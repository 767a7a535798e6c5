#include "fakes/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace merolin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Lets one sendfile call hand the kernel megabytes at a time on loopback;
// the kernel caps it at net.core.wmem_max.
constexpr int kSendBufferBytes = 4 << 20;
constexpr std::size_t kTlsFileChunk = 256 << 10;
constexpr std::chrono::milliseconds kDrainLimit{1000};

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string OpenSslError() {
  char text[256] = "unknown OpenSSL error";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  return text;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void ConfigureAccepted(int fd) {
  int one = 1;
  // Slow-drip pieces must leave as they are written, not when Nagle decides.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) ThrowErrno("eventfd");
}

void StopSignal::Raise() {
  raised_.store(true, std::memory_order_release);
  // Never read back, so the eventfd stays readable for every later poll.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

TlsServerContext::TlsServerContext(const std::filesystem::path& certificateChain,
                                   const std::filesystem::path& privateKey)
    : ctx_(SSL_CTX_new(TLS_server_method())) {
  if (!ctx_) throw std::runtime_error("SSL_CTX_new: " + OpenSslError());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx_, certificateChain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    std::string error = OpenSslError();
    SSL_CTX_free(ctx_);
    throw std::runtime_error("loading " + certificateChain.string() + ": " + error);
  }
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

ServerStream::ServerStream(UniqueFd fd, const TlsServerContext* tls, const StopSignal& stop, int id)
    : fd_(std::move(fd)), stop_(stop), id_(id) {
  if (tls) {
    ssl_ = SSL_new(tls->get());
    if (!ssl_ || SSL_set_fd(ssl_, fd_.get()) != 1) Close();
  }
}

ServerStream::~ServerStream() { Close(); }

void ServerStream::Close() {
  if (ssl_) SSL_free(std::exchange(ssl_, nullptr));
  fd_.Reset();
}

ServerStream::Wait ServerStream::WaitFor(short events, int timeoutMs) const {
  pollfd fds[2] = {{fd_.get(), events, 0}, {stop_.fd(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Failed;
    if (ready == 0) return Wait::TimedOut;
    if (fds[1].revents) return Wait::Stopped;
    return Wait::Ready;
  }
}

bool ServerStream::WaitForSsl(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return WaitFor(POLLIN) == Wait::Ready;
    case SSL_ERROR_WANT_WRITE:
      return WaitFor(POLLOUT) == Wait::Ready;
    default:
      return false;
  }
}

bool ServerStream::Handshake() {
  if (!open()) return false;
  if (!ssl_) return true;
  for (;;) {
    ERR_clear_error();
    int result = SSL_accept(ssl_);
    if (result == 1) return true;
    if (!WaitForSsl(result)) return false;
  }
}

ssize_t ServerStream::ReadSome(char* buffer, std::size_t size) {
  if (!open() || stop_.raised()) return -1;
  if (ssl_) {
    int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
      ERR_clear_error();
      int result = SSL_read(ssl_, buffer, wanted);
      if (result > 0) return result;
      if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) return 0;
      if (!WaitForSsl(result)) return -1;
    }
  }
  for (;;) {
    ssize_t result = ::recv(fd_.get(), buffer, size, 0);
    if (result >= 0) return result;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitFor(POLLIN) != Wait::Ready) return -1;
  }
}

bool ServerStream::WriteAll(std::string_view data) {
  if (!open()) return false;
  while (!data.empty()) {
    if (stop_.raised()) return false;
    if (ssl_) {
      ERR_clear_error();
      std::size_t written = 0;
      int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
      if (result == 1) {
        data.remove_prefix(written);
      } else if (!WaitForSsl(result)) {
        return false;
      }
      continue;
    }
    ssize_t result = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (result > 0) {
      data.remove_prefix(static_cast<std::size_t>(result));
    } else if (result < 0 && errno == EINTR) {
      continue;
    } else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(POLLOUT) != Wait::Ready) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ServerStream::SendFile(int fileFd, off_t offset, std::size_t count) {
  if (!open()) return false;
  if (ssl_) {
    std::vector<char> chunk(std::min(count, kTlsFileChunk));
    while (count > 0) {
      ssize_t got = ::pread(fileFd, chunk.data(), std::min(count, chunk.size()), offset);
      if (got <= 0) return false;
      if (!WriteAll({chunk.data(), static_cast<std::size_t>(got)})) return false;
      offset += got;
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }
  while (count > 0) {
    if (stop_.raised()) return false;
    ssize_t sent = ::sendfile(fd_.get(), fileFd, &offset, count);
    if (sent > 0) {
      count -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(POLLOUT) != Wait::Ready) return false;
    } else {
      // 0 means the file ended early: it shrank after it was measured.
      return false;
    }
  }
  return true;
}

bool ServerStream::SleepFor(std::chrono::milliseconds duration) const {
  auto deadline = Clock::now() + duration;
  pollfd stop = {stop_.fd(), POLLIN, 0};
  for (;;) {
    int ready = ::poll(&stop, 1, RemainingMs(deadline));
    if (ready > 0) return false;
    if (ready == 0 && Clock::now() >= deadline) return true;
    if (ready < 0 && errno != EINTR) return !stop_.raised();
  }
}

void ServerStream::WaitForPeerClose() {
  char scratch[4096];
  while (ReadSome(scratch, sizeof scratch) > 0) {
  }
}

void ServerStream::CloseGracefully() {
  if (!open()) return;
  if (ssl_) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      ERR_clear_error();
      int result = SSL_shutdown(ssl_);
      if (result >= 0 || !WaitForSsl(result)) break;
    }
  }
  ::shutdown(fd_.get(), SHUT_WR);
  auto deadline = Clock::now() + kDrainLimit;
  char scratch[4096];
  while (WaitFor(POLLIN, RemainingMs(deadline)) == Wait::Ready) {
    ssize_t got = ::recv(fd_.get(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
  }
  Close();
}

void ServerStream::Reset() {
  if (!open()) return;
  linger abort = {1, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

LoopbackServer::LoopbackServer(std::shared_ptr<const TlsServerContext> tls,
                               ConnectionHandler handler, std::uint16_t port)
    : tls_(std::move(tls)),
      handler_(std::move(handler)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  if (!listener_.valid()) ThrowErrno("socket");
  // A fixed port must be free again as soon as its last user is gone, though
  // that one's connections linger in TIME_WAIT; a live listener still keeps it.
  int one = 1;
  setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    ThrowErrno("bind 127.0.0.1:" + std::to_string(port));
  if (::listen(listener_.get(), SOMAXCONN) != 0) ThrowErrno("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ThrowErrno("getsockname");
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop() {
  std::call_once(stopped_, [this] {
    stop_.Raise();
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(workersMutex_);
    for (auto& worker : workers_) worker.thread.join();
    workers_.clear();
    listener_.Reset();
  });
}

void LoopbackServer::AcceptLoop() {
  // A peer that leaves mid-write must cost an EPIPE, not the test process;
  // connection threads inherit this mask, and the process keeps its own.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents) return;
    for (;;) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      int id = accepted_.fetch_add(1, std::memory_order_relaxed) + 1;
      ConfigureAccepted(fd);
      StartWorker(UniqueFd(fd), id);
    }
    JoinFinishedWorkers();
  }
}

void LoopbackServer::StartWorker(UniqueFd fd, int id) {
  std::lock_guard lock(workersMutex_);
  Worker& worker = workers_.emplace_back();
  worker.thread = std::thread([this, &worker, id, fd = std::move(fd)]() mutable {
    {
      ServerStream stream(std::move(fd), tls_.get(), stop_, id);
      if (stream.Handshake()) handler_(stream);
    }
    worker.finished.store(true, std::memory_order_release);
  });
}

void LoopbackServer::JoinFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished.load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace merolin::testing
