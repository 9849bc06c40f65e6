#pragma once
// A second machine built from the same ROM images as a running one (a race
// replay's playback machine): the images are copied, so the two never share
// a buffer that one of them could patch.
#include "board/model1.h"

inline model1::regions copy_rom_set(const model1& machine) {
    model1::regions r;
    r.images = machine.rom_regions;
    r.game_id = machine.game_id;
    return r;
}
