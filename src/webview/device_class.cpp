/*
 * Sorts a display into tablet or phone from its shape and physical size, and gives the words for
 * each class.
 */
#include "webview/device_class.h"

#include <algorithm>
#include <cmath>

namespace merolin::webview {

std::string_view UserAgentWord(ENUMHERE type) { return type == ENUMHERE::Tablet ? "pad" : "phone"; }

std::string_view ToString(ENUMHERE type) { return type == ENUMHERE::Tablet ? "Tablet" : "Phone"; }

float DeviceDiagonalSizeInInches(const DisplayMetrics& metrics) {
  float width = static_cast<float>(metrics.widthPixels) / metrics.xdpi;
  float height = static_cast<float>(metrics.heightPixels) / metrics.ydpi;
  return std::sqrt(width * width + height * height);
}

// Ordering the sides makes rotation irrelevant. At 320 dpi, 2560x1600 is 8 by 5 inches: ratio 1.6,
// diagonal about 9.4, a tablet. 2400x1080 has ratio 2.2, a phone at any size.
ENUMHERE GetDeviceType(const DisplayMetrics& metrics, int systemWidth, int systemHeight) {
  float larger = static_cast<float>(std::max(systemWidth, systemHeight));
  float smaller = static_cast<float>(std::min(systemWidth, systemHeight));
  float ratio = larger / smaller;
  float diagonal = DeviceDiagonalSizeInInches(metrics);
  return ratio < 2.0f && diagonal > 6.5f ? ENUMHERE::Tablet : ENUMHERE::Phone;
}

}  // namespace merolin::webview
