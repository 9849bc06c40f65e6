// Code that runs from RAM: compiled when it is first called, from the bytes
// RAM holds then; every compiled version (an overlay) is kept and reused
// whenever the whole range holds the same bytes again.
#include "cpu/v60.h"
#include "rec/native_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rec {

namespace {

enum class overlay_result : uint8_t { outside, capped, ready };

// Everything that owns memory lives here and is gone before the chosen
// code runs, since that code may yield or never return to this frame.
[[gnu::noinline]] overlay_result find_or_compile(native_program& p, uint32_t a, compiled_function*& chosen) {
    size_t index = 0;
    while (index < p.ram.size() && !(p.ram[index].start <= a && a < p.ram[index].end)) ++index;
    if (index == p.ram.size()) return overlay_result::outside;
    const code_range range = p.ram[index];

    std::vector<uint8_t> snapshot(range.end - range.start);
    for (uint32_t i = 0; i < snapshot.size(); ++i) snapshot[i] = cpu->program->read8((range.start + i) & 0xFFFFFF);

    for (const auto& f : p.functions) {
        if (f->entry == a && f->range.start == range.start && f->snapshot == snapshot) {
            ++p.overlay_stats->reused;
            chosen = f.get();
            return overlay_result::ready;
        }
    }
    if (p.overlays_made[index] >= max_overlays_per_range) {
        if (!p.cap_reported[index]) {
            p.cap_reported[index] = true;
            std::fprintf(stderr,
                         "rec: RAM code range %06x..%06x changed more than %zu times; interpreting further calls "
                         "that match no compiled version\n",
                         range.start, range.end, max_overlays_per_range);
        }
        return overlay_result::capped;
    }

    std::copy(snapshot.begin(), snapshot.end(), p.image.begin() + range.start);
    hints only_entry;
    only_entry.entries.insert(a);
    program analysed;
    analyse(p.image, only_entry, true, {range}, analysed);
    const auto f = std::find_if(analysed.functions.begin(), analysed.functions.end(),
                                [a](const function& fn) { return fn.entry == a; });
    if (f == analysed.functions.end()) {
        std::fprintf(stderr, "rec: cannot decode RAM code at %06x\n", a);
        die();
    }
    auto overlay = std::make_unique<compiled_function>();
    overlay->range = range;
    overlay->snapshot = std::move(snapshot);
    overlay->overlay_stats = p.overlay_stats;
    if (!compile_function(analysed, *f, !std::getenv("M1_NO_NATIVE_OPS"), *overlay, nullptr)) {
        std::fprintf(stderr, "rec: couldn't compile RAM code at %06x\n", a);
        die();
    }
    chosen = overlay.get();
    p.functions.push_back(std::move(overlay));
    ++p.overlays_made[index];
    ++p.overlay_stats->compiled;
    return overlay_result::ready;
}

} // namespace

bool compile_ram_code(native_program& p, uint32_t address) {
    compiled_function* chosen = nullptr;
    if (find_or_compile(p, address, chosen) != overlay_result::ready) return false;
    chosen->code(cpu);
    return true;
}

} // namespace rec
