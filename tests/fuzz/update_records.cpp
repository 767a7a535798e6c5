// The records the content update reads from outside: the configuration
// record (config.txt, and the environment the page sets) and the package
// manifest the configuration's address answers with.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bridge/json_record.h"
#include "fuzz_support.h"
#include "update/config_text.h"
#include "update/update_tools.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::fuzz::Require;
  const auto text = merolin::fuzz::Text(data, size);
  if (auto config = merolin::update::ConfigText::Read(text)) {
    const auto saved = config->ToJson();
    const auto reread = merolin::update::ConfigText::Read(saved);
    Require(reread && reread->ToJson() == saved, "a saved configuration reads back the same");
  }
  try {
    auto manifest = merolin::bridge::ParseRecord<merolin::update::PKMJson>(text);
    const auto written = merolin::bridge::WriteJson(manifest);
    Require(merolin::bridge::WriteJson(
                merolin::bridge::ParseRecord<merolin::update::PKMJson>(written)) == written,
            "a written manifest reads back to the same text");
  } catch (const merolin::bridge::JsonError&) {
  }
  return 0;
}
