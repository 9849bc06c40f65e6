#pragma once
// The records of the wide screen: the HUD plan of layer 1, pattern stitching
// of widened sides and its per-machine cache, and the scratch pictures.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/picture.h"

namespace wide_screen {

inline constexpr int bands = 48;        // 8 rows each
inline constexpr int band_cells = 62;   // 8-column cells of the 496-column area

// One step of the HUD plan: a cell at native column `x` (0-495) is emptied
// (`clear`) or its drawn pixels are written `shift` columns away.
struct hud_move {
    int32_t x = 0;
    int32_t shift = 0;
    bool clear = false;
};

// How layer 1's HUD was moved when it was last drawn whole: per band its
// cells' classes and its moves, replayed when only some bands are redrawn.
struct hud_plan {
    std::array<std::array<int64_t, band_cells>, bands> cells{};
    std::array<std::vector<hud_move>, bands> moves;
    void clear();
};

// A common period and, per row, the column its pattern is continued from.
struct stitch_result {
    int32_t period = 0;
    std::vector<int16_t> offsets;
};

// Stitch results by the hash of the pens; never more than `capacity` entries.
class stitch_cache {
public:
    static constexpr size_t capacity = 32;
    std::optional<stitch_result> find(uint64_t hash);
    // Empties the cache first when it already holds `capacity` entries.
    void store(uint64_t hash, const stitch_result& result);
    size_t size();
    void clear();

private:
    std::mutex lock;
    std::unordered_map<uint64_t, stitch_result> entries;
};

// The side rule of HUD groups and polygons: -extra for an extent ending
// before column 216, +extra for one starting after column 280, else 0.
constexpr float edge_shift(float min_x, float max_x, float extra) {
    return max_x < 216.0f ? -extra : min_x > 280.0f ? extra : 0.0f;
}

// The pattern hash of a run's side pens (64-bit FNV-1a steps).
uint64_t pattern_hash(const uint8_t* pens, int rows, int period);

// Searches offsets within min(2 x period / 5, 96) columns so that each row,
// read cyclically from its offset, lines up with the next row read from its
// own; neighbouring offsets differ by at most one column. `pens` holds one
// period of each row, row by row. Deterministic for given pens.
stitch_result stitch_pattern(const uint8_t* pens, int rows, int period);

// Per-machine state of the wide screen.
struct state {
    hud_plan plan;
    bool plan_switch = true;     // the band updates of layer 1 may be used
    bitmap_rgb32 band_picture;   // layer 1's redrawn bands
    bitmap_rgb32 side_picture;   // the widened draw of a back layer
    std::mutex side_lock;        // the side picture is shared by the opaque layers
    stitch_cache stitches;
    std::atomic<uint64_t> stitch_threads{0};  // stitch jobs started
    uint64_t band_updates = 0;                // layer-1 pictures updated band by band
};

} // namespace wide_screen
