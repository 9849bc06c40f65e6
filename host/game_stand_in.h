#pragma once
// The game registry has no Virtua Racing entry until the game module brings
// its own; until then the program registers the game's constant profiles so
// the board can be built. Registers nothing when the id is already known.
#include "game/game_types.h"

void register_game_stand_in(game::id game_id);
