#include "platform/runtime/runtime.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/log/app_log.h"
#include "platform/runtime/input.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"

namespace merolin::platform {
namespace {

Runtime* current = nullptr;
// Set by the handler on whichever thread the signal lands, read by the main
// thread: a lock-free atomic, which a signal handler may touch.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnQuitSignal(int signo) { pendingSignal.store(signo, std::memory_order_relaxed); }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the frame sleep must wake up to notice the signal.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Call>
void Guarded(Call&& call) {
  try {
    call();
  } catch (...) {
    AppLog::Exception(std::current_exception());
  }
}

}  // namespace

bool Component::destroying() const { return destroyPending_ || (owner_ && owner_->destroying()); }

void SceneObject::Attach(std::unique_ptr<Component> component) {
  component->owner_ = this;
  component->addedInFrame_ = runtime_.frameCount();
  components_.push_back(std::move(component));
  if (runtime_.eagerFrames()) MainThreadContext::Instance().Wake();
}

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)), targetFrameRate_(options_.targetFrameRate) {
  if (current) throw std::logic_error("a runtime already exists in this process");
  current = this;
  MainThread::Install();
  Time::Install(options_.clock ? options_.clock : std::make_shared<SteadyClock>());
  // From the start, not from Run: a quit signal that came before would be
  // lost where the shell started it with SIGINT ignored (a background job).
  if (options_.handleSignals) InstallSignalHandlers();
}

Runtime::~Runtime() {
  Shutdown();
  MainThreadContext::Instance().Clear();
  current = nullptr;
}

Runtime& Runtime::Current() {
  if (!current) throw std::logic_error("no runtime is running");
  return *current;
}

SceneObject& Runtime::CreateSceneObject(std::string name) {
  MEROLIN_ASSERT_MAIN_THREAD();
  objects_.push_back(std::unique_ptr<SceneObject>(new SceneObject(*this, std::move(name))));
  return *objects_.back();
}

void Runtime::Destroy(SceneObject& object) {
  MEROLIN_ASSERT_MAIN_THREAD();
  object.destroyPending_ = true;
}

void Runtime::Destroy(Component& component) {
  MEROLIN_ASSERT_MAIN_THREAD();
  component.destroyPending_ = true;
}

void Runtime::RunNextFrame(std::function<void()> action) {
  MEROLIN_ASSERT_MAIN_THREAD();
  nextFrame_.push_back(std::move(action));
}

void Runtime::Quit(int exitCode) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (quitRequested_) return;
  quitRequested_ = true;
  exitCode_ = exitCode;
}

template <class Call>
void Runtime::ForEachLiveComponent(Call&& call) {
  // Indexes, not iterators: callbacks may add objects and components.
  for (std::size_t o = 0; o < objects_.size(); ++o) {
    if (objects_[o]->destroyPending_) continue;
    auto& components = objects_[o]->components_;
    for (std::size_t c = 0; c < components.size(); ++c) {
      Component& component = *components[c];
      if (!component.destroyPending_) call(component);
    }
  }
}

void Runtime::SetPaused(bool paused) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (paused == paused_) return;
  paused_ = paused;
  ForEachLiveComponent([&](Component& c) { Guarded([&] { c.OnApplicationPause(paused); }); });
}

void Runtime::SetFocused(bool focused) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (focused == focused_) return;
  focused_ = focused;
  ForEachLiveComponent([&](Component& c) { Guarded([&] { c.OnApplicationFocus(focused); }); });
}

void Runtime::Step() {
  MEROLIN_ASSERT_MAIN_THREAD();
  ++frameCount_;
  Time::BeginFrame();
  Input::BeginFrame();
  CheckSignals();
  MainThreadContext::Instance().Drain();
  std::vector<std::function<void()>> due;
  due.swap(nextFrame_);
  for (auto& action : due) Guarded(action);
  UpdateComponents();
  DestroyPending();
  if (options_.maxFrames && frameCount_ >= *options_.maxFrames) Quit(0);
}

void Runtime::UpdateComponents() {
  ForEachLiveComponent([&](Component& c) {
    if (!c.started_) {
      if (c.addedInFrame_ >= frameCount_) return;
      c.started_ = true;
      Guarded([&] { c.Start(); });
      if (c.destroyPending_) return;
    }
    Guarded([&] { c.Update(); });
  });
}

void Runtime::DestroyPending() {
  for (std::size_t o = 0; o < objects_.size(); ++o) {
    auto& components = objects_[o]->components_;
    bool wholeObject = objects_[o]->destroyPending_;
    for (std::size_t c = 0; c < components.size(); ++c) {
      if (wholeObject || components[c]->destroyPending_) {
        components[c]->destroyPending_ = true;
        Guarded([&] { components[c]->OnDestroy(); });
      }
    }
    std::erase_if(components, [](const auto& c) { return c->destroyPending_; });
  }
  std::erase_if(objects_, [](const auto& o) { return o->destroyPending_; });
}

void Runtime::CheckSignals() {
  if (int signo = pendingSignal.exchange(0, std::memory_order_relaxed); signo != 0) {
    AppLog::Info(signo == SIGINT ? "SIGINT received, quitting" : "SIGTERM received, quitting");
    Quit(0);
  }
}

void Runtime::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (auto& object : objects_) object->destroyPending_ = true;
  DestroyPending();
  nextFrame_.clear();
}

void Runtime::WaitForNextFrame(double& deadline) {
  if (targetFrameRate_ <= 0) return;
  double now = MonotonicSeconds();
  deadline += 1.0 / targetFrameRate_;
  // A frame that overran starts the schedule again instead of rushing to catch up.
  if (deadline < now) deadline = now;
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline);
  until.tv_nsec = static_cast<long>((deadline - static_cast<double>(until.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    if (pendingSignal.load(std::memory_order_relaxed) != 0) return;
  }
}

int Runtime::Run() {
  MEROLIN_ASSERT_MAIN_THREAD();
  double deadline = MonotonicSeconds();
  while (!quitRequested_) {
    Step();
    if (!quitRequested_) WaitForNextFrame(deadline);
  }
  Shutdown();
  return exitCode_;
}

}  // namespace merolin::platform
