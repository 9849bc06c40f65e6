#pragma once
// Virtua Racing played without a player: drivers that give every machine
// frame's inputs and, when asked, check the game's progress.
#include "game/game_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace game::vr {

// "" plain, "alternate", "intermediate", "views", "service" (a credit played
// on a course with the buttons the scenario names), "qualifying"; anything
// else null. The seed changes nothing: the runs are the same every time.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checks);

// The course label's pixels in a frame picture (rows 350-379, columns
// 400-495 of a 496-wide picture) counted by colour.
struct label_colours {
    int red = 0, cyan = 0, yellow = 0;
};
label_colours count_label_colours(const uint32_t* pixels, int width, int height);
// The expected colour (0 red, 1 cyan, 2 yellow) has a pixel and more pixels
// than each other colour (a tie is no answer).
bool label_shows(const label_colours& c, int expected);

} // namespace game::vr
