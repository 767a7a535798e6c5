#include "platform/content_files.h"

#include <cstdint>
#include <system_error>

#include "platform/text.h"

namespace merolin::platform::content {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are the
// classic ways to smuggle '.', '/' or '\' past a filter, so none is accepted.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool IsDriveLetter(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

struct MimeEntry {
  std::string_view extension;  // lower case
  std::string_view type;
};

constexpr std::array<MimeEntry, 23> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml; charset=utf-8"},
    // Streaming compilation in the web view insists on exactly this type.
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"map", "application/json; charset=utf-8"},
}};

}  // namespace

ParsedTarget ParseTarget(std::string_view target) {
  ParsedTarget out;
  const size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) out.query = target.substr(q + 1);
  // A fragment never belongs on the wire; treat one like the query.
  if (const size_t f = path.find('#'); f != std::string_view::npos) path = path.substr(0, f);
  out.raw_path = path;

  // Only origin-form: absolute-form or authority-form targets are not ours.
  if (path.empty() || path[0] != '/') return out;

  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return out;
      const int hi = HexValue(path[i + 1]);
      const int lo = HexValue(path[i + 2]);
      if (hi < 0 || lo < 0) return out;
      const char d = static_cast<char>(hi * 16 + lo);
      // An encoded separator would split differently here than on disk.
      if (d == '/' || d == '\\') {
        out.verdict = PathVerdict::kForbidden;
        return out;
      }
      decoded.push_back(d);
      i += 2;
    } else if (c == '\\') {
      out.verdict = PathVerdict::kForbidden;
      return out;
    } else {
      decoded.push_back(c);
    }
  }
  for (const char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return out;  // NUL truncates C paths; controls never name files
  }
  if (!IsValidUtf8(decoded)) return out;

  out.verdict = PathVerdict::kForbidden;
  // "//x" is a network path or an absolute one once the leading "/" is dropped.
  std::string_view rest = std::string_view(decoded).substr(1);
  out.directory = rest.empty() || rest.back() == '/';
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string relative;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." || IsDriveLetter(segment) ||
        segment.find(':') != std::string_view::npos) {
      return out;
    }
    if (!relative.empty()) relative.push_back('/');
    relative.append(segment);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  out.relative = std::move(relative);
  out.verdict = PathVerdict::kOk;
  return out;
}

ResolveResult ResolveUnderRoot(const std::filesystem::path& root, const std::string& relative,
                               std::filesystem::path& resolved) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Canonicalised per request: the package may be unpacked (or swapped) after start.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return ResolveResult::kMissing;
  resolved = fs::canonical(canonical_root / relative, ec);
  if (ec) return ResolveResult::kMissing;
  // Compare whole components so "/root-other" is not taken as inside "/root".
  auto r = canonical_root.begin();
  auto p = resolved.begin();
  for (; r != canonical_root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return ResolveResult::kOutside;
  }
  const auto status = fs::status(resolved, ec);
  if (ec) return ResolveResult::kMissing;
  if (fs::is_directory(status)) return ResolveResult::kDirectory;
  if (fs::is_regular_file(status)) return ResolveResult::kFile;
  return ResolveResult::kMissing;  // fifos, devices: never opened
}

std::string IndexOf(const std::string& relative) {
  return relative.empty() ? "index.html" : relative + "/index.html";
}

std::string_view ContentTypeFor(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) {
    return "application/octet-stream";
  }
  const std::string ext = text::ToLowerAscii(file_name.substr(dot + 1));
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == ext) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace merolin::platform::content
