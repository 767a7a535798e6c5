#include "bridge/handlers/one_click_login_handlers.h"

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "bridge/handlers/page_reply.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/system/crash_reporter.h"
#include "services/one_key_login.h"

namespace merolin::bridge {

using platform::AppLog;
using ravix::DependencyResolver;
using services::IOneKeyLoginService;

// A platform without one-click login registers no service: there it is never
// offered.
class NativeCanOneClickLoginHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeCanOneClickLoginMethod>(msg);
    auto service = DependencyResolver::Resolve<IOneKeyLoginService>();
    Answer(object, answers::Boolean(request.method, request.id, service && service->CanLogin()));
  }
};
MEROLIN_BRIDGE_HANDLER(NativeCanOneClickLoginHandler, "NativeCanOneClickLogin");

class NativeOneClickLoginHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    auto request = ParseRecord<NativeOneClickLoginMethod>(msg);
    auto service = DependencyResolver::Resolve<IOneKeyLoginService>();
    if (!service) {
      // The page asks NativeCanOneClickLogin first, which said no.
      AppLog::Error("NativeOneClickLogin: this platform has no one-click login");
      return;
    }
    const PageReply reply(object, request);
    // The service keeps one set of events: this request's replace any
    // earlier request's, which then goes unanswered.
    service->onTokenSuccess = [reply](const std::string& token) {
      // The token is a credential: it goes to the page and nowhere else.
      reply.Answer(NativeOneClickLoginResponse{200, token, std::nullopt});
    };
    service->onTokenFailed = [reply](std::int32_t, const std::string& error) {
      const auto text = "onTokenFailed:" + error;
      AppLog::Error(text);
      platform::CrashReporter::Instance().CaptureMessage(text, platform::LogLevel::Info);
      reply.Answer(NativeOneClickLoginResponse{201, std::nullopt, error});
    };
    // Another way to log in, or backing out, is the front-end's to show: it
    // gets a route, and this request no answer.
    service->onOtherMethod = [reply, backUrl = request.backUrl,
                              goUrl = request.goUrl](std::int32_t code) {
      if (code == 1) reply.Evaluate(events::NativeRoutePush(goUrl, backUrl));
      if (code == 2) reply.Evaluate(events::NativeRouteReplace(backUrl));
    };
    service->GetToken();
  }
};
MEROLIN_BRIDGE_HANDLER(NativeOneClickLoginHandler, "NativeOneClickLogin");

}  // namespace merolin::bridge
