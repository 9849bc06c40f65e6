/*
 * Hands out zero-filled blocks, from calloc in a sanitised build and from mmap otherwise; the
 * choice is made at compile time, so each allocation meets its matching release.
 */
#include "common/zero_pages.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define M1_ZERO_PAGES_FROM_CALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define M1_ZERO_PAGES_FROM_CALLOC 1
#endif
#endif

#ifdef M1_ZERO_PAGES_FROM_CALLOC
// The sanitizers' allocators map large blocks fresh (no clearing) and keep
// their bounds checked.
void* zero_pages_alloc(std::size_t bytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void zero_pages_free(void* p, std::size_t) noexcept { std::free(p); }
#else
void* zero_pages_alloc(std::size_t bytes) {
    // mmap refuses a length of zero, so an empty request maps one byte; zero_pages_free applies
    // the same rule to the length it unmaps.
    if (bytes == 0) bytes = 1;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}
void zero_pages_free(void* p, std::size_t bytes) noexcept {
    if (p) munmap(p, bytes ? bytes : 1);
}
#endif
