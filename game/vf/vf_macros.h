#pragma once
// Inputs without a player: the script macros "mash", "brawl" and "fight",
// which expand one line of an input script into frames of plausible play, and
// the scripted run that coins up, starts both players and presses buttons.
#include "game/game_types.h"
#include "game/macro.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace game::vf {

// A macro asking for more frames than this (an hour of play) is skipped with
// one line on standard error: the count comes from the script's text.
inline constexpr int macro_frame_cap = 216000;

// False, and `out` untouched, for a name that is not one of the three.
bool script_macro(const std::string& name, std::istream& arguments, game::macro& out);

// The empty scenario gives a run seeded with `seed`; any other gives none.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checked);

// The moves of "fight": steps of {move byte, frames} in relative directions
// (0x40 towards the opponent, 0x80 away), chosen by weight.
struct fight_step {
    uint8_t move = 0;
    int frames = 0;
};
struct fight_move {
    int weight = 0;
    int step_count = 0;
    std::array<fight_step, 8> steps{};
    bool held = false;  // its one step lasts 0 to 11 frames longer
};
extern const std::array<fight_move, 17> fight_moves;
// A move byte as player 0 or 1 presses it: player 2 faces the other way, and
// bit 3 is no input.
uint8_t fight_byte(uint8_t move, int player);
// The 21 presses of "brawl", in absolute directions.
extern const std::array<uint8_t, 21> brawl_presses;

} // namespace game::vf
