#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// The origin ("scheme://host[:port]") of an address; its scheme alone
// ("data:", "about:") when it has no authority, as the rest of such an
// address is the page's own text.
std::string_view OriginOf(std::string_view address);

// Whether `url` lies under the origin of `address`.
bool IsUnderOrigin(std::string_view url, std::string_view address);

// `url` with its scheme replaced by `scheme`, when it lies under a content
// origin of the options on another scheme; for engines that can answer only
// addresses on a scheme of their own.
std::optional<std::string> OnScheme(std::string_view url, const WebViewOptions& options,
                                    std::string_view scheme);

}  // namespace merolin::platform
