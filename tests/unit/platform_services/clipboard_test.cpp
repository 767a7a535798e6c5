/*
 * Checks the static Clipboard in its two states: keeping text in memory, and passing calls to an
 * installed backend.
 */
#include "platform/system/clipboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace merolin::platform;

class RecordingBackend : public ClipboardBackend {
 public:
  // The vector is borrowed, so it must outlive the backend.
  explicit RecordingBackend(std::vector<std::string>* sets) : sets_(sets) {}
  std::string GetText() override { return "from the desktop"; }
  void SetText(std::string_view text) override { sets_->emplace_back(text); }

 private:
  std::vector<std::string>* sets_;
};

class ClipboardTest : public ::testing::Test {
 protected:
  // The backend is process-wide; without this, one left by a failed test would reach the next.
  void TearDown() override { Clipboard::Install(nullptr); }
};

TEST_F(ClipboardTest, HeadlessClipboardKeepsTextInMemory) {
  const std::string text = "line one\nline \"two\" — ü\t";
  Clipboard::SetText(text);
  EXPECT_EQ(Clipboard::GetText(), text);
  Clipboard::SetText("");
  EXPECT_EQ(Clipboard::GetText(), "");
}

TEST_F(ClipboardTest, InstalledBackendTakesEveryCallAndNullRestoresMemory) {
  std::vector<std::string> sets;
  Clipboard::Install(std::make_unique<RecordingBackend>(&sets));
  Clipboard::SetText("copied");
  EXPECT_EQ(sets, std::vector<std::string>{"copied"});
  EXPECT_EQ(Clipboard::GetText(), "from the desktop");

  Clipboard::Install(nullptr);
  // "copied" went to the backend alone, so it does not turn up in memory afterwards.
  EXPECT_EQ(Clipboard::GetText(), "");
  Clipboard::SetText("kept");
  EXPECT_EQ(Clipboard::GetText(), "kept");
  EXPECT_EQ(sets.size(), 1u);
}

}  // namespace
