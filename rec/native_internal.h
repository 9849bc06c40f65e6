#pragma once
// What the native build and the RAM-code handler share.
#include "rec/native.h"
#include "rec/runtime.h"

#include <memory>
#include <vector>

namespace rec {

// One build: its functions (then every RAM overlay compiled later), the
// table rows, and what the RAM-code handler needs. Kept alive by the state's
// table owner and by the handler; released whole, never function by
// function, since any of its code may be on the coroutine's stack.
struct native_program {
    std::vector<std::unique_ptr<compiled_function>> functions;
    std::vector<rec_entry> rows;
    std::vector<code_range> ram;
    std::vector<uint8_t> image; // only with RAM ranges: the ROM image with the latest RAM snapshots
    std::shared_ptr<native_overlay_stats> overlay_stats;
    // Overlays made for each RAM range (same order as `ram`), and whether the
    // cap was reported.
    std::vector<size_t> overlays_made;
    std::vector<bool> cap_reported;
};

// The RAM-code handler: false when `address` lies in no RAM range or the
// range has used up its overlays; otherwise runs the function there to its
// return through native code.
bool compile_ram_code(native_program& program, uint32_t address);

} // namespace rec
