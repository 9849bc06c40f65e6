// Linux and other POSIX systems.
#include "platform/platform.h"

#include <ctime>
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

} // namespace platform
