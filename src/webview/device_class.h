#pragma once

#include <string_view>

#include "services/device_source.h"

namespace merolin::webview {

// The device class the front-end lays itself out for.
enum class ENUMHERE { Tablet = 0, Phone = 1 };

// The word the user agent carries for it: "pad" or "phone".
std::string_view UserAgentWord(ENUMHERE type);
// The value's own name, "Tablet" or "Phone".
std::string_view ToString(ENUMHERE type);

using services::DisplayMetrics;

// The physical diagonal, in single precision.
float DeviceDiagonalSizeInInches(const DisplayMetrics& metrics);

// A tablet has an aspect ratio (of the main display's native resolution)
// below 2.0 and a diagonal above 6.5 inches; anything else is a phone.
ENUMHERE GetDeviceType(const DisplayMetrics& metrics, int systemWidth, int systemHeight);

}  // namespace merolin::webview
