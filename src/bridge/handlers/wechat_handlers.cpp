#include "bridge/handlers/wechat_handlers.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/handlers/page_reply.h"
#include "bridge/page_address.h"
#include "framework/async/task.h"
#include "framework/dependency_resolver.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/settings/settings.h"
#include "services/wechat.h"

namespace merolin::bridge {
namespace {

using platform::AppLog;
using ravix::DependencyResolver;
using services::IWeChatInit;
using services::IWXLogin;
using services::IWxShare;

constexpr std::string_view kNotInstalled = "未安装微信.";
constexpr std::string_view kInitFailed = "初始化失败.";
// The card image keeps one name, so the folder never holds more than the
// latest share's.
constexpr std::string_view kShareImageName = "00000000-0000-0000-0000-000000000000";
// The share waits on the image: a host that does not answer must end the
// wait after a few attempts, as the scheduler's own retries never stop.
constexpr std::int32_t kImageRetries = 2;

void RegisterApp(IWeChatInit& init) {
  const auto& settings = platform::Settings::Current();
  init.RegisterApp(settings.wechatAppId, settings.wechatUniversalLink);
}

// Empties the folder of the previous share's image and downloads this one's
// into it. The path is returned whatever the download's outcome: a missing
// image does not stop a share.
ravix::Task<std::string> DownloadShareImage(std::string url) {
  const auto dir = platform::Paths::PersistentDataPath() / "ShareTemp";
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir, error);
  const auto dirText = dir.string() + "/";
  if (PageAddress::MayFetch(url)) {
    auto param = std::make_shared<ravix::WebRequestExParam>();
    param->DownloadDir = dirText;
    param->FileName = kShareImageName;
    param->retryTime = kImageRetries;
    auto option =
        ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::file, param);
    co_await *option;
  } else {
    AppLog::Error("NativeWeChatShare: not an address the page may have fetched");
  }
  co_return dirText + std::string(kShareImageName);
}

}  // namespace

// A platform without the messaging app registers none of its services; there
// it counts as not installed.

class NativeIsInstallWeChatHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeIsInstallWeChatMethod>(msg);
    bool installed = false;
    if (auto init = DependencyResolver::Resolve<IWeChatInit>()) {
      RegisterApp(*init);
      installed = init->IsWeChatInstalled();
    }
    Answer(object, answers::Boolean(request.method, request.id, installed));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeIsInstallWeChatHandler, "NativeIsInstallWeChat");

class NativeWeChatLoginHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeWeChatLoginMethod>(msg);
    const PageReply reply(object, request);
    const WeChatLoginResponse notInstalled{203, std::nullopt, std::string(kNotInstalled)};
    auto init = DependencyResolver::Resolve<IWeChatInit>();
    auto login = DependencyResolver::Resolve<IWXLogin>();
    if (!init || !login) {
      reply.Answer(notInstalled);
      return;
    }
    RegisterApp(*init);
    if (!init->IsWeChatInstalled()) {
      reply.Answer(notInstalled);
      return;
    }
    // The service keeps one set of events: this request's replace any
    // earlier request's, which then goes unanswered.
    login->OnLoginEvent = [reply](const std::string&, const std::string& code) {
      // The code is a credential: it goes to the page and nowhere else.
      reply.Answer(WeChatLoginResponse{code.empty() ? 202 : 200, code, std::nullopt});
    };
    login->OnInitFailEvent = [reply] {
      reply.Answer(WeChatLoginResponse{201, std::nullopt, std::string(kInitFailed)});
    };
    login->OnNotInstalledEvent = [reply, notInstalled] { reply.Answer(notInstalled); };
    login->OnLogEvent = [](const std::string& text) { AppLog::Debug(text); };
    login->WxLogin();
  }
};
MEROLIN_BRIDGE_HANDLER(NativeWeChatLoginHandler, "NativeWeChatLogin");

class NativeWeChatShareHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    Share(object, msg).Detach("NativeWeChatShare");
  }

 private:
  static ravix::Task<void> Share(platform::WebViewObject* object, std::string msg) {
    auto request = ParseRecord<NativeWeChatShareMethod>(msg);
    const PageReply reply(object, request);
    const WeChatShareResult notInstalled{203, std::string(kNotInstalled)};
    auto init = DependencyResolver::Resolve<IWeChatInit>();
    auto share = DependencyResolver::Resolve<IWxShare>();
    if (!init || !share) {
      reply.Answer(notInstalled);
      co_return;
    }
    share->Init();
    RegisterApp(*init);
    std::string image;
    if (!request.resPath.empty()) {
      auto download = DownloadShareImage(request.resPath);
      image = co_await download;
    }
    if (!init->IsWeChatInstalled()) {
      reply.Answer(notInstalled);
      co_return;
    }
    // Whatever happened inside the app, the end of the share is a success.
    share->OnShareEnd = [reply](const std::string&) {
      reply.Answer(WeChatShareResult{200, std::nullopt});
    };
    share->ShareMiniProgram(request.url, request.userName, request.path, request.withShareTicket,
                            request.type, request.title, request.desc, image);
  }
};
MEROLIN_BRIDGE_HANDLER(NativeWeChatShareHandler, "NativeWeChatShare");

}  // namespace merolin::bridge
