#pragma once
// Operating-system services the program needs beyond the standard library.
// On macOS these map to the system's own calls; elsewhere to the nearest
// equivalent (see platform_posix.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Gives the calling thread the scheduler's interactive treatment (the main
// thread and the machine's worker threads). Best effort: failure is ignored.
void set_thread_user_interactive();

// A monotonic clock in nanoseconds that keeps counting while the computer
// sleeps, so the frame pacing can see a suspend as a gap.
uint64_t continuous_clock_ns();

// A count of a system clock whose period is numer / denom nanoseconds, in
// nanoseconds. The product is kept in 128 bits: with a period like 125/3 ns
// a 64-bit product would wrap long before the count itself does.
constexpr uint64_t clock_ticks_to_ns(uint64_t ticks, uint32_t numer, uint32_t denom) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * numer / denom);
}

// The application bundle's resource folder ("<bundle>.app/Contents/Resources/")
// when the program runs from a bundle; nothing elsewhere.
std::optional<std::string> bundle_resources_folder(const std::string& executable_folder);

// True when the system has moved the application to a read-only random
// location (macOS App Translocation), which hides a portable marker placed
// beside the application. Always false elsewhere.
bool is_translocated(const std::string& executable_folder);

// A hint for a large buffer that is about to be written whole (a ROM region):
// the system may back it with large pages, so its first writes fault far
// less often. Call it after the memory is reserved and before it is touched.
// Best effort: a system without the service ignores it.
void advise_large_buffer(void* data, std::size_t size);

} // namespace platform
