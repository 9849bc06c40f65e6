// libFuzzer entry point for the 3D pipeline's walks: whatever the bytes, the
// scan and the walks finish and stay inside the machine's memories.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/render3d_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    render3d_fuzz::run_input(render3d_fuzz::shared_board(), data, size);
    return 0;
}
