/*
 * Checks the ASCII-only text helpers: comparing, lowering and prefix matching without regard to
 * case, and trimming. The inputs sit at the edges, where a careless fold or a short string would
 * give a wrong answer.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

namespace text = merolin::platform::text;

TEST(TextTest, CaseIsFoldedForAsciiLettersOnly) {
  EXPECT_TRUE(text::EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(text::EqualsIgnoreCase("get", "gets"));
  // Bytes of other scripts are never folded, whatever the locale says.
  EXPECT_FALSE(text::EqualsIgnoreCase("\xc3\x89", "\xc3\xa9"));
  // '@' and '`' differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would make
  // them equal.
  EXPECT_FALSE(text::EqualsIgnoreCase("@", "`"));  // next to 'A' and 'a'
  EXPECT_EQ(text::ToLowerAscii("HyBrid://Merolin.CONTENT/\xc3\x89"),
            "hybrid://merolin.content/\xc3\x89");
  EXPECT_TRUE(text::StartsWithIgnoreCase("HTTPS://x", "https"));
  EXPECT_FALSE(text::StartsWithIgnoreCase("htt", "http"));
}

TEST(TextTest, TrimRemovesBlanksAndLineEndsAtBothEnds) {
  for (const auto& [input, trimmed] : std::vector<std::pair<std::string_view, std::string_view>>{
           {" \tvalue\r\n", "value"},
           {"a b", "a b"},
           {" \r\n\t ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(text::Trim(input), trimmed) << '"' << input << '"';
  }
}

}  // namespace
