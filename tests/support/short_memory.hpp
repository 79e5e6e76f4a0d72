// The global operator new of a test program, replaced (a program of its own links
// short_memory.cpp): it counts allocations while asked to, and makes memory short, as when a
// process nears its limit: from a given allocation on every request of kLargeRequest bytes or
// more fails (std::bad_alloc) while smaller ones are still given, or only the n-th large
// request fails, as when one asks for more than is left.
#pragma once

#include <atomic>
#include <cstddef>

namespace crtbeam::testing {

inline constexpr std::size_t kLargeRequest = 16 * 1024;

struct Allocations {
  std::atomic<bool> counting{false};
  std::atomic<long> count{0};      // while counting
  std::atomic<long> shortFrom{0};  // when positive: memory runs short from this allocation on
  std::atomic<long> requests{0};   // the allocations since shortFrom was set (reset it too)
  std::atomic<long> failLarge{0};  // when positive: the large request of this number fails
  std::atomic<long> large{0};      // the large requests since failLarge was set (reset it too)

  // Memory short from the k-th allocation after this on (0: never).
  void runShortFrom(long k) {
    shortFrom = 0;
    requests = 0;
    shortFrom = k;
  }
  // The n-th large request after this fails, and only that one (0: none).
  void failLargeRequest(long n) {
    failLarge = 0;
    large = 0;
    failLarge = n;
  }
};

// What the replaced operator new follows: the process's own record, or one given (in memory
// shared with a child process, which a parent then makes run short of memory).
Allocations& allocations();
void followAllocations(Allocations& record);

}  // namespace crtbeam::testing
