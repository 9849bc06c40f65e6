// Star Wars Arcade's far-scenery and read hooks: whatever the V60's
// registers, the switches and the game's RAM hold at each program counter
// where they act, they finish, read only through the bus and add objects
// whose words come from the game's memory.
#include "fuzz/fuzz_target.h"
#include "game/swa/swa_game.h"
#include "tests/support/swa_far_scenery.h"
#include "tests/support/synthetic_machine.h"

#include <algorithm>
#include <iterator>

namespace {

using test_support::synthetic_machine;
namespace fx = test_support::swa;

constexpr uint32_t extra_pcs[] = {0xC18C1, 0xC191B, 0xC1995, 0xC1A12, 0xC1AE6, 0xC1A63,
                                  0xC19B4, 0xC1A88, 0xD5525, 0xEADAE, 0xEB1EB, 0x1000};
constexpr uint32_t tgp_pcs[] = {0xDDED0, 0xDDE54, 0xDB278, 0xDB927, 0xDBF96, 0xEAE2D, 0xEAE35, 0xCDFD8};
constexpr uint32_t read_pcs[] = {0xDB1DD, 0xDB85B, 0xDBE87, 0xDBEE0, 0xDC336, 0xDC341, 0xDCE68, 0xC18AF, 0xC18AA};

// One machine for every input: a program ROM of zeros (tables read at random
// addresses stay short) with a few of the game's tables.
synthetic_machine& machine() {
    static synthetic_machine* m = [] {
        auto* made = new synthetic_machine("swa", {.program_size = 0x300000});
        auto& rom = (*made)->rom_regions[model1::regions::maincpu];
        std::fill(rom.begin() + 0x1000, rom.end(), uint8_t{0});
        const fx::heading_tables own{{{{{0, 0}, {1, 0}}}, {{{1, 1}}}, {{{0, 0}, {2, 0}}}, {{{0, 0}, {1, 0}}, {{2, 0}}}}};
        const fx::heading_tables other{{{{{0, 1}}}, {{{2, 2}}}, {{{1, 1}}}, {{{0, 0}, {1, 1}}, {{2, 1}}}}};
        fx::put_headings(*made, 0xC2000, 0, own, other,
                         [](int c, int g) { return 0xC1000u + 4 * uint32_t(g) + 128 * uint32_t(c); });
        fx::put_coarse_cells(*made, [](int i) { return fx::cell_record{uint16_t(i % 4), uint16_t(i * 97), 0x40000, uint32_t(i)}; });
        fx::put_fine_cells(*made, [](int i) { return fx::cell_record{uint16_t(i % 4), 0, 0x40000, uint32_t(i)}; });
        return made;
    }();
    return *m;
}

// What the hooks returned, kept so that their work stays observable.
volatile std::size_t observed;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synthetic_machine& m = machine();
    fuzz::reader r(data, size);
    game::swa::gameplay_state& s = fx::state(m);
    s = game::swa::gameplay_state{};
    const uint8_t flags = r.take<uint8_t>();
    s.game_lod = flags & 1;
    s.full_draw_distance = flags & 2;
    s.far_active = flags & 4;
    s.injected_object = flags & 8;
    s.hide_far = flags & 16;
    m->wide = flags & 32;
    m->extra_columns = r.take<uint16_t>() % 1024;
    m->frame_number = r.take<uint8_t>();
    const uint8_t pick = r.take<uint8_t>();
    uint32_t index = r.take<uint16_t>() & 0x7FFF;
    const uint32_t word = r.take<uint32_t>();
    for (int n = 0; n < 32; ++n) m.set_register(n, r.take<uint32_t>());
    fx::clear_ram(m);
    const uint16_t at = r.take<uint16_t>();
    const fuzz::input ram = r.rest(2048);
    for (std::size_t i = 0; i < ram.size(); ++i) m->backup_ram[(at + i) & 0xFFFF] = ram[i];

    std::size_t seen = 0;
    m.set_pc(extra_pcs[pick % std::size(extra_pcs)]);
    for (const game::render_object& o : m->callbacks.extra_objects(index)) seen += o.polygon & 1;
    m.set_pc(tgp_pcs[pick % std::size(tgp_pcs)]);
    seen += m->callbacks.copro_read(m->cpu.reg[v60_device::R_PC], word) & 1;
    m.set_pc(read_pcs[pick % std::size(read_pcs)]);
    seen += m->read16(m->cpu.reg[4]) & 1;
    seen += m->read32(0x400000 + (word & 0xFFFC)) & 1;
    seen += m->callbacks.effects_for_object(0, 0x40000, word & 0x7FFFFF, 0, nullptr).skip;
    // The hook a second time on the state the first left.
    m.set_pc(extra_pcs[(pick >> 4) % std::size(extra_pcs)]);
    seen += m->callbacks.extra_objects(++index).size();
    observed = seen;
    return 0;
}

std::vector<fuzz::input> fuzz::seeds() {
    std::vector<input> out;
    for (uint8_t pick = 0; pick < 12; ++pick) {
        input in(11 + 128 + 2 + 64, 0);  // switches to word, registers, RAM offset, RAM
        in[0] = uint8_t(pick * 7);  // a mix of the switches
        in[1] = 93;
        in[4] = pick;
        in[5] = 0x81;
        // R0, R1 a cell; R6 its shift; R28 a layer record; R25 the records.
        const uint32_t regs[32] = {5u << 12, 6u << 12, 0, 101, 3, 0, 12, 2, 4, 4, 0x406000, 0x600044, 0, 5, 6, 0,
                                   0, 0, 0xC0004, 0, 0x404000, 0, 0, 0, 0, 0x400000, 0, 0, 0x99CA0, 0, 0, 0x40F000};
        for (int n = 0; n < 32; ++n)
            for (int b = 0; b < 4; ++b) in[std::size_t(11 + 4 * n + b)] = uint8_t(regs[n] >> (8 * b));
        for (std::size_t i = 141; i < in.size(); ++i) in[i] = uint8_t(i * 37);
        out.push_back(in);
    }
    return out;
}
