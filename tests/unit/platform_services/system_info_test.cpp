#include "platform/system/system_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace merolin::platform;

class SystemInfoTest : public ::testing::Test {
 protected:
  void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  merolin::testing::ScopedTempDir temp_{"sysinfo"};
  const fs::path& dir_ = temp_.path();
};

bool IsLowerHex32(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(DeriveDeviceIdTest, MatchesKnownHmacSha256Vectors) {
  struct Case {
    const char* key;
    const char* data;
    const char* expected;  // the first 16 bytes of the HMAC
  };
  const Case cases[] = {
      // RFC 4231, test case 2.
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c7"},
      // A machine-id shaped key over the app id, from the openssl command line.
      {"0123456789abcdef0123456789abcdef", "merolin", "54c5e2523c47575e532ed126813c43ec"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeriveDeviceId(c.key, c.data), c.expected) << c.key;
}

TEST_F(SystemInfoTest, DeviceIdentifierIsStableHexAndHidesTheMachineId) {
  // Only a machine without a machine id writes here, but never to the real home.
  PathOptions options;
  options.dataDir = dir_;
  Paths::Configure(options);
  auto id = SystemInfo::DeviceUniqueIdentifier();
  Paths::Configure({});

  EXPECT_TRUE(IsLowerHex32(id)) << id;
  EXPECT_EQ(SystemInfo::DeviceUniqueIdentifier(), id);
  auto machineId =
      ReadMachineId({"/etc/machine-id", "/var/lib/dbus/machine-id"}, dir_ / "device-id");
  EXPECT_EQ(id, DeriveDeviceId(machineId, "merolin"));
  EXPECT_NE(id, machineId);
  EXPECT_EQ(machineId.find(id), std::string::npos);
  EXPECT_EQ(id.find(machineId), std::string::npos);
  EXPECT_FALSE(SystemInfo::AppVersion().empty());
}

TEST_F(SystemInfoTest, MachineIdIsTheFirstCandidateThatHoldsOne) {
  Write(dir_ / "empty", "\n");
  Write(dir_ / "first-boot", "uninitialized\n");
  Write(dir_ / "real", " 0123abcd \n");
  Write(dir_ / "later", "ffff\n");
  auto id = ReadMachineId(
      {dir_ / "missing", dir_ / "empty", dir_ / "first-boot", dir_ / "real", dir_ / "later"},
      dir_ / "fallback");
  EXPECT_EQ(id, "0123abcd");
  EXPECT_FALSE(fs::exists(dir_ / "fallback"));
}

TEST_F(SystemInfoTest, WithoutMachineIdARandomIdIsMadeOnceAndKept) {
  auto fallback = dir_ / "data" / "device-id";
  auto made = ReadMachineId({dir_ / "missing"}, fallback);
  EXPECT_TRUE(IsLowerHex32(made)) << made;
  EXPECT_EQ(FirstLine(fallback), made);
  EXPECT_EQ(ReadMachineId({dir_ / "missing"}, fallback), made);

  // A damaged file is replaced rather than trusted.
  Write(fallback, "not an id\n");
  auto remade = ReadMachineId({}, fallback);
  EXPECT_TRUE(IsLowerHex32(remade));
  EXPECT_NE(remade, made);
  EXPECT_EQ(FirstLine(fallback), remade);
}

TEST_F(SystemInfoTest, AnUnkeepableRandomIdStillServesWithAWarning) {
  Write(dir_ / "a-file", "");
  LogCapture capture;
  auto id = ReadMachineId({}, dir_ / "a-file" / "device-id");
  EXPECT_TRUE(IsLowerHex32(id));
  EXPECT_TRUE(capture.Contains(LogLevel::Warning, "device id"));
}

}  // namespace
