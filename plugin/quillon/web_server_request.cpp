#include "web_server_request.h"

#include <sys/stat.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/content_files.h"
#include "web_server_http.h"

namespace quillon::web {
namespace {

namespace beast = boost::beast;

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

// The requests a kept file can answer with its ready header.
bool IsPlainGet(const Request& req) {
  return req.method() == http::verb::get && req.version() == 11 && req.keep_alive() &&
         req.find(http::field::range) == req.end() &&
         req.find(http::field::if_none_match) == req.end() &&
         req.find(http::field::if_modified_since) == req.end();
}

bool NotModified(const Request& req, const std::string& etag, std::time_t mtime) {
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

// What the answers about one file say of it.
struct FileHeaders {
  FileHeaders(const struct stat& st, std::string_view name)
      : etag(MakeEtag(st)),
        last_modified(FormatHttpDate(st.st_mtim.tv_sec)),
        content_type(ContentTypeFor(name)) {}

  // On every answer about the file, even one without its content.
  template <class Body>
  void SetValidators(http::response<Body>& res, const Request& req) const {
    SetCommonHeaders(res, req);
    res.set(http::field::etag, etag);
    res.set(http::field::last_modified, last_modified);
    // Package updates replace files in place; the view must revalidate.
    res.set(http::field::cache_control, "no-cache");
  }

  // On an answer with the file's content, or its length.
  template <class Body>
  void SetContent(http::response<Body>& res, const Request& req) const {
    SetValidators(res, req);
    res.set(http::field::content_type, Bv(content_type));
    res.set(http::field::accept_ranges, "bytes");
  }

  std::string etag;
  std::string last_modified;
  std::string_view content_type;
};

http::response<http::empty_body> HeadAnswer(const Request& req, http::status status,
                                            uint64_t length, const FileHeaders& headers,
                                            const std::string* content_range) {
  http::response<http::empty_body> res{status, req.version()};
  headers.SetContent(res, req);
  if (content_range) res.set(http::field::content_range, *content_range);
  res.content_length(length);
  return res;
}

// The header as it is written: status line through the blank line.
std::string HeaderText(const http::response<http::empty_body>& res) {
  std::ostringstream os;
  os << res.base();
  return std::move(os).str();
}

// The answer with `length` bytes of `file` from `offset`, under the header a
// HEAD request would get.
FileAnswer WithBody(const http::response<http::empty_body>& head, Fd file, uint64_t offset,
                    uint64_t length) {
  return FileAnswer{HeaderText(head), std::move(file), offset, length, head.need_eof()};
}

// Relative links in a directory's index resolve against the URL, so it must end in "/".
http::response<http::empty_body> RedirectToDirectory(const Request& req,
                                                     const ParsedTarget& target) {
  http::response<http::empty_body> res{http::status::moved_permanently, req.version()};
  SetCommonHeaders(res, req);
  std::string location(target.raw_path);
  location += '/';
  if (!target.query.empty()) location.append("?").append(target.query);
  res.set(http::field::location, location);
  res.content_length(0);
  return res;
}

Answer ServeFile(const Request& req, const std::string& relative, const OpenedPath& found,
                 RootDir& root, FileCache& cache) {
  const bool plain = IsPlainGet(req);
  if (plain) {
    if (auto kept = cache.Fresh(relative, found)) return kept;
  }
  Fd fd = root.OpenForReading(relative, found);
  if (!fd.valid()) return MakeError(req, http::status::not_found);
  const struct stat& st = found.st;
  const auto size = static_cast<uint64_t>(st.st_size);
  // The name links led to, when they did: its extension decides the type.
  const FileHeaders headers(st, found.canonical.empty()
                                    ? std::string_view(relative)
                                    : std::string_view(found.canonical.native()));
  if (plain && cache.Admits(found)) {
    auto header = HeaderText(HeadAnswer(req, http::status::ok, size, headers, nullptr));
    if (auto kept = cache.Load(relative, found, fd.get(), std::move(header))) {
      return kept;
    }
  }
  if (NotModified(req, headers.etag, st.st_mtim.tv_sec)) {
    http::response<http::empty_body> res{http::status::not_modified, req.version()};
    headers.SetValidators(res, req);
    return res;
  }

  RangeResult range;
  if (const auto it = req.find(http::field::range); it != req.end()) {
    range = ParseRange(Std(it->value()), size);
    if (const auto if_range = req.find(http::field::if_range); if_range != req.end()) {
      // Our validator is weak, so only an exact date can keep the range valid.
      if (if_range->value() != headers.last_modified) range = {};
    }
  }
  if (range.kind == RangeKind::kUnsatisfiable) {
    auto res = MakeError(req, http::status::range_not_satisfiable);
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    return res;
  }

  const bool head = req.method() == http::verb::head;
  if (range.kind == RangeKind::kSatisfiable) {
    const uint64_t first = range.range.first;
    const uint64_t last = first + range.range.length - 1;
    const std::string content_range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    auto res =
        HeadAnswer(req, http::status::partial_content, range.range.length, headers, &content_range);
    if (head) return res;
    return WithBody(res, std::move(fd), first, range.range.length);
  }

  auto res = HeadAnswer(req, http::status::ok, size, headers, nullptr);
  if (head) return res;
  return WithBody(res, std::move(fd), 0, size);
}

}  // namespace

Answer HandleRequest(const Request& req, RootDir& root, FileCache& cache) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return MakeError(req, http::status::method_not_allowed);
  }
  const ParsedTarget target = ParseTarget(Std(req.target()));
  if (target.verdict == PathVerdict::kBadRequest) return MakeError(req, http::status::bad_request);
  if (target.verdict == PathVerdict::kForbidden) return MakeError(req, http::status::forbidden);

  // A kept file right in the root needs one look at the disk, not a lookup.
  if (!target.directory && IsPlainGet(req)) {
    if (auto kept = cache.FreshInRoot(target.relative, root)) return kept;
  }

  OpenedPath found;
  root.Open(target.relative, found);
  const std::string* relative = &target.relative;
  std::string index;
  if (found.result == ResolveResult::kDirectory) {
    if (!target.directory) return RedirectToDirectory(req, target);
    index = merolin::platform::content::IndexOf(target.relative);
    relative = &index;
    root.Open(index, found);
  } else if (found.result == ResolveResult::kFile && target.directory) {
    found.result = ResolveResult::kMissing;  // "file.txt/" names no directory
  }
  // A link that leads out of the root reads as absent: its target is
  // nobody's business, not even whether it exists.
  if (found.result != ResolveResult::kFile) return MakeError(req, http::status::not_found);
  return ServeFile(req, *relative, found, root, cache);
}

http::response<http::string_body> BadRequestAnswer() {
  Request bad;
  bad.version(11);
  bad.keep_alive(false);
  auto res = MakeError(bad, http::status::bad_request);
  res.keep_alive(false);
  return res;
}

}  // namespace quillon::web
