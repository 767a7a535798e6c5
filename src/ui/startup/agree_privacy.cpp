/*
 * Registers the start-up services for privacy consent, network check and loading with the
 * dependency resolver; the consent one agrees at once, without using its scene object.
 */
#include "ui/startup/agree_privacy.h"

#include "framework/dependency_resolver.h"
#include "ui/startup/loading_impl.h"
#include "ui/startup/network_check_impl.h"

namespace merolin::ui {

ravix::Task<bool> PlatformAndroidAgreePrivacy::Agree(platform::SceneObject*) { co_return true; }

void AgreePrivacyService::Init() {
  ravix::DependencyResolver::Register<IAgreePrivacy, PlatformAndroidAgreePrivacy>();
  ravix::DependencyResolver::Register<INetworkCheck, NetworkCheckImpl>();
  ravix::DependencyResolver::Register<ILoading, LoadingImpl>();
}

}  // namespace merolin::ui
