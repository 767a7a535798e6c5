/*
 * Runs one request at a time through its attempts. Start sets up the run and StartRequest creates
 * a client for each attempt; CheckState polls it and hands a finished one to ResolveResult, while
 * OnSecondTick counts bytes and looks for stalls. Failures either go through Restart, which spends
 * a retry, or end in Stop, which publishes the outcome and frees the slot. Downloads are written
 * to a ".tmp" file and moved to their final name only after their size has been checked.
 */
#include "net/web_load_thread.h"

#include <cmath>
#include <filesystem>

#include "framework/debugger.h"
#include "framework/internal_tick.h"
#include "net/engine_web_client.h"
#include "net/stream_http_client.h"
#include "platform/log/app_log.h"

namespace ravix {
namespace {

namespace fs = std::filesystem;
using merolin::platform::AppLog;

// Stall detection: a check every 11 seconds, against this whole-app rate.
constexpr std::int32_t kFreezCheckSeconds = 10;
constexpr std::int64_t kFreezSpeed = 10240;

// "a/b/c.bin" gives "c.bin"; a key without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string LastSegment(const std::string& key) {
  auto slash = key.find_last_of('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

void WebLoadThread::Start(std::shared_ptr<WebAsyncRequest> _request, float _timeout) {
  curRequest = std::move(_request);
  timeout = _timeout;
  Runing_ = true;
  // Cleared so that Stop cannot delete a temporary file of the previous run when this one is no
  // download.
  fileSavePath.clear();
  fileSavePathTemp.clear();
  freezcheckTime = kFreezCheckSeconds;
  // Local loads may lack a content length and are left out of TotalDownloadSize.
  loadLocal = !curRequest->Url().starts_with("http");
  retryTime = IsDownloadFile(curRequest->Type()) ? 4 : 2;
  // The count is of retries after the first attempt, so 4 allows five attempts. An option of 0
  // turns retries off, and a negative one keeps the default.
  if (const auto& param = curRequest->ExParam(); param && param->retryTime >= 0) {
    retryTime = param->retryTime;
  }
  // Last, because a load that cannot start calls Stop from inside, and the slot is then free again
  // when Start returns.
  StartRequest();
}

int WebLoadThread::ReadyTimeout() const {
  const auto& param = curRequest->ExParam();
  if (param && param->timeOut > 0) return param->timeOut;
  switch (curRequest->Type()) {
    case WebRequestType::text:
    case WebRequestType::bytes:
    case WebRequestType::texture:
      // Rounded up to whole seconds: 2.3 becomes 3, and 0.5 becomes 1 rather than 0, which would
      // mean no timeout.
      return static_cast<int>(std::ceil(timeout));
    default:
      return 0;
  }
}

void WebLoadThread::DeleteFile(const std::string& path) {
  std::error_code error;
  // Removing a file that does not exist is no error; real failures are logged and the load goes
  // on.
  fs::remove(path, error);
  if (error) {
    Debugger::LogError(
        this, "Exception: WebLoadThread Delete file error: " + path + "\r\n" + error.message());
    AppLog::Error("WebLoadThread cannot delete " + path + ": " + error.message());
  }
}

void WebLoadThread::StartRequest() {
  // A delayed retry may find that the request has already been stopped.
  if (!curRequest) return;
  curFileSize = lastCountSize = lastFreezCheckSize = 0;
  curRequest->ResponseCode = 0;
  curHandle.reset();
  const auto& param = curRequest->ExParam();
  try {
    if (param && param->clientType == HttpClientType::Stream) {
      Debugger::LogWarning(this, "use StreamHttpClient load: " + curRequest->LoggedUrl());
      engineWebApi = false;
      curHandle = std::make_unique<StreamHttpClient>(curRequest->Url(), param);
    } else {
      engineWebApi = true;
      curHandle = std::make_unique<EngineWebClient>(curRequest->Url(), param);
    }
    if (IsDownloadFile(curRequest->Type())) {
      std::string dir = param && !param->DownloadDir.empty() ? param->DownloadDir : DOWNLOAD_PATH;
      std::string name = param && !param->FileName.empty() ? param->FileName
                                                           : LastSegment(curRequest->PrivateKey());
      // Plain concatenation, so the directory must end with its separator: "d/" and "a.bin" give
      // "d/a.bin".
      fileSavePath = dir + name;
      if (!fs::is_directory(dir.empty() ? "." : dir)) {
        throw std::runtime_error("不存在保存路径 路径：" + dir);
      }
      // A nonzero startPos keeps the existing target at this point; the temporary file is removed
      // either way.
      if (!(param && param->startPos != 0) && fs::exists(fileSavePath)) DeleteFile(fileSavePath);
      fileSavePathTemp = fileSavePath + ".tmp";
      if (fs::exists(fileSavePathTemp)) DeleteFile(fileSavePathTemp);
      curHandle->SetFilePath(fileSavePathTemp);
    }
    // Must precede StartRequest, where StreamHttpClient copies the timeout and file path into its
    // request.
    curHandle->SetTimeout(ReadyTimeout());
    curHandle->StartRequest(curRequest->Type());
    curRequest->ChangeState(WebRequestState::processing);
  } catch (const std::exception& error) {
    // The load cannot even start: its callers learn it at once.
    std::string text = merolin::platform::DescribeException(error);
    Debugger::LogError(this, text);
    curHandle.reset();
    curRequest->Error = text;
    curRequest->Data = std::monostate{};
    curRequest->ChangeState(WebRequestState::error);
    // Creates the promise if nobody has asked for it yet, so that finishing the request has one to
    // reject.
    curRequest->GetPromise();
    Stop(std::nullopt, /*cannotStart=*/true);
  }
}

void WebLoadThread::CheckState() {
  // Between Restart and the delayed StartRequest there is a request but no client, and nothing to
  // poll.
  if (!curRequest || !curHandle) return;
  if (curHandle->IsDone()) {
    ResolveResult();
    return;
  }
  if (curRequest->Type() == WebRequestType::file) {
    curRequest->ContentLength = static_cast<std::int32_t>(curHandle->ContentLength());
    curRequest->LoadBytesSize = static_cast<std::int32_t>(curHandle->LoadBytesSize());
  }
  curRequest->SetProgress(curHandle->Progress());
}

// Returns no value when the result is acceptable. For a download the temporary file must be
// exactly as long as announced: 900 bytes of 1000 give "sizeMatch error: 900 / 1000".
std::optional<std::string> WebLoadThread::CheckResult() {
  if (!IsDownloadFile(curRequest->Type())) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fileSavePathTemp, error)) return "web request Exists error: " + fileSavePathTemp;
  auto size = fs::file_size(fileSavePathTemp, error);
  if (error) return "web request fileInfo Exists error: " + fileSavePathTemp;
  // Also lets Stop add the bytes that arrived after the last second tick.
  curFileSize = static_cast<std::int64_t>(size);
  std::int64_t expected = curHandle->ContentLength();
  if (expected <= 0) {
    if (loadLocal) return std::nullopt;
    return "web request ContentLength error: " + std::to_string(expected);
  }
  if (curFileSize == expected) return std::nullopt;
  return "web request sizeMatch error: " + std::to_string(curFileSize) + " / " +
         std::to_string(expected) + " @" + fileSavePathTemp;
}

void WebLoadThread::ResolveResult() {
  auto err = curHandle->Error();
  std::int32_t code = curHandle->ResponseCode();
  // Tested before the error, so "not modified" counts as done whatever the client reports.
  if (code == 304) {
    curRequest->Data = curHandle->GetData();
    curRequest->ChangeState(WebRequestState::done);
    Stop(std::nullopt);
    return;
  }
  if (!err) err = CheckResult();
  if (err) {
    // A code below 300 covers 0, where no response came, and a success status with a bad file;
    // both may be retried. A 404 or 503 fails at once.
    if (code < 300 && retryTime > 0) {
      retryTime -= 1;
      Restart(*err);
      return;
    }
    // Kept on failure too, so callers can look at what the server sent with the error.
    curRequest->Data = curHandle->GetData();
    Debugger::LogError(this, "Exception: web request error: " + *err + " @" +
                                 curRequest->LoggedUrl() + " webapi:" + WebApi() +
                                 "code:" + std::to_string(code));
    Stop("web request error: " + *err);
    return;
  }
  if (!IsDownloadFile(curRequest->Type())) {
    curRequest->Data = curHandle->GetData();
    curRequest->ChangeState(WebRequestState::done);
    Stop(std::nullopt);
    return;
  }
  if (fs::exists(fileSavePath)) DeleteFile(fileSavePath);
  auto temp = std::get<std::string>(curHandle->GetData());
  // Closes the file before it is renamed; the path was read from the client first.
  curHandle->Dispose();
  std::error_code moveError;
  fs::rename(temp, fileSavePath, moveError);
  if (moveError) {
    // The client is kept, so the next CheckState polls it again and the move can be repeated
    // without waiting for a restart.
    if (retryTime > 0) {
      retryTime -= 1;
      return;
    }
    AppLog::Error("file move error " + temp + " to " + fileSavePath + ": " + moveError.message());
    Debugger::LogError(
        this, "Exception: file move error" + temp + " to " + fileSavePath + moveError.message());
    Stop("file move error " + moveError.message());
    return;
  }
  if (fs::exists(fileSavePath)) {
    curRequest->Data = fileSavePath;
    curRequest->ChangeState(WebRequestState::done);
    Stop(std::nullopt);
  } else if (retryTime > 0) {
    // The next frame checks again; the temporary file is gone, so it restarts.
    retryTime -= 1;
  } else {
    Stop("Exception: download file not exist, make error...");
  }
}

// Drops the current client and schedules a new attempt one second later. Callers lower retryTime
// themselves before calling.
void WebLoadThread::Restart(const std::string& errorMsg) {
  if (curHandle) {
    Debugger::LogError(this, "web request Restart:" + curRequest->LoggedUrl() +
                                 " error:" + errorMsg + "  webapi:" + WebApi());
    curHandle->Stop();
    curHandle.reset();
  }
  // timers_ is this thread's own list: the timeout goes with it.
  timers_.SetTimeout([this] { StartRequest(); }, 1.0f, true);
}

void WebLoadThread::Stop(std::optional<std::string> errorMsg, bool cannotStart) {
  if (!curRequest) return;
  // Cancel outranks a message passed in, and that outranks an error already on the request. With
  // none of them the state set by the caller stands.
  if (curRequest->State() == WebRequestState::cancel) {
    curRequest->Error = "canceled..";
  } else if (errorMsg) {
    curRequest->Error = *errorMsg;
    curRequest->ChangeState(WebRequestState::error);
  } else if (curRequest->Error) {
    curRequest->ChangeState(WebRequestState::error);
  }
  // Adds only what the ticks have not counted: with 800 bytes counted and a final size of 1000,
  // this adds 200.
  if (!loadLocal) TotalDownloadSize += curFileSize - lastCountSize;
  retryTime = 0;
  curFileSize = lastCountSize = lastFreezCheckSize = 0;
  if (curHandle) {
    // Read before the client is stopped, since stopping a running stream transfer drops it and its
    // code would then read 0.
    curRequest->ResponseCode = curHandle->ResponseCode();
    curRequest->ResponseHeader = curHandle->responseHeader();
    curHandle->Stop();
    curHandle.reset();
  }
  // A failed run leaves nothing of its download behind (a refused or missing
  // source still gets an empty file, an error status its body). A later run
  // starts on a fresh temporary file anyway.
  if (!fileSavePathTemp.empty() && curRequest->State() != WebRequestState::done &&
      fs::exists(fileSavePathTemp)) {
    DeleteFile(fileSavePathTemp);
  }
  // The slot is emptied and the callback taken out before the call, so the callback can start the
  // next request on this same slot. It is used once and must be set again for a later run.
  auto request = std::move(curRequest);
  curRequest.reset();
  Runing_ = false;
  auto callback = std::exchange(OnResultCallback, nullptr);
  if (callback) callback(request, cannotStart);
}

void WebLoadThread::OnSecondTick() {
  if (!curHandle) return;
  std::int64_t received = curHandle->LoadBytesSize();
  if (curHandle->Timeout() == 0) {
    freezcheckTime -= 1;
    // From 10 the counter reaches 0 on the tenth tick and -1 on the eleventh, when the check runs.
    if (freezcheckTime < 0) {
      freezcheckTime = kFreezCheckSeconds;
      // Both must hold: this load got nothing since the last check, and the app as a whole is
      // slow. While other loads keep the rate up, a silent one is left to wait.
      if (received == lastFreezCheckSize && DownloadSpeed < kFreezSpeed) {
        if (retryTime < 1) {
          Debugger::LogError(this, "Exception: web request freez:" + curRequest->LoggedUrl() +
                                       " webapi:" + WebApi());
          Stop("request in freez." + std::to_string(received));
        } else {
          retryTime -= 1;
          Restart("freez load: " + std::to_string(received));
        }
        // Stop has zeroed curFileSize by now, so going on would add the received bytes to the
        // total a second time.
        return;
      }
      lastFreezCheckSize = received;
    }
  }
  if (received != 0) {
    // The client reports a running total, so only the growth is added: 500 and then 800 add 500
    // and 300.
    if (!loadLocal) TotalDownloadSize += received - curFileSize;
    curFileSize = lastCountSize = received;
  }
}

}  // namespace ravix
