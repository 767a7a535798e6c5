#include "share/native_share_handler.h"

#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/json_record.h"
#include "bridge/page_address.h"
#include "framework/dependency_resolver.h"
#include "framework/loom.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/weak_ref.h"
#include "services/native_share.h"

namespace merolin::share {
namespace {

using platform::AppLog;
using platform::Texture;
using ShareResult = services::INativeShare::ShareResult;

// A QR code that cannot be fetched is a failed share, not an endless wait.
constexpr std::int32_t kLoadRetries = 2;
constexpr char kSharedFileName[] = "image.jpg";

// The encoded image, empty when none arrived. Taken as bytes: decoding is
// left to a worker thread.
ravix::Task<std::vector<std::uint8_t>> LoadQrCode(std::string url) {
  if (!bridge::PageAddress::MayFetch(url)) co_return std::vector<std::uint8_t>{};
  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->retryTime = kLoadRetries;
  auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::bytes, param);
  co_await *option;
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&option->GetResult());
  if (option->GetError() || !bytes) co_return std::vector<std::uint8_t>{};
  co_return *bytes;
}

// Runs `work` on a thread of its own and resumes the caller on the main
// thread with its result: decoding and drawing a picture of this size takes
// longer than a frame.
template <class T>
ravix::Task<T> OffMainThread(std::function<T()> work) {
  ravix::TaskCompletionSource<T> done;
  auto finished = done.GetTask();
  // The worker owns what it needs and hands its result to the main thread,
  // where the task completes like every continuation; nobody waits for it, so
  // a share abandoned meanwhile leaves nothing behind.
  std::thread([work = std::move(work), done]() mutable {
    try {
      ravix::Loom::Post([done, result = work()]() mutable { done.SetResult(std::move(result)); });
    } catch (...) {
      ravix::Loom::Post(
          [done, error = std::current_exception()]() mutable { done.SetException(error); });
    }
  }).detach();
  co_await finished;
  co_return finished.Result();
}

std::shared_ptr<const Texture> LoadBackground() {
  std::ifstream in(platform::Paths::StreamingAssetsPath() / NativeShareHandler::kBackground,
                   std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return Texture::Decode(bytes);
}

}  // namespace

std::shared_ptr<Texture> NativeShareHandler::SharePicture(std::shared_ptr<const Texture> qr,
                                                          const std::string& url) {
  // Through JPEG and back: the code loses its transparency, so it shows on
  // the picture as the page saw it on white.
  if (auto flattened = Texture::Decode(qr->EncodeToJPG(100))) {
    qr = std::move(flattened);
  } else {
    AppLog::Error("转化成JPG出错 地址:" + url + ".");
  }
  return TextureComposer(LoadBackground(), qr, kQrLeft, kQrTop, kQrSide, kQrSide);
}

void NativeShareHandler::HandleAsync(platform::WebViewObject* object, const std::string& msg) {
  Share(object, msg).Detach("NativeShare");
}

ravix::Task<void> NativeShareHandler::Share(platform::WebViewObject* object, std::string msg) {
  // The page may go away while the QR code loads or the sheet is up.
  const platform::WeakRef<platform::WebViewObject> page(object);
  NativeShareMethod request;
  try {
    request = bridge::ParseRecord<NativeShareMethod>(msg);
  } catch (const std::exception&) {
    AppLog::Error("NativeShareHandler 未按照预期传递参数.");
    co_return;
  }
  const auto answer = [page, method = request.method, id = request.id](bool shared) {
    const auto script = bridge::answers::Boolean(method, id, shared);
    Answer(page.Get(), script);
    return script;
  };
  if (request.qrcodeUrl.empty()) {
    AppLog::Error("NativeShareHandler qrcodeUrl 参数为空.");
    answer(false);
    co_return;
  }

  auto loading = LoadQrCode(request.qrcodeUrl);
  auto encoded = co_await loading;
  auto decoding = OffMainThread<std::shared_ptr<Texture>>(
      [encoded = std::move(encoded)] { return Texture::Decode(encoded); });
  std::shared_ptr<const Texture> qr = co_await decoding;
  if (!qr) {
    AppLog::Error("未能正常从链接中下载二维码" + request.qrcodeUrl);
    answer(false);
    co_return;
  }
  auto drawing = OffMainThread<std::shared_ptr<Texture>>(
      [qr = std::move(qr), url = request.qrcodeUrl] { return SharePicture(qr, url); });
  std::shared_ptr<Texture> composed = co_await drawing;

  auto share = ravix::DependencyResolver::Resolve<services::INativeShare>();
  if (!share) co_return;
  share->Clear()
      .AddFile(composed, kSharedFileName)
      .SetCallback([answer, composed](ShareResult result, const std::string& shareTarget) mutable {
        AppLog::Info(std::string("NativeShareHandler Share success.s:") +
                     platform::ToString(result) + " t:" + shareTarget);
        AppLog::Info(answer(result == ShareResult::Shared));
        composed.reset();
      })
      .Share();
}

MEROLIN_BRIDGE_HANDLER(NativeShareHandler, "NativeShare");

}  // namespace merolin::share
