/*
 * Shares numbered units among threads through one atomic counter, with no queue. The calling
 * thread runs the same loop as the helpers and alone reports progress. The first exception stops
 * further units from being taken and is rethrown once the helpers have joined.
 */
#include "platform/work_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace crtbeam::platform {

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void runUnits(std::size_t unitCount, int jobs, const std::function<std::size_t(std::size_t)>& work,
              const std::function<void(std::size_t done)>& progress) {
  if (unitCount == 0) return;
  if (jobs <= 0) jobs = availableProcessors();
  std::atomic<std::size_t> nextUnit{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex failureMutex;

  using Clock = std::chrono::steady_clock;
  constexpr auto kProgressInterval = std::chrono::milliseconds(100);
  auto lastProgress = Clock::now();

  auto worker = [&](bool callingThread) {
    while (!stop.load(std::memory_order_relaxed)) {
      // Each unit goes to exactly one thread; the counter may pass unitCount, which the next check
      // absorbs.
      const std::size_t unit = nextUnit.fetch_add(1, std::memory_order_relaxed);
      if (unit >= unitCount) break;
      try {
        done.fetch_add(work(unit), std::memory_order_relaxed);
        // lastProgress needs no lock because only the calling thread touches it.
        if (callingThread && progress) {
          const auto now = Clock::now();
          if (now - lastProgress >= kProgressInterval) {
            lastProgress = now;
            progress(done.load(std::memory_order_relaxed));
          }
        }
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
        break;
      }
    }
  };

  // With 8 jobs and 3 units this gives 3 threads, 2 of them helpers. The early return for no units
  // keeps threadCount - 1 from wrapping.
  const std::size_t threadCount = std::min<std::size_t>(static_cast<std::size_t>(jobs), unitCount);
  {
    // Leaving this block joins the helpers, so failure can be read below without the mutex.
    std::vector<std::jthread> helpers;
    helpers.reserve(threadCount - 1);
    try {
      for (std::size_t t = 1; t < threadCount; ++t) helpers.emplace_back(worker, false);
    } catch (...) {
      // No more threads to be had: the ones started and this one do the work.
    }
    worker(true);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace crtbeam::platform
