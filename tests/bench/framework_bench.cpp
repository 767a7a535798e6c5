// Costs of the framework's per-frame machinery: one timer pass over a large
// list, and handing work to the main thread from several threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/loom.h"
#include "framework/player_main_loop.h"
#include "platform/runtime/main_thread_context.h"

namespace {

constexpr int kTimers = 10'000;

// A pass over 10,000 armed timers none of which is due: the walk stops at the
// first one, so this is the cost every frame pays for a busy list.
void BM_TimerPassNoneDue(benchmark::State& state) {
  auto* tick = ravix::PlayerMainLoop::TickManager().CreateInternal();
  std::vector<int> ids;
  for (int i = 0; i < kTimers; ++i) ids.push_back(tick->SetTimeout([] {}, 1e6f + i));
  tick->UpdataLogic();  // moves them in and sorts once
  for (auto _ : state) tick->UpdataLogic();
  for (int id : ids) tick->ClearTimeout(id);
  tick->UpdataLogic();
}
BENCHMARK(BM_TimerPassNoneDue);

// A pass in which all 10,000 timers fire: zero-period intervals, each re-armed
// and the list re-sorted. Reported per timer fired.
void BM_TimerPassAllFire(benchmark::State& state) {
  auto* tick = ravix::PlayerMainLoop::TickManager().CreateInternal();
  std::int64_t fired = 0;
  std::vector<int> ids;
  for (int i = 0; i < kTimers; ++i) ids.push_back(tick->SetInterval([&fired] { ++fired; }, 0));
  tick->UpdataLogic();
  for (auto _ : state) tick->UpdataLogic();
  state.SetItemsProcessed(fired);
  for (int id : ids) tick->ClearInterval(id);
  tick->UpdataLogic();
}
BENCHMARK(BM_TimerPassAllFire)->Unit(benchmark::kMicrosecond);

// 100,000 actions posted to the main thread from 4 threads while the main
// thread drains, until every one has run. Reported per action.
void BM_PostAndDrainFromFourThreads(benchmark::State& state) {
  constexpr int kThreads = 4;
  constexpr int kActions = 100'000;
  ravix::Loom::Install();
  auto& context = merolin::platform::MainThreadContext::Instance();
  for (auto _ : state) {
    std::int64_t ran = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&ran] {
        for (int i = 0; i < kActions / kThreads; ++i) ravix::Loom::Post([&ran] { ++ran; });
      });
    }
    while (ran < kActions) context.Drain();
    for (auto& poster : posters) poster.join();
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_PostAndDrainFromFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
