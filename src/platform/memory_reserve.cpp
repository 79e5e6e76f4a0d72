#include "platform/memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace crtbeam::platform {

namespace {

// Address space, not memory: the pages are never touched, so it costs nothing while unused.
constexpr std::size_t kReserveBytes = std::size_t{8} << 20;
// Taken by one thread only: threads whose allocations fail at once must not both free it.
std::atomic<void*> gReserve{nullptr};

void onAllocationFailure() {
  if (void* reserve = gReserve.exchange(nullptr)) {
    std::free(reserve);
    return;  // the allocation is tried again
  }
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

void installMemoryReserve() {
  if (gReserve.load() == nullptr) gReserve.store(std::malloc(kReserveBytes));
  std::set_new_handler(onAllocationFailure);
}

}  // namespace crtbeam::platform
