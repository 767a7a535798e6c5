#pragma once

// Runs this thread, and the threads it starts, on fewer CPUs for a while, and
// counts the threads of the process, for the pools that size themselves from
// the CPUs allowed.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace quillon_test {

// Every CPU this thread may run on now.
inline std::vector<int> AllowedCpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Restricts this thread to the first `count` of its CPUs; the old mask is put
// back when it goes.
class CpuMask {
 public:
  explicit CpuMask(size_t count) {
    EXPECT_EQ(::sched_getaffinity(0, sizeof saved_, &saved_), 0);
    const std::vector<int> cpus = AllowedCpuList();
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (size_t i = 0; i < count && i < cpus.size(); ++i) CPU_SET(cpus[i], &narrowed);
    EXPECT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
  }
  ~CpuMask() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  CpuMask(const CpuMask&) = delete;
  CpuMask& operator=(const CpuMask&) = delete;

 private:
  cpu_set_t saved_;
};

inline size_t ThreadsOfThisProcess() {
  namespace fs = std::filesystem;
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The threads of the process while none of the library's run. A sanitizer
// starts a helper thread of its own along with the first thread, so one is
// started here first: the helper then counts among these.
inline size_t ThreadsAtRest() {
  std::thread([] {}).join();
  return ThreadsOfThisProcess();
}

}  // namespace quillon_test
