/*
 * Replaces the global allocation functions so every new and new[] adds one to a thread-local count
 * before taking memory from malloc, and every delete form gives it back with free;
 * threadAllocations reads the calling thread's count.
 */
#include "alloc_counter.hh"

#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
// GCC cannot see that the replaced operator new below pairs with free().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
thread_local long t_allocations = 0;
}  // namespace

namespace dbwsim_test {
long threadAllocations() {
  return t_allocations;
}
}  // namespace dbwsim_test

void* operator new(std::size_t size) {
  ++t_allocations;
  // A zero-byte request still asks malloc for one byte so it gets its own block; a null result
  // throws bad_alloc.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
