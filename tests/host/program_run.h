#pragma once
// Whole runs of the program on SDL's dummy video and audio drivers, hidden
// unless asked not to be, with standard error going to a file.
#include "tests/startup/probe_run.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/romset_builder.h"
#include "tests/support/v60_boot_image.h"

#include <algorithm>
#include <string>
#include <vector>

namespace host_test {

// `env` plus the dummy drivers (unless it names others) and M1_HIDDEN.
inline std::vector<std::string> dummy_run_env(std::vector<std::string> env, bool hidden = true) {
    for (const std::string driver : {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"}) {
        const std::string name = driver.substr(0, driver.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); }))
            env.push_back(driver);
    }
    if (hidden) env.push_back("M1_HIDDEN=1");
    return env;
}

inline startup_test::probe_result run_program(const std::vector<std::string>& args, std::vector<std::string> env,
                                              const startup_test::temp_tree& t, bool hidden = true) {
    return startup_test::run_probe(args, dummy_run_env(std::move(env), hidden), t.path());
}

// A folder of extracted images whose V60 program idles at the reset address.
inline std::string write_idle_images(const startup_test::temp_tree& t) {
    const std::string folder = t.folder("images");
    test_support::write_bytes(folder + "/maincpu.bin", v60asm::boot_image());
    for (const char* name : {"copro_tables", "polygons", "sndcpu", "pcm1", "pcm2"})
        test_support::write_bytes(folder + std::string("/") + name + ".bin", std::vector<uint8_t>(64, 0));
    return folder;
}

} // namespace host_test
