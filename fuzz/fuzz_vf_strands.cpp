// Virtua Fighter's made fighters as the frame end works on them: whatever
// the game's RAM, its strand tasks, the moved strand table and the strand
// blocks hold, the strand settling, the strand polygons, the head pose and
// the build-up finish and read only within the RAM and the image.
#include "fuzz/fuzz_target.h"
#include "game/vf/vf_game.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"

#include <algorithm>

namespace {

using test_support::synthetic_machine;

constexpr uint32_t block_area = test_support::vf_strand_blocks;
constexpr uint32_t block_area_bytes = 14 * test_support::vf_strand_block_stride;
constexpr uint32_t moved_table = 0xF80800, moved_table_bytes = 0x90;

struct fixture {
    synthetic_machine machine;
    std::vector<uint8_t> blocks;  // the strand blocks as built
};

fixture& machine() {
    static fixture* f = [] {
        test_support::vf_image image = test_support::make_vf_image();
        auto* made = new fixture{
            synthetic_machine("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)}), {}};
        const auto& program = made->machine->rom_regions[model1::regions::maincpu];
        made->blocks.assign(program.begin() + block_area, program.begin() + block_area + block_area_bytes);
        game::vf::state_of(made->machine.machine())->random_fighter_cast();
        return made;
    }();
    return *f;
}

volatile std::size_t observed;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fixture& f = machine();
    model1& m = f.machine.machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m);
    std::vector<uint8_t>& image = m.rom_regions[model1::regions::maincpu];
    std::vector<uint8_t>& ram = m.backup_ram;
    std::copy(f.blocks.begin(), f.blocks.end(), image.begin() + block_area);
    std::fill(ram.begin(), ram.end(), uint8_t(0));
    s.strand_history.clear();
    s.head_lists = {};
    s.head_record = {};
    s.build_record = {};
    s.build_start = {-1, -1};
    s.random_names.clear();
    s.hair_shade.clear();

    fuzz::reader r(data, size);
    const uint8_t switches = r.take<uint8_t>();
    s.strands_moved = !(switches & 1);
    s.random_on = !(switches & 2);
    s.select_was_showing = switches & 4;
    s.random_moves = switches & 8;
    s.fight_on = switches & 16;
    // The made fighters: the two Akira records, with or without a hair shade.
    for (const uint32_t record : {0xFD4F99u, 0xFD3F6Fu})
        if (switches & 32) {
            s.random_names[record] = "MADE";
            if (switches & 64) s.hair_shade[record] = float(r.take<uint8_t>()) / 255.0f;
        }
    // The moved strand table: each entry a key and one of the blocks or any word.
    std::fill_n(image.begin() + moved_table, moved_table_bytes, uint8_t(0xFF));
    const uint32_t entries = r.take<uint8_t>() % 30;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t key = r.take<uint8_t>();
        const uint8_t pick = r.take<uint8_t>();
        const uint32_t block = pick < 200 ? test_support::vf_strand_block(pick % 14) + (pick / 14 == 1 ? 1 : 0)
                                          : r.take<uint32_t>();
        if (moved_table + 5 * e + 5 > moved_table + moved_table_bytes) break;
        image[moved_table + 5 * e] = key;
        for (int b = 0; b < 4; ++b) image[moved_table + 5 * e + 1 + uint32_t(b)] = uint8_t(block >> (8 * b));
    }
    s.strand_table_copy = r.take<uint8_t>() & 1 ? std::vector<uint8_t>(image.begin() + test_support::vf_fight_strands,
                                                                         image.begin() + test_support::vf_fight_strands + 71)
                                                : std::vector<uint8_t>{};
    // A few bytes of the strand blocks: counts, chain lengths, rest points.
    const uint32_t pokes = r.take<uint8_t>() % 8;
    for (uint32_t k = 0; k < pokes; ++k) {
        const uint16_t at = r.take<uint16_t>();
        image[block_area + at % block_area_bytes] = r.take<uint8_t>();
    }
    // Strand tasks, then the players' words and the rest of the RAM, over
    // which the tasks are written.
    struct task {
        uint32_t at, routine, block;
        uint8_t side;
    };
    std::vector<task> tasks(r.take<uint8_t>() % 8);
    for (task& t : tasks) {
        t.at = 200 + 2 * (r.take<uint16_t>() % 0x7E00);
        const uint8_t kind = r.take<uint8_t>();
        t.routine = kind & 1 ? 0xFFC57B : kind & 2 ? 0xFFC577 : 0xFFC49D;
        t.side = uint8_t(kind >> 2);
        const uint8_t pick = r.take<uint8_t>();
        t.block = pick < 200 ? test_support::vf_strand_block(pick % 14) : r.take<uint32_t>();
    }
    const uint16_t at = r.take<uint16_t>();
    const fuzz::input rest = r.rest(4096);
    for (std::size_t i = 0; i < rest.size(); ++i) ram[(at + i) & 0xFFFF] = rest[i];
    for (const task& t : tasks) {
        const uint32_t words[2] = {t.routine, t.block};
        for (uint32_t w = 0; w < 2; ++w)
            for (uint32_t b = 0; b < 4; ++b) ram[t.at + 4 * w + b] = uint8_t(words[w] >> (8 * b));
        ram[t.at - 48] = t.side;
    }

    std::size_t seen = 0;
    for (int frame = 0; frame < 3; ++frame) {
        ++m.frame_number;
        s.random_fighter_strands_settle();
        s.random_fighter_heads();
        s.random_fighter_build(frame == 0 && s.select_was_showing);
        seen += s.strand_history.size() + s.head_pieces.size() + s.build_models[0].size() + s.part_models[1].size();
    }
    for (int p = 0; p < 2; ++p) {
        std::vector<uint32_t> polys;
        s.strand_polys(p, polys);
        seen += polys.size();
    }
    observed = seen;
    return 0;
}

std::vector<fuzz::input> fuzz::seeds() {
    std::vector<input> out;
    for (uint8_t variant = 0; variant < 6; ++variant) {
        input in;
        in.push_back(uint8_t(variant & 1 ? 0x20 | 0x40 : 0x20 | 0x08));  // strands moved, random on, made fighters
        if (variant & 1) in.push_back(128);                                // a hair shade
        in.push_back(2);                                                   // two table entries
        in.insert(in.end(), {0x16, 9, 0x0B, 8});                           // the players' keys to blocks 9 and 8
        in.push_back(variant & 2);                                         // the game's table or none
        in.push_back(variant == 4 ? 1 : 0);                                // a chain of no points
        if (variant == 4) in.insert(in.end(), {uint8_t(0x900 + 89), uint8_t((0x900 + 89) >> 8), 0});
        in.push_back(2);  // two tasks: each player's
        in.insert(in.end(), {0x00, 0x08, 1, 9, 0x00, 0x0A, 5, 8});
        // The players' records and keys, then points that move.
        in.insert(in.end(), {0xB0, 0x06});
        input ram(0x1000 - 0x6B0 + 0x300, 0);
        const uint8_t akira[4] = {0x99, 0x4F, 0xFD, 0x00};
        std::copy(akira, akira + 4, ram.begin());
        ram[4] = 0x16;
        for (std::size_t i = 0x1000 - 0x6B0 + 200; i < ram.size(); ++i) ram[i] = uint8_t(i * (variant + 3));
        in.insert(in.end(), ram.begin(), ram.end());
        out.push_back(in);
    }
    return out;
}
