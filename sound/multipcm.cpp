/*
 * Turns byte writes at three offsets into changes of a voice's state. Offsets 1 and 2 only latch a
 * voice and a register, which stay selected; a byte at offset 0 then goes to that pair. Each byte
 * is stored raw before it is decoded, because some fields combine bits of two registers.
 */
#include "sound/multipcm.h"

void multipcm_device::write(uint32_t offset, uint8_t data) {
    switch (offset) {
    case 0:
        // Data is dropped while the slot select maps to -1 or the register is above 10, which
        // keeps both array indices valid.
        if (current_register <= 10 && current_slot >= 0)
            write_slot(slots[static_cast<size_t>(current_slot)], static_cast<int>(current_register), data);
        break;
    case 1:
        current_slot = VALUE_TO_CHANNEL[data & 0x1F];
        break;
    case 2:
        current_register = data;
        break;
    default:
        break;
    }
}

void multipcm_device::init_sample(sample_t& sample, uint32_t number) {
    uint8_t h[12];
    for (uint32_t i = 0; i < 12; ++i) h[i] = sample_reader(number * 12 + i);
    sample.start = (static_cast<uint32_t>(h[0] & 0x3F) << 16) | (h[1] << 8) | h[2];
    sample.loop = (h[3] << 8) | h[4];
    // The header holds the end negated: bytes FF 00 give 0x10000 - 0xFF00 = 0x100, and zero gives
    // 0x10000.
    sample.end = 0x10000 - ((h[5] << 8) | h[6]);
    sample.lfo = h[7];
    sample.attack = h[8] >> 4;
    sample.decay1 = h[8] & 15;
    sample.decay_level = h[9] >> 4;
    sample.decay2 = h[9] & 15;
    sample.key_rate_scale = h[10] >> 4;
    sample.release = h[10] & 15;
    sample.amplitude_depth = h[11] & 15;
    sample.format = (h[0] >> 4) & 0x0E;
}

void multipcm_device::write_slot(slot_t& slot, int reg, uint8_t data) {
    slot.regs[reg] = data;
    switch (reg) {
    case 0:
        slot.pan = data >> 4;
        break;
    case 1: {
        // Writing register 2 loads nothing, so bit 8 of the sample number must be set before this
        // write.
        init_sample(slot.sample, slot.regs[1] + 256u * (slot.regs[2] & 1));
        const sample_t& s = slot.sample;
        // Mirror the header into the registers: a later write to one of 7 to 9 decodes all three
        // again and would otherwise bring back the previous sample's values.
        slot.regs[7] = static_cast<uint8_t>(s.attack << 4 | s.decay1);
        slot.regs[8] = static_cast<uint8_t>(s.decay_level << 4 | s.decay2);
        slot.regs[9] = static_cast<uint8_t>(s.key_rate_scale << 4 | s.release);
        slot.regs[6] = s.lfo;
        slot.regs[10] = s.amplitude_depth;
        slot.pitch_depth = slot.regs[6] & 7;
        slot.amplitude_depth = slot.regs[10] & 7;
        if (slot.regs[6] || slot.regs[10]) setup_lfos(slot);
        // A new sample on a sounding voice restarts it.
        if (slot.playing) key_on(slot);
        break;
    }
    case 2:
    case 3:
        slot.octave = slot.regs[3] >> 4;
        // Ten bits: with register 3 = 0x12 and register 2 = 0x84, octave is 1 and fnum is 2 * 64 +
        // 33 = 161.
        slot.fnum = static_cast<uint16_t>((slot.regs[3] & 0x0F) << 6 | slot.regs[2] >> 2);
        compute_step(slot);
        break;
    case 4:
        if (data & 0x80) {
            slot.playing = 1;
            key_on(slot);
        } else if (slot.playing) {
            if (slot.sample.release == 15) slot.playing = 0;
            else slot.env_state = 3;
        }
        break;
    case 5:
        slot.tl_target = data >> 1;
        // Bit 0 jumps to the new level at once; otherwise the current level stays and only the
        // step's direction is chosen.
        if (data & 1) slot.tl_current = slot.tl_target << TL_SHIFT;
        else slot.tl_step = (slot.tl_current >> TL_SHIFT) > slot.tl_target ? tl_steps[0] : tl_steps[1];
        break;
    case 6:
    case 10:
        slot.pitch_depth = slot.regs[6] & 7;
        slot.amplitude_depth = slot.regs[10] & 7;
        if (data) setup_lfos(slot);
        break;
    case 7:
    case 8:
    case 9:
        slot.sample.attack = slot.regs[7] >> 4;
        slot.sample.decay1 = slot.regs[7] & 15;
        slot.sample.decay_level = slot.regs[8] >> 4;
        slot.sample.decay2 = slot.regs[8] & 15;
        slot.sample.key_rate_scale = slot.regs[9] >> 4;
        slot.sample.release = slot.regs[9] & 15;
        compute_envelope_rates(slot);
        break;
    default:
        break;
    }
}
