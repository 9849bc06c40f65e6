#pragma once
#include "startup/control_profile.h"

namespace game::vr {

// Virtua Racing's controls: shift up/down, steering, pedals, camera, look back,
// start, coin and the menu.
extern const control_profile CONTROLS;

} // namespace game::vr
