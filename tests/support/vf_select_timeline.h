#pragma once
// A Virtua Fighter machine on the synthetic image, driven a frame at a time
// through the select screen: the slot marker shown or not, each player's
// flags, select position and record word as the game would set them. Each
// machine is handed a small name catalogue, the names of seeds 1 to 200 made
// once per test program: the module's own makes 32768 fighters, half a
// minute under the sanitizers for every program that makes a named fighter.
// Header-only, like video_board.h.
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uint32_t vf_akira_records[2] = {0xFD4F99, 0xFD3F6F};

inline synthetic_machine vf_machine(vf_image image = make_vf_image()) {
    return synthetic_machine("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)});
}

inline const std::map<std::string, uint32_t>& vf_small_catalogue() {
    static const std::map<std::string, uint32_t> catalogue = [] {
        synthetic_machine m = vf_machine();
        game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
        std::map<std::string, uint32_t> names;
        s.random_moves = 1;  // as the module's catalogue makes them
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            s.random_state = seed;
            s.random_fighter_make(0xFD4F99);
            names.try_emplace(s.random_names.at(0xFD4F99), seed);
        }
        return names;
    }();
    return catalogue;
}

struct vf_select_timeline {
    synthetic_machine m = vf_machine();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    game::vf::gameplay vf{m.machine()};
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];

    // Nobody in the game yet (the board's RAM starts all ones).
    vf_select_timeline() {
        s.random_names_catalogue = vf_small_catalogue();
        for (int p = 0; p < 2; ++p) player(p, 0), record_word(p, 0);
    }

    // The select screen's slot marker on or off.
    void select(bool shown) {
        m.tile_word(0x900, shown ? 0xB080 : 0), m.tile_word(0x901, shown ? 0xB081 : 0);
        m.tile_word(0x940, shown ? 0xB087 : 0);
    }
    // Flags: 0x08 in the game, 0x10 picked, 0x80 the cursor held. Position:
    // 0 and 9 are the two Akira records.
    void player(int p, uint8_t flags, uint8_t position = 0) {
        m.poke8(p ? 0x407503 : 0x407483, flags);
        m.poke8((p ? 0x401EB5 : 0x4006B5), position);
    }
    void record_word(int p, uint32_t record) { m.poke32(p ? 0x401EB0 : 0x4006B0, record); }
    void frames(int n) {
        for (int k = 0; k < n; ++k) m->run_frame();
    }
    void put_image_u32(uint32_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) image[at + uint32_t(b)] = uint8_t(v >> (8 * b));
    }
    std::vector<uint8_t> record(uint32_t r) const {
        return {image.begin() + r, image.begin() + r + vf_record_size};
    }
};

} // namespace test_support
