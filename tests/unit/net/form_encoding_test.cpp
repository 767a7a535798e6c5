/*
 * Checks the escaping of form text and whole form bodies for two encodings that both turn a space
 * into a plus but differ in the marks they leave alone and in the case of their hex digits.
 */
#include "net/form_encoding.h"

#include <gtest/gtest.h>

namespace {

using ravix::FormBody;
using ravix::FormEncoding;
using ravix::FormEscape;

TEST(FormEncodingTest, EachEncodingKeepsItsOwnMarksAndDigitCase) {
  struct Case {
    FormEncoding encoding;
    const char* text;
    const char* escaped;
  };
  for (const auto& [encoding, text, escaped] : {
           Case{FormEncoding::WebRequest, "aZ09-_.* ()~!'/+=", "aZ09-_.*+%28%29%7E%21%27%2F%2B%3D"},
           Case{FormEncoding::PlatformText, "aZ09()*-._~ !'/", "aZ09()*-._~+%21%27%2f"},
           Case{FormEncoding::WebRequest, "\xc3\xa9", "%C3%A9"},
           Case{FormEncoding::PlatformText, "\xc3\xa9", "%c3%a9"},
       }) {
    EXPECT_EQ(FormEscape(text, encoding), escaped) << text;
  }
}

TEST(FormEncodingTest, BodyEscapesNamesAndValuesInTheMapsOrder) {
  // "k=" sorts first and its own equals sign becomes %3D; an empty value still keeps the
  // separator.
  EXPECT_EQ(FormBody({{"n", "1"}, {"name", "a b&c"}, {"k=", ""}}), "k%3D=&n=1&name=a+b%26c");
  EXPECT_EQ(FormBody({}), "");
}

}  // namespace
