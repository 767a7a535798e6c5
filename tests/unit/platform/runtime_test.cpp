/*
 * Drives a Runtime frame by frame and checks what it called, and in what order. Scene objects get
 * Probe components that write their callbacks to a shared log; the test steps the runtime and
 * compares the log. Time comes from a ManualClock, so it passes when a test advances it. The time
 * scale and the wake handler live outside the fixture, so the tests that change them put them back
 * before they end.
 */
#include "platform/runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_source.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"
#include "support/recording_web_view.h"

namespace {

using ::testing::ElementsAre;
using namespace merolin::platform;

using Log = std::shared_ptr<std::vector<std::string>>;

class Probe : public Component {
 public:
  Probe(Log log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  // Skipped when empty. It runs after the update entry is written, so the entry stays even when
  // the hook throws.
  std::function<void()> onUpdate;

 protected:
  void Start() override { log_->push_back(name_ + ".start"); }
  void Update() override {
    log_->push_back(name_ + ".update");
    if (onUpdate) onUpdate();
  }
  void OnApplicationPause(bool paused) override {
    log_->push_back(name_ + (paused ? ".pause" : ".resume"));
  }
  void OnApplicationFocus(bool focused) override {
    log_->push_back(name_ + (focused ? ".focus" : ".blur"));
  }
  void OnDestroy() override { log_->push_back(name_ + ".destroy"); }

 private:
  Log log_;
  std::string name_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  // Called from the initialiser of runtime_, so clock_ must stay declared above it; otherwise this
  // would copy a pointer not yet constructed.
  RuntimeOptions Options() {
    RuntimeOptions options;
    options.clock = clock_;
    return options;
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  Runtime runtime_{Options()};
  Log log_ = std::make_shared<std::vector<std::string>>();
};

// A component added during frame 1 gets neither Start nor Update in that frame; in frame 2 both
// come, after the update of the older component.
TEST_F(RuntimeTest, ComponentStartsInTheFrameAfterItWasAdded) {
  auto& object = runtime_.CreateSceneObject("a");
  auto& a = object.AddComponent<Probe>(log_, "a");
  a.onUpdate = [&] {
    if (!object.GetComponent<Probe>() || log_->size() > 2) return;
    object.AddComponent<Probe>(log_, "b");  // added during frame 1
  };
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("a.start", "a.update"));
  log_->clear();
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("a.update", "b.start", "b.update"));
}

// A component destroyed before its first Start still gets OnDestroy: "b" logs a destroy with no
// start before it.
TEST_F(RuntimeTest, DestroyTakesEffectAtTheEndOfTheFrame) {
  auto& object = runtime_.CreateSceneObject("a");
  auto& a = object.AddComponent<Probe>(log_, "a");
  auto& other = runtime_.CreateSceneObject("b");
  other.AddComponent<Probe>(log_, "b");
  a.onUpdate = [&] { runtime_.Destroy(other); };
  runtime_.Step();
  // "b" was already marked when its turn came; it is not updated again.
  EXPECT_THAT(*log_, ElementsAre("a.start", "a.update", "b.destroy"));
  log_->clear();
  // The hook destroys the component that owns it while it is still running, which relies on
  // removal waiting for the end of the frame.
  a.onUpdate = [&] { runtime_.Destroy(a); };
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("a.update", "a.destroy"));
  log_->clear();
  runtime_.Step();
  EXPECT_TRUE(log_->empty());
}

// Five calls give four entries, because the repeated SetPaused(true) changes nothing. No Step
// runs, so the callbacks arrive at once, even at a component that has not started.
TEST_F(RuntimeTest, PauseAndFocusReachEveryComponentOnChange) {
  runtime_.CreateSceneObject("a").AddComponent<Probe>(log_, "a");
  runtime_.SetPaused(true);
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  runtime_.SetFocused(false);
  runtime_.SetFocused(true);
  EXPECT_THAT(*log_, ElementsAre("a.pause", "a.resume", "a.blur", "a.focus"));
}

TEST_F(RuntimeTest, FailingComponentIsLoggedAndTheFrameGoesOn) {
  LogCapture capture;
  auto& a = runtime_.CreateSceneObject("a").AddComponent<Probe>(log_, "a");
  runtime_.CreateSceneObject("b").AddComponent<Probe>(log_, "b");
  a.onUpdate = [] { throw std::runtime_error("update broke"); };
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("a.start", "a.update", "b.start", "b.update"));
  EXPECT_TRUE(capture.Contains(LogLevel::Exception, "update broke"));
}

TEST_F(RuntimeTest, PostedWorkRunsInTheNextFrameFirstPostedFirst) {
  auto& context = MainThreadContext::Instance();
  // Joining here fixes the order: 0, 1 and 2 are queued before anything the main thread posts. i
  // is captured by value because the loop is over when the work runs.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) context.Post([this, i] { log_->push_back(std::to_string(i)); });
  }).join();
  // The outer closure runs in the first Step and queues the inner one, which has to wait for the
  // second.
  context.Post([&] { context.Post([&] { log_->push_back("posted by posted"); }); });
  runtime_.RunNextFrame([&] { log_->push_back("next frame"); });
  EXPECT_TRUE(log_->empty());
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("0", "1", "2", "next frame"));
  runtime_.Step();
  EXPECT_THAT(*log_, ElementsAre("0", "1", "2", "next frame", "posted by posted"));
}

// The frame loop's driver hears of new work so that, while frames are
// eager, it can run the next frame at once: posts from any thread always
// wake it, components added only while eager.
TEST_F(RuntimeTest, PostsAndEagerlyAddedComponentsWakeTheFrameLoop) {
  auto& context = MainThreadContext::Instance();
  // Atomic because the first post, and the wake it causes, happen off the main thread.
  std::atomic<int> wakes = 0;
  context.SetWakeHandler([&] { ++wakes; });
  std::thread([&] { context.Post([] {}); }).join();
  EXPECT_EQ(wakes, 1);

  auto& object = runtime_.CreateSceneObject("o");
  object.AddComponent<Probe>(log_, "calm");
  EXPECT_EQ(wakes, 1) << "a component added at the frame rate waits for its frame";
  runtime_.SetEagerFrames(true);
  object.AddComponent<Probe>(log_, "eager");
  EXPECT_EQ(wakes, 2);
  context.Wake();
  EXPECT_EQ(wakes, 3);

  // The handler refers to the local wakes, so it must be removed before this test returns.
  context.SetWakeHandler(nullptr);
  context.Post([] {});
  EXPECT_EQ(wakes, 3);
  runtime_.Step();
}

TEST_F(RuntimeTest, ClocksAreRealAndScaledAtFrameStart) {
  Time::SetTimeScale(2.0f);
  // Real time follows the clock at once, while game time waits for a frame: 0.5 s at scale 2 then
  // gives a game time and a delta of 1.0.
  clock_->Advance(0.5);
  EXPECT_FLOAT_EQ(Time::RealtimeSinceStartup(), 0.5f);
  EXPECT_FLOAT_EQ(Time::GameTime(), 0.0f);  // moves only when a frame begins
  runtime_.Step();
  EXPECT_FLOAT_EQ(Time::GameTime(), 1.0f);
  EXPECT_FLOAT_EQ(Time::DeltaTime(), 1.0f);
  Time::SetTimeScale(1.0f);
}

TEST_F(RuntimeTest, QuitEndsTheRunWithItsCodeAndTearsTheSceneDown) {
  auto& a = runtime_.CreateSceneObject("a").AddComponent<Probe>(log_, "a");
  runtime_.SetTargetFrameRate(0);  // no pacing in a test
  int frames = 0;
  // The third update quits with 4. That frame still counts, hence a frameCount of 3.
  a.onUpdate = [&] {
    if (++frames == 3) runtime_.Quit(4);
  };
  EXPECT_EQ(runtime_.Run(), 4);
  EXPECT_EQ(runtime_.frameCount(), 3u);
  EXPECT_EQ(log_->back(), "a.destroy");
}

// Null from the Destroy on, not only once the memory is gone; and a
// reference keeps nothing alive.
TEST_F(RuntimeTest, WeakReferencesGoNullFromTheDestroyOn) {
  auto& kept = runtime_.CreateSceneObject("kept");
  auto& lone = kept.AddComponent<Probe>(log_, "lone");
  auto& doomed = runtime_.CreateSceneObject("doomed");
  auto& inside = doomed.AddComponent<Probe>(log_, "inside");
  const WeakRef<SceneObject> keptRef(&kept);
  const WeakRef<SceneObject> doomedRef(&doomed);
  const WeakRef<Probe> loneRef(&lone);
  const WeakRef<Probe> insideRef(&inside);
  EXPECT_EQ(WeakRef<Probe>().Get(), nullptr);
  EXPECT_EQ(WeakRef<Probe>(nullptr).Get(), nullptr);
  EXPECT_EQ(insideRef.Get(), &inside);

  runtime_.Destroy(doomed);  // the object, and with it its component
  runtime_.Destroy(lone);    // a component alone
  // The first pass checks before any Step, when both are only marked; the Step at its end removes
  // them, and the second pass checks again.
  for (const char* when : {"marked", "gone"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(doomedRef.Get(), nullptr);
    EXPECT_EQ(insideRef.Get(), nullptr);
    EXPECT_EQ(loneRef.Get(), nullptr);
    EXPECT_EQ(keptRef.Get(), &kept);
    runtime_.Step();
  }
  EXPECT_EQ(kept.GetComponent<Probe>(), nullptr);
}

// Main-thread-only code reached from another thread stops the process, with
// the operation named; on the main thread the same calls go through.
TEST_F(RuntimeTest, MainThreadOnlyCallsFromAnotherThreadAbort) {
  if (!MEROLIN_MAIN_THREAD_CHECKS) GTEST_SKIP() << "release builds compile the check out";
  // In this style the child runs the test binary anew instead of going on from a bare fork, which
  // suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto& object = runtime_.CreateSceneObject("a");
  auto& view = object.AddComponent<merolin::testing::RecordingWebView>();
  auto& audio = object.AddComponent<AudioSource>();
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"CreateSceneObject", [&] { runtime_.CreateSceneObject("b"); }},
      {"GetComponent", [&] { object.GetComponent<Probe>(); }},
      {"Get", [&] { WeakRef<SceneObject>(&object).Get(); }},
      {"EvaluateJS", [&] { view.EvaluateJS("1"); }},
      {"isPlaying", [&] { audio.isPlaying(); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_DEATH(std::thread(each.call).join(),
                 std::string("main thread only: .*") + each.name + ".* from another thread");
  }
  // The calls that died did so in child processes, so the view here has recorded nothing yet and
  // ends up with exactly one script.
  for (const auto& each : cases) each.call();
  EXPECT_THAT(view.scripts(), ElementsAre("1"));
}

// Does without the fixture, which would already own a Runtime: a second one throws, as the last
// check shows while the first is alive.
TEST(RuntimeOptionsTest, FrameLimitQuitsWithZero) {
  RuntimeOptions options;
  options.clock = std::make_shared<ManualClock>();
  options.maxFrames = 5;
  options.targetFrameRate = 0;
  Runtime runtime(options);
  EXPECT_EQ(runtime.Run(), 0);
  EXPECT_EQ(runtime.frameCount(), 5u);
  EXPECT_THROW(Runtime{options}, std::logic_error);  // one per process
}

}  // namespace
