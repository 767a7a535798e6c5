#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merolin::platform {

// An address taken apart by the same parser the engine's transfers use, so a
// check made on these parts holds for the transfer too.
struct ParsedUrl {
  std::string scheme;  // lower case
  // Present whenever the address has user info, even an empty one
  // ("https://@host/" has an empty user). Percent-decoded.
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;   // percent-decoded, IPv4 normalised; IPv6 in brackets; empty for file:
  int port = 0;       // as written; 0 when none is
  std::string path;   // percent-decoded, after the dot segments written in it were removed
  std::string query;  // as written, without "?"; empty when none
};

// nullopt for anything the parser refuses: no scheme, a scheme the engine
// does not speak, a bad host or port, a path that decodes to a NUL byte.
std::optional<ParsedUrl> ParseUrl(std::string_view url);

// `reference` (absolute or relative) resolved against `base` the way the
// engine follows a redirect's Location; nullopt when either is refused.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);

// 127.0.0.0/8, localhost and ::1 (with or without brackets).
bool IsLoopbackHost(std::string_view host);

enum class RedirectPolicy {
  Any,  // every redirect to http or https is followed
  // A redirect is followed only to https, or to loopback http when the
  // address first asked for was loopback http: what downloads code.
  HttpsOnly,
};

// Whether a transfer that began at `original` may follow a redirect to
// `target` (an absolute address).
bool RedirectAllowed(RedirectPolicy policy, std::string_view original, std::string_view target);

}  // namespace merolin::platform
