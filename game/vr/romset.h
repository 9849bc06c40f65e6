#pragma once
#include "startup/romset.h"

namespace game::vr {

// The Virtua Racing set ("vr.zip") with the Model 1 I/O board BIOS.
extern const romset::definition ROMSET;

} // namespace game::vr
