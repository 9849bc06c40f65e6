#pragma once
// Wing War's scripted runs: a boot check and an attract-mode check that the
// machine runs the real I/O board and TGP programs and keeps submitting 3D
// geometry, and two replays of stored recordings.
#include "game/game_types.h"

#include <memory>
#include <string>

namespace game::wingwar {

// Scenarios: "" or "attract", "boot", and the recordings "complete" and
// "recording" (read from tests/games/wingwar/recordings under the working
// folder). Null for any other name; the seed is not used.
std::unique_ptr<game::auto_play> make_auto_play(const std::string& scenario, unsigned seed, bool checked);

} // namespace game::wingwar
