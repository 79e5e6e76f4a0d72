/*
 * Routes the global operator new through allocate, which counts or refuses requests as the
 * followed Allocations record says, and otherwise takes memory from malloc. The nothrow forms turn
 * its exception into a null pointer, and each delete form frees with free.
 */
#include "short_memory.hpp"

#include <cstdlib>
#include <new>

namespace {

crtbeam::testing::Allocations gOwn;
// Both globals are initialised at compile time, so allocations made during static initialisation
// already find a record.
std::atomic<crtbeam::testing::Allocations*> gFollowed{&gOwn};

void* allocate(std::size_t size) {
  crtbeam::testing::Allocations& record = *gFollowed.load(std::memory_order_relaxed);
  if (record.counting.load(std::memory_order_relaxed)) ++record.count;
  const long from = record.shortFrom.load(std::memory_order_relaxed);
  // Small requests advance this counter too, though they are still served: with shortFrom 3, large
  // ones fail from the third request on.
  if (from > 0 && record.requests.fetch_add(1) + 1 >= from &&
      size >= crtbeam::testing::kLargeRequest) {
    throw std::bad_alloc();
  }
  const long failing = record.failLarge.load(std::memory_order_relaxed);
  // The size is tested before the counter moves, so just large requests are numbered, and equality
  // fails a single one.
  if (failing > 0 && size >= crtbeam::testing::kLargeRequest &&
      record.large.fetch_add(1) + 1 == failing) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace crtbeam::testing {

Allocations& allocations() { return *gFollowed.load(); }
void followAllocations(Allocations& record) { gFollowed.store(&record); }

}  // namespace crtbeam::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// (the library's temporary buffers ask without exceptions)
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The replacement pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
