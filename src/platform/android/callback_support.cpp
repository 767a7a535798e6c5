/*
 * Reads one callback argument by position as text or number, giving an empty string or 0 when the
 * index is past the end or the value has another type.
 */
#include "platform/android/callback_support.h"

#include <variant>

namespace merolin::platform::android {

std::string TextArgument(const std::vector<jni::Value>& args, std::size_t index) {
  if (index >= args.size()) return {};
  // get_if returns null on a type mismatch where std::get would throw into the callback.
  const auto* text = std::get_if<std::string>(&args[index]);
  return text != nullptr ? *text : std::string();
}

std::int32_t IntArgument(const std::vector<jni::Value>& args, std::size_t index) {
  if (index >= args.size()) return 0;
  const auto* number = std::get_if<std::int32_t>(&args[index]);
  return number != nullptr ? *number : 0;
}

}  // namespace merolin::platform::android
