#include "net/stream_http_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "framework/debugger.h"
#include "platform/text.h"

namespace ravix {
namespace {

struct DownloadState {
  std::FILE* file = nullptr;
  std::atomic<std::int64_t>* written = nullptr;
  std::atomic<bool>* cancelled = nullptr;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  auto start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

StreamHttpClient::StreamHttpClient(std::string url, std::shared_ptr<const WebRequestExParam> param)
    : Url(std::move(url)), Param(std::move(param)) {}

StreamHttpClient::~StreamHttpClient() { Dispose(); }

const std::map<std::string, std::string>& StreamHttpClient::responseHeader() const {
  std::lock_guard lock(shared_->mutex);
  headersCopy_ = shared_->responseHeader;
  return headersCopy_;
}

std::optional<std::string> StreamHttpClient::Error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

bool StreamHttpClient::IsDone() { return Error().has_value() || shared_->isDone.load(); }

float StreamHttpClient::Progress() {
  auto total = shared_->totalLength.load();
  if (total <= 0) return 0.0f;
  return static_cast<float>(shared_->loadBytesSize.load()) / static_cast<float>(total);
}

void StreamHttpClient::StartRequest(WebRequestType type) {
  shared_->statusCode = 0;
  curRequestType = type;
  if (type == WebRequestType::text || type == WebRequestType::bytes ||
      type == WebRequestType::texture) {
    std::string text = std::string("httpClient cant resolve ") + ToString(type);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->error = text;
    }
    Debugger::LogError(this, text);
    return;
  }
  worker_ = std::thread(&StreamHttpClient::Download, shared_, Url, FilePath, Param);
}

void StreamHttpClient::Download(std::shared_ptr<Shared> shared, std::string url, std::string path,
                                std::shared_ptr<const WebRequestExParam> param) {
  auto fail = [&](std::string text) {
    std::lock_guard lock(shared->mutex);
    shared->error = std::move(text);
  };
  std::error_code ignored;
  auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ignored);

  DownloadState state;
  state.written = &shared->loadBytesSize;
  state.cancelled = &shared->cancelled;
  // Opened without truncation when the file is there, as a resumed file is.
  state.file = std::fopen(path.c_str(), "r+b");
  if (!state.file) state.file = std::fopen(path.c_str(), "wb");
  if (!state.file) {
    fail("cannot open " + path);
    return;
  }

  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // Stricter than the engine: under the https-only policy no redirect leaves
  // https at all, loopback or not.
  if (param && param->redirectPolicy == merolin::platform::RedirectPolicy::HttpsOnly) {
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(
      easy, CURLOPT_XFERINFOFUNCTION,
      +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<DownloadState*>(user)->cancelled->load() ? 1 : 0;
      });
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(
      easy, CURLOPT_HEADERFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<DownloadState*>(user);
        std::string line(data, size * count);
        if (line.starts_with("HTTP/")) {
          s->headers.clear();
          auto second = line.find(' ', line.find(' ') + 1);
          s->reason =
              second == std::string::npos ? std::string() : Trimmed(line.substr(second + 1));
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
          s->headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
        }
        return size * count;
      });
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<DownloadState*>(user);
        std::size_t bytes = std::fwrite(data, 1, size * count, s->file);
        s->written->fetch_add(static_cast<std::int64_t>(bytes));
        return bytes;
      });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  // A failing status keeps its reason phrase rather than a body.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);

  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(easy);
  std::fclose(state.file);

  shared->statusCode = static_cast<std::int32_t>(status);
  if (length > 0) shared->totalLength = length;
  if (param && param->ResponseHeader) {
    std::lock_guard lock(shared->mutex);
    for (const auto& name : *param->ResponseHeader) {
      for (const auto& [header, value] : state.headers) {
        if (merolin::platform::text::EqualsIgnoreCase(header, name) && !value.empty()) {
          shared->responseHeader.emplace(name, value);
          break;
        }
      }
    }
  }
  if (shared->cancelled.load()) return;
  if (status >= 300 || (status == 0 && code != CURLE_OK)) {
    fail(status >= 300 ? state.reason : std::string(curl_easy_strerror(code)));
  } else if (code != CURLE_OK) {
    fail(curl_easy_strerror(code));
  }
  shared->isDone = true;
}

void StreamHttpClient::Dispose() {
  shared_->cancelled = true;
  if (worker_.joinable()) worker_.join();
}

void StreamHttpClient::Stop() {
  Dispose();
  std::lock_guard lock(shared_->mutex);
  if (!shared_->error && !shared_->isDone.load()) shared_->error = "cancelled";
}

}  // namespace ravix
