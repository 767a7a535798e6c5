#pragma once

// The clock and the summary lines the latency benchmarks share.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace merolin::bench {

using Clock = std::chrono::steady_clock;

// Steady-clock ticks: one word, so any thread can store it in an atomic.
inline std::int64_t Now() { return Clock::now().time_since_epoch().count(); }

inline double Milliseconds(std::int64_t ticks) {
  return std::chrono::duration<double, std::milli>(Clock::duration(ticks)).count();
}

// The nearest-rank percentile of ascending `sorted`, not empty.
inline double Percentile(const std::vector<double>& sorted, double fraction) {
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// One line: median, p90, max and min of `ms`, not empty.
inline void Summary(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("  %-58s median %5.1f  p90 %5.1f  max %5.1f  min %5.1f ms\n", what,
              Percentile(ms, 0.5), Percentile(ms, 0.9), ms.back(), ms.front());
}

}  // namespace merolin::bench
