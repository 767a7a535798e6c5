/*
 * Checks which settings program is started for a requested page. The fixture points PATH at a
 * temporary directory, a test installs scripts there under the names of real programs, and a
 * script that gets started writes its path and arguments to a file the test then reads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/gtk/gtk_open_setting.h"
#include "platform/log/app_log.h"
#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::platform::GtkOpenSetting;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::services::SettingType;
using merolin::testing::ReadAll;
using merolin::testing::WriteAll;

// The settings programs are stand-ins on a PATH of the test's own, each
// noting its name and arguments.
class DesktopOpenSettingTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the old PATH is already copied when setenv
  // replaces it.
  DesktopOpenSettingTest() : savedPath_(getenv("PATH")) { setenv("PATH", dir_.path().c_str(), 1); }
  ~DesktopOpenSettingTest() override { setenv("PATH", savedPath_.c_str(), 1); }

  void Install(const std::string& name) {
    const auto program = dir_.path() / name;
    // The script inherits the test's PATH, where mv is not found, so it sets its own. It writes to
    // a .part file and renames it, so the waiting test never reads a half-written line.
    WriteAll(program, "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$0 $*\" > '" + Started().string() +
                          ".part'\nmv '" + Started().string() + ".part' '" + Started().string() +
                          "'\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  fs::path Started() const { return dir_.path() / "started"; }
  // What the started program noted; it runs on its own, so it is awaited.
  std::string WhatStarted() {
    for (int i = 0; i < 500 && !fs::exists(Started()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadAll(Started());
  }

  merolin::testing::ScopedTempDir dir_{"open-setting"};
  std::string savedPath_;
  GtkOpenSetting setting_;
  LogCapture log_;
};

TEST_F(DesktopOpenSettingTest, MicrophonePageIsTheDesktopsSoundSettings) {
  // Both programs are present, so the result shows which one is preferred.
  Install("pavucontrol");
  Install("gnome-control-center");
  setting_.Open(SettingType::Other);
  EXPECT_EQ(WhatStarted(), (dir_.path() / "gnome-control-center").string() + " sound\n");
}

TEST_F(DesktopOpenSettingTest, TheSoundServersMixerServesWithoutTheDesktopsSettings) {
  Install("pavucontrol");
  setting_.Open(SettingType::Other);
  EXPECT_EQ(WhatStarted(), (dir_.path() / "pavucontrol").string() + " --tab=4\n");
}

TEST_F(DesktopOpenSettingTest, WithoutAProgramOrAPageNothingStarts) {
  setting_.Open(SettingType::Other);
  EXPECT_TRUE(log_.Contains(LogLevel::Warning, "no sound settings program is installed"));
  Install("gnome-control-center");
  setting_.Open(SettingType::Push);
  setting_.Open(static_cast<SettingType>(7));
  EXPECT_FALSE(setting_.HasPushPermission());
  // A started script would need a moment to write its file, so its absence means something only
  // after a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(Started()));
}

}  // namespace
