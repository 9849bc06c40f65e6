// A forged Star Wars Arcade cockpit on a synthetic machine, widened to 16:9
// and shown in a window, for a person to look at the side strips the module
// draws: the cockpit's artwork, and the row of red squares seen through its
// window, which the module continues into the strips as the game's row
// routine draws its end squares (green: the copies). W switches the wide
// cockpit off and on, R the row copies, F12 saves what the window shows as
// a PNG in the folder named on the command line (default "."), Escape quits.
// No game data is involved.
#include "game/swa/swa_game.h"
#include "tests/support/machine_window.h"
#include "tests/support/swa_cockpit.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/video_kit.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t square_model = 0x100;  // polygon-ROM word index
constexpr uint32_t red = 0x40000, green = 0x40001;  // texture words
constexpr uint32_t row_routine = 0xC191B, row_caller = 0xC57D6;  // where the game draws a row's end
constexpr uint32_t stack = 0x40F000;

std::vector<uint8_t> square_rom() {
    std::vector<uint8_t> rom;
    test_support::place_words(
        rom, square_model,
        test_support::encode_model({-12, -12, 0}, {12, -12, 0},
                                   {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-12, 12, 0}, {12, 12, 0}}}));
    return rom;
}

// A row of eleven squares, 45 apart across the game's own picture, as the
// game writes it into display list 0. With `copies` its two end squares are
// drawn from the row routine, which the module continues into the strips
// (R3 odd: rightwards, even: leftwards), in green.
void put_row(test_support::synthetic_machine& m, bool copies) {
    test_support::display_list l;
    l.texture_data(red, {0x409}).texture_data(green, {0x40A}).front_view();
    // The board draws extra objects at the matrix command they are filed under.
    std::vector<std::pair<uint32_t, int>> ends;  // the end square's matrix command, direction
    for (int k = -5; k <= 5; ++k) {
        if (k == -5 || k == 5) ends.emplace_back(uint32_t(l.words.size()), k);
        l.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 45.0f * float(k), 40, 200});
        l.object(red, square_model, 0);
    }
    l.end();
    m.set_pc(0);  // no drawing routine of the game
    test_support::poke_display_list(m.machine(), 0, l);
    if (copies) {
        m.set_pc(row_routine);
        m.set_register(v60_device::R_SP, stack);
        m.poke32(stack, row_caller);
        for (auto [word, k] : ends) {
            m.set_register(1, green);
            m.set_register(2, square_model);
            m.set_register(3, k > 0 ? 101 : 102);
            m.list_word(0, word, l.words[word]);
        }
        m.set_pc(0);
    }
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    test_support::synthetic_machine m("swa", {.polygons = square_rom()});
    m->set_render_scale(1);
    m->set_aspect(16.0f / 9.0f);
    test_support::put_swa_cockpit(m.machine());
    test_support::poke_palette(m.machine(), 4096 + 9, test_support::palette_word(31, 4, 4));
    test_support::poke_palette(m.machine(), 4096 + 10, test_support::palette_word(4, 31, 4));
    test_support::poke_plain_colour_table(m.machine());
    std::fill(m->backup_ram.begin(), m->backup_ram.end(), uint8_t{0});
    // The first picture decides the widening that the row copies follow.
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    bool rows = true;
    put_row(m, rows);

    std::printf("%dx%d picture, %d columns a side, wide cockpit and row copies on\n", m->frame_picture.width,
                m->frame_picture.height, m->extra_columns);
    std::fflush(stdout);
    bool on = true;
    return test_support::run_machine_window(m.machine(), "Star Wars Arcade cockpit", folder, "swa_cockpit",
                                            [&](SDL_Keycode key) {
                                                if (key == SDLK_W) {
                                                    on = !on;
                                                    game::swa::set_wide_cockpit(m.machine(), on);
                                                    std::printf("wide cockpit %s\n", on ? "on" : "off");
                                                } else if (key == SDLK_R) {
                                                    rows = !rows;
                                                    put_row(m, rows);
                                                    std::printf("row copies %s\n", rows ? "on" : "off");
                                                }
                                            });
}
