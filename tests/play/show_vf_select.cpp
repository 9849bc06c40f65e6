// A forged Virtua Fighter select screen on a machine built from the
// synthetic Virtua Fighter image, shown in a 16:9 window, for a person to
// look at the module's screen identification and its secret icon: the tile
// words hash to one of the game's select screens, so the board draws the
// "select" side art in the strips. Akira's slot (bottom left) is drawn as the
// game draws it; the icon asked for through the module's options is put over
// it by the module's own frame-end work, and the strips stay, because the
// module hashes the words the icon covered. I takes the icon off and puts it
// back (a machine frame runs after each key), F12 saves what the window shows
// as a PNG in the folder named on the command line (default "."), Escape
// quits. R makes a random fighter in Akira's first record from the
// generator (VF_SEED fixes its sequence) and prints its name, its donors and
// the seed the name catalogue knows for it; the catalogue is listed once at
// the start. S switches random fighters on and off through the module's
// option, with player 1 in the game: the select screen's marker (the icon's
// first rows) makes the frame end roll, and each Akira record's fighter is
// printed; the module then covers player 1's Akira portrait (the white block)
// and name plate (the stripes), which the game's plane 0 shows here. No game
// data is involved.
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"
#include "tests/support/machine_window.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"
#include "tests/support/video_kit.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

using namespace test_support;

constexpr int plane = 2;                   // name table at tile words 0x2000-0x2FFF
constexpr uint32_t solid = 0x100;          // character 0x100 + p: every pixel pen p
constexpr uint32_t slot_character = 0x3080;  // Akira's portrait: the slot the icon takes
constexpr uint32_t slot_at = name_index(plane, 24, 4);  // the bottom-left portrait
constexpr uint32_t select_hash = 0x0BC13456;

void put_select_screen(model1& m) {
    const uint16_t colours[16] = {0,
                                  palette_word(4, 4, 10),  palette_word(6, 6, 14),  palette_word(28, 6, 6),
                                  palette_word(6, 24, 8),  palette_word(8, 10, 28), palette_word(28, 24, 6),
                                  palette_word(24, 8, 26), palette_word(6, 24, 26), palette_word(30, 16, 4),
                                  palette_word(20, 20, 20), palette_word(31, 31, 31), palette_word(14, 4, 2),
                                  palette_word(2, 14, 4), palette_word(2, 4, 14), palette_word(31, 31, 0)};
    for (uint32_t p = 0; p < 16; ++p) poke_palette(m, (solid >> 7) * 16 + p, colours[p]);
    for (uint32_t p = 1; p < 16; ++p) {
        std::array<uint8_t, 64> pens{};
        pens.fill(uint8_t(p));
        poke_character_pens(m, solid + p, pens);
    }
    // Akira's portrait in the game's slot words: its first row and the
    // column beside it are what the module finds the slot by.
    for (uint32_t p = 1; p < 16; ++p) poke_palette(m, 0x610 + p, palette_word(6 + p, 3 + p, 2 * p));
    for (uint32_t k = 0; k < 0x50; ++k) {
        std::array<uint8_t, 64> pens{};
        for (int i = 0; i < 64; ++i) pens[std::size_t(i)] = uint8_t(1 + (k / 7 + (i / 8) / 3) % 15);
        poke_character_pens(m, slot_character + k, pens);
    }
    // Plane 2 shows where its group's line-mask bits are clear: on every column.
    for (int line = 0; line < 384; ++line)
        for (int word = 0; word < 4; ++word) poke_tile(m, mask_word(1, line, word), 0);
    poke_tile(m, horizontal_word(plane), 0);
    poke_tile(m, vertical_word(plane), 0);
    // A checked backdrop, a title bar and eight portraits in two rows, on the
    // plane's back layer (the one the side art is drawn with).
    for (int row = 0; row < 64; ++row)
        for (int column = 0; column < 64; ++column) {
            uint32_t pen = ((row / 2 + column / 2) % 2) ? 1 : 2;
            if (row >= 2 && row < 6 && column >= 8 && column < 54) pen = 10;
            for (int k = 0; k < 8; ++k) {
                const int top = k < 4 ? 10 : 24, left = 4 + 14 * (k % 4);
                if (row >= top && row < top + 8 && column >= left && column < left + 7) pen = 3 + k;
            }
            poke_tile(m, name_index(plane, row, column), name_entry(solid + pen, false));
        }
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 7; ++c) {
            const uint32_t k = r == 0 ? c : (c == 1 ? 0x10 + r : 0x18 + 7 * r + c);
            poke_tile(m, slot_at + 64 * r + c, uint16_t(0xB000 | (slot_character + k - 0x3000)));
        }
}

// Plane 0 over the picture, empty except where the module covers the
// select screen for a random fighter: character 0x20 (the blank it writes
// over the portrait) solid white, the name-plate characters 0x1E00 on in stripes.
void show_plane0(model1& m) {
    for (uint32_t w = 0; w < 0x1000; ++w) poke_tile(m, w, 0);
    for (int line = 0; line < 384; ++line)
        for (int word = 0; word < 4; ++word) poke_tile(m, mask_word(0, line, word), 0);
    poke_tile(m, horizontal_word(0), 0);
    poke_tile(m, vertical_word(0), 0);
    std::array<uint8_t, 64> white{};
    white.fill(11);
    poke_character_pens(m, 0x20, white);
    for (uint32_t p = 1; p < 16; ++p) poke_palette(m, p, palette_word(31, 31, 31));
    for (uint32_t k = 0; k < 0x40; ++k) {
        std::array<uint8_t, 64> stripes{};
        for (int i = 0; i < 64; ++i) stripes[std::size_t(i)] = uint8_t((i / 8 + int(k)) % 3 ? 2 : 9);
        poke_character_pens(m, 0x1E00 + k, stripes);
    }
    for (uint32_t p = 1; p < 16; ++p) poke_palette(m, 0x3C0 + p, palette_word(2 * p, 6, 31 - 2 * p));
}

void say_fighters(const game::vf::gameplay_state& s) {
    for (const uint32_t r : {0xFD4F99u, 0xFD3F6Fu}) {
        std::string holds = "Akira";
        if (auto it = s.random_names.find(r); it != s.random_names.end()) holds = "made fighter " + it->second;
        if (auto it = s.secret_names.find(r); it != s.secret_names.end()) holds = "secret " + it->second;
        std::printf("%06x: %s\n", r, holds.c_str());
    }
    std::fflush(stdout);
}

uint32_t fnv_step(uint32_t h, uint16_t word) { return (h ^ word) * 16777619u; }

// Chooses the three last words of the name table (outside the picture) so
// that the screen hashes to `target`: the last two finish the hash, the one
// before them is stepped until such a pair exists.
bool forge_hash(model1& m, uint32_t target) {
    uint32_t h = 0x811c9dc5u;
    for (uint32_t i = 0x2000; i < 0x2FFD; ++i) h = fnv_step(h, m.tile_memory.tile_ram[i]);
    uint32_t inverse = 16777619u;  // odd: its inverse by Newton's iteration
    for (int k = 0; k < 5; ++k) inverse *= 2 - 16777619u * inverse;
    const uint32_t before_last = target * inverse;
    for (uint32_t b = 0; b < 64; ++b) {
        const uint32_t hb = fnv_step(h, uint16_t(b));
        for (uint32_t a = 0; a < 0x10000; ++a) {
            const uint32_t after = fnv_step(hb, uint16_t(a));
            if ((after ^ before_last) >> 16) continue;
            poke_tile(m, 0x2FFD, uint16_t(b));
            poke_tile(m, 0x2FFE, uint16_t(a));
            poke_tile(m, 0x2FFF, uint16_t(after ^ before_last));
            return m.backdrop_hash() == target;
        }
    }
    return false;
}

// A 56 x 64 emblem in 6 colours: rings on a dark field, a bar across.
std::vector<uint32_t> icon_picture() {
    static constexpr uint32_t colours[6] = {0xFF101018, 0xFFE0C020, 0xFFC03020, 0xFFF0F0F0, 0xFF2060C0, 0xFF40A040};
    std::vector<uint32_t> p(game::vf::icon_pixels);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 56; ++x) {
            const int dx = 2 * x - 55, dy = 2 * y - 63, d = (dx * dx + dy * dy) / 64;
            int c = d < 4 ? 3 : d < 12 ? 1 : d < 22 ? 2 : d < 40 ? 4 : 0;
            if (y >= 28 && y < 36 && x >= 6 && x < 50 && c != 3) c = 5;
            p[std::size_t(y * 56 + x)] = colours[c];
        }
    return p;
}

// Diagonal stripes in the backdrop's own blues: the board tints side art
// towards the picture's edge colours, and draws black where it cannot.
std::vector<uint32_t> side_picture(int width, int height) {
    std::vector<uint32_t> p(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[std::size_t(y) * width + x] = ((x + y) / 12) % 2 ? 0xFF222255u : 0xFF30306Eu;
    return p;
}

void say_screen(model1& m) {
    const auto name = m.callbacks.screen_name(m.backdrop_hash());
    std::printf("backdrop %08x: %s\n", m.backdrop_hash(), name ? std::string(*name).c_str() : "no screen the game names");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    vf_image image = make_vf_image();
    synthetic_machine m("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)});
    m->set_render_scale(1);
    m->set_aspect(16.0f / 9.0f);
    put_select_screen(m.machine());
    show_plane0(m.machine());
    if (!forge_hash(m.machine(), select_hash)) {
        std::fprintf(stderr, "could not forge the select screen's hash\n");
        return 1;
    }
    game::vf::gameplay vf(m.machine());
    const std::vector<uint32_t> icon = icon_picture();
    if (!vf.set_akira_icon(icon)) {
        std::fprintf(stderr, "the icon was refused\n");
        return 1;
    }
    m->run_frame();  // the frame end draws the icon
    if (!m->load_screen("select", side_picture(320, 384), 320, 384)) {
        std::fprintf(stderr, "the module names no \"select\" screen\n");
        return 1;
    }
    const auto state = game::vf::state_of(m.machine());
    const auto& names = vf.random_fighter_names();
    std::printf("random fighters: %zu names in the catalogue", names.size());
    for (auto it = names.begin(); it != names.end() && std::distance(names.begin(), it) < 6; ++it)
        std::printf("%s %s (seed %u)", it == names.begin() ? ":" : ",", it->first.c_str(), it->second);
    std::printf("\n");

    std::printf("%dx%d picture, %d columns a side, icon %s\n", m->frame_picture.width, m->frame_picture.height,
                m->extra_columns, state->icon_shown ? "shown" : "not shown");
    say_screen(m.machine());
    return test_support::run_machine_window(m.machine(), "Virtua Fighter select screen", folder, "vf_select", [&](SDL_Keycode key) {
        if (key == SDLK_R) {
            state->random_moves = 1;
            ::setenv("VF_RANDLOG", "1", 1);
            state->random_fighter_make(0xFD4F99);
            ::unsetenv("VF_RANDLOG");
            const std::string name = state->random_names.count(0xFD4F99) ? state->random_names.at(0xFD4F99) : "???";
            const auto known = names.find(name);
            std::printf("Akira's slot holds %s, look %.2f%s\n", name.c_str(), double(state->look_share),
                        known != names.end() ? (", catalogue seed " + std::to_string(known->second)).c_str() : "");
            std::fflush(stdout);
            m->run_frame();
            return;
        }
        if (key == SDLK_S) {
            const bool on = !state->random_on;
            m.poke8(0x407483, 0x08);  // player 1 in the game, player 2 not
            m.poke8(0x407503, 0x00);
            vf.set_random_fighter(on, true, false);
            // The select screen is up: what the frame end does with it.
            state->select_was_showing = 0;
            m->run_frame();
            std::printf("random fighters %s\n", on ? "on" : "off");
            say_fighters(*state);
            if (!on) show_plane0(m.machine());  // the game would redraw what the cover wrote
            m->run_frame();
            return;
        }
        if (key != SDLK_I) return;
        if (state->icon_wanted)
            vf.set_akira_icon({});
        else
            vf.set_akira_icon(icon);
        m->run_frame();
        std::printf("icon %s\n", state->icon_shown ? "shown" : "taken off");
        say_screen(m.machine());
    });
}
