#pragma once
// The cockpit artwork continued into the side strips of a widened picture.
// A layer picture of side width s is 2s + 496 pixels wide: columns 0 to s - 1
// are the left strip, s to s + 495 the game's picture, the rest the right
// strip. Pixels are 0xAARRGGBB with the top byte counting transparency;
// 0xFF000000 is nothing drawn.
#include <array>
#include <cstdint>
#include <vector>

namespace game::swa {

inline constexpr int game_picture_width = 496;
inline constexpr uint32_t nothing_drawn = 0xFF000000u;

// Synthesises the strips by following the edges of the game's picture
// outwards along their slopes. Returns bit 0 when the left strip was drawn,
// bit 1 for the right; 0 (nothing touched) for a width other than 2s + 496.
unsigned continue_side_bits(uint32_t* pixels, int width, int height, int side_width);
// True when at least one strip was synthesised.
bool continue_sides(uint32_t* pixels, int width, int height, int side_width);

// The last four cockpits' finished strips, newest first, keyed by the edge
// columns of the game's picture: a cockpit that stands still is synthesised
// once.
class cockpit_sides_cache {
public:
    struct entry {
        int side_width = -1;  // -1: never filled
        int height = 0;
        uint32_t flags = 0;   // bit 0 left strip, bit 1 right strip
        std::vector<uint32_t> key;  // per row: left edge, 12 inwards, right edge, 12 inwards
        std::vector<uint32_t> left;
        std::vector<uint32_t> right;
    };

    // True when at least one strip was filled.
    bool draw(uint32_t* pixels, int width, int height, int side_width);
    const std::array<entry, 4>& entries() const { return entries_; }

private:
    std::array<entry, 4> entries_;
};

} // namespace game::swa
