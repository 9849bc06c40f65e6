// The TGP at low level: the MB86233's bus on the Model 1 board and the V60's
// window onto it.
#include "board/tgp/tgp_lle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/log.h"

namespace {

// Builds the word from single bytes, so neither the host's byte order nor the alignment of `bytes`
// matters. The bytes 78 56 34 12 give 0x12345678. The casts come before the shifts so that a top
// byte of 0x80 or more isn't shifted into the sign of an int.
uint32_t le32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Word `index` of a little-endian ROM image; 0 beyond it.
uint32_t image_word(const std::vector<uint8_t>& image, uint64_t index) {
    // The division rounds down, so a trailing part of a word counts as beyond the image, and an
    // empty image gives 0 for every index.
    if (index >= image.size() / 4) return 0;
    return le32(image.data() + index * 4);
}

bool in_range(uint32_t address, uint32_t first, uint32_t last) { return address >= first && address <= last; }

} // namespace

// The program is copied, so `image` may go away afterwards, but `data_rom` points at the owner's
// own region and needs the owner to outlive this object. The loop doesn't check the image's size;
// use_tgp_program does that before it constructs one.
model1::tgp_lle::tgp_lle(model1& owner, const std::vector<uint8_t>& image)
    : board(&owner), data_rom(&owner.rom_regions[regions::copro_data]) {
    for (size_t i = 0; i < program.size(); i++) program[i] = le32(image.data() + i * 4);
}

uint32_t model1::tgp_lle::table(uint32_t index) const {
    return image_word(board->rom_regions[regions::copro_tables], index);
}

// DSP bus ----------------------------------------------------------------------

uint32_t model1::tgp_lle::read_program(uint16_t address) { return program[address & 0x7FF]; }

// Internal RAM sits at 0x000-0x0FF and 0x200-0x3FF, with the input FIFO at 0x100 between them.
// Reading the FIFO consumes a word; other addresses read as 0.
uint32_t model1::tgp_lle::read_data(uint16_t address) {
    if (address < 0x100) return ram_a[address];
    if (address == 0x100) {
        if (fifo_in.empty()) {
            stats.tgp_empty_reads++;
            // Nothing is popped here, so the abandoned instruction finds the FIFO as it was when
            // it runs again. The 0 returned is only a filler. `stalled` is also what ends
            // tgp_lle::run.
            dsp.stall = dsp.stalled = true;
            return 0;
        }
        const uint32_t word = fifo_in.front();
        fifo_in.pop_front();
        stats.tgp_taken++;
        return word;
    }
    if (address >= 0x200 && address < 0x400) return ram_b[address - 0x200];
    return 0;
}

void model1::tgp_lle::write_data(uint16_t address, uint32_t value) {
    if (address < 0x100) {
        ram_a[address] = value;
    } else if (address >= 0x200 && address < 0x400) {
        ram_b[address - 0x200] = value;
    } else if (address == 0x400) {
        fifo_out.push_back(value);
        stats.tgp_pushed++;
        stats.max_out_depth = std::max<uint64_t>(stats.max_out_depth, fifo_out.size());
    }
}

uint32_t model1::tgp_lle::read_io(uint16_t port) {
    if (port < 32) {
        // Ports 0-31 are four groups of eight, one for each address register. Offset 0 in a group
        // is the register itself and offset 1 is the shared RAM word it points to.
        uint32_t& r = ram_address[(port >> 3) & 3];
        switch (port & 7) {
        case 0: return r;
        case 1: {
            const uint32_t value = shared_ram[r & 0x1FFF];
            // Bit 18 of the register selects a step of 4 instead of 1. With r = 0x40010 the read
            // takes word 0x10 and leaves 0x40014. Only the index is cut to 13 bits; the register
            // keeps its upper bits.
            r += (r & (1u << 18)) ? 4 : 1;
            return value;
        }
        default: return 0;
        }
    }
    if (port >= 0x8000) {
        const uint64_t words = data_rom->size() / 4;
        if (words == 0) return 0;
        // The port gives the low 15 bits of the word index and `rom_bank` the bits above: port
        // 0x8123 with bank 0x18000 reads word 0x18123. Masking with `words - 1` wraps the index
        // when the word count is a power of two.
        return image_word(*data_rom, ((port & 0x7FFFu) | (rom_bank & ~0x7FFFu)) & (words - 1));
    }
    if (port < 36) return sine(port);
    if (port < 40) return arctangent();
    if (port < 42) return reciprocal(port);
    if (port < 44) return inverse_sqrt(port);
    return 0;
}

// Writes to the table ports only store arguments; the result is worked out when a port is read,
// from the arguments held at that moment. Ports 32-35 share one angle, 40-41 one argument and
// 42-43 another, while 36-39 each hold their own.
void model1::tgp_lle::write_io(uint16_t port, uint32_t value) {
    if (port < 32) {
        uint32_t& r = ram_address[(port >> 3) & 3];
        switch (port & 7) {
        case 0: r = value; break;
        case 1:
            shared_ram[r & 0x1FFF] = value;
            r += (r & (1u << 18)) ? 4 : 1;
            break;
        default: break;
        }
    } else if (port < 36) {
        angle = value;
    } else if (port < 40) {
        atan_args[port - 36] = value;
    } else if (port < 42) {
        inverse_arg = value;
    } else if (port < 44) {
        rsqrt_arg = value;
    } else if (port == 46) {
        rom_bank = value;
    }
}

// Table ports --------------------------------------------------------------------

// Port 32 sine, 33 cosine, 34 and 35 their negations, of an angle of 65536
// units a turn, from a quarter-wave table.
uint32_t model1::tgp_lle::sine(unsigned port) const {
    // Each port adds a quarter turn, which turns sine into cosine and then into their negations.
    // In `d`, bit 14 marks the quarters where the table runs backwards and bit 15 the negative
    // half turn. Quarter turns leave the low 14 bits alone, so `e` can come straight from `angle`.
    const uint32_t d = angle + (port - 32) * 0x4000;
    const uint32_t e = angle & 0x3FFF;
    uint32_t index = e;
    // Mirroring e = 0 would give index 0x4000, where the arctangent's table starts, so it is held
    // at 0x3FFF. Sine of 0xC000 has e = 0 and both bits set: it reads entry 0x3FFF and flips its
    // sign.
    if (d & 0x4000) index = e <= 1 ? 0x3FFF : 0x4000 - e;
    return table(index) ^ ((d & 0x8000) ? 0x80000000u : 0);
}

// The table holds mantissas for 1/x; the exponent is worked out here.
uint32_t model1::tgp_lle::reciprocal(unsigned port) const {
    const uint32_t d = inverse_arg;
    // The top 13 mantissa bits select a pair of entries, and the port picks one of the two.
    const uint32_t w = table(0x8000 + (port - 40) + 2 * ((d >> 10) & 0x1FFF));
    // Dividing by a larger power of two lowers the exponent: for 4.0, whose exponent field is 129,
    // the result's field is the entry's minus 2. set_exp keeps eight bits, so the value wraps
    // rather than saturating.
    const uint32_t e = mb86233_device::get_exp(w) - mb86233_device::get_exp(d) + 127;
    const uint32_t result = mb86233_device::set_exp(w, e);
    return result ^ (d & 0x80000000u);
}

uint32_t model1::tgp_lle::inverse_sqrt(unsigned port) const {
    const uint32_t d = rsqrt_arg;
    // The 13 bits taken are the lowest exponent bit and the top 12 mantissa bits, since a root
    // depends on whether the exponent is odd or even. The XOR places the table at 0xC000 and flips
    // that exponent bit: odd fields use 0xC000-0xDFFF, even ones 0xE000-0xFFFF.
    const uint32_t w = table(((port - 42) + 2 * ((d >> 11) & 0x1FFF)) ^ 0xE000);
    // The root halves the exponent. For 1.0 the field 127 becomes 63 and the entry's exponent
    // stands; for 4.0, 129 becomes 64 and the result is half the entry.
    const uint32_t e = mb86233_device::get_exp(w) - (mb86233_device::get_exp(d) >> 1) + 63;
    const uint32_t result = mb86233_device::set_exp(w, e);
    return port == 42 ? result & 0x7FFFFFFFu : result;
}

// Angle of a vector from the tangent table, folded into its octant by the
// signs of the three arguments.
uint32_t model1::tgp_lle::arctangent() const {
    const bool x = atan_args[0] >> 31, y = atan_args[1] >> 31, z = atan_args[2] >> 31;
    const uint32_t a = atan_args[3];
    // The fourth argument is the table index; one with bit 14 or 15 set is held at the last entry.
    const uint32_t w = (a & 0xC000) ? table(0x7FFF) : table(0x4000 + (a & 0x3FFF));
    const uint32_t s = w + (w >> 16);
    uint32_t c = w;
    // An entry packs two 16-bit angles. Where the tested bit of their sum is set, one unit of that
    // nibble comes off the low angle if its nibble is 0xE, otherwise off the high one: 0x0001000E
    // becomes 0x0001000D, but 0x00010004 becomes 0x00000004. The later steps test the already
    // adjusted `c`.
    if (s & 0x001) c = (w & 0xF) == 0xE ? c - 1 : c - 0x10000;
    if (s & 0x010) c = (c & 0xF0) == 0xE0 ? c - 0x10 : c - 0x100000;
    if (s & 0x100) c = (c & 0xF00) == 0xE00 ? c - 0x100 : c - 0x1000000;
    // An odd number of negative signs selects the high angle. Otherwise the low one is used, and
    // the final mask drops the high half.
    if (x ^ y ^ z) c >>= 16;
    const uint32_t f = z ? c + 0x4000 : c;
    const uint32_t e = !y ? f : (z ? f ^ 0x8000 : c);
    // With z clear, x alone decides whether half a turn is added; with z set, the angle moves on a
    // quarter turn and y alone decides. For c = 0x0100 with y and z set, the result is 0x4100 ^
    // 0x8000 = 0xC100.
    return (!x || z ? e : f ^ 0x8000) & 0xFFFF;
}

// Running ------------------------------------------------------------------------

void model1::tgp_lle::run() {
    for (int step = 0; step < RUN_STEPS; step++) {
        // Cycles are added before the stall test, so a step cut short by a stall is counted too.
        board->tgp_cycles += uint64_t(dsp.run(RUN_CYCLES));
        if (dsp.stalled) return;
    }
    m1::log_line("tgp: still running after 6.4M cycles (pc %03x)\n", dsp.pc);
    stats.long_runs++;
}

void model1::tgp_lle::reset() {
    dsp.reset();
    fifo_in.clear();
    fifo_out.clear();
    stats = {};
    ram_address = {};
    angle = inverse_arg = rsqrt_arg = 0;
    atan_args = {};
    rom_bank = 0;
    // Filled in place, because the size must stay SHARED_WORDS: accesses mask the index to 13 bits
    // without a bounds check, and restore_lle_state insists on that size.
    std::fill(shared_ram.begin(), shared_ram.end(), 0);
}

// Only queues the word; the caller must run the DSP for it to be taken.
void model1::tgp_lle::push_in(uint32_t word) {
    fifo_in.push_back(word);
    stats.v60_pushed++;
    stats.max_in_depth = std::max<uint64_t>(stats.max_in_depth, fifo_in.size());
}

// Board operations -------------------------------------------------------------------

void model1::tgp_lle_deleter::operator()(tgp_lle* lle) const { delete lle; }

// A short image returns false before `tgp_low` is touched, so a program already in use stays.
// Bytes past PROGRAM_BYTES are ignored.
bool model1::use_tgp_program(const std::vector<uint8_t>& image) {
    if (image.size() < tgp_lle::PROGRAM_BYTES) {
        // The game then gets no geometry answers unless it has a high-level
        // TGP, which is worth saying once.
        static m1::log_limited once;
        if (once.allow())
            m1::log_line("tgp: the TGP program image has %zu bytes, fewer than %zu: the TGP runs at high level\n",
                         image.size(), tgp_lle::PROGRAM_BYTES);
        return false;
    }
    tgp_low.reset(new tgp_lle(*this, image));
    lle_reset();
    return true;
}

void model1::lle_reset() {
    if (tgp_low) tgp_low->reset();
}

tgp_lle_status model1::tgp_status() const {
    tgp_lle_status status;
    if (!tgp_low) return status;
    const tgp_lle& t = *tgp_low;
    status.v60_pushed = t.stats.v60_pushed;
    status.tgp_taken = t.stats.tgp_taken;
    status.tgp_pushed = t.stats.tgp_pushed;
    status.v60_taken = t.stats.v60_taken;
    status.tgp_empty_reads = t.stats.tgp_empty_reads;
    status.v60_empty_reads = t.stats.v60_empty_reads;
    status.long_runs = t.stats.long_runs;
    status.in_depth = t.fifo_in.size();
    status.out_depth = t.fifo_out.size();
    status.max_in_depth = t.stats.max_in_depth;
    status.max_out_depth = t.stats.max_out_depth;
    status.pc = t.dsp.pc;
    status.stalled = t.dsp.stalled;
    return status;
}

// Copies what the DSP side can change, with the FIFOs oldest word first. The program and the ROMs
// aren't included, nor are the V60's latches and `copro_ram_adr`, which belong to the board. A new
// field must be added both here and in restore_lle_state.
std::shared_ptr<void> model1::save_lle_state() const {
    if (!tgp_low) return nullptr;
    const tgp_lle& t = *tgp_low;
    auto s = std::make_shared<tgp_lle::state>();
    s->dsp = t.dsp.save_state();
    s->ram_a = t.ram_a;
    s->ram_b = t.ram_b;
    s->shared_ram = t.shared_ram;
    s->ram_address = t.ram_address;
    s->angle = t.angle;
    s->inverse_arg = t.inverse_arg;
    s->rsqrt_arg = t.rsqrt_arg;
    s->rom_bank = t.rom_bank;
    s->atan_args = t.atan_args;
    s->fifo_in.assign(t.fifo_in.begin(), t.fifo_in.end());
    s->fifo_out.assign(t.fifo_out.begin(), t.fifo_out.end());
    s->stats = t.stats;
    return s;
}

bool model1::restore_lle_state(const std::shared_ptr<void>& snapshot) {
    // Having neither a low-level TGP nor a snapshot counts as success; having just one is a
    // mismatch, and nothing is changed. The cast below relies on the snapshot coming from
    // save_lle_state.
    if (!tgp_low || !snapshot) return !tgp_low && !snapshot;
    const auto& s = *static_cast<const tgp_lle::state*>(snapshot.get());
    if (s.shared_ram.size() != tgp_lle::SHARED_WORDS) {
        // Saved states come from this same program: a wrong size is a bug.
        m1::log_line("tgp state: invalid shared RAM size %zu\n", s.shared_ram.size());
        std::abort();
    }
    tgp_lle& t = *tgp_low;
    t.dsp.load_state(s.dsp);
    t.ram_a = s.ram_a;
    t.ram_b = s.ram_b;
    t.shared_ram = s.shared_ram;
    t.ram_address = s.ram_address;
    t.angle = s.angle;
    t.inverse_arg = s.inverse_arg;
    t.rsqrt_arg = s.rsqrt_arg;
    t.rom_bank = s.rom_bank;
    t.atan_args = s.atan_args;
    t.fifo_in.assign(s.fifo_in.begin(), s.fifo_in.end());
    t.fifo_out.assign(s.fifo_out.begin(), s.fifo_out.end());
    t.stats = s.stats;
    return true;
}

// The V60's window D00000-DDFFFF ---------------------------------------------------------

uint16_t model1::lle_v60_r(uint32_t address) {
    // Needs `tgp_low` to be set. The DSP runs before the address is decoded, so the V60 sees
    // whatever the TGP can produce from the input it has.
    tgp_lle& t = *tgp_low;
    t.run();
    if (in_range(address, 0xD80000, 0xD9FFFF)) {
        // The high half comes from the word latched by the last low-half read, which is the read
        // that pops the FIFO. The V60 must therefore read the low half first.
        if (address & 2) return uint16_t(fifo_out_word >> 16);
        if (t.fifo_out.empty()) {
            // The V60's read instruction runs again until the TGP has answered.
            t.stats.v60_empty_reads++;
            cpu.io_retry = 1;
            return 0;
        }
        uint32_t word = t.fifo_out.front();
        t.fifo_out.pop_front();
        fifo_out_word = word;
        t.stats.v60_taken++;
        if (callbacks.copro_read) {
            // The hook may replace the word, so the latch is updated again to keep both halves
            // from the same value.
            word = callbacks.copro_read(pc(), word);
            fifo_out_word = word;
        }
        return uint16_t(word);
    }
    if (in_range(address, 0xD20000, 0xD3FFFF)) {
        const uint32_t word = t.shared_ram[copro_ram_adr & 0x1FFF];
        if (!(address & 2)) return uint16_t(word);
        // Bit 15 of the address turns on auto-increment, and only the high half advances it, so
        // both halves read the same word. 0x8005 reads word 5 and then becomes 0x8006.
        if (copro_ram_adr & 0x8000) copro_ram_adr++;
        return uint16_t(word >> 16);
    }
    if (in_range(address, 0xD00000, 0xD1FFFF)) return copro_ram_adr;
    return 0xFFFF;
}

void model1::lle_v60_w(uint32_t address, uint16_t data, uint16_t mask) {
    tgp_lle& t = *tgp_low;
    if (in_range(address, 0xD80000, 0xD9FFFF)) {
        // The low half only latches; the high half completes the word.
        if (!(address & 2)) {
            fifo_in_word = (fifo_in_word & 0xFFFF0000u) | data;
            return;
        }
        fifo_in_word = uint32_t(data) << 16 | (fifo_in_word & 0xFFFF);
        if (callbacks.copro_write) fifo_in_word = callbacks.copro_write(pc(), fifo_in_word);
        t.push_in(fifo_in_word);
        t.run();
    } else if (in_range(address, 0xD00000, 0xD1FFFF)) {
        copro_ram_adr = uint16_t((data & mask) | (copro_ram_adr & ~mask));
    } else if (in_range(address, 0xD20000, 0xD3FFFF)) {
        const unsigned half = (address >> 1) & 1;
        // `mask` selects the bits that are written: data 0x1234 with mask 0x00FF over 0xABCD
        // leaves 0xAB34. The low half waits in its latch until the high half is written, so the
        // TGP never sees half a word.
        copro_ram_latch[half] = uint16_t((data & mask) | (copro_ram_latch[half] & ~mask));
        if (!half) return;
        // The TGP finishes what it was doing before the V60's word lands.
        t.run();
        t.shared_ram[copro_ram_adr & 0x1FFF] = uint32_t(copro_ram_latch[0]) | uint32_t(copro_ram_latch[1]) << 16;
        if (copro_ram_adr & 0x8000) copro_ram_adr++;
    }
}
