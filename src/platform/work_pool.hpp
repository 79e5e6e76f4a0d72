// Work shared out to a pool of threads: units of work taken in order by `jobs` threads, the
// calling thread among them, with progress on the calling thread. A batch of calculations of
// any model runs on it.
#pragma once

#include <cstddef>
#include <functional>

namespace crtbeam::platform {

// The number of processors this process may run on (at least 1).
int availableProcessors();

// Calls work(unit) for every unit from 0 to unitCount - 1 on jobs threads (0 or less: one per
// processor this process may use; at most one per unit). Each call returns the number of items
// it completed. progress, when given, is called on the calling thread about ten times a second
// with the count of items done so far. When no more threads can be had, the threads that were
// started and the calling one do the work. An exception thrown by any call (of work or of
// progress) stops the units not yet begun and comes back out of this call.
void runUnits(std::size_t unitCount, int jobs, const std::function<std::size_t(std::size_t)>& work,
              const std::function<void(std::size_t done)>& progress = {});

}  // namespace crtbeam::platform
