/*
 * Runs a scriptable HTTP/1.x server on the loopback address for tests, plain or over TLS, and
 * records every request it reads in full so that a test can count and inspect them. LoopbackServer
 * hands each stream to a Connection, whose loop parses one request at a time, has Accept record it
 * and pick a route by path, and then serves a file, calls a handler or plays a scripted response.
 * Routes, sequence positions, recorded requests and the observer are shared by the connections and
 * the test's own calls, so they are touched under mutex_. Routes are const objects behind shared
 * pointers, so one can be replaced while a response still uses it.
 */
#include "fakes/http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "fakes/loopback_server.h"
#include "fakes/tls_material.h"

namespace merolin::testing {
namespace {

// Upper bound of one read, and the step by which a connection's buffer grows.
constexpr std::size_t kReadChunk = 64 << 10;
// Tested only while the end of a head or line is still missing, so it bounds buffering rather than
// exact size: with 64 KiB pending, one more read may complete a head of up to 128 KiB.
constexpr std::size_t kMaxHeadBytes = 64 << 10;

// Sizes are compared first because std::equal reads as many characters from b as a has. The casts
// matter because tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token`.
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    if (EqualsIgnoreCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Accepts text only if the whole of it is a number: "12x", an empty string, surrounding blanks or
// an overflowing value give nullopt. For the unsigned types used here a leading minus sign is
// rejected as well.
template <class Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "/a?x=1" gives "/a". Without a '?' find returns npos and substr keeps the whole target. The
// result is a view into the argument, which must outlive it.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // A scripted status outside this list still gets a well-formed line, such as "HTTP/1.1 418
      // Status".
      return "Status";
  }
}

// Statuses whose responses never carry a body, whatever the headers say.
bool ForbidsBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
}

void AddHeader(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

std::string ChunkHeader(std::size_t size) {
  // A byte takes two hex digits, so any size_t fits and the error needs no check. A size of 26
  // becomes "1a" plus CRLF.
  char digits[2 * sizeof(std::size_t)];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, size, 16);
  return std::string(digits, end) + "\r\n";
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

// One "bytes=" range of a file of `size` bytes. Anything else (several
// ranges, other units, bad syntax) is ignored, as a server may.
RangeKind ParseRange(std::optional<std::string> header, std::uint64_t size, ByteRange& range) {
  range = {0, size};
  if (!header) return RangeKind::Whole;
  std::string_view spec = Trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (spec.size() < kUnit.size() || !EqualsIgnoreCase(spec.substr(0, kUnit.size()), kUnit))
    return RangeKind::Whole;
  spec.remove_prefix(kUnit.size());
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return RangeKind::Whole;
  auto firstText = Trim(spec.substr(0, dash));
  auto lastText = Trim(spec.substr(dash + 1));
  // No first position means a suffix: the last N bytes, or the whole file when N is larger than
  // it.
  if (firstText.empty()) {
    auto suffix = ParseNumber<std::uint64_t>(lastText);
    if (!suffix) return RangeKind::Whole;
    if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
    range.length = std::min(*suffix, size);
    range.first = size - range.length;
    return RangeKind::Partial;
  }
  auto first = ParseNumber<std::uint64_t>(firstText);
  if (!first) return RangeKind::Whole;
  // Guards the subtraction for an empty file. The value 0 is never used there, since every first
  // position is then past the end.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto parsed = ParseNumber<std::uint64_t>(lastText);
    // The order is checked on the number as sent, before clamping. "bytes=1000-2000" on 1000 bytes
    // is therefore well formed but Unsatisfiable, while "bytes=5-2" is ignored.
    if (!parsed || *parsed < *first) return RangeKind::Whole;
    last = std::min(last, *parsed);
  }
  if (*first >= size) return RangeKind::Unsatisfiable;
  range.first = *first;
  // Both ends are inclusive, hence the added one. Here first is below size and not above last, so
  // the length is at least 1.
  range.length = last - *first + 1;
  return RangeKind::Partial;
}

}  // namespace

// Names match without regard to case, and the first of several equal headers wins.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// What to answer on a path. Exactly one kind is filled in: a file, a handler, or a non-empty list
// of responses. Accept and Respond take the absence of the first two to mean the list is in use.
struct FakeHttpServer::Route {
  std::optional<std::filesystem::path> file;
  std::vector<FakeResponse> responses;
  Handler handler;
};

// Reads requests off one connection and answers them until either side
// closes it or the server stops.
class FakeHttpServer::Connection {
 public:
  Connection(FakeHttpServer& server, ServerStream& stream) : server_(server), stream_(stream) {}

  void Run() {
    for (;;) {
      RecordedRequest request;
      request.connection = stream_.id();
      bool keepAlive = true;
      // Requests that are not Complete never reach Accept, so they are neither recorded nor
      // observed. After a malformed or oversized head the start of the next request is unknown, so
      // these answers always close the connection.
      switch (ReadRequest(request, keepAlive)) {
        case ReadResult::Closed:
          return;
        case ReadResult::Malformed:
          WriteSimple(400, "malformed request\n", false, false);
          return;
        case ReadResult::HeadTooLarge:
          WriteSimple(431, "request head too large\n", false, false);
          return;
        case ReadResult::Complete:
          break;
      }
      std::size_t sequenceIndex = 0;
      // The shared pointer keeps the route alive until the response is finished, even if the test
      // replaces it meanwhile.
      auto route = server_.Accept(request, &sequenceIndex);
      if (!Respond(route.get(), request, sequenceIndex, keepAlive)) return;
    }
  }

 private:
  enum class ReadResult { Complete, Closed, Malformed, HeadTooLarge };

  // The bytes read but not yet used. The view points into buffer_, so Fill and Consume can both
  // invalidate it; callers copy what they need first.
  std::string_view Pending() const { return std::string_view(buffer_).substr(start_); }

  // Only moves the start index, leaving the erase to the next Fill. The count must not exceed the
  // size of Pending.
  void Consume(std::size_t count) {
    start_ += count;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
  }

  // Reads once more from the stream, after dropping used bytes so that a long-lived connection
  // does not grow its buffer without end. End of stream and a read error both give false, and the
  // buffer is cut back to the bytes really received.
  bool Fill() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    ssize_t got = stream_.ReadSome(buffer_.data() + old, kReadChunk);
    buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
  }

  // Appends to out rather than replacing it, which lets the chunks of a body pile up in one
  // string. A count of zero succeeds without reading; on failure the part already received stays
  // in out.
  bool ReadExact(std::size_t count, std::string& out) {
    for (;;) {
      std::size_t take = std::min(count, Pending().size());
      out.append(Pending().substr(0, take));
      Consume(take);
      count -= take;
      if (count == 0) return true;
      if (!Fill()) return false;
    }
  }

  // One CRLF-terminated line, without the CRLF.
  bool ReadLine(std::string& line) {
    for (;;) {
      auto end = Pending().find("\r\n");
      if (end != std::string_view::npos) {
        line.assign(Pending().substr(0, end));
        Consume(end + 2);
        return true;
      }
      if (Pending().size() > kMaxHeadBytes || !Fill()) return false;
    }
  }

  ReadResult ReadRequest(RecordedRequest& request, bool& keepAlive) {
    std::size_t headEnd;
    // Bytes after the blank line stay buffered, as the start of the body or of a pipelined next
    // request.
    while ((headEnd = Pending().find("\r\n\r\n")) == std::string_view::npos) {
      if (Pending().size() > kMaxHeadBytes) return ReadResult::HeadTooLarge;
      if (!Fill()) return ReadResult::Closed;
    }
    // A copy, because reading the body changes the buffer while views into the head are still in
    // use. It keeps the CRLF of the last line, so every line below ends in one and the searches
    // for it always succeed.
    std::string head(Pending().substr(0, headEnd + 2));
    Consume(headEnd + 4);

    std::string_view rest = head;
    auto lineEnd = rest.find("\r\n");
    std::string_view requestLine = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    // The target is everything between the first and the last space, so "GET /a b HTTP/1.1" has
    // the target "/a b". A line with a single space has no version and is malformed.
    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
      return ReadResult::Malformed;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string_view version = requestLine.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return ReadResult::Malformed;

    while (!rest.empty()) {
      lineEnd = rest.find("\r\n");
      std::string_view line = rest.substr(0, lineEnd);
      rest.remove_prefix(lineEnd + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return ReadResult::Malformed;
      request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }

    auto connection = request.Header("Connection").value_or("");
    // HTTP/1.1 connections persist unless the client says close; HTTP/1.0 ones close unless it
    // asks for keep-alive.
    keepAlive =
        version == "HTTP/1.1" ? !HasToken(connection, "close") : HasToken(connection, "keep-alive");

    auto transferEncoding = request.Header("Transfer-Encoding");
    bool chunked = transferEncoding && HasToken(*transferEncoding, "chunked");
    std::size_t contentLength = 0;
    // Chunked framing takes precedence, and a Content-Length beside it is not even parsed. With
    // neither header the body is empty.
    if (!chunked) {
      if (auto text = request.Header("Content-Length")) {
        auto parsed = ParseNumber<std::size_t>(*text);
        if (!parsed) return ReadResult::Malformed;
        contentLength = *parsed;
      }
    }
    // The interim response must go out before the body is read, since a client that sent this
    // header may hold the body back until it arrives.
    if ((chunked || contentLength > 0) &&
        EqualsIgnoreCase(request.Header("Expect").value_or(""), "100-continue") &&
        !stream_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return ReadResult::Closed;
    }
    if (!chunked)
      return ReadExact(contentLength, request.body) ? ReadResult::Complete : ReadResult::Closed;
    return ReadChunkedBody(request.body);
  }

  ReadResult ReadChunkedBody(std::string& body) {
    std::string line;
    for (;;) {
      if (!ReadLine(line)) return ReadResult::Closed;
      // Drops chunk extensions and reads the size as hex: "1A;name=x" means 26 bytes.
      std::string_view sizeText = Trim(std::string_view(line).substr(0, line.find(';')));
      auto size = ParseNumber<std::size_t>(sizeText, 16);
      if (!size) return ReadResult::Malformed;
      if (*size == 0) break;
      // The second read takes the CRLF that follows the chunk data. If that line is not empty, the
      // data was longer than its stated size.
      if (!ReadExact(*size, body) || !ReadLine(line)) return ReadResult::Closed;
      if (!line.empty()) return ReadResult::Malformed;
    }
    // Trailer fields, if any, up to the empty line.
    do {
      if (!ReadLine(line)) return ReadResult::Closed;
    } while (!line.empty());
    return ReadResult::Complete;
  }

  // False once the connection is finished.
  bool Respond(const Route* route, const RecordedRequest& request, std::size_t sequenceIndex,
               bool keepAlive) {
    bool head = request.method == "HEAD";
    // No route means no match for the path and no fallback from HandleOthers.
    if (!route) return WriteSimple(404, "not found\n", head, keepAlive);
    if (route->file) return ServeFile(*route->file, request, keepAlive);
    if (route->handler) return SendScripted(route->handler(request), head, keepAlive);
    const auto& responses = route->responses;
    // The last response repeats once the sequence runs out: with two responses, indexes 0, 1, 2, 3
    // select 0, 1, 1, 1.
    return SendScripted(responses[std::min(sequenceIndex, responses.size() - 1)], head, keepAlive);
  }

  // Turns the keep-alive decision into the result that Run's loop acts on, closing the stream when
  // there is to be no further request.
  bool Finish(bool keepAlive) {
    if (keepAlive) return true;
    stream_.CloseGracefully();
    return false;
  }

  // extraHeaders must consist of complete lines, each with its own CRLF. For HEAD the
  // Content-Length still states the size of the body that is left out.
  bool WriteSimple(int status, std::string_view body, bool head, bool keepAlive,
                   std::string_view extraHeaders = {}) {
    std::string out = StatusLine(status);
    AddHeader(out, "Content-Type", "text/plain");
    AddHeader(out, "Content-Length", std::to_string(body.size()));
    if (!keepAlive) AddHeader(out, "Connection", "close");
    out.append(extraHeaders).append("\r\n");
    if (!head) out.append(body);
    return stream_.WriteAll(out) && Finish(keepAlive);
  }

  bool ServeFile(const std::filesystem::path& file, const RecordedRequest& request,
                 bool keepAlive) {
    bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
      return WriteSimple(405, "only GET and HEAD\n", false, keepAlive, "Allow: GET, HEAD\r\n");
    }
    // The file is opened anew for each request, so it may be created or changed after the route is
    // set. Size and type come from the open descriptor, so they describe the same file that is
    // sent. A missing file or a directory gives 404.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
      return WriteSimple(404, "not found\n", head, keepAlive);
    auto size = static_cast<std::uint64_t>(info.st_size);

    ByteRange range;
    RangeKind kind = ParseRange(request.Header("Range"), size, range);
    std::string out = StatusLine(kind == RangeKind::Whole     ? 200
                                 : kind == RangeKind::Partial ? 206
                                                              : 416);
    AddHeader(out, "Content-Type", "application/octet-stream");
    AddHeader(out, "Accept-Ranges", "bytes");
    if (kind == RangeKind::Partial) {
      AddHeader(out, "Content-Range",
                "bytes " + std::to_string(range.first) + "-" +
                    std::to_string(range.first + range.length - 1) + "/" + std::to_string(size));
    } else if (kind == RangeKind::Unsatisfiable) {
      AddHeader(out, "Content-Range", "bytes */" + std::to_string(size));
      // ParseRange left the whole file in range; clearing the length makes the 416 response
      // declare and send an empty body.
      range.length = 0;
    }
    AddHeader(out, "Content-Length", std::to_string(range.length));
    if (!keepAlive) AddHeader(out, "Connection", "close");
    out.append("\r\n");
    if (!stream_.WriteAll(out)) return false;
    if (!head && range.length > 0 &&
        !stream_.SendFile(fd.get(), static_cast<off_t>(range.first), range.length)) {
      return false;
    }
    return Finish(keepAlive);
  }

  // Plays one response, faults included. The delay comes first, then a reset if asked for, in
  // which case nothing of the response is sent. Otherwise the headers are built and the body
  // follows in pieces. If both a stall and a reset are set for the body, the smaller limit applies
  // and the stall is what happens.
  bool SendScripted(const FakeResponse& response, bool head, bool keepAlive) {
    if (response.delayBeforeHeaders.count() > 0 && !stream_.SleepFor(response.delayBeforeHeaders))
      return false;
    if (response.resetConnection) {
      stream_.Reset();
      return false;
    }
    using Framing = FakeResponse::Framing;
    bool noBody = ForbidsBody(response.status);
    // Without a length or chunks, only the end of the connection can mark the end of the body, so
    // this framing closes even for a keep-alive client.
    bool closeAfter = !keepAlive || response.framing == Framing::CloseDelimited;
    std::string out = StatusLine(response.status);
    if (!noBody && response.framing == Framing::ContentLength) {
      std::size_t declared = response.declaredLength.value_or(response.body.size());
      AddHeader(out, "Content-Length", std::to_string(declared));
      // After a wrong length the two sides would disagree on where the next response starts, so
      // the connection cannot be reused. For HEAD no body follows and the mismatch does no harm.
      if (!head && declared != response.body.size()) closeAfter = true;
    } else if (!noBody && response.framing == Framing::Chunked) {
      AddHeader(out, "Transfer-Encoding", "chunked");
    }
    // Only a close the client asked for is announced: a close-delimited or
    // mis-declared body just ends with the connection, as from a careless
    // server.
    if (!keepAlive) AddHeader(out, "Connection", "close");
    // Scripted headers are added after the generated ones and do not replace them.
    for (const auto& [name, value] : response.headers) AddHeader(out, name, value);
    out.append("\r\n");
    if (head || noBody) return stream_.WriteAll(out) && Finish(!closeAfter);

    const std::string& body = response.body;
    bool chunked = response.framing == Framing::Chunked;
    std::size_t limit = std::min({body.size(), response.stallAfterBytes.value_or(body.size()),
                                  response.resetAfterBytes.value_or(body.size())});
    std::size_t piece =
        response.dripBytes > 0 ? response.dripBytes : std::max<std::size_t>(limit, 1);
    // Each pass writes what the previous one prepared, so the headers travel with the first piece
    // and the last piece with whatever ends the body. Ten bytes with dripBytes 4 go out as 4, 4
    // and 2, with dripInterval between them but not before the first or after the last.
    for (std::size_t sent = 0; sent < limit;) {
      if (sent > 0) {
        if (!stream_.WriteAll(out)) return false;
        out.clear();
        if (response.dripInterval.count() > 0 && !stream_.SleepFor(response.dripInterval))
          return false;
      }
      std::size_t size = std::min(piece, limit - sent);
      if (chunked) out.append(ChunkHeader(size));
      out.append(body, sent, size);
      if (chunked) out.append("\r\n");
      sent += size;
    }
    // With a body of 100 bytes and a stall after 30, the headers still promise 100 and the client
    // is left waiting for the other 70. A chunked body gets no final chunk here, even when all its
    // data was sent.
    if (response.stallAfterBytes) {
      if (!stream_.WriteAll(out)) return false;
      stream_.WaitForPeerClose();
      return false;
    }
    if (response.resetAfterBytes) {
      // The bytes up to the limit are written before the reset.
      if (stream_.WriteAll(out)) stream_.Reset();
      return false;
    }
    // The zero-size chunk and an empty trailer end the body; for an empty body this is all that
    // follows the headers.
    if (chunked) out.append("0\r\n\r\n");
    return stream_.WriteAll(out) && Finish(!closeAfter);
  }

  FakeHttpServer& server_;
  ServerStream& stream_;
  std::string buffer_;
  std::size_t start_ = 0;
};

FakeHttpServer::FakeHttpServer(Tls tls, std::uint16_t port) {
  std::shared_ptr<const TlsServerContext> context;
  if (tls != Tls::Off) {
    TlsFiles files = tls == Tls::Trusted ? TrustedServerTls() : UntrustedServerTls();
    context = std::make_shared<TlsServerContext>(files.certificate, files.privateKey);
  }
  // A null context means plain HTTP. The callback keeps this, so the server object must stay at
  // one address while LoopbackServer runs. Each Connection lives just as long as its Run call.
  server_ = std::make_unique<LoopbackServer>(
      std::move(context), [this](ServerStream& stream) { Connection(*this, stream).Run(); }, port);
}

// Stops the server before any member is destroyed, because the connection callback uses the mutex,
// the routes and the recorded requests.
FakeHttpServer::~FakeHttpServer() { server_->Stop(); }

// Has no trailing slash, so a path starting with "/" can be appended directly.
std::string FakeHttpServer::BaseUrl() const {
  return std::string(server_->tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::uint16_t FakeHttpServer::Port() const { return server_->Port(); }

int FakeHttpServer::Connections() const { return server_->ConnectionsAccepted(); }

std::filesystem::path FakeHttpServer::CaCertificate() { return TestCaCertificate(); }

// Replaces any earlier route and restarts its sequence, but keeps the requests already recorded.
// Both maps change under one lock, so Accept finds a position for every route it finds. Paths
// match exactly and without the query, so one containing '?' is never hit.
void FakeHttpServer::SetRoute(const std::string& path, std::shared_ptr<const Route> route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
  sequencePositions_[path] = 0;
}

void FakeHttpServer::ServeFile(const std::string& path, const std::filesystem::path& file) {
  SetRoute(path, std::make_shared<Route>(Route{file, {}, {}}));
}

void FakeHttpServer::Script(const std::string& path, FakeResponse response) {
  ScriptSequence(path, {std::move(response)});
}

void FakeHttpServer::ScriptSequence(const std::string& path, std::vector<FakeResponse> responses) {
  // Respond indexes with size() - 1, which needs at least one response.
  if (responses.empty()) throw std::invalid_argument("ScriptSequence needs a response");
  SetRoute(path, std::make_shared<Route>(Route{std::nullopt, std::move(responses), {}}));
}

void FakeHttpServer::Handle(const std::string& path, Handler handler) {
  // An empty handler would look to Respond like a route with scripted responses, of which there
  // are none.
  if (!handler) throw std::invalid_argument("Handle needs a handler");
  SetRoute(path, std::make_shared<Route>(Route{std::nullopt, {}, std::move(handler)}));
}

// The fallback for paths without a route of their own; it does not override routes set before or
// after it.
void FakeHttpServer::HandleOthers(Handler handler) {
  if (!handler) throw std::invalid_argument("HandleOthers needs a handler");
  auto route = std::make_shared<const Route>(Route{std::nullopt, {}, std::move(handler)});
  std::lock_guard lock(mutex_);
  others_ = std::move(route);
}

void FakeHttpServer::Observe(Observer observer) {
  // An empty observer becomes a null pointer, which turns observing off.
  auto shared = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  std::lock_guard lock(mutex_);
  observer_ = std::move(shared);
}

// Records the request, then looks up its route and, for a scripted one, takes the next sequence
// position. All this happens under one lock, so concurrent requests for a path get distinct
// positions.
std::shared_ptr<const FakeHttpServer::Route> FakeHttpServer::Accept(const RecordedRequest& request,
                                                                    std::size_t* sequenceIndex) {
  std::string_view path = PathOf(request.target);
  std::shared_ptr<const Observer> observer;
  std::shared_ptr<const Route> route;
  {
    std::lock_guard lock(mutex_);
    auto recorded = requests_.find(path);
    if (recorded == requests_.end())
      recorded = requests_.emplace(path, std::vector<RecordedRequest>{}).first;
    recorded->second.push_back(request);
    // Waiters are woken before the observer runs and before the response is sent, so a counted hit
    // need not have been answered yet.
    hit_.notify_all();
    // Copying the pointer keeps the observer alive through the call below, even if Observe
    // replaces it in between.
    observer = observer_;
    if (auto found = routes_.find(path); found != routes_.end()) {
      route = found->second;
      if (!route->file && !route->handler) *sequenceIndex = sequencePositions_.find(path)->second++;
    } else {
      route = others_;
    }
  }
  // Outside the lock, so an observer may ask the server what it has seen.
  if (observer) (*observer)(request);
  return route;
}

int FakeHttpServer::Hits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : static_cast<int>(found->second.size());
}

// Returns a copy, so later requests do not change the result.
std::vector<RecordedRequest> FakeHttpServer::Requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? std::vector<RecordedRequest>{} : found->second;
}

// Counts all requests for the path so far, not just those after the call: if two have already
// arrived, waiting for two returns true at once. False means the timeout passed first.
bool FakeHttpServer::WaitForHits(std::string_view path, int count,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return hit_.wait_for(lock, timeout, [&] {
    auto found = requests_.find(path);
    return found != requests_.end() && static_cast<int>(found->second.size()) >= count;
  });
}

}  // namespace merolin::testing
