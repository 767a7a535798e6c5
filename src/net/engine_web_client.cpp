/*
 * Wraps one HTTP transfer. The constructor turns the parameters into a request, StartRequest
 * launches it and keeps the handle, and the caller polls IsDone, which also records the error,
 * before reading the result with GetData. The request type decides where the bytes go: text,
 * bytes, textures and audio stay in memory, while other types give the engine FilePath. Stop drops
 * the handle, so results must be read before it.
 */
#include "net/engine_web_client.h"

#include <charconv>

#include "framework/general_number.h"
#include "net/form_encoding.h"
#include "platform/log/app_log.h"

namespace ravix {
namespace {

using merolin::platform::AppLog;

}  // namespace

// Param is kept because GetData later needs its response header names and audio type. A null one
// leaves a request with only the URL set.
EngineWebClient::EngineWebClient(std::string url, std::shared_ptr<const WebRequestExParam> param)
    : Param(std::move(param)) {
  request_.url = std::move(url);
  if (!Param) return;
  request_.redirects = Param->redirectPolicy;
  if (Param->Head) {
    for (const auto& header : *Param->Head) request_.headers.push_back(header);
  }
  if (Param->Method && !Param->Method->empty()) request_.method = *Param->Method;
  // Of the three bodies, the last one present wins.
  if (Param->UploadData && !Param->UploadData->empty()) request_.body = *Param->UploadData;
  // Unlike an empty UploadData, which is ignored, empty bytes still replace the body.
  if (Param->upLoadBytes) {
    request_.body = std::string(Param->upLoadBytes->begin(), Param->upLoadBytes->end());
  }
  if (Param->formDatas) {
    request_.body = FormBody(*Param->formDatas);
    request_.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
}

EngineWebClient::~EngineWebClient() { Stop(); }

void EngineWebClient::StartRequest(WebRequestType type) {
  // The timeout and FilePath are taken at this point, so both must be set before the call.
  request_.timeoutSeconds = timeout_;
  curRequestType = type;
  bool memory = type == WebRequestType::text || type == WebRequestType::bytes ||
                type == WebRequestType::texture || type == WebRequestType::audio;
  request_.filePath = memory ? std::filesystem::path() : std::filesystem::path(FilePath);
  curHandle = merolin::platform::HttpEngine::Instance().Start(request_);
}

bool EngineWebClient::IsDone() {
  if (!curHandle || !curHandle->IsDone()) return false;
  // The outcome is judged and logged once, however often the caller polls.
  if (!reported_) {
    reported_ = true;
    auto engineError = curHandle->error();
    // A download cut short is left to the slot's size check, which names
    // both sizes; a cut-short text or image is an error here.
    bool checkedBySize = IsDownloadKind(curRequestType) && curHandle->truncated();
    if (!checkedBySize && (curHandle->result() == merolin::platform::HttpResult::ConnectionError ||
                           !engineError.empty())) {
      error_ = "nexo web error: " + engineError;
      AppLog::Warning(
          "isNetworkError : " + std::string(merolin::platform::ToString(curHandle->result())) +
          "  Error : " + engineError + "  Content-Length : " + std::to_string(ContentLength()) +
          "  downloadedBytes : " + std::to_string(curHandle->downloadedBytes()) +
          "  progress : " + GeneralNumber(curHandle->downloadProgress()) +
          "  respondCode : " + std::to_string(curHandle->responseCode()));
    }
  }
  return true;
}

// Call it once IsDone is true: the body is used as it stands, and a texture or clip decoded from
// it is kept for later calls.
WebData EngineWebClient::GetData() {
  if (!curHandle) return {};
  if (Param && Param->ResponseHeader) {
    responseHeader_.clear();
    for (const auto& name : *Param->ResponseHeader) {
      // A header absent from the response is stored as empty text.
      responseHeader_[name] = curHandle->GetResponseHeader(name).value_or("");
    }
  }
  const auto& body = curHandle->body();
  switch (curRequestType) {
    case WebRequestType::text:
      return body;
    case WebRequestType::bytes:
      return std::vector<std::uint8_t>(body.begin(), body.end());
    case WebRequestType::texture:
    case WebRequestType::audio: {
      // Keeps the body of an error reply, such as a 404 page, away from the decoders.
      if (ResponseCode() != 200) return {};
      // Decoded once: every handle of the load shares the same object.
      if (std::holds_alternative<std::monostate>(decoded_)) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
        if (curRequestType == WebRequestType::texture) {
          decoded_ = merolin::platform::Texture::Decode(bytes);
        } else {
          decoded_ = merolin::platform::DecodeAudioClip(
              bytes, Param ? Param->audioType : merolin::platform::AudioType::UNKNOWN,
              request_.url);
        }
      }
      return decoded_;
    }
    default:
      return FilePath;
  }
}

std::int64_t EngineWebClient::ContentLength() {
  if (totalLength != 0 || !curHandle) return totalLength;
  auto header = curHandle->GetResponseHeader("Content-Length");
  std::int64_t length = 0;
  // Parsing stops at the first character that is not part of the number, so "2048" gives 2048.
  // Text that starts with no number, or one too large for 64 bits, leaves totalLength at 0, and
  // the next call looks the header up again.
  if (header &&
      std::from_chars(header->data(), header->data() + header->size(), length).ec == std::errc{}) {
    totalLength = length;
  }
  return totalLength;
}

std::int64_t EngineWebClient::LoadBytesSize() {
  return curHandle ? curHandle->downloadedBytes() : 0;
}

std::int32_t EngineWebClient::ResponseCode() {
  return curHandle ? static_cast<std::int32_t>(curHandle->responseCode()) : 0;
}

float EngineWebClient::Progress() { return curHandle ? curHandle->downloadProgress() : 0.0f; }

// The engine closes a download's file as the transfer ends; nothing is left
// to release before the transfer itself.
void EngineWebClient::Dispose() {}

void EngineWebClient::Stop() {
  Dispose();
  // A finished transfer is released without an abort. With no handle left, a second Stop does
  // nothing, IsDone turns false, and the byte count and response code read 0.
  if (curHandle && !curHandle->IsDone()) curHandle->Abort();
  curHandle.reset();
}

}  // namespace ravix
