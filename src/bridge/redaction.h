#pragma once

#include <string>
#include <string_view>

namespace merolin::bridge {

// The message as it may appear in a log line: in a NativeSetConfig message
// every value under "asr" and "tts" except "delayTime" becomes "***". A
// NativeSetConfig message that cannot be read is replaced whole.
std::string RedactCredentials(std::string_view msg);

}  // namespace merolin::bridge
