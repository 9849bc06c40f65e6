#pragma once
// What a game's script macro expands into: one frame of three input bytes
// (cabinet, player 1, player 2; a set bit pressed) per machine frame, in order.
#include <array>
#include <cstdint>
#include <vector>

namespace game {

struct macro {
    std::vector<std::array<uint8_t, 3>> frames;
};

} // namespace game
