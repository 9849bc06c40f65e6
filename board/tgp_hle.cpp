// The V60's side of the TGP while it runs at high level: two FIFOs of 32-bit
// words and a 128 KB RAM behind an address port. The game's after-push
// function does the TGP's work; without one, words simply queue up.
#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "board/lanes.h"
#include "board/model1.h"
#include "board/tgp_fifo_port.h"
#include "common/log.h"

void model1::note_unhandled_tgp_call(std::string text) {
    if (unhandled_tgp_calls.size() >= unhandled_tgp_limit) return;
    for (const std::string& known : unhandled_tgp_calls)
        if (known == text) return;
    unhandled_tgp_calls.push_back(std::move(text));
}

void model1::fifoout_push(uint32_t word) {
    static m1::log_limited dropped_once;
    if (!fifo_out.push(word)) note_dropped_word(fifo_out, "output", dropped_once);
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

// The low half takes a word; the high half reads the rest of it.
uint16_t model1::v60_copro_fifo_r(uint32_t offset, uint16_t) {
    if (offset == 1) return static_cast<uint16_t>(fifo_out_word >> 16);
    return static_cast<uint16_t>(v60_copro_fifo_take());
}

// The FIFO port takes the whole 16-bit value whatever the lane mask: the low
// half latches, the high half pushes the word.
void model1::v60_copro_fifo_w(uint32_t offset, uint16_t data, uint16_t) {
    if (offset == 0) fifo_in_word = (fifo_in_word & 0xFFFF0000u) | data;
    else v60_copro_fifo_push(uint32_t{data} << 16 | (fifo_in_word & 0xFFFF));
}

// The quarter turns come out exact: the double-precision cosine of a right
// angle is 6e-17, not the 0 that the TGP's table gives.
float model1::tcos(int16_t angle) {
    if ((angle & 0x7FFF) == 0x4000) return 0.0f;
    if (angle == -32768) return -1.0f;
    if (angle == 0) return 1.0f;
    return static_cast<float>(std::cos(angle * (2.0 * std::numbers::pi / 65536.0)));
}

float model1::tsin(int16_t angle) {
    if ((angle & 0x7FFF) == 0) return 0.0f;
    if (angle == 0x4000) return 1.0f;
    if (angle == -16384) return -1.0f;
    return static_cast<float>(std::sin(angle * (2.0 * std::numbers::pi / 65536.0)));
}

// Table ports ----------------------------------------------------------------------
// They look values up in the TGP tables ROM; indices past the image read 0.

namespace {

uint32_t masked(uint32_t old, uint32_t data, uint32_t mask) { return (old & ~mask) | (data & mask); }

uint32_t table_word(const std::vector<uint8_t>& rom, uint32_t index) {
    const uint64_t at = uint64_t{index} * 4;
    if (at + 4 > rom.size()) return 0;
    return rom[at] | uint32_t{rom[at + 1]} << 8 | uint32_t{rom[at + 2]} << 16 | uint32_t{rom[at + 3]} << 24;
}

bool negative(uint32_t value) { return (value & 0x80000000u) != 0; }

} // namespace

uint32_t model1::copro_ramadr_r(uint32_t, uint32_t) { return table_ram_adr; }

void model1::copro_ramadr_w(uint32_t, uint32_t data, uint32_t mask) {
    table_ram_adr = masked(table_ram_adr, data, mask);
}

uint32_t model1::copro_ramdata_r(uint32_t, uint32_t) { return copro_ram[table_ram_adr++ & 0x7FFF]; }

void model1::copro_ramdata_w(uint32_t, uint32_t data, uint32_t mask) {
    uint32_t& word = copro_ram[table_ram_adr++ & 0x7FFF];
    word = masked(word, data, mask);
}

void model1::copro_sincos_w(uint32_t, uint32_t data, uint32_t mask) { sincos_arg = masked(sincos_arg, data, mask); }

// A quarter-wave table: offset 1 (the cosine) is the angle a quarter turn on.
uint32_t model1::copro_sincos_r(uint32_t offset, uint32_t) {
    const uint32_t a = sincos_arg + offset * 0x4000;
    uint32_t i = sincos_arg & 0x3FFF;
    if (a & 0x4000) i = 0x3FFF - i;
    return table_word(rom_regions[regions::copro_tables], i) ^ ((a & 0x8000) ? 0x80000000u : 0);
}

void model1::copro_inv_w(uint32_t, uint32_t data, uint32_t mask) { inv_arg = masked(inv_arg, data, mask); }

// The table holds the mantissa; the exponent is the operand's, negated.
uint32_t model1::copro_inv_r(uint32_t offset, uint32_t) {
    const uint32_t x = inv_arg;
    const uint32_t t = table_word(rom_regions[regions::copro_tables], 0x8000 + (((x >> 9) & 0x3FFE) | (offset & 1)));
    const uint32_t exponent = (t - (x & 0x7F800000) + 0x3F800000) & 0x7F800000;
    return ((t & 0x807FFFFF) | exponent) ^ (x & 0x80000000);
}

void model1::copro_isqrt_w(uint32_t, uint32_t data, uint32_t mask) { isqrt_arg = masked(isqrt_arg, data, mask); }

uint32_t model1::copro_isqrt_r(uint32_t offset, uint32_t) {
    const uint32_t x = isqrt_arg;
    const uint32_t t = table_word(rom_regions[regions::copro_tables], (((x >> 10) & 0x3FFE) | (offset & 1)) ^ 0xE000);
    const uint32_t exponent = (t + 0x1F800000 - ((x >> 1) & 0x3F800000)) & 0x7F800000;
    const uint32_t r = (t & 0x807FFFFF) | exponent;
    return offset == 0 ? r & 0x7FFFFFFF : r;
}

// Offsets past the four operands are ignored.
void model1::copro_atan_w(uint32_t offset, uint32_t data, uint32_t mask) {
    if (offset < 4) atan_args[offset] = masked(atan_args[offset], data, mask);
}

// The tangent table gives the angle within an octant; the signs of the first
// three operands fold it into the right one.
uint32_t model1::copro_atan_r(uint32_t, uint32_t) {
    const uint32_t a0 = atan_args[0], a1 = atan_args[1], a2 = atan_args[2];
    const uint32_t i = 2 * atan_args[3];
    uint32_t t = table_word(rom_regions[regions::copro_tables], i == 0x4000 ? 0x7FFF : i | 0x4000);
    if (negative(a0 ^ a1 ^ a2)) t >>= 16;
    const uint32_t r = negative(a2) ? t + 0x4000 : t;
    const uint32_t s = r ^ 0x8000;
    uint32_t result;
    if (!negative(a0) || negative(a2)) result = negative(a1) && negative(a2) ? s : r;
    else result = s;
    return result & 0xFFFF;
}

void model1::copro_data_w(uint32_t, uint32_t data, uint32_t mask) { data_adr = masked(data_adr, data, mask); }

uint32_t model1::copro_data_r(uint32_t offset, uint32_t) {
    const uint32_t address = (data_adr & 0xFFFF8000) | offset;
    return tgp_data.word(address & (static_cast<uint32_t>(tgp_data.words.size()) - 1));
}
