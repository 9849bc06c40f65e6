// A forged Wing War landscape on a synthetic machine, shown in a window, for
// a person to look at the scenery the module adds beyond the game's draw
// distance. The "game" here draws the trees of the two nearest rows of its
// 16 x 16 grid the way Wing War's scenery writers do; with the extended draw
// distance on, the module adds the other fourteen rows (a darker green). E
// switches the extended draw distance off and on, F12 saves what the window
// shows as a PNG in the folder named on the command line (default "."),
// Escape quits. No game data is involved.
#include "game/wingwar/wingwar_game.h"
#include "tests/support/machine_window.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/video_kit.h"
#include "tests/support/wingwar_scenery.h"

#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <string>

namespace {

using grid = test_support::wingwar_scenery_grid;

constexpr uint32_t tree_model = 0x200;  // word index in the polygon ROM
constexpr int near_rows = 2;            // the rows the game itself draws
constexpr uint32_t nodes = 0x40C200;    // the game's scenery nodes, 8 bytes apart

// A tree: an upright quad 4 wide and 50 high standing on its origin.
std::vector<uint8_t> polygon_rom() {
    std::vector<uint8_t> rom;
    test_support::place_words(rom, tree_model,
                              test_support::encode_model({-2, 0, 0}, {2, 0, 0},
                                                         {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-2, 50, 0}, {2, 50, 0}}}));
    rom.resize(0x4000, 0);
    return rom;
}

// Cell c is row c / 16 (from near to far), column c % 16; its eight trees
// stand in two rows of four. Near rows are type 0 (bright), the rest type 1.
void lay_out_landscape(test_support::synthetic_machine& s) {
    model1& m = s.machine();
    grid::build(s);
    for (int cell = 0; cell < grid::cells; ++cell)
        for (int j = 0; j < grid::per_cell; ++j) {
            const uint32_t r = grid::record(cell, j);
            const int row = cell / 16, column = cell % 16;
            grid::rom_float(m, r, float(column - 8) * 64.0f + float(j % 4) * 16.0f + 8.0f);
            grid::rom_float(m, r + 4, 30.0f);
            grid::rom_float(m, r + 8, 80.0f + float(row) * 90.0f + float(j / 4) * 45.0f);
            grid::rom32(m, r + 16, row < near_rows ? 0 : 1);
        }
    for (uint32_t type = 0; type < 2; ++type) {
        const uint32_t d = grid::descriptors + 16 * grid::object_of(type);
        grid::rom32(m, d, 0x40000 + type);
        grid::rom32(m, d + 4, tree_model);
        grid::rom32(m, d + 8, 0);
    }
    test_support::poke_palette(m, 4096 + 9, test_support::palette_word(8, 28, 6));
    test_support::poke_palette(m, 4096 + 10, test_support::palette_word(3, 14, 5));
    test_support::poke_plain_colour_table(m);
}

// The camera: level, 30 units above the trees' feet (y grows upwards; the
// trees stand at y = 30).
std::array<float, 12> placed_at(float x, float y, float z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y - 60.0f, z}; }

float rom_float(model1& m, uint32_t address) { return std::bit_cast<float>(m.read32(address)); }

// One frame of the game's list: the view, then each near tree's matrix and
// object commands, the first tree's written at the scenery writer that sets
// the reference, the others' at the second writer; the end word at the end of
// the scenery pass. The board draws the added trees with the matrix command
// the reference began with.
void write_list(test_support::synthetic_machine& s) {
    model1& m = s.machine();
    test_support::display_list l;
    l.texture_data(0x40000, {0xC09, 0xC0A}).front_view();
    struct drawn {
        uint32_t first_word, end_word, record;
    };
    std::vector<drawn> trees;
    for (int cell = 0; cell < 16 * near_rows; ++cell)
        for (int j = 0; j < grid::per_cell; ++j) {
            const uint32_t r = grid::record(cell, j);
            const uint32_t first = uint32_t(l.words.size());
            l.matrix(placed_at(rom_float(m, r), rom_float(m, r + 4), rom_float(m, r + 8)));
            l.object(0x40000, tree_model, 0);
            trees.push_back({first, uint32_t(l.words.size()), r});
        }
    const uint32_t end_word = uint32_t(l.words.size());
    l.end();

    s.set_register(14, test_support::display_list_base);
    s.set_register(25, grid::tables);
    size_t next = 0;
    for (uint32_t w = 0; w < l.words.size(); ++w) {
        uint32_t pc = 0;
        if (next < trees.size() && w >= trees[next].first_word) {
            const uint32_t node = nodes + 8 * uint32_t(next);
            s.poke32(node - 6, trees[next].record);
            s.set_register(21, node);
            pc = next == 0 ? game::wingwar::scenery_pc_first : game::wingwar::scenery_pc_other;
        }
        if (w == end_word) pc = game::wingwar::scenery_pc_end;
        s.set_pc(pc);
        s.list_word(0, w, l.words[w]);
        s.set_pc(0);
        if (next < trees.size() && w + 1 == trees[next].end_word) ++next;
    }
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
}


} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    test_support::synthetic_machine s("wingwar", {.polygons = polygon_rom()});
    s->set_render_scale(1);
    lay_out_landscape(s);

    std::printf("%dx%d picture, extended draw distance on\n", s->frame_picture.width, s->frame_picture.height);
    std::fflush(stdout);
    bool on = true;
    model1& m = s.machine();
    return test_support::run_machine_window(m, "Wing War scenery", folder, "wingwar_scenery", [&](SDL_Keycode key) {
        if (key != SDLK_E) return;
        on = !on;
        game::wingwar::set_extended_draw_distance(m, on);
        std::printf("extended draw distance %s\n", on ? "on" : "off");
    }, [&] {
        write_list(s);
        m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    });
}
