// Linked into every fuzz target: the seed writer, and the scratch files.
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fuzz {

// The first call makes the folder and later calls share it; the process id in its name keeps
// parallel runs apart.
std::string scratch_file(const char* name) {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("m1-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        static const std::string kept = path.string();
        // The handler can't capture, so it reads the static path, which was constructed before
        // this registration and so outlives the handler. The error_code form keeps a failed
        // removal from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(kept, ec);
        });
        return kept;
    }();
    return folder + "/" + name;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // An empty seed skips the write but still leaves a zero-length file.
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("M1_FUZZ_SEEDS")) {
        std::filesystem::create_directories(folder);
        int n = 0;
        for (const fuzz::input& seed : fuzz::seeds()) {
            const std::string path = std::string(folder) + "/seed-" + std::to_string(n++);
            fuzz::write_file(path, seed.data(), seed.size());
        }
        // Ends the process before libFuzzer runs any input.
        std::exit(0);
    }
    return 0;
}
