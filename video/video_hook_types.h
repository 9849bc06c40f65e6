#pragma once
// The tile video's records that a game's hooks return.
#include <cstdint>
#include <vector>

namespace game {

// A game's say on one tile layer's cache: 0 leaves the tile video's own choice
// (a redraw at every new machine frame), 1 redraws when anything the layer
// depends on changed, 2 the same with palette changes left out.
enum class tile_cache_policy : uint8_t { tile_video_decides = 0, on_revision = 1, on_revision_but_palette = 2 };

// One block of 2D tiles drawn over a replay picture: its tile column and row,
// its size in tiles, and its name-table entries row by row.
struct replay_tiles {
    int32_t column = 0;
    int32_t row = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> entries;
};

} // namespace game
