#include "framework/internal_player_loop.h"

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace ravix {

int InternalPlayerLoop::SetUpdate(Action action) {
  MEROLIN_ASSERT_MAIN_THREAD();
  for (auto it = updateList.rbegin(); it != updateList.rend(); ++it) {
    if (it->Fun == action) return it->id;
  }
  ActionData data;
  data.Fun = std::move(action);
  updateList.push_back(std::move(data));
  return updateList.back().id;
}

void InternalPlayerLoop::UpdataLogic() {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Actions added during the pass land behind the walk and first run next frame.
  for (auto i = static_cast<std::ptrdiff_t>(updateList.size()) - 1; i >= 0; --i) {
    try {
      // A copy: an action that adds another may move the list under us.
      Action fun = updateList[i].Fun;
      fun();
    } catch (...) {
      merolin::platform::AppLog::Exception(std::current_exception());
    }
  }
}

}  // namespace ravix
