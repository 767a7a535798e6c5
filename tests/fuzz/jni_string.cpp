// The JNI layer's conversions between the shell's UTF-8 and Java's UTF-16,
// which need no VM. Whatever comes in, what comes out is well formed, so a
// second round trip changes nothing. The input is read both as UTF-8 and as
// UTF-16 (little-endian code units).

#include "platform/android/jni_string.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::fuzz::Require;
  using merolin::platform::jni::Utf16ToUtf8;
  using merolin::platform::jni::Utf8ToUtf16;

  const std::string utf8 = Utf16ToUtf8(Utf8ToUtf16(merolin::fuzz::Text(data, size)));
  Require(Utf16ToUtf8(Utf8ToUtf16(utf8)) == utf8, "converted UTF-8 round-trips unchanged");

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  const std::u16string utf16 = Utf8ToUtf16(Utf16ToUtf8(units));
  Require(Utf8ToUtf16(Utf16ToUtf8(utf16)) == utf16, "converted UTF-16 round-trips unchanged");
  return 0;
}
