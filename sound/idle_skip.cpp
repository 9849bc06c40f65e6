// Idle-loop skipping. Most of the sound program's time goes to two waiting
// loops: a scan over a table in RAM that finds no flag set, and a poll of the
// FM chip's status for a timer flag. The board finds them in the program
// image at reset and marks their heads in the core's watch table; at a marked
// head it works out how many passes would change nothing, applies their
// effect on the registers at once and cuts their cycles from the slice, which
// still counts them as time that passed. Passes are skipped only within one
// slice and never past its end, so the program meets its slice boundaries,
// interrupts and link bytes exactly as it would without skipping.
#include <algorithm>

#include "lib/m68k/m68k.h"
#include "sound/m1audio.h"

// The core consults this before each instruction at 000000-03FFFF: entry
// pc / 2 is 0 or the index plus 1 of the current board's loop record.
unsigned char m68k_watch[M68K_WATCH_SIZE];

namespace {

constexpr int32_t TABLE_SCAN = 0;
constexpr int32_t FM_POLL = 1;


// The addresses whose watch entries are set, whichever board set them.
std::vector<uint32_t>& watched_loop_list() {
    static std::vector<uint32_t> list;
    return list;
}


} // namespace

extern "C" void m68k_watch_hit(unsigned int pc) {
    if (current_sound_board) current_sound_board->watch_hit(pc);
}

void m1audio::find_idle_loops() {
    loops.clear();
    if (program.size() < 12) return;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(program.size(), 0x40000)) & ~1u;
    auto w = [this](uint32_t x) -> uint32_t { return program[x] << 8 | program[x + 1]; };
    auto sw = [&](uint32_t x) { return static_cast<int32_t>(static_cast<int16_t>(w(x))); };

    for (uint32_t i = 0; i + 12 <= limit; i += 2) {
        if (loops.size() >= MAX_LOOPS) break;
        // BTST #n,(d16,A4); BEQ.W skip; ... skip: ADDA.L #stride,A4; DBF D4,head
        if (w(i) == 0x082C && w(i + 2) <= 7 && w(i + 6) == 0x6700) {
            const int64_t target = int64_t{i} + 8 + sw(i + 8);
            if (target >= 0 && target + 10 <= limit) {
                const uint32_t t = static_cast<uint32_t>(target);
                if (w(t) == 0xD9FC && w(t + 6) == 0x51CC && int64_t{t} + 8 + sw(t + 8) == i) {
                    idle_loop loop;
                    loop.kind = TABLE_SCAN;
                    loop.pc = i;
                    loop.bit = static_cast<uint8_t>(w(i + 2));
                    loop.displacement = static_cast<int16_t>(w(i + 4));
                    loop.stride = static_cast<int32_t>(w(t + 2) << 16 | w(t + 4));
                    loops.push_back(loop);
                }
            }
        }
        // MOVEA.L #$D00001,A0; MOVE.B (A0),D0; LSR.W #1,D0; BCC.S/BCS.S head
        if (w(i) == 0x207C && w(i + 2) == 0x00D0 && w(i + 4) == 0x0001 && w(i + 6) == 0x1010 &&
            w(i + 8) == 0xE248 && (w(i + 10) == 0x64F4 || w(i + 10) == 0x65F4)) {
            idle_loop loop;
            loop.kind = FM_POLL;
            loop.pc = i;
            loops.push_back(loop);
        }
    }
}

void m1audio::watch_loops() {
    std::vector<uint32_t>& watched = watched_loop_list();
    for (uint32_t pc : watched) m68k_watch[pc >> 1] = 0;
    watched.clear();
    if (!idle_skip) return;
    for (size_t k = 0; k < loops.size(); ++k) {
        m68k_watch[loops[k].pc >> 1] = static_cast<unsigned char>(k + 1);
        watched.push_back(loops[k].pc);
    }
}

void m1audio::watch_hit(uint32_t pc) {
    const size_t index = m68k_watch[(pc & M68K_WATCH_LIMIT) >> 1];
    if (index == 0 || index > loops.size()) return;
    idle_loop& loop = loops[index - 1];
    const int32_t run = m68k_cycles_run();
    const int32_t remaining = m68k_cycles_remaining();
    const bool same_slice = loop.slice_stamp == slice_count;
    int64_t charge = 0;

    if (loop.kind == FM_POLL) {
        // While the FM status is steady (it changes only between slices) a
        // pass changes nothing: skip whole passes, keeping at least one cycle
        // so the loop's instructions still run at the slice's end.
        uint32_t regs[17];
        for (int r = 0; r < 16; ++r) regs[r] = m68k_get_reg(nullptr, static_cast<m68k_register_t>(r));
        regs[16] = m68k_get_reg(nullptr, M68K_REG_SR);
        const int32_t pass = run - loop.last_cycles;
        if (same_slice && loop.write_stamp == write_count && pass > 0 && remaining > 0 &&
            std::equal(regs, regs + 17, loop.registers))
            charge = (remaining - 1) - ((remaining - 1) % pass);
        std::copy(regs, regs + 17, loop.registers);
    } else {
        const uint32_t a4 = m68k_get_reg(nullptr, M68K_REG_A4);
        const uint32_t d4 = m68k_get_reg(nullptr, M68K_REG_D4);
        const uint32_t saved_a4 = loop.registers[0];
        const uint32_t saved_count = loop.registers[1] & 0xFFFF;
        const uint32_t count = d4 & 0xFFFF;
        const uint32_t stride = static_cast<uint32_t>(loop.stride);
        auto flag_clear = [&](uint32_t entry) {
            return in_ram(entry) && !((ram[entry - RAM_BASE] >> loop.bit) & 1);
        };

        // Measure one idle pass: the previous hit in this slice saw a clear
        // entry, and exactly one pass later A4 moved by one stride and the
        // DBF count dropped by one.
        int64_t g = loop.cycles_per_pass;
        if (g == 0 && same_slice && loop.next_clear && saved_count != 0 && a4 == saved_a4 + stride &&
            count == ((saved_count - 1) & 0xFFFF)) {
            g = run - loop.last_cycles;
            loop.cycles_per_pass = static_cast<int32_t>(g);
        }

        // Whole idle passes that fit the slice: stop at the DBF's last pass,
        // at the slice's end, and at the first entry outside RAM or with work.
        uint32_t k = 0;
        if (g > 0) {
            while (k != count && (int64_t{k} + 1) * g < remaining &&
                   flag_clear(a4 + static_cast<uint32_t>(loop.displacement) + stride * k))
                ++k;
        }
        const uint32_t new_a4 = a4 + stride * k;
        const uint32_t new_d4 = (d4 & 0xFFFF0000u) | ((d4 - k) & 0xFFFF);
        if (k > 0) {
            m68k_set_reg(M68K_REG_A4, new_a4);
            m68k_set_reg(M68K_REG_D4, new_d4);
            charge = int64_t{k} * loop.cycles_per_pass;
        }
        loop.registers[0] = new_a4;
        loop.registers[1] = new_d4;
        loop.next_clear = flag_clear(new_a4 + static_cast<uint32_t>(loop.displacement));
    }

    if (charge != 0) {
        m68k_modify_timeslice(static_cast<int>(-charge));
        skipped_in_slice += static_cast<int32_t>(charge);
        skipped_total += charge;
    }
    loop.slice_stamp = slice_count;
    loop.write_stamp = write_count;
    loop.last_cycles = run;
}
