#pragma once
// A machine's inputs as one frame of a recording: read at a frame boundary by
// the input recordings and the race recorder, and applied again by the input
// replay and the race replays. Buttons are kept active high here; the
// machine's latches are active low.
#include "game/input_frame.h"

#include <cstdint>
#include <string>

class model1;

// The three button bytes (complemented), each served analog channel's value
// (-1 for one the machine doesn't serve) and the module's cheat bits.
input_frame read_analog_channels(const model1& machine);

// Applies a recorded frame; "" on success. The whole frame is checked before
// anything changes, so a refused frame leaves the machine as it was.
std::string check_replay_inputs(model1& machine, const input_frame& frame);

// The change hash of the 64 KB backup RAM then the 256 KB work RAM, the
// fingerprint recordings keep of a machine's game state.
uint64_t recording_ram_hash(const model1& machine);
