#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/webview/web_view_object.h"

namespace merolin::platform {

enum class ContentLookup { NotContent, Found, Missing, Refused };

struct ContentFile {
  ContentLookup lookup = ContentLookup::NotContent;
  std::filesystem::path file{};  // set when Found
};

// Where an address under one of the options' content origins lives in the
// content directory. The path is percent-decoded and may not climb out of
// the directory; a directory address means its index.html.
ContentFile FindContentFile(std::string_view url, const WebViewOptions& options);

}  // namespace merolin::platform
