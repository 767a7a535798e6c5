/*
 * Queues, merges and starts web loads over three groups of slots. Load turns an address into a
 * key, reuses a request already known under it or queues a new one, and tries to give it a slot. A
 * request stays in its pending list while it runs; OnRequestResult takes it out, offers the turn
 * to the next one, and then finishes the request or parks it in reTryList. Update polls the slots,
 * and OnSecondTick drives their timing, the speed figure and the periodic retry of parked
 * requests.
 */
#include "net/web_request_manager.h"

#include <algorithm>

#include "framework/debugger.h"
#include "framework/player_main_loop.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/text.h"

namespace ravix {
namespace {

enum class Kind { Data, File, Background };

// Texture, bundle, audio and file all fall to the default, so they share the File queue and its 5
// slots.
Kind KindOf(WebRequestType type) {
  switch (type) {
    case WebRequestType::text:
    case WebRequestType::bytes:
      return Kind::Data;
    case WebRequestType::backGroundFile:
      return Kind::Background;
    default:
      return Kind::File;
  }
}

std::size_t CapacityOf(Kind kind) {
  switch (kind) {
    case Kind::Data:
      return 10;
    case Kind::File:
      return 5;
    case Kind::Background:
      return 1;
  }
  return 1;
}

// An absent method counts as GET, and case is ignored, so "Get" and "GET" lead to the same kind of
// key.
bool IsGet(const std::optional<std::string>& method) {
  if (!method) return true;
  return merolin::platform::text::EqualsIgnoreCase(*method, "get");
}

}  // namespace

std::shared_ptr<WebAsyncRequest> PendingRequests::Find(const std::string& key) const {
  auto found = byKey_.find(key);
  return found == byKey_.end() ? nullptr : found->second;
}

// A key already present keeps its first request and the new one is ignored. Testing emplace's
// result keeps order_ and byKey_ holding the same requests.
void PendingRequests::Add(const std::shared_ptr<WebAsyncRequest>& request) {
  if (byKey_.emplace(request->PrivateKey(), request).second) order_.push_back(request);
}

void PendingRequests::Remove(const std::string& key) {
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return;
  // The vector goes first: found->second lives in the map node, which the next line destroys.
  std::erase(order_, found->second);
  byKey_.erase(found);
}

WebRequestManager& WebRequestManager::instance() {
  static auto* manager = new WebRequestManager();
  return *manager;
}

WebRequestManager::WebRequestManager()
    : playerLoop(PlayerMainLoop::PlayerLoopManager().CreateInternal()),
      tick(PlayerMainLoop::TickManager().CreateInternal()) {
  loopID = playerLoop->SetUpdate(Action::Of<&WebRequestManager::Update>(this));
  ResetTickCallback();
}

void WebRequestManager::ResetTickCallback() {
  merolin::platform::AppLog::Debug(" ## ResetTickCallback id:" + std::to_string(tickId) +
                                   " count:" + std::to_string(TickCount_));
  // Timer ids start at 0, so "not 0" cannot mean "armed": the first interval
  // of the process would never be cleared and the tick would run twice.
  if (tickArmed_) tick->ClearInterval(tickId);
  // The manager is never destroyed (see instance()), so `this` outlives the tick.
  tickId = tick->SetInterval([this] { OnSecondTick(); }, 1.0f, true);
  tickArmed_ = true;
}

// Loads with equal keys share one request. For a GET, "a/" with the file name "b.png" gives
// "a/b.png", and "a/b.png" with the same name stays as it is, so both merge. With another method a
// running number is appended, "u" becoming "u0" and then "u1", so two uploads to one address stay
// separate.
std::string WebRequestManager::KeyOf(const std::string& url, const WebRequestExParam* exParam) {
  if (!exParam) return url;
  if (IsGet(exParam->Method)) {
    const auto& name = exParam->FileName;
    return name.empty() || url.ends_with(name) ? url : url + name;
  }
  return url + std::to_string(GID++);
}

PendingRequests& WebRequestManager::PendingOf(WebRequestType type) {
  switch (KindOf(type)) {
    case Kind::Data:
      return dataRequestList;
    case Kind::File:
      return fileRequestList;
    case Kind::Background:
      return backgroundList;
  }
  return dataRequestList;
}

std::vector<std::unique_ptr<WebLoadThread>>& WebRequestManager::SlotsOf(WebRequestType type) {
  switch (KindOf(type)) {
    case Kind::Data:
      return dataThreadList;
    case Kind::File:
      return fileThreadList;
    case Kind::Background:
      return backgroundThreadList;
  }
  return dataThreadList;
}

// Looks through the pending lists first, then through the parked failures, newest first. A parked
// match is reset to waiting and queued again, so a new load of it need not wait for the next retry
// round.
std::shared_ptr<WebAsyncRequest> WebRequestManager::FindRequest(const std::string& key) {
  for (auto* pending : {&backgroundList, &fileRequestList, &dataRequestList}) {
    if (auto found = pending->Find(key)) return found;
  }
  for (auto it = reTryList.rbegin(); it != reTryList.rend(); ++it) {
    if ((*it)->PrivateKey() != key) continue;
    auto request = *it;
    Debugger::LogWarning(this, "reset error: " + key);
    request->Error.reset();
    request->ChangeState(WebRequestState::waiting);
    // A reverse iterator's base points one element past it, hence the step before erasing. The
    // local copy keeps the request alive, and the loop is left at once because the erase
    // invalidates the iterator.
    reTryList.erase(std::next(it).base());
    PendingOf(request->Type()).Add(request);
    return request;
  }
  return nullptr;
}

std::shared_ptr<WebAsyncOption> WebRequestManager::Load(
    const std::string& _url, WebRequestType _type,
    std::shared_ptr<const WebRequestExParam> _exParam) {
  MEROLIN_ASSERT_MAIN_THREAD();
  std::string key = KeyOf(_url, _exParam.get());
  auto request = FindRequest(key);
  if (!request) {
    request = std::make_shared<WebAsyncRequest>(key, _url, _type, _exParam);
    PendingOf(_type).Add(request);
  }
  // A foreground load of a file that was only wanted in the background.
  if (_type == WebRequestType::file && request->Type() == WebRequestType::backGroundFile &&
      request->State() != WebRequestState::processing) {
    // The list is changed together with the type, because PendingOf finds the list by type. A
    // running request is left alone for the same reason: OnRequestResult must still find it in the
    // background list.
    backgroundList.Remove(key);
    request->ResetType(WebRequestType::file);
    fileRequestList.Add(request);
  }
  NotifyRequest(request);
  return WebAsyncOption::Create(request);
}

// Acts on the request's state: a running one already has its slot, a cancelled or done one is
// completed again, and a waiting or failed one is started if a slot is free.
void WebRequestManager::NotifyRequest(const std::shared_ptr<WebAsyncRequest>& request) {
  switch (request->State()) {
    case WebRequestState::processing:
      return;
    case WebRequestState::cancel:
    case WebRequestState::done:
      OnRequestResult(request, false);
      return;
    case WebRequestState::waiting:
    case WebRequestState::error:
      request->SetFinished(false);
      // Without a free slot the request simply stays in its pending list, until a finishing
      // request of its kind passes the turn on.
      if (auto* slot = GetFreeThread(request)) slot->Start(request, timeout);
      return;
  }
}

// Adds slots until the kind's capacity is reached and only then looks for an idle one; null means
// that all are busy. The returned pointer stays valid when the vector grows, since the slots are
// held by unique_ptr.
WebLoadThread* WebRequestManager::GetFreeThread(const std::shared_ptr<WebAsyncRequest>& request) {
  auto& slots = SlotsOf(request->Type());
  WebLoadThread* slot = nullptr;
  if (slots.size() < CapacityOf(KindOf(request->Type()))) {
    slots.push_back(std::make_unique<WebLoadThread>(*tick));
    slot = slots.back().get();
  } else {
    for (auto& candidate : slots) {
      if (!candidate->Runing()) {
        slot = candidate.get();
        break;
      }
    }
  }
  if (slot) {
    slot->OnResultCallback = [this](const std::shared_ptr<WebAsyncRequest>& done,
                                    bool cannotStart) { OnRequestResult(done, cannotStart); };
  }
  return slot;
}

// Picks the first request in arrival order that is not running and not negative, else the first
// negative one. With negative A, running B and normal C queued, C is chosen. Null when all are
// running or the list is empty.
std::shared_ptr<WebAsyncRequest> WebRequestManager::GetFreeRequest(const PendingRequests& pending) {
  std::shared_ptr<WebAsyncRequest> lowPriority;
  for (const auto& request : pending.inOrder()) {
    if (request->State() == WebRequestState::processing) continue;
    if (!request->IsNegative()) return request;
    if (!lowPriority) lowPriority = request;
  }
  return lowPriority;
}

void WebRequestManager::NotifyRequest(WebRequestType type) {
  std::shared_ptr<WebAsyncRequest> next;
  if (type == WebRequestType::file) {
    next = GetFreeRequest(!fileRequestList.empty() ? fileRequestList : backgroundList);
  } else if (type == WebRequestType::backGroundFile) {
    // Running requests are still in fileRequestList, so even one foreground file in progress holds
    // back the next background download here.
    if (fileRequestList.empty()) next = GetFreeRequest(backgroundList);
  } else {
    next = GetFreeRequest(PendingOf(type));
  }
  if (next) NotifyRequest(next);
}

void WebRequestManager::OnRequestResult(const std::shared_ptr<WebAsyncRequest>& request,
                                        bool cannotStart) {
  // Removed before the next request is sought, so that the finished one cannot be picked again.
  PendingOf(request->Type()).Remove(request->PrivateKey());
  NotifyRequest(request->Type());
  const auto& param = request->ExParam();
  std::int32_t r = param ? param->retryTime : -1;
  // Parks only an error whose retryTime is -1, also the default without options, and whose code is
  // below 300. An error with code 200 is parked; one with 404, or with retryTime 3, is finished.
  // Returning early skips SetFinished(true), so a parked request does not count as finished.
  if (!cannotStart && request->State() == WebRequestState::error && r == -1 &&
      request->ResponseCode < 300) {
    Debugger::Log(this, "Request need retry :" + request->LoggedKey());
    reTryList.push_back(request);
    return;
  }
  request->SetFinished(true);
}

std::size_t WebRequestManager::RunningSlots(WebRequestType type) const {
  // SlotsOf has no const form; the slots are only read here.
  auto& slots = const_cast<WebRequestManager*>(this)->SlotsOf(type);
  return static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot->Runing(); }));
}

void WebRequestManager::Update() {
  // Indexes: a completion may start a load that adds a slot.
  for (auto* slots : {&dataThreadList, &fileThreadList, &backgroundThreadList}) {
    // Counts down from the size at entry: with 3 slots it visits 2, 1 and 0, and a slot added
    // meanwhile at index 3 waits for the next frame. The index is signed so that the loop can end
    // below 0.
    for (auto i = static_cast<std::ptrdiff_t>(slots->size()) - 1; i >= 0; --i) {
      (*slots)[i]->CheckState();
    }
  }
}

void WebRequestManager::OnSecondTick() {
  TickCount_ += 1;
  for (auto* slots : {&dataThreadList, &fileThreadList, &backgroundThreadList}) {
    for (auto i = static_cast<std::ptrdiff_t>(slots->size()) - 1; i >= 0; --i) {
      (*slots)[i]->OnSecondTick();
    }
  }
  // Bytes gained since the previous tick: a total of 5000 after 3000 gives 2000. The total is read
  // after the slots' own ticks, so anything they add is included.
  downloadSpeed = static_cast<std::int32_t>(WebLoadThread::TotalDownloadSize - lastDownloadSize);
  WebLoadThread::DownloadSpeed = downloadSpeed;
  lastDownloadSize = WebLoadThread::TotalDownloadSize;
  // From 5, five ticks count down to 0 and return; the sixth reaches -1 and retries, so a round
  // comes every six ticks.
  retryTime -= 1;
  if (retryTime >= 0) return;
  retryTime = 5;
  RetryErrorRequest();
}

void WebRequestManager::RetryErrorRequest() {
  // The list is moved out first, so a request parked during the loop lands in the emptied
  // reTryList and waits for the next round instead of disturbing the iteration.
  auto retrying = std::move(reTryList);
  reTryList.clear();
  for (const auto& request : retrying) {
    Debugger::LogWarning(this, "webRetry: " + request->LoggedKey());
    request->Error.reset();
    request->ChangeState(WebRequestState::waiting);
    // OnRequestResult took the request out of its list. It must be back before NotifyRequest, or
    // it would be lost when no slot is free.
    PendingOf(request->Type()).Add(request);
    NotifyRequest(request);
  }
}

}  // namespace ravix
