#pragma once
// The replay's cameras on a playback machine (the game's four views, the
// broadcast camera above the car and the trackside one, the followed car),
// the texts that name the car and the place, and the broadcast overlay's
// tile blocks: standings, the followed car's panel and the place caption.
// The camera operations set the machine's replay-camera override; they
// print their failures ("VR replay camera: ...") and return false.
#include "video/video_hook_types.h"

#include <cstdint>
#include <string>
#include <vector>

class model1;

namespace game::vr {

bool initialize_replay_camera(model1& machine);
// Views cycle 0, 3, 4, 5, 2, 1.
bool cycle_replay_camera(model1& machine);
// Between the game's views and the broadcast cameras, each side remembered.
bool toggle_replay_live_camera(model1& machine);
// The broadcast cameras swap; the game's views go 0, 3, 2, 1.
bool cycle_replay_vr_view(model1& machine);
// The next (1) or previous (-1) captured car.
bool cycle_replay_target(model1& machine, int direction);

std::string replay_target_label(model1& machine);
// The trackside place's caption (0: the fixed broadcast camera's), trimmed;
// "" when there is none.
std::string broadcast_caption(model1& machine, uint32_t place);

std::vector<game::replay_tiles> replay_standings_tiles(model1& machine);
std::vector<game::replay_tiles> replay_car_panel_tiles(model1& machine, uint32_t car);
// What the overlay hook returns: a caption with the car's panel while a
// broadcast camera follows a car it found, then the standings.
std::vector<game::replay_tiles> replay_caption_tiles(model1& machine);

} // namespace game::vr
