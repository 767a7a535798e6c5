#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/log/app_log.h"

namespace merolin::platform {

// Which thread is the main one: frames, bridge messages, timers and every
// continuation run there. The thread that builds the runtime (or installs the
// framework's posting) names itself; until one does, none is named.
class MainThread {
 public:
  static void Install() { id_.store(std::this_thread::get_id(), std::memory_order_release); }

  static bool IsCurrent() {
    return std::this_thread::get_id() == id_.load(std::memory_order_acquire);
  }

  // On the main thread, or on any while none is named yet (static
  // initialisers, a class tested on its own).
  static bool MayRunHere() {
    auto main = id_.load(std::memory_order_acquire);
    return main == std::thread::id() || main == std::this_thread::get_id();
  }

  // Main-thread-only code reached from another thread: a race nobody would
  // see again, so the process stops where it happened.
  [[noreturn]] static void Violated(const char* function, const char* file, int line) {
    // What led here is still on its way to the log.
    AppLog::Flush();
    std::fprintf(stderr, "main thread only: %s was called from another thread (%s:%d)\n", function,
                 file, line);
    std::fflush(stderr);
    std::abort();
  }

 private:
  static inline std::atomic<std::thread::id> id_{};
};

}  // namespace merolin::platform

// Checked in debug and sanitizer builds; a release build compiles it out.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEROLIN_MAIN_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEROLIN_MAIN_THREAD_CHECKS 1
#endif
#endif
#ifndef MEROLIN_MAIN_THREAD_CHECKS
#define MEROLIN_MAIN_THREAD_CHECKS 0
#endif

// At the entry of a main-thread-only operation.
#if MEROLIN_MAIN_THREAD_CHECKS
#define MEROLIN_ASSERT_MAIN_THREAD()                                                      \
  do {                                                                                    \
    if (!::merolin::platform::MainThread::MayRunHere()) {                                 \
      ::merolin::platform::MainThread::Violated(__PRETTY_FUNCTION__, __FILE__, __LINE__); \
    }                                                                                     \
  } while (false)
#else
#define MEROLIN_ASSERT_MAIN_THREAD() \
  do {                               \
  } while (false)
#endif
