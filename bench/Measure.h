#pragma once
// Timing and thread helpers shared by the load clients.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value at `fraction` (0.5 median, 0.99 p99) of the samples.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::size_t at = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at];
}

// Runs `work(thread index)` on `count` threads and waits for all.
inline void onThreads(int count, const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
  for (auto& t : threads) t.join();
}

}  // namespace bench
