// Kept pictures: the state a presented picture read is kept when the machine
// runs on, exchanged with the live state and back, and a redraw after a
// machine frame gives the presented picture again, byte for byte, while the
// live state's pictures stay the live state's.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "common/change_hash.h"
#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;
using test_support::poke_tile;

test_support::video_game kept_game{"m1kept", [] {
    game::video_profile v;
    v.blend_frames = true;
    return v;
}()};

constexpr uint32_t boot_offset = 0x100;

// Plane 0 covered with character 1 (pens 1) and one tile of character 2.
// `later` is the state after the game's next machine frame: another colour
// for pen 1 and the odd tile moved.
void draw_screen(model1& m, bool later) {
    std::array<uint8_t, 64> ones{}, twos{};
    ones.fill(1);
    twos.fill(2);
    test_support::poke_character_pens(m, 1, ones);
    test_support::poke_character_pens(m, 2, twos);
    test_support::poke_palette(m, 1, later ? 0x03E0 : 0x7C00);
    test_support::poke_palette(m, 2, 0x001F);
    for (int row = 0; row < 48; ++row)
        for (int column = 0; column < 64; ++column)
            poke_tile(m, test_support::name_index(0, row, column), test_support::name_entry(1, false));
    poke_tile(m, test_support::name_index(0, later ? 9 : 5, 5), test_support::name_entry(2, false));
    put_game_ram(m, boot_offset, later ? 2 : 1, 4);
}

// A blending board at scale 2 whose two newest logic frames end at frame 100.
std::unique_ptr<model1> presenting_board(game::profile& profile) {
    auto m = kept_game.make_board();
    profile = *m->profile;
    profile.boot_word = boot_offset;
    m->profile = &profile;
    m->set_smooth(true);
    m->set_render_scale(2);
    record(*m, objects_at({{0, 0, 10}, {2, 0, 10}}), 98);
    record(*m, objects_at({{1, 0, 10}, {3, 0, 10}}), 100);
    return m;
}

// Everything the kept set holds, as the live machine has it.
uint64_t live_hash(const model1& m) {
    m1::change_hash h;
    h.add(m.frame_number).add(uint64_t(uint32_t(m.cut_frame))).add(m.wide_next);
    for (const logic_frame* f : {&m.current_frame, &m.previous_frame, &m.older_frame}) h.add(f->hash).add(uint32_t(f->frame));
    for (const sky_sample& s : m.sky_ring) h.add(uint32_t(s.frame)).add(s.x_word).add(s.y_word);
    for (const line_scroll_entry& e : m.line_scroll_ring) h.add(uint64_t(e.frame)).add_all(std::span<const uint16_t>(e.words));
    for (const auto& slides : m.tile_slides) h.add(slides.size());
    h.add_all(std::span<const uint16_t>(m.tile_memory.tile_ram)).add_all(std::span<const uint16_t>(m.tile_memory.character_ram));
    h.add_all(std::span<const uint32_t>(m.palette_colours));
    for (const auto& list : m.display_lists) h.add_all(std::span<const uint16_t>(list));
    for (const render3d::light_param& p : m.view->light_params) h.add(std::bit_cast<uint32_t>(p.diffuse)).add(uint32_t(p.power));
    for (float l : m.view->light) h.add(std::bit_cast<uint32_t>(l));
    h.add(m.view->specular_on);
    h.add_all(std::span<const uint8_t>(m.work_ram.data() + boot_offset, 4));
    h.add(uint64_t(reinterpret_cast<uintptr_t>(m.active_sky))).add(uint32_t(m.sky_offset)).add(uint32_t(m.sky_found_x));
    return h.value;
}

TEST(kept_picture, swapping_twice_gives_the_live_state_back) {
    model1::sky_art presented_sky, later_sky;
    game::profile profile;
    auto m = presenting_board(profile);
    draw_screen(*m, false);
    m->frame_number = 101;
    m->active_sky = &presented_sky;
    m->sky_offset = 5;
    m->sky_found_x = 7;
    m->keep_still();
    m->active_sky = &later_sky;
    m->sky_offset = 9;
    m->sky_found_x = 11;
    draw_screen(*m, true);
    test_support::poke_display_list(*m, 1, objects_at({{7, 7, 7}}));
    m->view->set_lightparam(3, 0.5f, 0.25f, 0.0f, 2);
    m->view->set_light_direction(0.0f, -1.0f, 0.0f);
    m->view->specular_on = true;
    m->wide_next = true;
    m->cut_frame = 100;
    record(*m, objects_at({{9, 0, 10}}), 102);
    const uint64_t live = live_hash(*m);

    m->swap_still();
    EXPECT_NE(live_hash(*m), live);
    EXPECT_EQ(m->frame_number, 101u);
    EXPECT_EQ(m->current_frame.frame, 100);
    EXPECT_EQ(m->work_ram[boot_offset], 1) << "the boot word in game RAM is the kept one";
    EXPECT_EQ(m->list_data[0], m->display_lists[0].data()) << "the lists stay where the walk reads them";
    EXPECT_EQ(m->active_sky, &presented_sky) << "the replacement sky of the presented picture";
    EXPECT_EQ(m->sky_offset, 5);
    EXPECT_EQ(m->sky_found_x, 7);
    m->swap_still();
    EXPECT_EQ(live_hash(*m), live);
    EXPECT_EQ(m->frame_number, 102u);
    EXPECT_EQ(m->active_sky, &later_sky);
    m->active_sky = nullptr;
}

TEST(kept_picture, a_redraw_after_the_next_frame_gives_the_presented_picture) {
    game::profile profile;
    auto m = presenting_board(profile);
    draw_screen(*m, false);
    m->frame_number = 101;
    m->render_smooth(101.5, true);
    const bitmap_rgb32 presented = m->frame_picture;
    ASSERT_EQ(m->keep_request_frame, 101u);

    m->run_frame();  // keeps the state at its first line
    ASSERT_EQ(m->frame_number, 102u);
    ASSERT_EQ(m->kept_picture.still_frame, 101u);
    draw_screen(*m, true);  // what the game wrote during that frame

    m->redraw();
    EXPECT_EQ(std::memcmp(m->frame_picture.pixels.data(), presented.pixels.data(), presented.pixels.size() * 4), 0);
    EXPECT_FALSE(m->picture_ready || m->picture_in_parts);
    EXPECT_EQ(m->frame_number, 102u);
    EXPECT_EQ(m->keep_request_frame, 101u) << "still the kept frame: a second redraw swaps again";
    test_support::write_png(m->frame_picture, test_support::picture_path("kept_picture_redraw.png"));

    // The live state's next picture is the live state's, as a board that
    // never redrew draws it.
    m->render_smooth(102.5, true);
    game::profile other_profile;
    auto fresh = presenting_board(other_profile);
    draw_screen(*fresh, true);
    fresh->frame_number = 102;
    fresh->render_smooth(102.5, true);
    EXPECT_NE(m->frame_picture.pixels, presented.pixels);
    EXPECT_TRUE(m->frame_picture.pixels == fresh->frame_picture.pixels) << "no cache kept the redrawn state";
}

TEST(kept_picture, a_redraw_before_any_presentation_is_black_and_without_a_frame_in_between_the_same) {
    game::profile profile;
    auto m = presenting_board(profile);
    draw_screen(*m, false);
    m->frame_number = 101;
    m->redraw();
    EXPECT_TRUE(std::all_of(m->frame_picture.pixels.begin(), m->frame_picture.pixels.end(),
                            [](uint32_t p) { return p == 0; }));
    m->render_smooth(101.5, true);
    const bitmap_rgb32 presented = m->frame_picture;
    m->redraw();
    EXPECT_TRUE(m->frame_picture.pixels == presented.pixels);
}

} // namespace
