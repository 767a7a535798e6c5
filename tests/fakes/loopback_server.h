#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

// Socket and TLS plumbing shared by the loopback fakes: a listener on
// 127.0.0.1, a thread per connection, and a stream whose every blocking step
// also wakes on the server's stop signal, so a server can always be torn
// down promptly whatever its connections are doing.

struct ssl_st;
struct ssl_ctx_st;

namespace merolin::testing {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Level-triggered once raised: it stays readable for every poll after
// Raise(), so any number of threads see it.
class StopSignal {
 public:
  StopSignal();
  void Raise();
  bool raised() const { return raised_.load(std::memory_order_acquire); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> raised_{false};
};

// A server certificate and key loaded once and shared by all connections.
class TlsServerContext {
 public:
  TlsServerContext(const std::filesystem::path& certificateChain,
                   const std::filesystem::path& privateKey);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  ssl_ctx_st* get() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

// One accepted connection, plain or TLS. Reads and writes return false (or
// -1) once the peer is gone or the server is stopping; callers just unwind.
class ServerStream {
 public:
  // `id` is the connection's 1-based ordinal on its server.
  ServerStream(UniqueFd fd, const TlsServerContext* tls, const StopSignal& stop, int id = 0);
  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  int id() const { return id_; }
  bool tls() const { return ssl_ != nullptr; }
  bool open() const { return fd_.valid(); }

  // Completes the TLS handshake; trivially true for plain connections.
  bool Handshake();
  // Bytes read, 0 at end of stream, -1 on error or stop.
  ssize_t ReadSome(char* buffer, std::size_t size);
  bool WriteAll(std::string_view data);
  // Sends [offset, offset + count) of an open file; the kernel copies it for
  // plain connections.
  bool SendFile(int fileFd, off_t offset, std::size_t count);
  // False when the server began stopping during the wait.
  bool SleepFor(std::chrono::milliseconds duration) const;
  // Reads and drops whatever arrives until the peer leaves or the server stops.
  void WaitForPeerClose();
  // close_notify (TLS), FIN, then a short drain so unread input does not
  // turn the close into a reset.
  void CloseGracefully();
  // Ends the connection with a TCP RST and nothing else.
  void Reset();

 private:
  enum class Wait { Ready, TimedOut, Stopped, Failed };
  Wait WaitFor(short events, int timeoutMs = -1) const;
  // Turns an OpenSSL want-read/want-write into a poll; false to give up.
  bool WaitForSsl(int result);
  void Close();

  UniqueFd fd_;
  ssl_st* ssl_ = nullptr;
  const StopSignal& stop_;
  int id_;
};

// Accepts on 127.0.0.1 on `port`, or on one the OS picks when it is 0, and runs
// `handler` on its own thread for each connection (after the TLS handshake
// when `tls` is set). A port already taken throws.
// Stop(), also run by the destructor, wakes every connection and joins every
// thread before returning.
class LoopbackServer {
 public:
  using ConnectionHandler = std::function<void(ServerStream&)>;

  LoopbackServer(std::shared_ptr<const TlsServerContext> tls, ConnectionHandler handler,
                 std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t Port() const { return port_; }
  bool tls() const { return tls_ != nullptr; }
  int ConnectionsAccepted() const { return accepted_.load(std::memory_order_relaxed); }
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void AcceptLoop();
  void StartWorker(UniqueFd fd, int id);
  void JoinFinishedWorkers();

  std::shared_ptr<const TlsServerContext> tls_;
  ConnectionHandler handler_;
  StopSignal stop_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex workersMutex_;
  std::list<Worker> workers_;
  std::thread acceptThread_;
  std::once_flag stopped_;
};

}  // namespace merolin::testing
