#pragma once
// Whether the test program runs under AddressSanitizer. The tests' own code
// is compiled alike in the Release and the AddressSanitizer builds (only the
// libraries and the program are instrumented there), so it asks the runtime
// the program was linked with, not the compiler. ThreadSanitizer's build
// instruments everything, so `__SANITIZE_THREAD__` still tells.
#include <cstddef>

extern "C" {
// The runtime's entry and the two interface calls a test makes directly; weak,
// so that a build without the runtime links and sees null.
void __asan_init() __attribute__((weak));
void __asan_poison_memory_region(void const volatile* addr, size_t size) __attribute__((weak));
void* __asan_region_is_poisoned(void* begin, size_t size) __attribute__((weak));
}

namespace test_support {

inline bool address_sanitized() { return __asan_init != nullptr; }

} // namespace test_support
