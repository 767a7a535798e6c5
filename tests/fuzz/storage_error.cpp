// The object storage's XML error body, read into the one-line text of a
// failed upload.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/net/object_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = merolin::platform::StorageServiceError(merolin::fuzz::Text(data, size));
  // The text ends a log line and an error message: one line, whatever came.
  for (char c : text) {
    merolin::fuzz::Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                           "the error text has no control characters");
  }
  merolin::fuzz::Require(text.empty() || text[0] == ' ', "the error text starts with a space");
  return 0;
}
