// The settings files: the built-in settings.json, and the file given with
// --settings whose entries override it. The input is the built-in file, or
// the built-in file, a NUL byte and the overriding file.

#include "platform/settings/settings.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

#include "fuzz_support.h"

namespace {

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = merolin::fuzz::Text(data, size);
  const auto builtIn = merolin::fuzz::ScratchDir() / "settings.json";
  std::optional<std::filesystem::path> overrides;
  const auto split = text.find('\0');
  WriteFile(builtIn, text.substr(0, split));
  if (split != std::string_view::npos) {
    overrides = merolin::fuzz::ScratchDir() / "override.json";
    WriteFile(*overrides, text.substr(split + 1));
  }
  try {
    merolin::platform::Settings::Load(builtIn, overrides);
  } catch (const merolin::platform::SettingsError&) {
  }
  return 0;
}
