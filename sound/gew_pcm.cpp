/*
 * Mixes sampled voices into 16-bit stereo, with pitch and level changes computed per output
 * sample. start() comes first: it fixes the output rate and builds the tables and slots that the
 * other methods read. compute_step, setup_lfos and key_on then prepare a slot from its registers
 * and sample header. generate() advances the playing slots, taking each through interpolation, the
 * LFOs, the envelope and the pan and level tables. Positions, levels and gains are fixed-point
 * integers, so the shifts in generate() must match the table scales chosen in start().
 */
#include "sound/gew_pcm.h"

#include <algorithm>
#include <cmath>

// Every table is computed in single precision and truncated when stored, as
// the chip's reference tables were: the per-sample work then reproduces the
// exact integer levels, steps and rates.

gew_pcm_device::gew_pcm_device(uint32_t clock_hz, uint32_t slots_, uint32_t divider)
    : slot_count(slots_), clock_divider(divider), clock(clock_hz) {}

void gew_pcm_device::start() {
    // Computed first, because the step table below, compute_step and setup_lfos all depend on it.
    rate = static_cast<float>(clock) / static_cast<float>(clock_divider);

    left_levels.assign(16 * 128, 0);
    right_levels.assign(16 * 128, 0);
    // Pan 0 is full on both sides and 8 is silent. From 1 to 6 the left side drops 3 dB a step,
    // and 7 turns it off. The right side mirrors this: 15 is -3 dB, 10 is -18 dB and 9 is off.
    for (int pan = 0; pan < 16; ++pan) {
        float left = 1.0f, right = 1.0f;
        if (pan == 8) {
            left = right = 0.0f;
        } else if (pan >= 1 && pan <= 7) {
            left = pan == 7 ? 0.0f : std::pow(10.0f, (pan * -12 * 0.25f) / 20.0f);
        } else if (pan >= 9) {
            right = pan == 9 ? 0.0f : std::pow(10.0f, ((16 - pan) * -12 * 0.25f) / 20.0f);
        }
        for (int level = 0; level < 128; ++level) {
            // A level step is -0.375 dB, so larger levels are quieter. The quarter below makes a
            // full-level entry 1024, and the envelope shift in generate() makes up for it.
            const float gain = std::pow(10.0f, (level * -24 * 0.015625f) / 20.0f);
            left_levels[pan * 128 + level] = static_cast<int32_t>(left * gain * 0.25f * 4096.0f);
            right_levels[pan * 128 + level] = static_cast<int32_t>(right * gain * 0.25f * 4096.0f);
        }
    }

    step_table.assign(1024, 0);
    for (int i = 0; i < 1024; ++i)
        step_table[i] = static_cast<uint32_t>(static_cast<float>(i + 1024) * rate * (1.0f / 1024.0f) * 4096.0f);

    attack_rates.assign(64, 0);
    decay_rates.assign(64, 0);
    // Entries 0 to 3 stay zero, which holds the envelope still. The others spread 2^26, just above
    // the envelope's top of 0x3FF0000, over the samples that BASE_TIMES milliseconds last at
    // 44,100 Hz.
    for (int i = 4; i < 64; ++i) {
        attack_rates[i] = static_cast<uint32_t>(67108864.0f / static_cast<float>(BASE_TIMES[i] * 44100.0 / 1000.0));
        decay_rates[i] =
            static_cast<uint32_t>(67108864.0f / static_cast<float>(BASE_TIMES[i] * 14.32833 * 44100.0 / 1000.0));
    }
    attack_rates[63] = 0x4000000; // instant attack

    tl_steps = {-152, 76};

    volume_table.assign(1024, 0);
    // Runs from -96 dB, which truncates to 0, up to about 4052 at index 1023, where 4096 would be
    // unity.
    for (int i = 0; i < 1024; ++i)
        volume_table[i] = static_cast<int32_t>(std::pow(10.0f, (96 - i * 96 * 0.0009765625f) / -20.0f) * 4096.0f);

    slots.assign(slot_count, slot_t{});

    pitch_waveform.assign(256, 0);
    amplitude_waveform.assign(256, 0);
    for (int i = 0; i < 256; ++i) {
        // A triangle that starts at its centre: 128 at index 0, 255 at 64, 128 again at 128 and 1
        // at 192. The centre means no pitch change.
        if (i < 64) pitch_waveform[i] = 128 + 2 * i;
        else if (i < 128) pitch_waveform[i] = 383 - 2 * i;
        else if (i < 192) pitch_waveform[i] = 384 - 2 * i;
        else pitch_waveform[i] = 2 * i - 383;
        amplitude_waveform[i] = i < 128 ? 255 - 2 * i : 2 * i - 256;
    }
    for (int d = 0; d < 8; ++d) {
        pitch_scales[d].assign(256, 0);
        amplitude_scales[d].assign(256, 0);
        for (int j = 0; j < 256; ++j) {
            // Entry 128 is exactly 256, which the shift by 8 in generate() turns into a factor of
            // one. The limits are in cents for pitch and in decibels for amplitude.
            pitch_scales[d][j] = static_cast<uint32_t>(
                std::pow(2.0f, ((j - 128) * PHASE_SCALE_LIMIT[d] * 0.0078125f) / 1200.0f) * 256.0f);
            amplitude_scales[d][j] = static_cast<int32_t>(
                std::pow(10.0f, (j * -AMPLITUDE_SCALE_LIMIT[d] * 0.00390625f) / 20.0f) * 256.0f);
        }
    }
}

void gew_pcm_device::reset() {
    // Silences the slots but keeps their other state; the tables from start() stay valid.
    for (slot_t& slot : slots) slot.playing = 0;
}

void gew_pcm_device::compute_step(slot_t& slot) {
    // Octave 1 gives shift 0, octave 2 doubles the step, and octave 0 wraps to 15 and halves it.
    const uint32_t shift = (slot.octave - 1u) & 15u;
    uint32_t v = step_table[slot.fnum];
    // Octaves are four bits two's complement around octave 1.
    v = shift < 8 ? v << shift : v >> (16 - shift);
    // Dividing by the rate leaves source samples per output sample with 12 fraction bits: octave 1
    // with fnum 0 gives 4096, one source sample each time, and fnum 512 gives 6144.
    slot.step = static_cast<uint32_t>(static_cast<float>(v) / rate);
}

void gew_pcm_device::compute_envelope_rates(slot_t& slot) {
    int key_rate = 0;
    if (slot.sample.key_rate_scale != 15) {
        const int octave = (slot.octave & 8) ? static_cast<int>(slot.octave & 15) - 16 : slot.octave & 15;
        // Two rate steps per octave plus one for the upper half of it. Octave 2, scale 1 and fnum
        // 512 give 2 * 3 + 1 = 7; an attack nibble of 5 then picks entry 7 + 20 = 27.
        key_rate = 2 * (octave + slot.sample.key_rate_scale) + ((slot.fnum >> 9) & 1);
    }
    auto pick = [&](const std::vector<uint32_t>& table, int nibble) -> int32_t {
        // Nibbles 0 and 15 ignore the key rate: 0 stops the movement and 15 takes the fastest
        // entry.
        if (nibble == 0) return static_cast<int32_t>(table[0]);
        if (nibble == 15) return static_cast<int32_t>(table[63]);
        return static_cast<int32_t>(table[std::clamp(key_rate + 4 * nibble, 0, 63)]);
    };
    slot.attack_rate = pick(attack_rates, slot.sample.attack);
    slot.decay1_rate = pick(decay_rates, slot.sample.decay1);
    slot.decay2_rate = pick(decay_rates, slot.sample.decay2);
    slot.release_rate = pick(decay_rates, slot.sample.release);
    // Inverted to compare with the volume's top four bits: a register value of 0 becomes 15, which
    // ends the first decay at its first step.
    slot.decay_level = 15 - slot.sample.decay_level;
}

void gew_pcm_device::setup_lfos(slot_t& slot) {
    const int frequency = (slot.regs[6] >> 3) & 7;
    // A full cycle of the phase takes 1 / LFO_FREQ seconds.
    const uint32_t step = static_cast<uint32_t>(
        std::lround(LFO_FREQ[frequency] * double(1ull << (16 + LFO_FRACTION_BITS)) / rate));
    slot.pitch_lfo.phase_step = step;
    // The pointers lead into vectors owned by the device, so a slot must be set up again after
    // start() has rebuilt them.
    slot.pitch_lfo.waveform = pitch_waveform.data();
    slot.pitch_lfo.scale = pitch_scales[slot.regs[6] & 7].data();
    slot.amplitude_lfo.phase_step = step;
    slot.amplitude_lfo.waveform = amplitude_waveform.data();
    slot.amplitude_lfo.scale = amplitude_scales[slot.regs[10] & 7].data();
}

int32_t gew_pcm_device::lfo_step(lfo_t& lfo) {
    // Advances before reading. generate() calls this only for a nonzero depth, so an unused LFO
    // keeps its phase.
    lfo.phase += lfo.phase_step;
    return lfo.waveform[lfo.phase >> (LFO_FRACTION_BITS + LFO_SHIFT)];
}

void gew_pcm_device::key_on(slot_t& slot) {
    slot.offset = 0;
    // Interpolation starts from silence, not from the last sample of the previous note.
    slot.previous = 0;
    // The level jumps to its target here; later changes glide in generate().
    slot.tl_current = slot.tl_target << TL_SHIFT;
    compute_envelope_rates(slot);
    slot.env_state = 0;
    slot.env_volume = 0x15F0000;
}

int32_t gew_pcm_device::envelope_step(slot_t& slot) {
    switch (slot.env_state) {
    case 0:
        // Covers a fixed share of the distance left to 0x40B8000. That lies above the cap, so the
        // slowing curve still reaches 0x3FF0000. The product needs 64 bits. With the instant rate
        // the share is 4, which ends the attack in one step.
        slot.env_volume += static_cast<int32_t>(
            (static_cast<int64_t>(slot.attack_rate) * (0x40B8000 - slot.env_volume)) >> 24);
        if (slot.env_volume >= 0x3FF0000) {
            slot.env_volume = 0x3FF0000;
            slot.env_state = 1;
        }
        break;
    case 1:
        slot.env_volume = std::max(0, slot.env_volume - slot.decay1_rate);
        if ((slot.env_volume >> 22) <= slot.decay_level) slot.env_state = 2;
        break;
    case 2:
        slot.env_volume = std::max(0, slot.env_volume - slot.decay2_rate);
        break;
    case 3:
        slot.env_volume -= slot.release_rate;
        // The end of the release frees the slot: generate() skips it from the next sample on.
        if (slot.env_volume <= 0) {
            slot.env_volume = 0;
            slot.playing = 0;
        }
        break;
    default:
        break;
    }
    return volume_table[slot.env_volume >> EG_SHIFT];
}

int16_t gew_pcm_device::fetch_sample(const slot_t& slot, uint32_t index) const {
    const uint32_t start = slot.sample.start;
    if (!(slot.sample.format & 4))
        return static_cast<int16_t>(sample_reader(start + index) << 8);
    // Two 12-bit samples share three bytes, the middle one holding both low nibbles. Bytes 0x12,
    // 0xA3, 0x45 give 0x1230 for the even sample and 0x45A0 for the odd one.
    const uint32_t a = start + (index >> 1) * 3;
    const uint32_t middle = sample_reader(a + 1);
    if (!(index & 1))
        return static_cast<int16_t>((sample_reader(a) << 8) | ((middle & 0x0F) << 4));
    return static_cast<int16_t>((sample_reader(a + 2) << 8) | (middle & 0xF0));
}

void gew_pcm_device::generate(int16_t* left, int16_t* right, int n) {
    for (int k = 0; k < n; ++k) {
        int32_t sum_left = 0, sum_right = 0;
        for (slot_t& slot : slots) {
            if (!slot.playing) continue;
            const uint32_t tl = slot.tl_current;
            const int32_t frac = static_cast<int32_t>(slot.offset & 0xFFF);
            const uint32_t index = slot.offset >> TL_SHIFT;
            const int32_t current = fetch_sample(slot, index);

            uint32_t step = slot.step;
            if (slot.pitch_depth) {
                const uint32_t factor = static_cast<const uint32_t*>(slot.pitch_lfo.scale)[lfo_step(slot.pitch_lfo)];
                step = ((step * factor) >> 8) & 0xFFFFF;
            }
            // Taken before previous is updated, as the interpolation below runs from the sample
            // before the current one.
            const int32_t held = slot.previous;
            slot.offset += step;
            if ((slot.offset >> TL_SHIFT) != index) slot.previous = current;
            // Goes back by the loop length and keeps the fraction: with end 100 and loop 40,
            // position 100.5 becomes 40.5. The unsigned difference wraps, and the addition wraps
            // it back.
            if (slot.offset >= (slot.sample.end << TL_SHIFT))
                slot.offset += (slot.sample.loop - slot.sample.end) << TL_SHIFT;

            if ((slot.tl_current >> TL_SHIFT) != slot.tl_target)
                slot.tl_current += static_cast<uint32_t>(slot.tl_step);

            int32_t v = ((4096 - frac) * held + frac * current) >> TL_SHIFT;
            if (slot.amplitude_depth) {
                const int32_t factor =
                    static_cast<const int32_t*>(slot.amplitude_lfo.scale)[lfo_step(slot.amplitude_lfo)];
                // Times 16 and shifted by 12 is a shift by 8, so a factor of 256 leaves v
                // unchanged.
                v = (v * factor * 16) >> 12;
            }
            // Shifting by 10 rather than 12 leaves v four times too large, which the quarter in
            // the pan tables cancels. At full level and centre pan, 1000 becomes 3957 here and 989
            // in the sums.
            v = (v * envelope_step(slot)) >> 10;
            const uint32_t level = slot.pan * 128 + (tl >> TL_SHIFT);
            sum_left += (v * left_levels[level]) >> 12;
            sum_right += (v * right_levels[level]) >> 12;
        }
        // Clamped after the mix, so loud slots of opposite sign can cancel before anything is cut
        // off.
        left[k] = static_cast<int16_t>(std::clamp(sum_left, -32768, 32767));
        right[k] = static_cast<int16_t>(std::clamp(sum_right, -32768, 32767));
    }
}
