#pragma once
// Star Wars Arcade's level of detail and the reads through which the module
// follows the game's objects: values replaced on their way into the V60
// (TGP results, 16- and 32-bit memory reads) and the objects hidden while
// detail is forced.
#include "game/swa/swa_game.h"
#include "render3d/render_hook_types.h"

#include <cstdint>

class model1;

namespace game::swa {

// The TGP's detail decision: unchanged with the game's own detail; forced,
// distances below the far threshold become 0 (the nearest model).
uint32_t lod_result(bool lod, uint32_t pc, uint32_t value);
// The capital ship's detail byte: 127 stays, anything else becomes 255
// (every part drawn) while detail is forced.
uint8_t destroyer_detail(bool lod, uint8_t value);

// The hooks, as the board calls them.
uint32_t copro_read(model1& m, gameplay_state& s, uint32_t pc, uint32_t word);
uint16_t on_read16(model1& m, gameplay_state& s, uint32_t pc, uint32_t address, uint16_t value);
uint32_t on_read32(model1& m, gameplay_state& s, uint32_t pc, uint32_t address, uint32_t value);
game::object_effects effects_for_object(const model1& m, gameplay_state& s, uint32_t polygon);

} // namespace game::swa
