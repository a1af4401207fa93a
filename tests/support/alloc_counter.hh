#ifndef DBWSIM_TESTS_SUPPORT_ALLOC_COUNTER_HH_
#define DBWSIM_TESTS_SUPPORT_ALLOC_COUNTER_HH_

// Linking this library replaces the global operator new of the test executable with one
// that counts, per thread, every allocation it serves.

namespace dbwsim_test {

/// Heap allocations made so far by the calling thread.
long threadAllocations();

}  // namespace dbwsim_test

#endif  // DBWSIM_TESTS_SUPPORT_ALLOC_COUNTER_HH_
