#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merolin::testing {

// What a scripted path answers. Content-Length or Transfer-Encoding comes
// from `framing` (a close-delimited response has neither, and no
// "Connection: close" either unless the request asked for it); `headers` go
// out as given, after them.
struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  enum class Framing { ContentLength, Chunked, CloseDelimited } framing = Framing::ContentLength;
  // Content-Length to announce instead of body.size(). The body goes out as it
  // is and the connection is closed after it, so a shorter body reads as a
  // truncated response.
  std::optional<std::size_t> declaredLength{};
  // Send this many body bytes, then nothing more, holding the connection
  // until the client leaves or the server stops.
  std::optional<std::size_t> stallAfterBytes{};
  std::chrono::milliseconds delayBeforeHeaders{0};
  // Send the body in pieces of dripBytes (one chunk each when chunked),
  // dripInterval apart.
  std::size_t dripBytes = 0;
  std::chrono::milliseconds dripInterval{0};
  // Answer with a TCP reset and nothing else (after delayBeforeHeaders).
  bool resetConnection = false;
  // Send the head and this many body bytes, then a TCP reset: a connection
  // cut in the middle of the body. Bytes still in flight may be lost to the
  // reset, so the client holds at most this many.
  std::optional<std::size_t> resetAfterBytes{};
};

struct RecordedRequest {
  std::string method{};
  std::string target{};                                        // as sent, query string included
  std::vector<std::pair<std::string, std::string>> headers{};  // as sent, in order
  std::string body{};                                          // chunked bodies decoded
  int connection = 0;  // 1-based ordinal of the TCP connection it came on

  // The first header of that name, compared case-insensitively.
  std::optional<std::string> Header(std::string_view name) const;
};

class LoopbackServer;

// An HTTP/1.1 server on 127.0.0.1 for client tests: keep-alive, Content-Length
// and chunked request bodies, scripted faults. Every request is recorded
// before it is answered, so a client that has its response can already see it
// in Hits() and Requests(). All members may be called from any thread while
// the server runs; the destructor ends every connection, however stalled,
// and joins every thread.
class FakeHttpServer {
 public:
  enum class Tls { Off, Trusted, Untrusted };
  // Decides the answer for each request; runs on that connection's thread.
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;
  // Sees every request, routed or not, once it is recorded and before it is
  // answered; runs on that connection's thread with no lock held.
  using Observer = std::function<void(const RecordedRequest&)>;

  // Listens on `port`, or on one the OS picks when it is 0; a port already
  // taken throws std::runtime_error.
  explicit FakeHttpServer(Tls tls = Tls::Off, std::uint16_t port = 0);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string BaseUrl() const;
  std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
  std::uint16_t Port() const;

  // GET and HEAD (other methods get 405). The file is opened per request;
  // "Range: bytes=N-", "bytes=N-M" and "bytes=-N" get 206 (416 past the end).
  void ServeFile(const std::string& path, const std::filesystem::path& file);
  void Script(const std::string& path, FakeResponse response);
  // The n-th request from now gets the n-th response; the last one repeats.
  void ScriptSequence(const std::string& path, std::vector<FakeResponse> responses);
  void Handle(const std::string& path, Handler handler);
  // Answers every request whose path has no route of its own (instead of 404).
  void HandleOthers(Handler handler);
  void Observe(Observer observer);

  // Paths are targets without the query string.
  int Hits(std::string_view path) const;
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  // Waits for `path` to have been hit `count` times; false on timeout.
  bool WaitForHits(std::string_view path, int count, std::chrono::milliseconds timeout) const;
  // TCP connections accepted so far.
  int Connections() const;

  static std::filesystem::path CaCertificate();

 private:
  struct Route;
  class Connection;

  // Records the request and picks what answers it.
  std::shared_ptr<const Route> Accept(const RecordedRequest& request, std::size_t* sequenceIndex);
  void SetRoute(const std::string& path, std::shared_ptr<const Route> route);

  mutable std::mutex mutex_;
  mutable std::condition_variable hit_;
  std::map<std::string, std::shared_ptr<const Route>, std::less<>> routes_;
  std::shared_ptr<const Route> others_;
  std::map<std::string, std::size_t, std::less<>> sequencePositions_;
  std::map<std::string, std::vector<RecordedRequest>, std::less<>> requests_;
  std::shared_ptr<const Observer> observer_;
  // Last, so it is built after and stopped before everything its
  // connection threads touch.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace merolin::testing
