#pragma once
// Star Wars Arcade's scripted runs: a driver that plays the game by itself
// (coin, start, a wandering pilot, a gunner that sweeps or aims at what the
// picture shows, a continue after a lost mission) and, when checked, watches
// the game's RAM for checkpoints; and two replays of stored recordings.
#include "game/game_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace game::swa {

// Scenarios: "", "gunner", "training", "continue", "progression", and the
// recordings "complete" and "recording" (read from tests/games/swa/recordings
// under the working folder). Null for any other name.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checked);

// The gunner stick value that aims at column j and row i of the game's
// 496 x 384 picture (the centre, 248 and 191, gives 127).
constexpr int aim_stick_x(int j) {
    const int v = 42707 - 100 * j;
    return v > 32147 ? 227 : v < 3807 ? 27 : v / 141;
}
constexpr int aim_stick_y(int i) {
    const int v = 30911 - 100 * i;
    return v > 21203 ? 227 : v < 2511 ? 27 : v / 93;
}

// Eight packed decimal digits added digit by digit; a carry out of the
// eighth digit is dropped, as the game's score display does.
constexpr uint32_t packed_bcd_sum(uint32_t a, uint32_t b) {
    uint32_t sum = 0, carry = 0;
    for (int d = 0; d < 8; ++d) {
        uint32_t digit = ((a >> (4 * d)) & 0xF) + ((b >> (4 * d)) & 0xF) + carry;
        carry = digit >= 10 ? 1 : 0;
        if (carry) digit -= 10;
        sum |= digit << (4 * d);
    }
    return sum;
}

} // namespace game::swa
