// Presentation: the blend factor for a moment, easing after cuts and into
// stops, the playback shift, the finish hook (once, mid-composition or
// after, and nothing left behind by an exception), the frame end held back
// for the host, and the sliding layer's table that always comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "tests/blend/blend_fixture.h"

namespace {

using namespace blend_test;

test_support::video_game present_game{"m1present", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.wide_entries = {{race_mode, 0, 1}};
    return v;
}()};

std::unique_ptr<model1> blending_board(bool playback = false) {
    auto m = present_game.make_board({}, playback);
    m->set_smooth(true);
    return m;
}

// A logic frame made by hand: one slot per model, side by side.
logic_frame frame_of(int32_t number, const std::vector<uint32_t>& models, bool stopping = false) {
    logic_frame f;
    f.list.assign(0x8000, 0);
    f.frame = number;
    f.slots.emplace_back();
    float x = 0.0f;
    for (uint32_t model : models) f.slots.push_back(slot_at(model, x++, 0.0f, 10.0f));
    f.object_count = static_cast<int32_t>(models.size());
    f.stopping = stopping;
    f.move = 0.5;
    return f;
}

const std::vector<uint32_t> cars = {0x1000, 0x1001, 0x1002};
const std::vector<uint32_t> other_cars = {0x2000, 0x2001, 0x2002};

// After a cut the picture shows other objects somewhere else: each one
// jumps far beyond a move at its depth.
logic_frame cut_to(int32_t number, bool stopping = false) {
    logic_frame f = frame_of(number, other_cars, stopping);
    for (object_slot& s : f.slots) s.matrix[9] += 100.0f;
    return f;
}

TEST(presentation, the_factor_follows_the_moment) {
    struct Case {
        const char* name;
        int32_t previous, current;
        bool previous_empty;
        double t, alpha;
    };
    // The picture trails the newest logic frame by max(2, e) machine frames.
    const Case cases[] = {
        {"two apart, at the previous frame's trail", 100, 102, false, 102.0, 0.0},
        {"two apart, halfway", 100, 102, false, 103.0, 0.5},
        {"two apart, at the current frame", 100, 102, false, 104.0, 1.0},
        {"two apart, later", 100, 102, false, 106.0, 1.0},
        {"two apart, earlier", 100, 102, false, 101.0, 0.0},
        {"three apart trail by three", 100, 103, false, 104.5, 0.5},
        {"one apart still trails by two", 100, 101, false, 102.25, 0.25},
        {"an empty previous frame", 100, 102, true, 103.0, 1.0},
    };
    for (const Case& c : cases) {
        auto m = blending_board();
        m->previous_frame = frame_of(c.previous, cars);
        if (c.previous_empty) m->previous_frame = logic_frame{};
        m->current_frame = frame_of(c.current, cars);
        m->frame_number = static_cast<uint64_t>(c.current) + 1;
        EXPECT_TRUE(m->render_smooth(c.t, true)) << c.name;
        EXPECT_DOUBLE_EQ(m->smooth_factor, c.alpha) << c.name;
        EXPECT_EQ(m->blend_factor, 1.0f) << c.name << ": outside drawing";
        float factor = 0.0f;
        int previous = 0, current = 0;
        m->smooth_state(factor, previous, current, nullptr);
        EXPECT_EQ(previous, c.previous_empty ? -1 : c.previous) << c.name;
        EXPECT_EQ(current, c.current) << c.name;
    }
}

TEST(presentation, cuts_and_stops_ease_the_older_pair_only_when_evenly_spaced) {
    struct Case {
        const char* name;
        int32_t older;
        bool cut, stopping;
        double last_factor;  // the factor of the last pairing asked for
        bool eased;
    };
    const Case cases[] = {
        {"a cut at 0.5", 98, true, false, 1.0 + 0.5 - 0.0625, true},
        {"into a stop at 0.5", 98, false, true, 1.0 + 0.5 * 0.75, true},
        {"a cut between unevenly spaced frames", 96, true, false, 0.5, false},
        {"a stop between unevenly spaced frames", 96, false, true, 0.5, false},
        {"neither", 98, false, false, 0.5, false},
    };
    for (const Case& c : cases) {
        auto m = blending_board();
        m->older_frame = frame_of(c.older, cars);
        m->previous_frame = frame_of(100, cars);
        m->current_frame = c.cut ? cut_to(102, c.stopping) : frame_of(102, cars, c.stopping);
        m->frame_number = 103;
        m->render_smooth(103.0, true);
        EXPECT_DOUBLE_EQ(m->blend_alpha, c.last_factor) << c.name;
        EXPECT_EQ(m->blend_cut, c.cut) << c.name << ": the main blend's verdict";
        EXPECT_EQ(m->cut_frame, c.cut ? 102 : -1) << c.name;
        // The older pair is no cut: its ease is drawn as a stop.
        EXPECT_EQ(m->stop_frame, c.eased ? 102 : 0) << c.name;
        EXPECT_FALSE(m->drawing_blend || m->ease_frames || m->stop_drawn) << c.name << ": the finish hook clears them";
    }
}

// With camera tracking the pair before the blended one is paired first to
// give the camera's motion a start, unless that motion is already recorded:
// a recorded motion is left as it is.
TEST(presentation, a_recorded_camera_motion_is_not_made_again) {
    present_game.video().camera_tracking = true;
    present_game.video().world_object_ids = {cars[0]};  // the camera's anchor
    for (const bool recorded : {false, true}) {
        auto m = blending_board();
        m->older_frame = frame_of(98, cars);
        m->previous_frame = frame_of(100, cars);
        m->current_frame = frame_of(102, cars);
        m->frame_number = 103;
        if (recorded) {
            m->camera_motions[5].from_frame = 98;
            m->camera_motions[5].to_frame = 100;
            m->camera_motions[5].turn_degrees = 123.0;
        }
        m->render_smooth(103.0, true);
        const auto made = std::find_if(m->camera_motions.begin(), m->camera_motions.end(),
                                       [](const camera_motion& c) { return c.to_frame == 100; });
        ASSERT_NE(made, m->camera_motions.end()) << recorded << ": the motion into frame 100 is known";
        if (recorded) {
            EXPECT_EQ(made->turn_degrees, 123.0) << "the recorded motion stays";
        }
    }
    present_game.video().camera_tracking = false;
    present_game.video().world_object_ids.clear();
}

TEST(presentation, a_stop_after_its_ease_carries_the_last_stretch) {
    auto m = blending_board();
    m->previous_frame = frame_of(100, cars, true);
    m->previous_frame.stop_move = 0.4;
    m->current_frame = frame_of(102, cars);
    m->current_frame.move = 0.2;
    m->stop_frame = 100;
    m->render_smooth(103.0, true);
    // min(0.4 x 0.5 / 0.2, 0.5) x (1 - 0.5) + 0.5
    EXPECT_DOUBLE_EQ(m->blend_alpha, 0.75);
    EXPECT_FLOAT_EQ(m->smooth_factor, 0.75f);
}

TEST(presentation, the_finish_hook_runs_once_at_the_let_go_or_after_the_picture) {
    struct Case {
        const char* name;
        bool parts, continuation;
        int32_t result;
    };
    // Only a picture made as parts lets the machine go early.
    const Case cases[] = {
        {"parts with the host's continuation: let go mid-composition", true, true, 1},
        {"parts without a continuation", true, false, 1},
        {"a whole picture", false, true, 2},
    };
    for (const Case& c : cases) {
        auto m = blending_board();
        m->set_render_scale(c.parts ? 2 : 1);
        m->previous_frame = frame_of(100, cars);
        m->current_frame = frame_of(102, cars);
        m->frame_number = 103;
        m->render_done = true;
        m->blend_objects = 3;
        int went = 0;
        if (c.continuation)
            // The host's continuation starts the next machine frame, which
            // changes what the hook writes; a second run would show.
            m->continuation = [&] {
                ++went;
                EXPECT_TRUE(m->keep_request) << "the hook ran before the machine went";
                EXPECT_FALSE(m->drawing_blend) << "blend flags cleared before the machine went";
                ++m->frame_number;
                m->render_done = false;
                m->blend_objects = 9;
            };
        model1::gpu_parts parts;
        EXPECT_EQ(m->render_parts(103.5, parts, true), c.result) << c.name;
        const bool let_go = c.parts && c.continuation;
        EXPECT_EQ(went, let_go ? 1 : 0) << c.name;
        EXPECT_TRUE(m->keep_request) << c.name;
        EXPECT_EQ(m->keep_request_frame, 103u) << c.name << ": the counter at the presentation";
        EXPECT_EQ(m->shown_time, 103.5) << c.name;
        EXPECT_EQ(m->render_done, !let_go) << c.name << ": the hook restored the walk's note only once";
        EXPECT_EQ(m->blend_objects, let_go ? 9 : 3) << c.name;
        EXPECT_EQ(m->picture_in_parts, c.parts) << c.name;
        EXPECT_EQ(m->picture_ready, c.parts) << c.name << ": a presented whole picture is the host's already";
        EXPECT_FALSE(m->pending_finish) << c.name;
        EXPECT_EQ(m->parts_target, nullptr) << c.name;
    }
}

TEST(presentation, a_reset_forgets_the_last_presentation) {
    auto m = blending_board();
    m->current_frame = frame_of(102, cars);
    m->render_smooth(104.0, false);
    m->keep_request = true;
    ASSERT_TRUE(m->picture_ready);
    m->reset();
    EXPECT_FALSE(m->keep_request);
    EXPECT_FALSE(m->picture_ready);
}

TEST(presentation, an_exception_mid_picture_puts_everything_back) {
    auto m = blending_board(true);
    m->set_aspect(16.0f / 9.0f);  // the wide decision asks the game
    m->older_frame = frame_of(96, cars);
    m->previous_frame = frame_of(100, cars);
    m->current_frame = frame_of(104, cars);
    m->frame_number = 105;
    m->render_done = true;
    int32_t drawn = -1;
    m->callbacks.wide_allowed = [&](uint32_t, bool) -> bool {
        drawn = m->current_frame.frame;
        EXPECT_TRUE(m->pending_finish);
        throw std::runtime_error("sky job failed");
    };
    // Before the previous frame's moment plus its spacing, a playback
    // machine draws the pair before the newest frame.
    EXPECT_THROW(m->render_smooth(103.0, true), std::runtime_error);
    EXPECT_EQ(drawn, 100) << "drawn with the frames shifted back";
    EXPECT_EQ(m->older_frame.frame, 96);
    EXPECT_EQ(m->previous_frame.frame, 100);
    EXPECT_EQ(m->current_frame.frame, 104);
    EXPECT_FALSE(m->pending_finish) << "no hook left pointing at the unwound call";
    EXPECT_FALSE(m->drawing_blend || m->ease_frames || m->stop_drawn);
    EXPECT_TRUE(m->render_done);
    EXPECT_EQ(m->blend_factor, 1.0f);
    EXPECT_FALSE(m->keep_request) << "an unfinished picture is not presented";

    // The same moment later than the spacing draws the newest pair.
    m->callbacks.wide_allowed = [&](uint32_t, bool wide) {
        drawn = m->current_frame.frame;
        return wide;
    };
    m->render_smooth(106.0, true);
    EXPECT_EQ(drawn, 104);
}

TEST(presentation, a_playback_machine_has_its_frames_back_before_it_is_let_go) {
    auto m = blending_board(true);
    m->set_render_scale(2);
    m->older_frame = frame_of(96, cars);
    m->previous_frame = frame_of(100, cars);
    m->current_frame = frame_of(104, cars);
    m->frame_number = 105;
    std::array<int32_t, 3> at_let_go{};
    // The machine's next frame may record a logic frame from here on.
    m->continuation = [&] { at_let_go = {m->older_frame.frame, m->previous_frame.frame, m->current_frame.frame}; };
    model1::gpu_parts parts;
    EXPECT_EQ(m->render_parts(103.0, parts, true), 1);
    EXPECT_EQ(at_let_go, (std::array<int32_t, 3>{96, 100, 104}));
    EXPECT_EQ(m->current_frame.frame, 104);
    EXPECT_EQ(m->previous_frame.frame, 100);
    EXPECT_EQ(m->older_frame.frame, 96);
}

TEST(presentation, the_frame_end_is_held_for_the_host) {
    auto m = blending_board();
    m->hold_frame_end = true;
    m->finish_capture();
    EXPECT_FALSE(m->picture_ready) << "nothing pending: nothing drawn";
    // A frame end with nothing to blend is drawn at once, or held.
    record(*m, test_support::display_list{}.end(), 40, true);
    EXPECT_TRUE(m->frame_end_pending);
    EXPECT_FALSE(m->picture_ready);
    m->frame_number = 41;  // the early machine frame ran
    m->finish_capture();
    EXPECT_FALSE(m->frame_end_pending);
    EXPECT_TRUE(m->picture_ready);
    EXPECT_EQ(m->planes_frame, 40) << "drawn with the counter of its frame end";
    EXPECT_EQ(m->frame_number, 41u);

    m->hold_frame_end = false;
    m->picture_ready = false;
    record(*m, test_support::display_list{}.end(), 42, true);
    EXPECT_FALSE(m->frame_end_pending);
    EXPECT_TRUE(m->picture_ready);
    EXPECT_FALSE(m->picture_in_parts);

    // A host that composes parts takes the frame end as the board's own parts.
    m->set_render_scale(2);
    m->compose_parts = true;
    record(*m, test_support::display_list{}.end(), 43, true);
    EXPECT_TRUE(m->picture_ready);
    EXPECT_TRUE(m->picture_in_parts);
    EXPECT_EQ(m->current_parts, &m->own_parts);
    EXPECT_FALSE(m->own_parts.placements.empty());
}

// A red square about its own origin, in the polygon ROM at word 0x100;
// texture word 0x409 names palette entry 4096 + 9, unlit.
constexpr uint32_t square_model = 0x100;
// Its matrices stand it this far ahead, as a game places its objects: the
// blend measures a step against the object's depth, so a step of a few
// units at this depth is a move, not a jump.
constexpr float square_depth = 50.0f;

std::unique_ptr<model1> model_board() {
    using namespace test_support;
    std::vector<uint8_t> rom;
    place_words(rom, square_model,
                encode_model({-10, -10, 0}, {10, -10, 0}, {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-10, 10, 0}, {10, 10, 0}}}));
    auto m = present_game.make_board(rom);
    m->set_smooth(true);
    poke_palette(*m, 4096 + 9, palette_word(31, 0, 0));
    poke_plain_colour_table(*m);
    return m;
}

// The square under a matrix command per place, drawn by an object command.
constexpr uint32_t square_matrix_word = 38;

test_support::display_list square_at(std::initializer_list<float> places, float zoom = 50.0f) {
    test_support::display_list l;
    l.texture_data(0x40000, {0x409}).viewport(248, 211, 0, 39, 495, 422).zoom(zoom, zoom).light_direction(0.0f, 0.0f, -1.0f);
    for (float x : places) l.matrix(translation(x, 0, square_depth)).object(0x40000, square_model, 0);
    return l.end();
}

// The square as a game module's extra object.
game::render_object extra_square() {
    game::render_object o;
    o.texture = 0x40000;
    o.polygon = square_model;
    return o;
}

// The same square once more, as the game module's extra object hung on the
// matrix command.
void hang_square_on_the_matrix(model1& m) {
    m.callbacks.extra_objects = [](uint32_t& word) {
        if (word != square_matrix_word) return std::vector<game::render_object>{};
        return std::vector<game::render_object>{extra_square()};
    };
}

// A part of the object that the game module identifies and moves on its own
// matrix, `part_x` across and 20 behind the matrix command's place.
float part_x = 0.0f;
void hang_a_moving_part_on_the_matrix(model1& m) {
    m.callbacks.extra_objects = [](uint32_t& word) {
        if (word != square_matrix_word) return std::vector<game::render_object>{};
        game::render_object o = extra_square();
        o.identity = 7;
        o.has_matrix = true;
        o.matrix = translation(part_x, 0, 20);
        return std::vector<game::render_object>{o};
    };
}

// The game's own picture of a list, on a board that does not blend.
std::unique_ptr<model1> plain_picture(const test_support::display_list& l, void (*dress)(model1&) = nullptr) {
    auto plain = model_board();
    plain->set_smooth(false);
    if (dress) dress(*plain);
    test_support::poke_display_list(*plain, 0, l);
    plain->model1_listctl_w(1, 0x1F, 0xFFFF);
    plain->screen_update(plain->frame_picture, rectangle::of(plain->frame_picture));
    return plain;
}

TEST(presentation, a_blended_picture_draws_the_objects_between_their_places) {
    for (const bool as_extra : {false, true}) {
        const char* name = as_extra ? "with an extra object" : "an object command";
        ASSERT_EQ(square_at({0.0f}).words[square_matrix_word], 11);
        const auto plain = plain_picture(square_at({1.0f}), as_extra ? hang_square_on_the_matrix : nullptr);  // the square halfway

        auto m = model_board();
        if (as_extra) hang_square_on_the_matrix(*m);
        record(*m, square_at({0.0f}), 100);
        record(*m, square_at({2.0f}), 102);
        m->tgp_scan();  // the vertical blank's scan: a blended walk writes no memory
        m->frame_number = 104;  // even, like the plain board's: odd frames turn some colours' channels
        const uint32_t background = m->palette_colours[0];
        m->render_smooth(103.0, true);
        const auto drawn = std::count_if(m->frame_picture.pixels.begin(), m->frame_picture.pixels.end(),
                                         [&](uint32_t p) { return p != background; });
        EXPECT_GT(drawn, 100) << name << ": the square is drawn";
        EXPECT_TRUE(m->frame_picture.pixels == plain->frame_picture.pixels) << name << ": at 0.5 the square stands halfway";
        if (!as_extra) test_support::write_png(m->frame_picture, test_support::picture_path("blended_square.png"));

        m->render_smooth(104.0, true);
        EXPECT_FALSE(m->frame_picture.pixels == plain->frame_picture.pixels) << name << ": at 1 it stands at the newest place";
        EXPECT_EQ(m->render_memories.current_list, m->list_data[0]) << name << ": the walk leaves the live list selected";
        EXPECT_EQ(m->blend_context.to, nullptr) << name << ": no blend context outlives a push";
    }
}

TEST(presentation, a_blended_picture_zooms_between_the_two_zooms_of_a_viewport) {
    const auto plain = plain_picture(square_at({0.0f}, 50.0f));
    auto m = model_board();
    record(*m, square_at({0.0f}, 40.0f), 100);
    record(*m, square_at({0.0f}, 60.0f), 102);
    m->tgp_scan();
    m->frame_number = 104;
    m->render_smooth(103.0, true);
    EXPECT_TRUE(m->frame_picture.pixels == plain->frame_picture.pixels) << "at 0.5 the zoom is halfway";
    m->render_smooth(104.0, true);
    EXPECT_FALSE(m->frame_picture.pixels == plain->frame_picture.pixels) << "at 1 it is the newest zoom";
}

TEST(presentation, a_blended_picture_moves_an_objects_parts_between_their_places) {
    part_x = 35.0f;
    const auto plain = plain_picture(square_at({0.0f}), hang_a_moving_part_on_the_matrix);
    auto m = model_board();
    hang_a_moving_part_on_the_matrix(*m);
    part_x = 30.0f;
    record(*m, square_at({0.0f}), 100);
    part_x = 40.0f;
    record(*m, square_at({0.0f}), 102);
    m->tgp_scan();
    m->frame_number = 104;
    m->render_smooth(103.0, true);
    ASSERT_FALSE(m->blend_cut);
    ASSERT_EQ(m->extra_pairs.at(1), std::vector<int32_t>{0}) << "the part found its earlier self";
    EXPECT_TRUE(m->frame_picture.pixels == plain->frame_picture.pixels) << "at 0.5 the part stands halfway";
    test_support::write_png(m->frame_picture, test_support::picture_path("blended_part.png"));
    m->render_smooth(104.0, true);
    EXPECT_FALSE(m->frame_picture.pixels == plain->frame_picture.pixels) << "at 1 it stands at its newest place";
}

TEST(presentation, a_blended_picture_draws_the_objects_the_game_stopped_drawing) {
    const auto plain = plain_picture(square_at({1.0f, 30.0f}));
    auto m = model_board();
    // The older frame drew a second square that the newest one no longer
    // draws; the newest frame kept it, since its record is still in sight.
    record(*m, square_at({0.0f, 30.0f}), 100);
    record(*m, square_at({2.0f}), 102);
    m->tgp_scan();
    m->current_frame.slots[1].has_visibility = true;
    object_slot kept = slot_at(square_model, 30.0f, 0.0f, square_depth);
    kept.retained = true;
    kept.far_objects = {extra_square()};
    m->current_frame.slots.push_back(kept);
    m->frame_number = 104;
    m->render_smooth(103.0, true);
    EXPECT_TRUE(m->frame_picture.pixels == plain->frame_picture.pixels);
    EXPECT_EQ(m->blend_slot, 1) << "the walk's own slot comes back";
}

// Easing into a stop carries every object on by the mean step of those that
// moved. A far square closing in drags a still square just ahead of the eye
// along with it; when that carries the near square past the eye, it stands
// across the line of sight and the stop is not drawn.
TEST(presentation, a_stop_is_drawn_only_while_its_objects_stay_in_sight) {
    const struct {
        const char* name;
        float still_depth;  // the still square's depth in every frame
        bool held;
    } cases[] = {
        {"the still square stays ahead", 20.0f, true},
        {"the ease carries it past the eye", 1.0f, false},
    };
    for (const auto& c : cases) {
        const auto squares = [&](float far_depth) {
            test_support::display_list l;
            l.texture_data(0x40000, {0x409}).viewport(248, 211, 0, 39, 495, 422).zoom(50.0f, 50.0f);
            l.light_direction(0.0f, 0.0f, -1.0f);
            l.matrix(translation(0, 0, far_depth)).object(0x40000, square_model, 0);
            l.matrix(translation(0, 0, c.still_depth)).object(0x40000, square_model, 0);
            return l.end();
        };
        auto m = model_board();
        record(*m, squares(100.0f), 98);
        record(*m, squares(80.0f), 100);
        record(*m, squares(79.99f), 102);  // an unchanged list would record no logic frame
        m->current_frame.stopping = true;
        m->tgp_scan();
        m->frame_number = 104;
        m->render_smooth(103.0, true);
        ASSERT_FALSE(m->blend_cut) << c.name << ": every step is a move";
        // At 0.5 the older pair is carried to 1.375: the mean step of -10
        // moves the still square 3.75 closer.
        EXPECT_DOUBLE_EQ(m->blend_alpha, 1.375) << c.name;
        EXPECT_EQ(m->stop_frame, c.held ? 102 : 0) << c.name;
        EXPECT_FALSE(m->sight_blocked) << c.name << ": the walk's verdict is not left behind";
    }
}

// Tiles behind the square, at scale 2: the parts hold layers and the 3D apart.
std::unique_ptr<model1> tiled_board() {
    auto m = model_board();
    std::array<uint8_t, 64> pens{};
    for (size_t i = 0; i < pens.size(); ++i) pens[i] = static_cast<uint8_t>(i % 3);
    test_support::poke_character_pens(*m, 1, pens);
    test_support::poke_palette(*m, 1, 0x03E0);
    test_support::poke_palette(*m, 2, 0x7C00);
    for (int row = 0; row < 48; ++row)
        for (int column = 0; column < 64; ++column)
            test_support::poke_tile(*m, test_support::name_index(0, row, column), test_support::name_entry(1, false));
    m->set_render_scale(2);
    record(*m, square_at({0.0f}), 100);
    record(*m, square_at({2.0f}), 102);
    m->tgp_scan();
    m->frame_number = 104;
    return m;
}

size_t pixels_differing(const model1::gpu_parts& parts, const bitmap_rgb32& whole) {
    std::vector<uint32_t> composed;
    model1::compose_cpu(parts, whole.width, whole.height, composed);
    size_t differing = 0;
    for (size_t i = 0; i < composed.size(); ++i) differing += (composed[i] ^ whole.pixels[i]) & 0xFFFFFF ? 1 : 0;
    return differing;
}

TEST(presentation, a_blended_picture_as_parts_composes_to_the_whole_picture) {
    auto whole = tiled_board();
    whole->render_smooth(103.0, true);
    auto m = tiled_board();
    model1::gpu_parts parts;
    ASSERT_EQ(m->render_parts(103.0, parts, true), 1);
    EXPECT_EQ(pixels_differing(parts, whole->frame_picture), 0u);

    // A redraw draws whole into the frame the parts use; the next parts
    // picture must not show what it left there.
    for (model1* board : {m.get(), whole.get()}) {
        board->redraw();
        test_support::poke_palette(*board, 1, 0x001F);  // the next machine frame changed a colour
        board->frame_number = 105;
    }
    whole->render_smooth(103.5, true);
    ASSERT_EQ(m->render_parts(103.5, parts, true), 1);
    EXPECT_EQ(pixels_differing(parts, whole->frame_picture), 0u) << "after a redraw";
}

// Layer 0's plane has a line-scroll table; the ring holds its line 0 for
// frames 9 and 10.
std::unique_ptr<model1> sliding_board() {
    auto m = blending_board();
    m->work_ram[0x1138] = race_mode;
    m->tile_memory.tile_ram[0x5000] = 0x8000;
    for (uint16_t f : {9, 10}) {
        line_scroll_entry& e = m->line_scroll_ring[f & 15];
        e.frame = f;
        e.mode = race_mode;
        e.words.fill(0x0200 | (f == 9 ? 100 : 110));
    }
    m->frame_number = 11;
    m->tile_memory.tile_ram.at(0x4000) = 0x0200 | 110;
    m->drawing_blend = true;
    return m;
}

TEST(presentation, the_sliding_layer_is_patched_for_the_picture_and_always_put_back) {
    for (const bool fail : {false, true}) {
        const char* name = fail ? "the drawing throws" : "the drawing completes";
        auto m = sliding_board();
        m->set_aspect(16.0f / 9.0f);
        const std::vector<uint16_t> table(m->tile_memory.tile_ram.begin() + 0x4000,
                                          m->tile_memory.tile_ram.begin() + 0x4180);
        uint16_t seen = 0;
        int32_t layer = -1;
        m->callbacks.wide_allowed = [&](uint32_t, bool wide) -> bool {
            seen = m->tile_memory.tile_ram[0x4000];
            layer = m->slide_redraw_layer;
            if (fail) throw std::runtime_error("sky job failed");
            return wide;
        };
        if (fail)
            EXPECT_THROW(m->smooth_screen_update(9.25), std::runtime_error) << name;
        else
            m->smooth_screen_update(9.25);
        // 100 + 0.25 x 10 = 102.5: word 103 (halves away from zero) and a remainder of -0.5.
        EXPECT_EQ(seen, 0x0200 | 103) << name << ": the bits above the scroll are the game's";
        EXPECT_FLOAT_EQ(m->slide_fractions[0], -0.5f) << name;
        EXPECT_EQ(layer, 0) << name;
        EXPECT_TRUE(std::equal(table.begin(), table.end(), m->tile_memory.tile_ram.begin() + 0x4000)) << name;
        EXPECT_EQ(m->slide_redraw_layer, -1) << name;
        EXPECT_FALSE(m->slide_fractions_on) << name;
        EXPECT_EQ(m->layer_caches[0].drawn_frame, -1) << name;
    }
}

TEST(presentation, line_scroll_at_a_moment) {
    struct Case {
        const char* name;
        uint16_t older, newer;  // line 0's word in frames 9 and 10
        double t;
        bool ok;
        float value;
        int line = 0;
        uint8_t mode = race_mode;
    };
    const Case cases[] = {
        {"between two frames", 100, 110, 9.5, true, 105.0f},
        {"across the wrap", 500, 10, 9.5, true, 511.0f},
        {"across the wrap, later", 500, 10, 9.75, true, 4.5f},
        {"a jump keeps the older word", 100, 300, 9.5, true, 100.0f},
        {"past the newest frame the step goes on", 100, 110, 10.5, true, 115.0f},
        {"past the newest frame a jump stops", 100, 300, 10.5, true, 300.0f},
        {"later than the counter", 100, 110, 30.0, true, 110.0f},
        {"the top bits are not the scroll", 0xFE00 | 100, 110, 9.5, true, 105.0f},
        {"a line outside", 100, 110, 9.5, false, 0.0f, 384},
        {"another mode", 100, 110, 9.5, false, 0.0f, 0, race_mode + 1},
        {"a negative moment", 100, 110, -1.0, false, 0.0f},
        {"not a number", 100, 110, std::nan(""), false, 0.0f},
        {"a frame the ring no longer has", 100, 110, 8.5, false, 0.0f},
    };
    for (const Case& c : cases) {
        auto m = sliding_board();
        m->line_scroll_ring[9].words[0] = c.older;
        m->line_scroll_ring[10].words[0] = c.newer;
        float v = -1.0f;
        EXPECT_EQ(m->tile_slide_scroll(c.line, c.mode, c.t, v), c.ok) << c.name;
        if (c.ok) {
            EXPECT_FLOAT_EQ(v, c.value) << c.name;
        }
    }
    auto m = sliding_board();
    m->frame_number = 0;
    float v = 0.0f;
    EXPECT_FALSE(m->tile_slide_scroll(0, race_mode, 0.5, v)) << "no frame ran";
}

TEST(presentation, a_widened_window_layer_slides_between_its_tables) {
    auto m = blending_board();
    m->work_ram[0x1138] = race_mode;
    m->wide = true;
    m->drawing_blend = true;
    auto& tiles = m->tile_memory.tile_ram;
    tiles[0x5001] = 0x8000;  // layer 2's plane uses its table, in a window mode
    tiles[0x5004] = 0x4000;
    tile_slide a, b;
    a.frame = 10, b.frame = 12;
    for (tile_slide* s : {&a, &b}) {
        s->horizontal = 0x8000;
        s->window = 0x4000;
        s->mode = race_mode;
    }
    a.words.fill(100);
    b.words.fill(110);
    a.words[1] = 100, b.words[1] = 300;        // a jump: the last table's word
    a.words[2] = 0x0200, b.words[2] = 0x0000;  // other top bits: likewise
    m->tile_slides[2] = {a, b};
    m->slide_time = 11.0;
    float offsets[384] = {};
    ASSERT_TRUE(m->smooth_tile_slide(2, offsets));
    EXPECT_DOUBLE_EQ(m->slide_phase, 0.5);
    EXPECT_FLOAT_EQ(offsets[0], 105.0f);
    EXPECT_FLOAT_EQ(offsets[1], 300.0f);
    EXPECT_FLOAT_EQ(offsets[2], 0.0f);
    m->slide_time = 20.0;
    ASSERT_TRUE(m->smooth_tile_slide(2, offsets));
    EXPECT_DOUBLE_EQ(m->slide_phase, 1.0);

    tiles[0x5005] = 0x0010;  // the layer moved since: the tables no longer hold
    EXPECT_FALSE(m->smooth_tile_slide(2, offsets));
    tiles[0x5005] = 0;
    m->drawing_blend = false;
    EXPECT_FALSE(m->smooth_tile_slide(2, offsets)) << "only while a blend is drawn";
}

// The sky moved from x 100 to 104 between the two newest machine frames.
std::unique_ptr<model1> sky_board(float newest_y) {
    auto m = blending_board();
    m->frame_number = 11;
    for (int32_t f : {9, 10}) {
        sky_sample& s = m->sky_ring[static_cast<size_t>(f)];
        s.frame = f;
        s.x_word = static_cast<uint16_t>(f == 9 ? 100 : 104);
        s.y_word = 50;
        s.exact = {float(s.x_word), 50.0f};
        s.settled_x = s.x_word;
        s.settled_y = 50;
    }
    m->sky_ring[10].exact[1] = newest_y;
    m->tile_memory.tile_ram[0x5002] = 104;
    m->tile_memory.tile_ram[0x5006] = 50;
    m->drawing_blend = true;
    m->slide_time = 8.5;  // t = 10.5
    return m;
}

TEST(presentation, the_sky_between_machine_frames) {
    struct Case {
        const char* name;
        double slide_time;  // the moment t - 2
        float newest_y = 50.0f;
        bool other = false, replay = false, catch_up = false, drawing = true;
        float x, y;
    };
    const Case cases[] = {
        {"half the last step of 4, ahead of the word", 8.5, 50.0f, false, false, false, true, -2.0f, 0.0f},
        {"between the two frames", 7.5, 50.0f, false, false, false, true, 2.0f, 0.0f},
        {"toward the other view's value", 8.5, 50.0f, true, false, false, true, -3.0f, 0.0f},
        {"a replay view's own scroll, however far", 8.5, 50.0f, false, true, false, true, -211.0f, 0.0f},
        {"catching up takes the settled position", 8.5, 50.0f, false, false, true, true, -6.0f, 0.0f},
        {"more than 160 on y is a jump", 8.5, 50.0f + 161.0f, false, false, false, true, 0.0f, 0.0f},
        {"only while a blend is drawn", 8.5, 50.0f, false, false, false, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        auto m = sky_board(c.newest_y);
        m->slide_time = c.slide_time;
        m->drawing_blend = c.drawing;
        m->sky_catch_up = c.catch_up;
        m->sky_ring[10].settled_x = 110;
        if (c.other) {
            m->sky_ring[10].other_valid = true;
            m->sky_ring[10].other_exact = {110.0f, 50.0f};
        }
        if (c.replay)
            for (int32_t f : {9, 10}) {
                m->sky_ring[static_cast<size_t>(f)].replay_valid = true;
                m->sky_ring[static_cast<size_t>(f)].replay_secondary[1] = f == 9 ? 300.0f : 310.0f;
            }
        float x = 9.0f, y = 9.0f;
        m->smooth_sky_shift(x, y, c.replay ? 1 : model1::no_replay_view);
        EXPECT_FLOAT_EQ(x, c.x) << c.name;
        EXPECT_FLOAT_EQ(y, c.y) << c.name;
    }
}

TEST(presentation, where_the_sky_settles) {
    struct Case {
        const char* name;
        bool from_ram;
        int32_t variant;
        int x, y;
    };
    const Case cases[] = {
        {"the camera's words", true, 0, (0x1234 >> 5) & 0x1FF, (0x3F0 + 33) & 0x3FF},
        {"variant 1 keeps them whole", true, 1, 0x1234 & 0x1FF, 0x3F0},
        {"without a sky scroll, the tile words", false, 0, 0x91, 0x123},
    };
    for (const Case& c : cases) {
        auto m = blending_board();
        game::video_profile profile = present_game.video();
        profile.sky_scroll = c.from_ram;
        profile.sky_variant = c.variant;
        profile.sky_words = {0x502000, 0x502002, 0, 0, 0};
        m->video = &profile;
        put_game_ram(*m, 0x502000, 0x1234, 2);
        put_game_ram(*m, 0x502002, 0x3F0, 2);
        m->tile_memory.tile_ram[0x5002] = 0xFE00 | 0x91;
        m->tile_memory.tile_ram[0x5006] = 0xFC00 | 0x123;
        int x = 0, y = 0;
        EXPECT_EQ(m->sky_settled(x, y), c.y) << c.name;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
}

TEST(presentation, a_sky_catches_up_only_within_reach) {
    struct Case {
        const char* name;
        uint32_t settled_x, settled_y;
        uint16_t x_word, y_word;
        bool reaches;
    };
    const Case cases[] = {
        {"equal", 100, 50, 100, 50, true},
        {"24 each way", 124, 26, 100, 50, true},
        {"25 on x", 125, 50, 100, 50, false},
        {"across the 9-bit wrap", 5, 50, 500, 50, true},
        {"across the 10-bit wrap", 100, 1020, 100, 10, true},
        {"the word's top bits do not count", 100, 50, 0xFE00 | 100, 0xFC00 | 50, true},
    };
    auto m = blending_board();
    for (const Case& c : cases) {
        sky_sample s;
        s.settled_x = c.settled_x;
        s.settled_y = c.settled_y;
        s.x_word = c.x_word;
        s.y_word = c.y_word;
        EXPECT_EQ(m->sky_reaches(s), c.reaches) << c.name;
    }
    // A replacement sky in use shows a pan of up to 160 pixels.
    sky_sample pan;
    pan.settled_x = 200;
    pan.x_word = 100;
    EXPECT_FALSE(m->sky_reaches(pan)) << "100 pixels on the game's own sky plane";
    model1::sky_art art;
    m->active_sky = &art;
    EXPECT_TRUE(m->sky_reaches(pan)) << "100 pixels with a replacement sky in use";
    pan.settled_x = 261;
    EXPECT_FALSE(m->sky_reaches(pan)) << "161 pixels with a replacement sky in use";
    m->active_sky = nullptr;
}

TEST(presentation, queries_while_drawing) {
    auto m = blending_board();
    m->previous_frame = frame_of(100, cars);
    m->current_frame = frame_of(102, cars);
    const std::array<uint32_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    m->previous_frame.view_zooms[key] = {2.0f, 4.0f, true};
    m->current_frame.view_zooms[key] = {4.0f, 8.0f, true};
    m->ease_frames = false;
    m->blend_slots(m->previous_frame, m->current_frame, 0.25);
    m->drawing_blend = true;
    float zx = 0.0f, zy = 0.0f;
    m->smooth_zoom(key, zx, zy);
    EXPECT_FLOAT_EQ(zx, 2.5f);
    EXPECT_FLOAT_EQ(zy, 5.0f);
    m->blend_slot = 2;
    float out[12] = {};
    ASSERT_TRUE(m->smooth_matrix(0, out));
    EXPECT_FLOAT_EQ(out[9], 1.0f);
    EXPECT_EQ(m->blend_context.to, &m->blend_to[2]);
    m->blend_slot = 0;
    EXPECT_FALSE(m->smooth_matrix(0, out)) << "slot 0 draws nothing here";
    m->blend_slot = 2;
    m->ease_frames = true;
    EXPECT_FALSE(m->smooth_matrix(0, out)) << "an ease that is no stop draws plain matrices";
    m->stop_drawn = true;
    m->blend_context = {};
    ASSERT_TRUE(m->smooth_matrix(0, out));
    EXPECT_EQ(m->blend_context.to, nullptr) << "a stop's matrices are final";
}

} // namespace
