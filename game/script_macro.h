#pragma once
// What a game's input-script macro expands into: one frame of the three input
// bytes (cabinet byte, player 1, player 2; a set bit is pressed) per machine
// frame, played in order.
#include <array>
#include <cstdint>
#include <vector>

namespace game {

struct macro {
    std::vector<std::array<uint8_t, 3>> frames;
};

} // namespace game
