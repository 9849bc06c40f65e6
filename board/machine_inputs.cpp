/*
 * Converts between a machine's live inputs and a recorded frame, and fingerprints its RAM. Reading
 * and applying mirror each other, complementing the buttons both ways and using -1 for a channel
 * that is not served.
 */
#include "board/machine_inputs.h"

#include "board/model1.h"
#include "common/change_hash.h"

#include <span>

input_frame read_analog_channels(const model1& machine) {
    input_frame f;
    // An input byte of 0xFE, with bit 0 pulled low, is recorded as 0x01.
    for (int i = 0; i < 3; ++i) f.buttons[i] = static_cast<uint8_t>(~machine.input_bytes[i]);
    for (int c = 0; c < 8; ++c)
        f.analog[c] = machine.has_analog_input(c) ? int32_t{machine.analog_bytes[c]} : -1;
    f.cheats = machine.callbacks.state ? machine.callbacks.state->cheats : 0;
    return f;
}

std::string check_replay_inputs(model1& machine, const input_frame& frame) {
    // Refuses cheat bits outside the mask, and any cheat at all when there is no state to hold it.
    if ((frame.cheats & ~machine.callbacks.cheat_mask) != 0 || (frame.cheats != 0 && !machine.callbacks.state))
        return "replay uses unsupported cheats";
    // Checked in full first: a frame refused half-way would otherwise leave
    // the earlier channels (and the cheats) changed. A value above 255 is
    // refused rather than cut to its low byte.
    for (int c = 0; c < 8; ++c) {
        const int32_t v = frame.analog[c];
        if (v < -1 || v > 255 || (v >= 0 && !machine.has_analog_input(c)))
            return "replay uses unavailable analog channel " + std::to_string(c);
    }
    if (machine.callbacks.state) machine.callbacks.state->cheats = frame.cheats;
    // A channel at -1 is skipped and keeps its present value.
    for (int c = 0; c < 8; ++c)
        if (frame.analog[c] >= 0) machine.set_analog_input(c, static_cast<uint8_t>(frame.analog[c]));
    for (int i = 0; i < 3; ++i) machine.input_bytes[i] = static_cast<uint8_t>(~frame.buttons[i]);
    return "";
}

// Both RAMs feed one running hash, so their order is part of the result.
uint64_t recording_ram_hash(const model1& machine) {
    return m1::change_hash{}
        .add_all(std::span<const uint8_t>(machine.backup_ram))
        .add_all(std::span<const uint8_t>(machine.work_ram))
        .value;
}
