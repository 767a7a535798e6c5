/*
 * Converts text between the shell's UTF-8 and Java's UTF-16 by way of single code points. The JNI
 * functions at the end copy whole strings across and leave the conversion to the two functions
 * above them. Malformed input in either direction turns into U+FFFD rather than an error.
 */
#include "platform/android/jni_string.h"

#include "platform/android/jni_error.h"

namespace merolin::platform::jni {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at`, moving past it; malformed input yields
// U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view in, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t point = 0;
  // The smallest code point that needs this length; anything below it is an overlong form. C0 80
  // decodes to 0, under 0x80, and is refused.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > in.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 41 42 gives
      // U+FFFD, then "AB".
      ++at;
      return kReplacement;
    }
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return point;
}

// Expects no surrogates: Utf16ToUtf8 joins pairs and replaces lone ones first. U+00E9 becomes C3
// A9.
void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t point = DecodeUtf8(utf8, at);
    if (point < 0x10000) {
      out += static_cast<char16_t>(point);
    } else {
      // U+1F600 less 0x10000 is 0xF600: the top ten bits (0x3D) give D83D, the low ten (0x200)
      // give DE00.
      out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 &&
        utf16[at + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (utf16[at + 1] - 0xDC00));
      // The low half of the pair is used up here, on top of the loop's own step.
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // a lone surrogate
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

jstring NewJavaString(JNIEnv* env, std::string_view utf8) {
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  jstring text = env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                                static_cast<jsize>(utf16.size()));
  ThrowIfPending(env);
  return text;
}

std::string ToStdString(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  // Short texts (method names, most arguments) are copied out without
  // pinning the string.
  const jsize length = env->GetStringLength(text);
  // The limit counts UTF-16 units and must not exceed the size of the buffer below.
  if (length <= 64) {
    jchar chars[64];
    env->GetStringRegion(text, 0, length, chars);
    return Utf16ToUtf8({reinterpret_cast<const char16_t*>(chars), std::size_t(length)});
  }
  const jchar* chars = env->GetStringChars(text, nullptr);
  // A null result comes with a pending exception, thrown here before the characters are read.
  if (chars == nullptr) ThrowIfPending(env);
  std::string out = Utf16ToUtf8({reinterpret_cast<const char16_t*>(chars), std::size_t(length)});
  // The text is already copied into `out`, so the characters can go back to Java.
  env->ReleaseStringChars(text, chars);
  return out;
}

}  // namespace merolin::platform::jni
