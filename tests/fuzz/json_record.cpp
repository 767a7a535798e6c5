// JSON records: lenient reading of every field type a record may hold, then
// the byte-exact writing of what was read, which must read back to itself.

#include "bridge/json_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using merolin::bridge::JsonError;
using merolin::bridge::ParseRecord;
using merolin::bridge::WriteJson;
using merolin::fuzz::Require;

struct Inner {
  std::string text;
  std::int32_t number = 0;
  std::optional<bool> flag;
  MEROLIN_RECORD(Inner, text, number, flag)
};

struct Base {
  std::string method;
  std::int32_t id = 0;
  MEROLIN_RECORD(Base, method, id)
};

struct Everything : Base {
  bool b = false;
  std::int64_t big = 0;
  std::uint32_t count = 0;
  float ratio = 0;
  double value = 0;
  std::optional<std::string> maybe;
  std::vector<std::int32_t> numbers;
  std::optional<std::vector<Inner>> items;
  Inner inner;
  std::vector<std::vector<std::string>> grid;
  MEROLIN_RECORD_EXTENDS(Everything, Base, b, big, count, ratio, value, maybe, numbers, items,
                         inner, grid)
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = merolin::fuzz::Text(data, size);
  Everything record;
  try {
    record = ParseRecord<Everything>(text);
  } catch (const JsonError&) {
    return 0;
  }
  const std::string written = WriteJson(record);
  Everything again;
  try {
    again = ParseRecord<Everything>(written);
  } catch (const JsonError&) {
    Require(false, "what the writer writes reads back");
  }
  Require(WriteJson(again) == written, "a written record reads back to the same text");
  return 0;
}
