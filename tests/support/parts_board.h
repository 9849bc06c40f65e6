#pragma once
// A board whose picture goes to the host as frame parts: random tile layers
// over the whole screen and a row of lit quads in the 3D, at a render scale
// above 1 with frame blending on. Moving the quads changes only the 3D
// layer's rows they cross.
//
// Header only, like video_board.h: the support library doesn't link the board.
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace test_support {

// The display list: six quads, `shift` pixels to the right of their places.
inline void place_quads(model1& m, float shift) {
    display_list l;
    l.texture_data(0x40000, {0x409, 0x40A}).front_view();
    for (int i = 0; i < 6; ++i) {
        const float x = -180.0f + 60.0f * float(i) + shift, y = -100.0f + 30.0f * float(i);
        l.direct(0x40000 + uint32_t(i % 2), {x, y, 1}, {x + 40, y, 1},
                 {{0x0101, 0x8000, {x + 40, y + 30, 1}, 1.0f, {x, y + 30, 1}}});
    }
    poke_display_list(m, 0, l.end());
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
}

// Paints a reset board that way; another `seed` and `shift` give another picture.
inline void paint_board_in_parts(model1& m, int scale, uint32_t seed = 11, float shift = 0.0f) {
    fill_random(m.tile_memory, {.seed = seed, .blank_pens = 60, .masks = true}, &m.palette_colours);
    poke_palette(m, 4096 + 9, palette_word(31, 0, 0));
    poke_palette(m, 4096 + 10, palette_word(0, 31, 0));
    poke_plain_colour_table(m);
    place_quads(m, shift);
    m.set_render_scale(scale);
    m.blending_on = true;
}

inline std::unique_ptr<model1> board_in_parts(const video_game& game, int scale) {
    auto m = game.make_board();
    paint_board_in_parts(*m, scale);
    return m;
}

} // namespace test_support
