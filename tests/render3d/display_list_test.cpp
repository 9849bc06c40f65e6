// The display lists: the control register, which list a picture takes, the
// data commands of the walk and the vertical-blank scan, how the two are
// coupled, and walks over lists that would never end by themselves.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <string>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using namespace test_support;

// Drives the display-list side of the board through its control register, tgp_render and the
// vertical-blank handler, and checks the memories and view they leave behind. A list is poked into
// ring 0, the board is made ready, then either a walk or a scan carries out its commands. The two
// share render_done: a walk sets it, and the next vertical blank clears it and skips its own scan.
// Tests that want a scan must therefore have no walk since the last blank.
video_game list_game{"m1list"};

// Until this register is written, a walk only notes that it happened and the vertical blank scans
// nothing.
void make_ready(model1& m) { m.model1_listctl_w(1, 0x1F, 0xFFFF); }

// Renders into a throwaway picture of 496 by 384; the tests look at the board's state afterwards,
// not at the pixels.
void walk(model1& m, int pass = 0) {
    bitmap_rgb32 picture(496, 384, 0xFF000000u);
    m.tgp_render(picture, rectangle::of(picture), pass);
}

// Selecting a list can itself change the control register, so each case reads it both before and
// after the first use.
TEST(list_control, selection_and_read_back) {
    struct Case {
        uint16_t written;
        uint16_t read_after_use;
        int list;
    };
    const Case cases[] = {
        {0x0000, 0x0030, 0},
        {0x0008, 0x0078, 1},  // bit 2 clear: bit 3 is copied into bit 6
        {0x0040, 0x0030, 0},  // bit 2 clear: bit 6 alone is cleared
        {0x0004, 0x0034, 0},
        {0x0044, 0x0074, 1},  // bit 2 set: bit 6 selects
        {0x000C, 0x003C, 0},
        {0x004C, 0x007C, 1},
    };
    for (const Case& c : cases) {
        auto m = list_game.make_board();
        m->model1_listctl_w(0, c.written, 0xFFFF);
        // Bits 4 and 5 read as set whatever was written, so 0x0008 reads back as 0x0038 here and
        // as 0x0078 once the list has been selected.
        EXPECT_EQ(m->model1_listctl_r(0), c.written | 0x30) << "before use, written " << c.written;
        EXPECT_EQ(m->set_current_render_list(), m->list_data[c.list]) << "written " << c.written;
        EXPECT_EQ(m->model1_listctl_r(0), c.read_after_use) << "written " << c.written;
        // The list number names the other list: 1 while list 0 is selected, and 0 while list 1 is.
        EXPECT_EQ(m->get_list_number(), c.list == 0 ? 1 : 0) << "written " << c.written;
    }
}

TEST(list_control, vertical_blank_toggles_on_odd_frames_only_with_bit_2) {
    auto m = list_game.make_board();
    // 0x0004 has bit 2 set and may toggle; 0x0008 has it clear and must keep bit 6 even on the odd
    // frame.
    for (uint16_t control : {uint16_t{0x0004}, uint16_t{0x0008}}) {
        for (uint64_t frame : {10u, 11u}) {
            // Written anew each time, because a toggle stays in the register.
            m->model1_listctl_w(0, control, 0xFFFF);
            m->frame_number = frame;
            m->screen_vblank_model1(1);
            // Compares bit 6 alone with the value written, since bits 4 and 5 always differ.
            const bool toggled = (m->model1_listctl_r(0) & 0x40) != (control & 0x40);
            EXPECT_EQ(toggled, control == 0x0004 && frame % 2 == 1) << "control " << control << " frame " << frame;
        }
    }
    // The same control and odd frame that toggled above, so only the flag can make the difference.
    m->model1_listctl_w(0, 0x0004, 0xFFFF);
    m->frame_number = 11;
    m->screen_vblank_model1(0);
    EXPECT_EQ(m->model1_listctl_r(0), 0x34) << "flag 0 does nothing";
}

// A picture leaves the selected list 0 for list 1 when list 0 was last written more than 8 frames
// ago, or never, and list 1 at most 2 frames ago. Setting list_as_selected turns this off.
TEST(picture_list, takes_the_list_being_written_when_the_selected_one_is_stale) {
    // All bits set marks a list without any write. It must not go through the age subtraction
    // below.
    constexpr uint64_t never = ~uint64_t{0};
    struct Case {
        const char* name;
        uint64_t age0, age1;  // frames since the last write; `never` for none
        bool as_selected;
        int want;
    };
    const Case cases[] = {
        {"list 0 12 frames old, list 1 2", 12, 2, false, 1},
        {"the same as selected", 12, 2, true, 0},
        {"list 0 never written", never, 2, false, 1},
        {"list 0 8 frames old is not stale", 8, 2, false, 0},
        {"list 0 9 frames old is stale", 9, 0, false, 1},
        {"list 1 3 frames old is not fresh", 12, 3, false, 0},
        {"list 1 never written", 12, never, false, 0},
    };
    for (const Case& c : cases) {
        auto m = list_game.make_board();
        // Ages are turned into absolute frame numbers: 12 frames old at frame 100 means a write at
        // frame 88.
        m->frame_number = 100;
        m->list_write_frame[0] = c.age0 == never ? never : 100 - c.age0;
        m->list_write_frame[1] = c.age1 == never ? never : 100 - c.age1;
        m->list_as_selected = c.as_selected;
        EXPECT_EQ(m->picture_list(), m->list_data[c.want]) << c.name;
        EXPECT_EQ(m->picture_list_index, c.want) << c.name;
        EXPECT_EQ(m->render_memories.current_list, m->list_data[0]) << c.name << ": the selection stays";
    }
}

TEST(display_list, readers_wrap_around_the_ring) {
    auto m = list_game.make_board();
    m->list_data[0][32767] = 0x1234;
    m->list_data[0][0] = 0xABCD;
    m->list_data[0][5] = 0xFFFF;
    m->set_current_render_list();
    // The low half comes first: word 32767 gives 0x1234, and the high half 0xABCD comes from word
    // 0 after wrapping.
    EXPECT_EQ(static_cast<uint32_t>(m->readi(32767)), 0xABCD1234u);
    // Position -1 wraps to 32767 as well.
    EXPECT_EQ(m->readi(32767), m->readi(-1));
    // A 16-bit read is sign-extended, so 0xFFFF becomes -1.
    EXPECT_EQ(m->readi16(5), -1);
    EXPECT_EQ(m->readi16(5 + 32768), -1);
    m->list_data[0][8] = 0x0000;
    // Together with the zero low half before it this forms 0x3F800000, the bits of 1.0f.
    m->list_data[0][9] = 0x3F80;
    EXPECT_EQ(m->readf(8), 1.0f);
}

// Data commands as the walk and the scan carry them out. Each list ends with
// a marker write (polygon word 0x800000 = 0x600D) that only a walk reaching it
// by the right lengths makes.
TEST(display_list, data_commands_write_and_advance_by_their_counts) {
    // Each list ends with a marker write unless the case says otherwise.
    auto list = [](std::vector<uint32_t> words, bool marker = true) {
        // The marker lands in polygon word 0, so that word tells whether the command before it had
        // the right length.
        display_list l;
        for (uint32_t w : words) l.word32(w);
        if (marker) l.polygon_data(0x800000, {0x600D});
        return l;
    };
    struct Case {
        const char* name;
        display_list list;
        uint32_t texture_word, texture_value;  // texture_ram index and value after the walk
        uint32_t polygon_word, polygon_value;  // polygon_ram index and value
    };
    // Command 4 writes count + 1 words and command 5 exactly count. From 0x3FFFE with count 3, two
    // words fall below the texture memory, the third goes to index 0 and 0x3333 to index 1.
    const Case cases[] = {
        {"command 4 with count 0 writes one word", list({4, 0x40010, 0, 0xABCD}), 0x10, 0xABCD, 0, 0x600D},
        {"command 5 with count 0 writes nothing", list({5, 0x800001, 0}), 0, 0, 1, 0},
        // Count -1: the length is 4 words, so the next code is the count itself.
        {"command 5 with count -1 writes nothing and ends at its count", list({5, 0x800000, 0xFFFFFFFFu, 0x1234}), 0, 0,
         0, 0},
        {"command 6 with count 0 writes nothing", list({6, 3, 0}), 0, 0, 0, 0x600D},
        {"texture writes below the memory are dropped", list({4, 0x3FFFE, 3, 0x1111, 0x2222, 0, 0x3333}), 1, 0x3333,
         0, 0x600D},
        {"texture writes past the memory are dropped", list({4, 0xFFFFF, 1, 0x5555, 0x6666}), 0xBFFFF, 0x5555, 0,
         0x600D},
        {"polygon writes below the memory are dropped", list({5, 0x7FFFFE, 3, 0x1, 0x600D, 0x7777}, false), 0, 0, 0,
         0x7777},
        {"polygon writes past the memory are dropped", list({5, 0xBFFFFF, 2, 0x8888, 0x9999}), 0, 0, 0x3FFFFF, 0x8888},
    };
    // Every case runs through both the walk and the scan, which must leave the same memory
    // contents.
    for (int scan = 0; scan < 2; ++scan)
        for (const Case& c : cases) {
            auto m = list_game.make_board();
            // A copy, because the cases are used twice and end() would otherwise be added each
            // time.
            display_list l = c.list;
            l.end();
            poke_display_list(*m, 0, l);
            make_ready(*m);
            // The board is new and has not walked yet, so the vertical blank does scan.
            if (scan)
                m->screen_vblank_model1(1);
            else
                walk(*m);
            const std::string how = std::string(c.name) + (scan ? " (scan)" : " (walk)");
            EXPECT_EQ(m->render_memories.texture_ram[c.texture_word], c.texture_value) << how;
            EXPECT_EQ(m->render_memories.polygon_ram[c.polygon_word], c.polygon_value) << how;
        }
}

// Parameter writes that start or run outside indices 0 to 255 must be dropped word by word,
// keeping those inside.
TEST(display_list, light_parameters_bounded_and_in_argument_order) {
    auto m = list_game.make_board();
    display_list l;
    // lo = ambient << 8 | diffuse, hi = power << 8 | specular.
    l.light_params(5, {0x0380'4020});
    // The first word aims at index -1 and is dropped, the second reaches index 0 with power 2.
    l.light_params(static_cast<uint32_t>(-1), {0x0100'0101, 0x0200'0202});  // only index 0 exists
    l.light_params(255, {0x0400'0404, 0x0500'0505});                        // only index 255 exists
    l.light_params(0x80000000u, {0x0600'0606});                              // nowhere
    l.end();
    poke_display_list(*m, 0, l);
    make_ready(*m);
    walk(*m);
    const auto& e = m->view->light_params;
    EXPECT_EQ(e[5].diffuse, 0x20 / 255.0f);
    EXPECT_EQ(e[5].ambient, 0x40 / 255.0f);
    EXPECT_EQ(e[5].specular, 0x80 / 255.0f);
    EXPECT_EQ(e[5].power, 3);
    EXPECT_EQ(e[0].power, 2);
    EXPECT_EQ(e[255].power, 4);
    EXPECT_EQ(e[1].power, 0);
}

// Follows render_done through walks and vertical blanks, first on a board that is not ready and
// then on one that is.
TEST(display_list, render_done_couples_the_walk_and_the_scan) {
    auto m = list_game.make_board();
    display_list l;
    l.texture_data(0x40000, {0x4242}).end();
    poke_display_list(*m, 0, l);

    // Not ready: nothing is counted, scanned or walked, but the walk is noted.
    m->screen_vblank_model1(1);
    EXPECT_EQ(m->render_memories.texture_ram[0], 0);
    walk(*m);
    EXPECT_TRUE(m->render_done);
    EXPECT_EQ(m->render_memories.texture_ram[0], 0);
    // Even when not ready, the vertical blank takes back the note left by the walk.
    m->screen_vblank_model1(1);
    EXPECT_FALSE(m->render_done);
    EXPECT_EQ(m->list_objects(), 0);

    make_ready(*m);
    walk(*m);
    EXPECT_EQ(m->render_memories.texture_ram[0], 0x4242) << "the walk carries out data commands";
    // Cleared so that a later 0x4242 can only come from the scan.
    m->render_memories.texture_ram[0] = 0;
    m->screen_vblank_model1(1);
    EXPECT_EQ(m->render_memories.texture_ram[0], 0) << "a walk since the last scan: no scan";
    EXPECT_FALSE(m->render_done);
    m->screen_vblank_model1(1);
    EXPECT_EQ(m->render_memories.texture_ram[0], 0x4242) << "no walk since: the scan writes";
}

TEST(display_list, walk_sets_the_view_and_ends_at_an_unknown_code) {
    auto m = list_game.make_board();
    display_list l;
    // The light is normalised: (3, -4, 0) has length 5 and becomes (0.6, -0.8, 0). If code 13 did
    // not stop the walk, the last light would replace it with (0, 1, 0).
    l.viewport(248, 211, 0, 39, 495, 422)
        .zoom(100.0f, 120.0f)
        .view_translation(3.0f, -2.0f)
        .specular(true)
        .light_direction(3.0f, -4.0f, 0.0f)
        .matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .word32(13)
        .light_direction(0.0f, 2.0f, 0.0f);
    l.end();
    poke_display_list(*m, 0, l);
    make_ready(*m);
    walk(*m);
    const model1::view_t& v = *m->view;
    EXPECT_EQ(v.centre_x, 248);
    EXPECT_EQ(v.centre_y, 211);
    EXPECT_EQ(v.y_min, 0.0f);
    // The height follows from the vertical bounds: 422 - 39 = 383.
    EXPECT_EQ(v.y_max, 383.0f);
    EXPECT_EQ(v.x_max, 495.0f);
    // The zoom is stored at four times the value in the list.
    EXPECT_EQ(v.zoom_x, 400.0f);
    EXPECT_EQ(v.zoom_y, 480.0f);
    EXPECT_EQ(v.shift_x, 3.0f);
    EXPECT_EQ(v.shift_y, -2.0f);
    EXPECT_TRUE(v.specular_on);
    EXPECT_FLOAT_EQ(v.light[0], 0.6f) << "code 13 ended the walk before the last light";
    EXPECT_FLOAT_EQ(v.light[1], -0.8f);
    EXPECT_EQ(v.matrix[11], 12.0f);
    // The frustum edge includes the view shift: (495 - 248 - 3) / 400 = 0.61.
    EXPECT_EQ(v.frustum_right, (495.0f - 248.0f - 3.0f) / 400.0f);
}

TEST(display_list, overlay_objects_and_walk_hooks) {
    auto m = list_game.make_board();
    int before = 0, after = 0;
    // Counters in the callbacks show how often each walk calls them.
    m->callbacks.before_render = [&] { ++before; };
    m->callbacks.spare_hook = [&] { ++after; };
    display_list l;
    l.overlay_object(0, 0x800000, 0).end();
    poke_display_list(*m, 0, l);
    make_ready(*m);

    walk(*m);
    EXPECT_TRUE(m->overlay_requested);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);

    m->overlay_requested = false;
    // A gather-only walk still goes over the list but must leave both counters at 1.
    m->gather_only = true;
    walk(*m);
    EXPECT_EQ(before, 1) << "a gather-only walk calls no hook";
    EXPECT_EQ(after, 1);
    m->gather_only = false;

    // Reset again, so the check below sees only the walk with the free camera.
    m->overlay_requested = false;
    m->set_free_cam(true);
    walk(*m);
    EXPECT_FALSE(m->overlay_requested) << "the free camera draws no overlay";
}

// Reaching the checks is the main result here, since an unbounded walk, scan or object count would
// hang the test.
TEST(display_list, walks_over_endless_lists_finish) {
    struct Case {
        const char* name;
        display_list list;
    };
    std::vector<Case> cases(4);
    cases[0].name = "all zero words";
    cases[1].name = "command 5 of length 0";
    // Command 5 takes 6 + 2 * count words, so count -3 gives length 0 and the position would never
    // move.
    cases[1].list.word32(5).word32(0x800000).word32(static_cast<uint32_t>(-3));
    cases[2].name = "command 4 of a whole ring's length";
    // Command 4 takes 8 + 2 * count words. This count gives 0xFFFF8000, which is -32768 in 32
    // bits: one whole ring, leading back to the same command.
    cases[2].list.word32(4).word32(0x40000).word32(0x7FFFC000u - 4);
    cases[3].name = "command 2 without an end record";
    cases[3].list.word32(2);
    // Fills the rest of the ring with ones, so reading it round and round finds type 1 records and
    // no end.
    for (int i = 2; i < 0x8000; ++i) cases[3].list.words.push_back(1);
    for (Case& c : cases) {
        auto m = list_game.make_board();
        poke_display_list(*m, 0, c.list);
        make_ready(*m);
        walk(*m);
        EXPECT_TRUE(m->render_done) << c.name;
        // Cleared by hand, as the vertical blank would otherwise skip its scan after the walk.
        m->render_done = false;
        m->screen_vblank_model1(1);
        EXPECT_EQ(m->list_objects(), 0) << c.name;
    }
    auto m = list_game.make_board();
    display_list l;
    for (int i = 0; i < 10; ++i) l.object(0, 0x800000, 0);
    l.overlay_object(0, 0x800000, 0).end();
    poke_display_list(*m, 0, l);
    make_ready(*m);
    // Ten objects plus the overlay object, counted without a walk or a scan.
    EXPECT_EQ(m->list_objects(), 11);
}

} // namespace
