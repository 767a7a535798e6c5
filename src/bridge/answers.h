#pragma once

// Every script the shell evaluates in the page: the answer forms to a request
// and the events it sends unasked. Handlers build their scripts only here.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/json_record.h"

namespace merolin::bridge {

// `text` as one JSON string literal that is also a valid JavaScript literal.
std::string JsonStringLiteral(std::string_view text);
// `text` as the content of a JavaScript double-quoted literal (no quotes added).
std::string QuotedText(std::string_view text);

namespace answers {

// window.<method><id>("<record JSON as a string literal>")
std::string RecordJson(std::string_view method, std::int32_t id, std::string_view recordJson);
template <class Response>
std::string Record(std::string_view method, std::int32_t id, const Response& record) {
  return RecordJson(method, id, WriteJson(record));
}
// window.<method><id>(true|false)
std::string Boolean(std::string_view method, std::int32_t id, bool value);
// window.<method><id>("<text>")
std::string Text(std::string_view method, std::int32_t id, std::string_view text);
// window.<method><id>('')
std::string EmptyText(std::string_view method, std::int32_t id);
// if(window.<method><id>)window.<method><id>()
std::string Acknowledgement(std::string_view method, std::int32_t id);

}  // namespace answers

namespace events {

std::string NativePause();
std::string NativeResume();
std::string NativePushTokenUpdate(std::string_view token, std::int32_t tokenType,
                                  std::int32_t systemType, bool tokenChanged);
std::string NativePushNavigator(std::string_view payload);
std::string DeepLinkActivated(std::string_view link);
std::string NativeRoutePush(std::string_view url, std::string_view backUrl);
std::string NativeRouteReplace(std::string_view backUrl);
// `shapesJson` is the JSON text of the mouth-shape list.
std::string NativeMouthType(std::string_view shapesJson);
std::string NativeMouthTypeReset();
// `contentJson` is the JSON text of a recognition content record.
std::string NativeRecordAsrContentJson(std::string_view contentJson);
template <class Content>
std::string NativeRecordAsrContent(const Content& content) {
  return NativeRecordAsrContentJson(WriteJson(content));
}

}  // namespace events
}  // namespace merolin::bridge
