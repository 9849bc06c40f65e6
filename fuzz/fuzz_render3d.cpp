// The 3D pipeline's display-list walks: whatever the list, the list-control
// and status words, the camera flags and the start of polygon and texture
// memory hold, the vertical-blank scan, both walks (with object fetch, direct
// polygons, ordering and the CPU fill) and the list counters finish and stay
// inside the machine's memories.
#include "fuzz/fuzz_target.h"
#include "tests/render3d/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    render3d_fuzz::run_input(render3d_fuzz::shared_board(), data, size);
    return 0;
}

std::vector<fuzz::input> fuzz::seeds() {
    std::vector<input> out;
    for (uint32_t seed = 1; seed <= 8; ++seed) out.push_back(render3d_fuzz::random_input(seed));
    return out;
}
