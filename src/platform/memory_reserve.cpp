#include "platform/memory_reserve.hpp"

#include <cstdlib>
#include <new>

namespace crtbeam::platform {

namespace {

// Address space, not memory: the pages are never touched, so it costs nothing while unused.
constexpr std::size_t kReserveBytes = std::size_t{8} << 20;
void* gReserve = nullptr;

void onAllocationFailure() {
  if (gReserve != nullptr) {
    std::free(gReserve);
    gReserve = nullptr;
    return;  // the allocation is tried again
  }
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

void installMemoryReserve() {
  if (gReserve == nullptr) gReserve = std::malloc(kReserveBytes);
  std::set_new_handler(onAllocationFailure);
}

}  // namespace crtbeam::platform
