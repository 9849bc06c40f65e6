#pragma once
// Sega MultiPCM: the GEW sample engine behind three byte registers (data,
// slot select, register select). Sample headers live in the first 6 KB of
// the sample space and are loaded when a voice's sample number is written.
#include "sound/gew_pcm.h"

class multipcm_device : public gew_pcm_device {
public:
    // Slot-select value to voice; every eighth value selects nothing.
    static constexpr int32_t VALUE_TO_CHANNEL[32] = {
        0,  1,  2,  3,  4,  5,  6,  -1, 7,  8,  9,  10, 11, 12, 13, -1,
        14, 15, 16, 17, 18, 19, 20, -1, 21, 22, 23, 24, 25, 26, 27, -1};

    explicit multipcm_device(uint32_t clock = 10'000'000) : gew_pcm_device(clock, 28, 224) {}

    // offset 0 data, 1 slot select, 2 register select; others ignored.
    void write(uint32_t offset, uint8_t data);
    // The chip never reports busy.
    uint8_t read() const { return 0; }

    void write_slot(slot_t& slot, int reg, uint8_t data);
    // Reads and decodes the 12-byte header of sample `number` (0-511).
    void init_sample(sample_t& sample, uint32_t number);

    int32_t current_slot = 0;
    uint32_t current_register = 0;
};
