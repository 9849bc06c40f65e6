#pragma once
// Two small groups of hooks that rewrite the game's car records.
// - The Live Monitor: a muted extra cabinet linked to the racers of one
//   process shows the race as a spectator. Its game runs computer cars of
//   its own; these hooks make them the master cabinet's: once per linked
//   frame the monitor copies the master's computer-car records, and when its
//   game reads such a record's cell word at its car-update point the copy is
//   written into its RAM first.
// - The standalone livery: with standalone car colour on, a cabinet that
//   races alone takes its car's colours from the ROM's coloured-model table
//   at the end of every frame, over whatever the game wrote.
#include <cstdint>

class model1;

namespace game::vr {

struct gameplay_state;

// The car-update point's program counter, where the monitor's reads are caught.
inline constexpr uint32_t monitor_read_pc = 0xFEDD6B;

// At the start of every linked frame on the monitor, with the master; with
// null when the link is taken apart (the copy is dropped).
void vr_live_monitor_sync(model1& machine, gameplay_state& state, model1* master);
// Every 8- or 16-bit read at monitor_read_pc.
uint16_t vr_live_monitor_read16(model1& machine, gameplay_state& state, uint32_t address, uint16_t value);
// After the last scanline of every frame.
void vr_standalone_livery(model1& machine, gameplay_state& state);

} // namespace game::vr
