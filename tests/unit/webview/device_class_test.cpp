/*
 * Checks that a display counts as a tablet only above 6.5 inches and with an aspect ratio below
 * 2:1, and that each class has its user agent word.
 */
#include "webview/device_class.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace merolin::webview;

// A display of the given diagonal and aspect ratio at 400 dots per inch.
DisplayMetrics Display(double inches, double ratio) {
  // Pythagoras solved for the short side: 7 inches at 2:1 gives 7/√5, about 3.13 inches, hence
  // 1252 by 2504 pixels.
  double shortSide = inches / std::sqrt(1 + ratio * ratio);
  return {static_cast<int>(std::lround(shortSide * 400)),
          static_cast<int>(std::lround(shortSide * ratio * 400)), 400.0f, 400.0f};
}

TEST(DeviceClassTest, TabletsAreWideEnoughAndLargerThanSixAndAHalfInches) {
  struct Case {
    const char* name;
    DisplayMetrics metrics;
    int systemWidth, systemHeight;
    ENUMHERE expected;
  };
  // The phone cases fail on ratio or sit exactly on a limit; both limits are exclusive.
  for (const Case& c : {
           Case{"10-inch 4:3", {2048, 1536, 256, 256}, 2048, 1536, ENUMHERE::Tablet},
           Case{"6.7-inch 20:9", Display(6.7, 20.0 / 9), 1080, 2400, ENUMHERE::Phone},
           Case{"large but 20:9", Display(9.0, 20.0 / 9), 1080, 2400, ENUMHERE::Phone},
           // 2.5 by 6 inches: exactly 6.5; the diagonal must exceed it.
           Case{"6.5-inch 1.9", {250, 600, 100, 100}, 1000, 1900, ENUMHERE::Phone},
           Case{"7-inch exactly 2:1", Display(7.0, 2.0), 1000, 2000, ENUMHERE::Phone},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDeviceType(c.metrics, c.systemWidth, c.systemHeight), c.expected);
  }
  // The pixel diagonal is 2560, and 2560 / 256 is 10.
  EXPECT_EQ(DeviceDiagonalSizeInInches({2048, 1536, 256, 256}), 10.0f);
  EXPECT_EQ(DeviceDiagonalSizeInInches({250, 600, 100, 100}), 6.5f);
  EXPECT_EQ(UserAgentWord(ENUMHERE::Tablet), "pad");
  EXPECT_EQ(UserAgentWord(ENUMHERE::Phone), "phone");
  EXPECT_EQ(ToString(ENUMHERE::Tablet), "Tablet");
}

}  // namespace
