// macOS: quality-of-service classes, the continuous clock and bundle folders.
#include "platform/platform.h"

#include <SDL3/SDL_log.h>

#include <cstdlib>
#include <mach/kern_return.h>
#include <mach/mach_time.h>
#include <pthread.h>
#include <sys/qos.h>

namespace platform {

void set_thread_user_interactive() { pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0); }

uint64_t continuous_clock_ns() {
    // The pacing can't run without this clock: a time base that can't be
    // read ends the program rather than dividing by nothing.
    static const mach_timebase_info_data_t base = [] {
        mach_timebase_info_data_t b{};
        if (mach_timebase_info(&b) != KERN_SUCCESS || b.denom == 0) {
            SDL_LogCritical(SDL_LOG_CATEGORY_AUDIO, "Cannot read the sleep-inclusive clock's timebase");
            std::abort();
        }
        return b;
    }();
    return clock_ticks_to_ns(mach_continuous_time(), base.numer, base.denom);
}

std::optional<std::string> bundle_resources_folder(const std::string& executable_folder) {
    // <name>.app/Contents/MacOS/<program>: resources live in Contents/Resources.
    const std::string macos = "/Contents/MacOS";
    std::string folder = executable_folder;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (folder.size() < macos.size() || folder.compare(folder.size() - macos.size(), macos.size(), macos) != 0)
        return std::nullopt;
    const std::string contents = folder.substr(0, folder.size() - macos.size());
    if (contents.size() < 4 || contents.compare(contents.size() - 4, 4, ".app") != 0) return std::nullopt;
    return contents + "/Contents/Resources/";
}

bool is_translocated(const std::string& executable_folder) {
    return executable_folder.find("/AppTranslocation/") != std::string::npos;
}

// The system chooses its own page sizes.
void advise_large_buffer(void*, std::size_t) {}

} // namespace platform
