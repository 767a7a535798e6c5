#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/audio_clip.h"
#include "platform/image/texture.h"
#include "platform/net/url.h"

namespace ravix {

// What is loaded, and so what the result is.
enum class WebRequestType : std::int32_t {
  text = 0,
  bytes = 1,
  texture = 2,
  bundle = 3,
  audio = 4,
  file = 5,
  backGroundFile = 6,
};

enum class WebRequestState : std::int32_t {
  waiting = 0,
  processing = 1,
  cancel = 2,
  error = 3,
  done = 4
};

enum class HttpClientType : std::int32_t { Auto = 0, Engine = 1, Stream = 2 };

const char* ToString(WebRequestType type);
const char* ToString(WebRequestState state);

// The result of a load: text for `text`, bytes for `bytes`, an image, an
// audio clip, or the path of a downloaded file.
using WebData = std::variant<std::monostate, std::string, std::vector<std::uint8_t>,
                             std::shared_ptr<merolin::platform::Texture>,
                             std::shared_ptr<merolin::platform::AudioClip>>;

// A caller's options for one load.
struct WebRequestExParam {
  std::optional<std::map<std::string, std::string>> Head;
  std::optional<std::vector<std::string>> ResponseHeader;
  std::optional<std::string> Method;  // GET when absent
  std::optional<std::string> UploadData;
  std::string DownloadDir;  // joined directly to the file name: ends with a separator
  std::string FileName;
  std::int32_t startPos = 0;
  std::optional<std::vector<std::uint8_t>> upLoadBytes;
  std::optional<std::map<std::string, std::string>> formDatas;
  std::int32_t timeOut = 0;
  std::int32_t retryTime = -1;
  bool disableCustomDns = false;
  bool IsNegative = false;
  // The address's query carries a credential: log lines and error texts show
  // the address without it.
  bool secretQuery = false;
  HttpClientType clientType = HttpClientType::Auto;
  merolin::platform::AudioType audioType = merolin::platform::AudioType::UNKNOWN;
  // Which redirects a transfer follows; a refused one fails the load at once
  // (its response code is the redirect's).
  merolin::platform::RedirectPolicy redirectPolicy = merolin::platform::RedirectPolicy::Any;
};

inline bool IsDownloadKind(WebRequestType type) {
  return type == WebRequestType::bundle || type == WebRequestType::file ||
         type == WebRequestType::backGroundFile;
}

}  // namespace ravix
