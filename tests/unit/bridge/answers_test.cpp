#include "bridge/answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/handlers/device_handlers.h"

namespace {

using namespace merolin::bridge;

struct ScriptCase {
  const char* name;
  std::string script;
  const char* expected;
};

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, IsByteExact) { EXPECT_EQ(GetParam().script, GetParam().expected); }

struct AsrContent {
  std::int32_t id = 0;
  std::optional<std::string> text;
  MEROLIN_RECORD(AsrContent, id, text)
};

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptTest,
    ::testing::Values(
        ScriptCase{"Record",
                   answers::Record("NativeGetClipBoard", 3, NativeGetClipBoardResponse{"hi"}),
                   R"(window.NativeGetClipBoard3("{\"text\":\"hi\"}"))"},
        ScriptCase{"RecordNullString",
                   answers::Record("NativeGetClipBoard", 4, NativeGetClipBoardResponse{}),
                   R"(window.NativeGetClipBoard4("{\"text\":null}"))"},
        ScriptCase{
            "RecordEscapesTwice",
            answers::Record("NativeGetClipBoard", 5,
                            NativeGetClipBoardResponse{"a\"b\\c\nd\xe2\x80\xa8\xe2\x80\xa9é中"}),
            R"(window.NativeGetClipBoard5("{\"text\":\"a\\\"b\\\\c\\nd\\u2028\\u2029é中\"}"))"},
        ScriptCase{"Boolean", answers::Boolean("NativeIsInstallWeChat", 8, true),
                   "window.NativeIsInstallWeChat8(true)"},
        ScriptCase{"BooleanFalse", answers::Boolean("NativeShare", 0, false),
                   "window.NativeShare0(false)"},
        ScriptCase{"Text", answers::Text("NativeGetVersion", 12, "1.2.3"),
                   R"(window.NativeGetVersion12("1.2.3"))"},
        ScriptCase{
            "TextEscapes",
            answers::Text("NativeStorageGet", 7,
                          "say \"hi\"\r\nback\\slash\xe2\x80\xa8\xe2\x80\xa9\ttab中"),
            "window.NativeStorageGet7(\"say \\\"hi\\\"\\r\\nback\\\\slash\\u2028\\u2029\ttab中\")"},
        ScriptCase{"TextNegativeId", answers::Text("NativeGetDeviceId", -2, ""),
                   R"(window.NativeGetDeviceId-2(""))"},
        ScriptCase{"EmptyText", answers::EmptyText("NativeGetIDFA", 9),
                   "window.NativeGetIDFA9('')"},
        ScriptCase{"Acknowledgement", answers::Acknowledgement("NativeStorageSet", 11),
                   "if(window.NativeStorageSet11)window.NativeStorageSet11()"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Events, ScriptTest,
    ::testing::Values(
        ScriptCase{"Pause", events::NativePause(), "if(window.NativePause)window.NativePause()"},
        ScriptCase{"Resume", events::NativeResume(),
                   "if(window.NativeResume)window.NativeResume()"},
        ScriptCase{
            "PushToken", events::NativePushTokenUpdate("to\"k", 2, 1, true),
            R"(if(window.NativePushTokenUpdate)window.NativePushTokenUpdate("to\"k",2,1,true))"},
        ScriptCase{
            "PushTokenUnchanged", events::NativePushTokenUpdate("t", 0, 0, false),
            R"(if(window.NativePushTokenUpdate)window.NativePushTokenUpdate("t",0,0,false))"},
        ScriptCase{"PushNavigator", events::NativePushNavigator("{\"a\":1}\n"),
                   R"(if(window.NativePushNavigator)window.NativePushNavigator("{\"a\":1}\n"))"},
        ScriptCase{
            "DeepLink", events::DeepLinkActivated("quorvel://open?x=\"1\""),
            R"(if(window.DeepLinkActivated)window.DeepLinkActivated("quorvel://open?x=\"1\""))"},
        ScriptCase{
            "RoutePush", events::NativeRoutePush("/course?a=1&b=2", "/home\""),
            R"(if(window.NativeRoutePush)window.NativeRoutePush("/login?url=/course?a=1&b=2&backUrl=/home\""))"},
        ScriptCase{"RouteReplace", events::NativeRouteReplace("/back"),
                   R"(if(window.NativeRouteReplace)window.NativeRouteReplace("/back"))"},
        ScriptCase{"MouthType", events::NativeMouthType(R"([{"A":0.5}])"),
                   R"(if(window.NativeMouthType)window.NativeMouthType("[{\"A\":0.5}]"))"},
        ScriptCase{"MouthTypeReset", events::NativeMouthTypeReset(),
                   R"(if(window.NativeMouthType)window.NativeMouthType("[]"))"},
        ScriptCase{
            "AsrContent", events::NativeRecordAsrContent(AsrContent{4, "你好\""}),
            R"(if(window.NativeRecordAsrContent)window.NativeRecordAsrContent("{\"id\":4,\"text\":\"你好\\\"\"}"))"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
