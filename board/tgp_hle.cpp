// The V60's side of the TGP while it runs at high level: two FIFOs of 32-bit
// words and a 128 KB RAM behind an address port. The game's after-push
// function does the TGP's work; without one, words simply queue up.
#include <bit>

#include "board/lanes.h"
#include "board/model1.h"

void model1::fifoout_push(uint32_t word) {
    fifo_out.words.push_back(word);
    if (fifo_out.after_push) fifo_out.after_push();
}

void model1::fifoout_push_f(float value) { fifoout_push(std::bit_cast<uint32_t>(value)); }

uint32_t model1::fifoin_pop() {
    if (fifo_in.words.empty()) {
        fifo_in.starved = true;
        return 0;
    }
    const uint32_t word = fifo_in.words.front();
    fifo_in.words.pop_front();
    return word;
}

float model1::fifoin_pop_f() { return std::bit_cast<float>(fifoin_pop()); }

uint16_t model1::v60_copro_ram_adr_r(uint32_t, uint16_t) { return copro_ram_adr; }

void model1::v60_copro_ram_adr_w(uint32_t, uint16_t data, uint16_t mask) {
    copro_ram_adr = merge_lanes(copro_ram_adr, data, mask);
}

uint16_t model1::v60_copro_ram_r(uint32_t offset, uint16_t) {
    const uint32_t word = copro_ram[copro_ram_adr & 0x7FFF];
    if (offset == 0) return static_cast<uint16_t>(word);
    if (copro_ram_adr & 0x8000) ++copro_ram_adr;
    return static_cast<uint16_t>(word >> 16);
}

void model1::v60_copro_ram_w(uint32_t offset, uint16_t data, uint16_t mask) {
    copro_ram_latch[offset & 1] = merge_lanes(copro_ram_latch[offset & 1], data, mask);
    if (offset == 0) return;
    copro_ram[copro_ram_adr & 0x7FFF] = copro_ram_latch[0] | uint32_t{copro_ram_latch[1]} << 16;
    if (copro_ram_adr & 0x8000) ++copro_ram_adr;
}

uint16_t model1::v60_copro_fifo_r(uint32_t offset, uint16_t) {
    if (offset == 1) return static_cast<uint16_t>(fifo_out_word >> 16);
    uint32_t word = 0;
    if (!fifo_out.words.empty()) {
        word = fifo_out.words.front();
        fifo_out.words.pop_front();
    } else {
        fifo_out.starved = true;
    }
    fifo_out_word = word;
    if (callbacks.copro_read) {
        word = callbacks.copro_read(pc(), word);
        fifo_out_word = word;
    }
    return static_cast<uint16_t>(word);
}

// The FIFO port takes the whole 16-bit value whatever the lane mask.
void model1::v60_copro_fifo_w(uint32_t offset, uint16_t data, uint16_t) {
    if (offset == 0) {
        fifo_in_word = (fifo_in_word & 0xFFFF0000u) | data;
        return;
    }
    uint32_t word = uint32_t{data} << 16 | (fifo_in_word & 0xFFFF);
    fifo_in_word = word;
    fifo_in_pc = pc();
    if (callbacks.copro_write) {
        word = callbacks.copro_write(pc(), word);
        fifo_in_word = word;
    }
    fifo_in.words.push_back(word);
    if (fifo_in.after_push) fifo_in.after_push();
}
