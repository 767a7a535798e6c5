/*
 * Checks both directions of the record macros: ParseRecord fills a declared struct from JSON text,
 * and WriteJson turns one back into text. Request and Response between them cover nested,
 * optional, list and numeric fields, and Request also inherits the fields of BaseMethod. Reading
 * tolerates unknown or missing names but throws JsonError when a value would have to be changed to
 * fit its field.
 */
#include "bridge/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bridge/base_method.h"

namespace {

using namespace merolin::bridge;

struct Inner {
  std::string name;
  std::int32_t count = 0;
  MEROLIN_RECORD(Inner, name, count)
};

// The method and id fields come from BaseMethod through the EXTENDS form of the macro. ratio
// starts at 1 instead of 0 so that a kept default can be told from a zeroed field.
struct Request : BaseMethod {
  std::string text;
  bool flag = false;
  std::int64_t big = 0;
  float ratio = 1.0f;
  double precise = 0;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  MEROLIN_RECORD_EXTENDS(Request, BaseMethod, text, flag, big, ratio, precise, inner, items)
};

struct Response {
  std::int32_t code = 0;
  std::optional<std::string> url;
  float ratio = 0;
  double precise = 0;
  std::vector<float> weights;
  MEROLIN_RECORD(Response, code, url, ratio, precise, weights)
};

TEST(JsonRecordReadTest, NamesMatchExactlyAndUnknownOrMissingFieldsAreHarmless) {
  // "ID" and "Text" differ from the fields only in case and must not overwrite id 3 or text "yes".
  // The unknown "extra" and "more" are skipped, whatever they contain.
  auto r = ParseRecord<Request>(
      R"({"method":"M","ID":9,"id":3,"Text":"no","text":"yes","extra":{"deep":[1,2]},
          "inner":{"name":"n","count":2,"more":true},"items":[{"name":"a"},{"count":5}]})");
  EXPECT_EQ(r.method, "M");
  EXPECT_EQ(r.id, 3);
  EXPECT_EQ(r.text, "yes");
  EXPECT_FALSE(r.flag);
  EXPECT_FLOAT_EQ(r.ratio, 1.0f);  // default kept
  ASSERT_TRUE(r.inner);
  EXPECT_EQ(r.inner->count, 2);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].name, "a");
  EXPECT_EQ(r.items[1].count, 5);
  // A null leaves an optional empty and a plain string at "", and neither is an error.
  auto empty = ParseRecord<Request>(R"({"inner":null,"text":null})");
  EXPECT_FALSE(empty.inner);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.id, 0);
}

struct ConversionCase {
  const char* json;
  const char* expectText;
  std::int32_t expectId;
  bool expectFlag;
  std::int64_t expectBig;
};

class JsonConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(JsonConversionTest, ExactConversionsAreMade) {
  auto r = ParseRecord<Request>(GetParam().json);
  EXPECT_EQ(r.text, GetParam().expectText);
  EXPECT_EQ(r.id, GetParam().expectId);
  EXPECT_EQ(r.flag, GetParam().expectFlag);
  EXPECT_EQ(r.big, GetParam().expectBig);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it arrives intact only if it never
// passes through one. 2147483648 is one more than a 32-bit integer can hold and checks that big is
// read at full width. 5.0 is accepted for an integer because nothing is lost.
INSTANTIATE_TEST_SUITE_P(Cases, JsonConversionTest,
                         ::testing::Values(ConversionCase{R"({"id":"42"})", "", 42, false, 0},
                                           ConversionCase{R"({"id":"-7","big":"9007199254740993"})",
                                                          "", -7, false, 9007199254740993},
                                           ConversionCase{R"({"id":5.0})", "", 5, false, 0},
                                           ConversionCase{R"({"text":12})", "12", 0, false, 0},
                                           ConversionCase{R"({"text":-3})", "-3", 0, false, 0},
                                           ConversionCase{R"({"text":1.5})", "1.5", 0, false, 0},
                                           ConversionCase{R"({"flag":"true"})", "", 0, true, 0},
                                           ConversionCase{R"({"flag":true,"big":2147483648})", "",
                                                          0, true, 2147483648}));

TEST(JsonRecordReadTest, InexactConversionsFailNamingTheFieldButNotTheValue) {
  struct Case {
    const char* json;
    const char* field;
  };
  // Each input would need a guess or a loss: 1.5 has a fraction, 2147483648 is one past the 32-bit
  // maximum, and "True" is not the exact word. For the nested count the error must name 'count',
  // the field that failed, and not the 'inner' around it.
  for (const Case& c :
       {Case{R"({"id":"12abc"})", "'id'"}, Case{R"({"id":1.5})", "'id'"},
        Case{R"({"id":2147483648})", "'id'"}, Case{R"({"id":true})", "'id'"},
        Case{R"({"id":""})", "'id'"}, Case{R"({"flag":"True"})", "'flag'"},
        Case{R"({"flag":1})", "'flag'"}, Case{R"({"text":true})", "'text'"},
        Case{R"({"text":{"secret":"s3"}})", "'text'"}, Case{R"({"inner":"s3cret"})", "'inner'"},
        Case{R"({"items":{"name":"x"}})", "'items'"},
        Case{R"({"inner":{"count":"s3cret"}})", "'count'"},
        // Beyond the range of a float, which would hold it as infinity.
        Case{R"({"ratio":1e300})", "'ratio'"}, Case{R"({"ratio":-3.5e38})", "'ratio'"}}) {
    SCOPED_TRACE(c.json);
    try {
      ParseRecord<Request>(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& error) {
      std::string what = error.what();
      EXPECT_NE(what.find(c.field), std::string::npos) << what;
      // The values that must stay out of messages all begin with "s3", so one search covers them.
      // Error texts can end up in logs.
      EXPECT_EQ(what.find("s3"), std::string::npos) << what;
    }
  }
}

// Covers empty text, values that are not objects, cut-off input, text after the closing brace and
// a byte that is not valid UTF-8. The number beyond a double is refused even in "other", a field
// the record does not have.
TEST(JsonRecordReadTest, TextThatIsNotAnObjectFails) {
  // A number beyond any double is valid JSON that no field can hold.
  for (const char* text : {"", "[1]", "\"x\"", "{\"id\":", "{} trailing", "{\"a\":\"\xff\"}",
                           "{\"id\":1e400}", "{\"other\":[-1e999]}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseRecord<BaseMethod>(text), JsonError);
  }
}

TEST(JsonRecordReadTest, DeepNestingIsRefusedWithoutRecursing) {
  // 100,000 nested arrays could exhaust the stack of a parser that calls itself for each level, so
  // the depth must be refused before that, as an ordinary JsonError.
  std::string deep = "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_THROW(ParseRecord<BaseMethod>(deep), JsonError);
  // Brackets inside strings do not count.
  std::string quoted = "{\"method\":\"" + std::string(1000, '[') + "\",\"id\":1}";
  EXPECT_EQ(ParseRecord<BaseMethod>(quoted).id, 1);
}

struct WriteCase {
  Response response;
  const char* expected;
};

class JsonWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriteTest, WritesCompactFieldsInDeclaredOrder) {
  EXPECT_EQ(WriteJson(GetParam().response), GetParam().expected);
}

// Floats are written with the digits a float needs, so 0.4f gives 0.4, while 1.1f widened to a
// double shows 1.100000023841858. Whole numbers keep their ".0". JSON has no NaN or infinity, so
// both become null. U+2028 is escaped because older JavaScript engines take it as a line end
// inside a string literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriteTest,
    ::testing::Values(
        WriteCase{{200, "https://x/a.wav", 1.0f, 0.5, {}},
                  R"({"code":200,"url":"https://x/a.wav","ratio":1.0,"precise":0.5,"weights":[]})"},
        WriteCase{{0, std::nullopt, 0.4f, 1e20, {0.1f, 2.0f}},
                  R"({"code":0,"url":null,"ratio":0.4,"precise":1e+20,"weights":[0.1,2.0]})"},
        WriteCase{{-1, "", 1.1f, static_cast<double>(1.1f), {}},
                  R"({"code":-1,"url":"","ratio":1.1,"precise":1.100000023841858,"weights":[]})"},
        WriteCase{
            {1, "q\"b\\n\n\x01\xe2\x80\xa8中", 3e-7f, 100.0, {}},
            R"({"code":1,"url":"q\"b\\n\n\u0001\u2028中","ratio":3e-07,"precise":100.0,"weights":[]})"},
        WriteCase{{1,
                   std::nullopt,
                   std::numeric_limits<float>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(),
                   {}},
                  R"({"code":1,"url":null,"ratio":null,"precise":null,"weights":[]})"}));

TEST(JsonWriteTest, FloatsReadBackToTheSameValue) {
  // Compared exactly, not approximately. 16777216 is 2^24, where floats stop being able to hold
  // every whole number.
  for (float value : {0.1f, 0.3333333f, 123456.78f, 16777216.0f, 1e-5f, 9.999999e14f}) {
    Response response{0, std::nullopt, value, 0, {}};
    auto json = WriteJson(response);
    EXPECT_EQ(ParseRecord<Response>(json).ratio, value) << json;
  }
}

}  // namespace
