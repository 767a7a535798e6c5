// The shell's wrapper of the plugin library, over stand-ins whose answers the
// test releases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/app_log.h"
#include "platform/native_library.h"
#include "webserver/native_entries.h"
#include "webserver/native_web_server_plugin.h"
#include "webserver/platform_plugin.h"

namespace {

using namespace merolin;
using ::testing::HasSubstr;
using webserver::NativeEntries;
using webserver::NativeLogHelper;
using webserver::NativeWebServerPlugin;

// The stand-in's own controls, beside the entry points the shell uses.
struct FakeControls {
  platform::NativeLibrary library{"quillon_fake"};
  void AnswerOwed() { library.Get<void (*)()>("fake_answer_owed")(); }
  int Binds() { return library.Get<int (*)()>("fake_binds")(); }
  void Log(const char* line) { library.Get<void (*)(const char*)>("fake_log")(line); }
};

// The binding is process-wide and never undone; ctest runs every test in a
// process of its own.
TEST(NativeLogHelperTest, IsMarkedOnlyOnceALibraryHasTakenTheBinding) {
  if (NativeLogHelper::IsRegisterLog()) GTEST_SKIP() << "bound by an earlier test in this process";
  EXPECT_THROW(NativeWebServerPlugin{NativeEntries::Load("quillon_fake_without_quillon_bind_log")},
               std::runtime_error);
  EXPECT_FALSE(NativeLogHelper::IsRegisterLog());

  const platform::LogCapture log;
  const NativeEntries whole = NativeEntries::Load("quillon_fake");
  NativeWebServerPlugin server(whole);
  NativeWebServerPlugin again(whole);
  EXPECT_TRUE(NativeLogHelper::IsRegisterLog());
  FakeControls fake;
  EXPECT_EQ(fake.Binds(), 1);
  fake.Log("a line of the library");
  EXPECT_TRUE(log.Contains(platform::LogLevel::Info, "a line of the library"));
}

TEST(NativeEntriesTest, ALibraryLackingAnEntryPointFailsToLoadNamingIt) {
  for (const std::string entry :
       {"start_web_server", "stop_web_server", "quillon_bind_log", "un_zip"}) {
    SCOPED_TRACE(entry);
    try {
      NativeEntries::Load("quillon_fake_without_" + entry);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("no entry " + entry));
    }
  }
}

TEST(NativeWebServerPluginTest, OfTwoStartsBeforeAnAnswerOnlyTheSecondIsAnswered) {
  NativeWebServerPlugin server(NativeEntries::Load("quillon_fake"));
  std::vector<std::string> first, second;
  server.StartServer("/first/", nullptr, [&](const std::string& d) { first.push_back(d); });
  server.StartServer("/second/", nullptr, [&](const std::string& d) { second.push_back(d); });
  FakeControls().AnswerOwed();
  EXPECT_THAT(first, ::testing::IsEmpty());
  EXPECT_EQ(second, std::vector<std::string>{"http://127.0.0.1:1/second/"});

  // A start answered by the next stop, and one answered at once, as a failing
  // start is, each reach their own callback.
  std::vector<std::string> third, fourth;
  server.StartServer("/third/", nullptr, [&](const std::string& d) { third.push_back(d); });
  server.StopServer();
  EXPECT_EQ(third, std::vector<std::string>{"http://127.0.0.1:1/third/"});
  server.StartServer("", nullptr, [&](const std::string& d) { fourth.push_back(d); });
  EXPECT_EQ(fourth, std::vector<std::string>{"error: no root directory given"});
}

}  // namespace
