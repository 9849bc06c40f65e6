// Linux and other POSIX systems.
#include "platform/platform.h"

#include <ctime>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void set_thread_user_interactive() {
    // Closest thing to a quality-of-service class: a slightly raised nice
    // level for this thread. Only privileged users may raise it; others keep
    // the default, which is fine.
#ifdef __linux__
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, -5);
#endif
}

uint64_t continuous_clock_ns() {
    timespec ts{};
#ifdef CLOCK_BOOTTIME
    clock_gettime(CLOCK_BOOTTIME, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::optional<std::string> bundle_resources_folder(const std::string&) { return std::nullopt; }

bool is_translocated(const std::string&) { return false; }

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole 2 MiB blocks inside the buffer can become large pages.
    constexpr std::uintptr_t block = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + block - 1) & ~(block - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(block - 1);
    if (data && end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace platform
