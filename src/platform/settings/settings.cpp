/*
 * Turns one or two JSON files into a checked Settings value and holds the one in force. Load
 * merges the files, then walks a table that ties each section and key to a kind of value and a
 * field; each kind has a check that returns the reason for a refusal, or empty text when the value
 * will do. The first bad entry ends the load with an exception, so no half-filled Settings gets
 * out. Load installs nothing itself: Current throws until Install has been called.
 */
#include "platform/settings/settings.h"

#include <cctype>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/net/url.h"
#include "platform/text.h"

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each kind selects one check in Problem; a new kind needs a case there, or its values pass
// unchecked.
enum class Kind {
  WebAddress,      // http or https
  ContentAddress,  // http or the "hybrid" scheme
  OptionalFile,    // a path, or empty
  ServiceOrigin,   // https, or http on a loopback host; scheme, host and port only
  // A ServiceOrigin once the "{bucket}" and "{region}" it holds are filled in.
  OriginTemplate,
  RsaPublicKey,  // Base64 of a DER SubjectPublicKeyInfo of an RSA key
  HostAndPort,   // "host:port", no scheme
  UserId,        // 15 decimal digits
  WeChatAppId,   // "wx" and 16 hexadecimal digits
  HttpsAddress,
  JavaName,  // dotted Java identifiers: a package or a class
};

struct Entry {
  std::string_view section;
  std::string_view key;
  Kind kind;
  // A pointer to member, so that a single loop in Load can fill any of the fields.
  std::string Settings::*field;
  // An entry the file may leave out; its field then keeps its default.
  bool optional = false;
};

// The order here is the order of checking, so it decides which of several bad entries is reported.
// The last field of a row, when left out, makes the entry required.
constexpr Entry kEntries[] = {
    {"network", "pingUrl", Kind::WebAddress, &Settings::pingUrl},
    {"network", "caBundle", Kind::OptionalFile, &Settings::caBundle, true},
    {"contentHost", "android", Kind::ContentAddress, &Settings::androidContentAddress},
    {"contentHost", "ios", Kind::ContentAddress, &Settings::iosContentAddress},
    {"upload", "signingHostPre", Kind::ServiceOrigin, &Settings::uploadSigningHostPre},
    {"upload", "signingHostOnline", Kind::ServiceOrigin, &Settings::uploadSigningHostOnline},
    {"upload", "publicKey", Kind::RsaPublicKey, &Settings::uploadPublicKey},
    {"upload", "storageEndpoint", Kind::OriginTemplate, &Settings::uploadStorageEndpoint},
    {"synthesis", "host", Kind::HostAndPort, &Settings::synthesisHost},
    {"synthesis", "uid", Kind::UserId, &Settings::synthesisUid},
    {"recognition", "host", Kind::HostAndPort, &Settings::recognitionHost},
    {"wechat", "appId", Kind::WeChatAppId, &Settings::wechatAppId, true},
    {"wechat", "universalLink", Kind::HttpsAddress, &Settings::wechatUniversalLink, true},
    {"android", "applicationId", Kind::JavaName, &Settings::androidApplicationId, true},
    {"android", "activityClass", Kind::JavaName, &Settings::androidActivityClass, true},
    {"android", "splashClass", Kind::JavaName, &Settings::androidSplashClass, true},
    {"android", "userAgentClass", Kind::JavaName, &Settings::androidUserAgentClass, true},
};

Json ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SettingsError("settings: cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto json = Json::parse(text.str());
    // Not a Json::exception, so it passes the handler below and keeps its own message.
    if (!json.is_object()) throw SettingsError("settings: " + file.string() + " is not an object");
    return json;
  } catch (const Json::exception& error) {
    // A parse error, or a number beyond any double ("1e400").
    throw SettingsError("settings: " + file.string() + " is not valid JSON: " + error.what());
  }
}

bool HasScheme(std::string_view text, std::string_view scheme) {
  return text.size() > scheme.size() + 3 && text::StartsWithIgnoreCase(text, scheme) &&
         text.substr(scheme.size(), 3) == "://";
}

// Names under .localhost are loopback names too: libcurl never asks a
// resolver for them.
bool IsLoopbackName(std::string_view host) {
  constexpr std::string_view kSuffix = ".localhost";
  // The longer-than-suffix test asks for a name in front: "app.localhost" passes this branch,
  // ".localhost" alone does not.
  return IsLoopbackHost(host) ||
         (host.size() > kSuffix.size() &&
          text::EqualsIgnoreCase(host.substr(host.size() - kSuffix.size()), kSuffix));
}

std::string OriginProblem(std::string_view value) {
  auto url = ParseUrl(value);
  if (!url || !(url->scheme == "https" || (url->scheme == "http" && IsLoopbackName(url->host)))) {
    return "must be https, or http on a loopback host";
  }
  // What follows "://" may name a host and a port, and nothing else.
  auto separator = value.find("://");
  // The search covers the whole rest of the value, so even a single trailing slash is refused, as
  // are a query, a fragment and a user name before "@".
  if (separator == std::string_view::npos ||
      value.substr(separator + 3).find_first_of("/?#@\\") != std::string_view::npos) {
    return "must be a scheme, host and port with no path";
  }
  return {};
}

std::string TemplateProblem(std::string_view value) {
  if (value.find("{bucket}") == std::string_view::npos ||
      value.find("{region}") == std::string_view::npos) {
    return "must hold {bucket} and {region}";
  }
  std::string sample(value);
  // The braces are replaced by a plain word so the result can be checked as an ordinary origin:
  // "{bucket}.{region}" becomes "name.name". The inner loop replaces repeated placeholders too,
  // and it ends because "name" contains none.
  for (std::string_view placeholder : {"{bucket}", "{region}"}) {
    for (auto at = sample.find(placeholder); at != std::string::npos;
         at = sample.find(placeholder)) {
      sample.replace(at, placeholder.size(), "name");
    }
  }
  return OriginProblem(sample);
}

std::string KeyProblem(std::string_view value) {
  auto der = crypto::Base64Decode(value);
  if (!der) return "must be Base64 text";
  // The key check reports by throwing; its message becomes part of the returned reason, so that
  // Load can add the entry's name and the file.
  try {
    crypto::CheckRsaPublicKey(*der);
  } catch (const std::runtime_error& error) {
    return std::string("is no usable key: ") + error.what();
  }
  return {};
}

std::string HostAndPortProblem(std::string_view value) {
  // Read as the authority of an address, which is how it is used.
  auto url = ParseUrl("https://" + std::string(value));
  // The characters are checked on the raw value because, with the scheme put in front,
  // "host:1/path" could still be read as an address. Port 0 is refused as well.
  if (value.find_first_of("/?#@\\") != std::string_view::npos || !url || url->host.empty() ||
      url->port == 0) {
    return "must be a host and a port, as in 127.0.0.1:9443";
  }
  return {};
}

std::string JavaNameProblem(std::string_view value) {
  // True while the next character must begin an identifier, and at the end it means failure. In
  // "a.b1" the dot sets it, "b" clears it and the digit is then allowed. Empty text, "a." and
  // "a..b" all finish with it set, and so does "1a", because a digit cannot begin a part.
  bool partStart = true;
  for (char c : value) {
    bool letter = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    if (c == '.') {
      if (partStart) break;
      partStart = true;
    } else if (letter || (!partStart && std::isdigit(static_cast<unsigned char>(c)))) {
      partStart = false;
    } else {
      partStart = true;
      break;
    }
  }
  if (!partStart) return {};
  return "must be a dotted Java name, as in com.example.app";
}

// Why `value` cannot serve as an entry of `kind`, or empty when it can.
std::string Problem(Kind kind, std::string_view value) {
  switch (kind) {
    case Kind::WebAddress:
      if (HasScheme(value, "http") || HasScheme(value, "https")) return {};
      return "must be an http or https address";
    case Kind::ContentAddress:
      if (HasScheme(value, "http") || HasScheme(value, "hybrid")) return {};
      return "must be an http or hybrid address";
    case Kind::OptionalFile:
      // Any text is accepted, and nothing here looks whether the file exists.
      return {};
    case Kind::ServiceOrigin:
      return OriginProblem(value);
    case Kind::OriginTemplate:
      return TemplateProblem(value);
    case Kind::RsaPublicKey:
      return KeyProblem(value);
    case Kind::HostAndPort:
      return HostAndPortProblem(value);
    case Kind::UserId:
      if (value.size() == 15 && value.find_first_not_of("0123456789") == std::string_view::npos) {
        return {};
      }
      return "must be 15 decimal digits";
    case Kind::WeChatAppId:
      // 2 + 16 = 18 characters. The search starts at index 2, past the prefix, which must be lower
      // case while the digits may be either.
      if (value.size() == 18 && value.starts_with("wx") &&
          value.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos) {
        return {};
      }
      return "must be \"wx\" and 16 hexadecimal digits";
    case Kind::HttpsAddress:
      if (HasScheme(value, "https")) return {};
      return "must be an https address";
    case Kind::JavaName:
      return JavaNameProblem(value);
  }
  return {};
}

struct State {
  std::mutex mutex;
  std::optional<Settings> current;
};

// Built on first use, so it is ready even for calls made during static initialisation.
State& state() {
  static State instance;
  return instance;
}

}  // namespace

Settings Settings::Load(const fs::path& builtIn, const std::optional<fs::path>& overrides) {
  auto json = ReadFile(builtIn);
  std::string source = builtIn.string();
  if (overrides) {
    // A JSON merge patch: objects merge key by key, so an override names only what it changes. A
    // null removes the built-in entry, after which an optional one falls back to its default and a
    // required one is reported missing. A section given as anything but an object replaces the
    // whole section.
    json.merge_patch(ReadFile(*overrides));
    source += " with " + overrides->string();
  }
  Settings settings;
  for (const auto& entry : kEntries) {
    std::string name = std::string(entry.section) + "." + std::string(entry.key);
    auto section = json.find(entry.section);
    const Json* value = nullptr;
    // A section that is absent or no object counts as a missing entry, not as an error of its own.
    if (section != json.end() && section->is_object()) {
      if (auto found = section->find(entry.key); found != section->end()) value = &*found;
    }
    if (!value) {
      // Only absence is excused. An optional entry that is present must still pass its check, so
      // an empty "wechat.appId" is refused where leaving it out is fine.
      if (entry.optional) continue;
      throw SettingsError("settings: \"" + name + "\" is missing in " + source);
    }
    if (!value->is_string()) {
      throw SettingsError("settings: \"" + name + "\" must be text in " + source);
    }
    auto text = value->get<std::string>();
    if (auto problem = Problem(entry.kind, text); !problem.empty()) {
      throw SettingsError("settings: \"" + name + "\" " + problem + ", not \"" + text + "\" in " +
                          source);
    }
    settings.*entry.field = std::move(text);
  }
  return settings;
}

const Settings& Settings::Current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.current) throw SettingsError("settings: not loaded");
  return *s.current;
}

void Settings::Install(Settings settings) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Replaces the stored value in place: a reference obtained earlier from Current then shows the
  // new settings.
  s.current = std::move(settings);
}

}  // namespace merolin::platform
