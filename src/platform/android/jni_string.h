#pragma once

#include <jni.h>

#include <string>
#include <string_view>

namespace merolin::platform::jni {

// Java strings cross as UTF-16: the modified UTF-8 of NewStringUTF and
// GetStringUTFChars spells characters outside the BMP (emoji) as two
// three-byte surrogates and NUL as two bytes, which is not the UTF-8 the
// rest of the shell speaks. Malformed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// A new local reference to a Java string with the text of `utf8`.
jstring NewJavaString(JNIEnv* env, std::string_view utf8);
// The text of a Java string; null gives an empty text.
std::string ToStdString(JNIEnv* env, jstring text);

}  // namespace merolin::platform::jni
