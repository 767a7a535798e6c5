/*
 * Either runs a call in place or posts it to the context that Install publishes, so a Post from
 * another thread needs Install to have run first.
 */
#include "framework/loom.h"

#include <atomic>
#include <stdexcept>

#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"

namespace ravix {
namespace {

using merolin::platform::MainThread;
using merolin::platform::MainThreadContext;

std::atomic<MainThreadContext*> context{nullptr};

}  // namespace

void Loom::Install() {
  MainThread::Install();
  context.store(&MainThreadContext::Instance(), std::memory_order_release);
}

bool Loom::IsMainThread() { return MainThread::IsCurrent(); }

void Loom::Post(std::function<void()> call) {
  if (!call) return;
  // A call made in place can overtake ones still queued, and its exceptions reach the caller
  // directly.
  if (IsMainThread()) {
    call();
    return;
  }
  auto* target = context.load(std::memory_order_acquire);
  if (!target) throw std::logic_error("Loom.Post before Loom.Install");
  target->Post(std::move(call));
}

}  // namespace ravix
