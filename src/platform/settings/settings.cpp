#include "platform/settings/settings.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/text.h"

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

enum class Kind {
  WebAddress,      // http or https
  ContentAddress,  // http or the "hybrid" scheme
  OptionalFile,    // a path, or empty
};

struct Entry {
  std::string_view section;
  std::string_view key;
  Kind kind;
  std::string Settings::*field;
};

constexpr Entry kEntries[] = {
    {"network", "pingUrl", Kind::WebAddress, &Settings::pingUrl},
    {"network", "caBundle", Kind::OptionalFile, &Settings::caBundle},
    {"contentHost", "android", Kind::ContentAddress, &Settings::androidContentAddress},
    {"contentHost", "ios", Kind::ContentAddress, &Settings::iosContentAddress},
};

Json ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SettingsError("settings: cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto json = Json::parse(text.str());
    if (!json.is_object()) throw SettingsError("settings: " + file.string() + " is not an object");
    return json;
  } catch (const Json::parse_error& error) {
    throw SettingsError("settings: " + file.string() + " is not valid JSON: " + error.what());
  }
}

bool HasScheme(std::string_view text, std::string_view scheme) {
  return text.size() > scheme.size() + 3 && text::StartsWithIgnoreCase(text, scheme) &&
         text.substr(scheme.size(), 3) == "://";
}

// Why `value` cannot serve as an entry of `kind`, or empty when it can.
std::string_view Problem(Kind kind, std::string_view value) {
  switch (kind) {
    case Kind::WebAddress:
      if (HasScheme(value, "http") || HasScheme(value, "https")) return {};
      return "must be an http or https address";
    case Kind::ContentAddress:
      if (HasScheme(value, "http") || HasScheme(value, "hybrid")) return {};
      return "must be an http or hybrid address";
    case Kind::OptionalFile:
      return {};
  }
  return {};
}

struct State {
  std::mutex mutex;
  std::optional<Settings> current;
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

Settings Settings::Load(const fs::path& builtIn, const std::optional<fs::path>& overrides) {
  auto json = ReadFile(builtIn);
  std::string source = builtIn.string();
  if (overrides) {
    json.merge_patch(ReadFile(*overrides));
    source += " with " + overrides->string();
  }
  Settings settings;
  for (const auto& entry : kEntries) {
    std::string name = std::string(entry.section) + "." + std::string(entry.key);
    auto section = json.find(entry.section);
    const Json* value = nullptr;
    if (section != json.end() && section->is_object()) {
      if (auto found = section->find(entry.key); found != section->end()) value = &*found;
    }
    if (!value) {
      if (entry.kind == Kind::OptionalFile) continue;
      throw SettingsError("settings: \"" + name + "\" is missing in " + source);
    }
    if (!value->is_string()) {
      throw SettingsError("settings: \"" + name + "\" must be text in " + source);
    }
    auto text = value->get<std::string>();
    if (auto problem = Problem(entry.kind, text); !problem.empty()) {
      throw SettingsError("settings: \"" + name + "\" " + std::string(problem) + ", not \"" + text +
                          "\" in " + source);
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
  s.current = std::move(settings);
}

}  // namespace merolin::platform
