#include "host/recompile.h"

#include "board/model1.h"
#include "rec/analysis.h"
#include "rec/code_map.h"
#include "rec/native.h"

#include <algorithm>
#include <cstdio>
#include <vector>

std::vector<uint8_t> game_program_image(const model1& machine) {
    // The analysis reads the program by 24-bit address, so the image is the
    // region's first 16 MiB (a set's region is twice that), zeros past a
    // shorter one. Copied, not cleared and then copied: each boot of a
    // cabinet makes one, and every page written first costs the kernel a fault.
    const std::vector<uint8_t>& program = machine.rom_regions[model1::regions::maincpu];
    const std::size_t kept = std::min(program.size(), rec::IMAGE_SIZE);
    std::vector<uint8_t> image(program.begin(), program.begin() + std::ptrdiff_t(kept));
    image.resize(rec::IMAGE_SIZE);
    return image;
}

bool recompile_game(model1& machine, const std::string& code_map_path) {
    const std::vector<uint8_t> image = game_program_image(machine);
    rec::hints map;
    if (!map.read(code_map_path)) return false;
    rec::native_stats stats;
    if (!rec::build_native(image, map, &stats)) return false;
    std::fprintf(stderr,
                 "recompiled %zu functions (%zu instructions, %zu native operations) to %zu KB of native code in "
                 "%.0f ms\n",
                 size_t(stats.functions), size_t(stats.instructions), size_t(stats.native_ops),
                 size_t(stats.code_bytes / 1024), stats.milliseconds);
    return true;
}
