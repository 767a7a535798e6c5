#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace merolin::bridge {

// The longest part of a message that a log line carries.
inline constexpr std::size_t kLoggedMessageBytes = 1024;

// The message as it may appear in a log line. In a NativeSetConfig message
// that parses, every value under "asr" and "tts" except "delayTime" becomes
// "***"; a NativeStorageSet message's text "value" shows only its start and
// length; other messages that parse are kept as they are, and their parse is
// the one the dispatcher and the handler then read. In a message that does
// not parse, the values of members named like a credential (secretId,
// secretKey, Authorization, token, appKey in any case, with or without "_"
// or "-") are masked wherever a tolerant scan finds them. A message longer
// than kLoggedMessageBytes is then cut at a character boundary and followed by
// its full length, "…(N bytes)". Main thread (the thread that dispatches).
std::string RedactCredentials(std::string_view msg);

}  // namespace merolin::bridge
