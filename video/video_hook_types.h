#pragma once
// The tile video's records that a game's hooks return.
#include <cstdint>

namespace game {

// A game's say on one tile layer's cache; 0 leaves the tile video's own choice.
enum class tile_cache_policy : uint8_t { tile_video_decides = 0 };

// One block of 2D tiles drawn over a replay picture.
struct replay_tiles {};

} // namespace game
