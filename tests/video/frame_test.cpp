// Frame composition: display settings, the free and replay cameras, letting
// the machine go, the layer caches' redraw decision and the composed picture
// against a stack of separately drawn layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "board/model1.h"
#include "common/picture.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/tile_memory.h"

namespace {

using namespace test_support;

// The boards in these tests come from this one game description. make_board returns an owning
// pointer, so a machine goes away at the end of the scope that made it.
video_game frame_game{"m1frame"};

// A board whose tile video shows random planes in random colours.
std::unique_ptr<model1> busy_board(uint32_t seed, bool playback = false) {
    // An odd seed also turns line scroll on: seeds 3, 11, 13, 21, 31 and 41 have it, 4 and 12 do
    // not. Changing a seed can therefore change which drawing path a test covers.
    auto m = frame_game.make_board({}, playback);
    fill_random(m->tile_memory, {.seed = seed, .line_scroll = seed % 2 == 1, .masks = true}, &m->palette_colours);
    return m;
}

TEST(display_settings, scale_and_shape) {
    auto m = frame_game.make_board();
    struct Case {
        const char* name;
        int scale;
        float aspect;
        bool classic;
        int want_scale, want_extra;
        bool scaled, hd;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"scale 0", 0, 4.0f / 3.0f, false, 1, 0, false, false},
        {"scale 13", 13, 4.0f / 3.0f, false, 12, 0, true, true},
        {"scale 2 classic raster", 2, 4.0f / 3.0f, true, 2, 0, true, false},
        {"aspect 1.0", 1, 1.0f, false, 1, 0, false, false},
        {"aspect 10.0", 1, 10.0f, false, 1, 1075, false, false},
        {"16:10", 2, 16.0f / 10.0f, false, 2, 50, true, true},
        {"16:9", 2, 16.0f / 9.0f, false, 2, 83, true, true},
        {"21:9", 1, 21.0f / 9.0f, false, 1, 186, false, false},
        {"32:9", 3, 32.0f / 9.0f, false, 3, 413, true, true},
        {"NaN is 4:3", 1, nan, false, 1, 0, false, false},
        {"infinity is 4:3", 1, inf, false, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        // Set before the two setters run, as the same machine must follow the variable from case
        // to case. It turns off hd_raster at scale 2 but leaves scaled_render on.
        if (c.classic)
            setenv("M1_CLASSIC_RASTER", "1", 1);
        else
            unsetenv("M1_CLASSIC_RASTER");
        m->set_render_scale(c.scale);
        m->set_aspect(c.aspect);
        EXPECT_EQ(m->render_scale, c.want_scale) << c.name;
        EXPECT_EQ(m->extra_columns, c.want_extra) << c.name;
        EXPECT_EQ(m->scaled_render, c.scaled) << c.name;
        EXPECT_EQ(m->hd_raster, c.hd) << c.name;
        EXPECT_TRUE(std::isfinite(m->aspect)) << c.name;
        // The composed frame grows with both settings, while the backdrop below widens but keeps
        // native scale: 16:9 at scale 2 gives a frame 662 * 2 = 1324 wide and a backdrop 662 wide.
        EXPECT_EQ(m->frame_picture.width, (496 + 2 * c.want_extra) * c.want_scale) << c.name;
        EXPECT_EQ(m->frame_picture.height, 384 * c.want_scale) << c.name;
        EXPECT_EQ(m->backdrop.picture.width, 496 + 2 * c.want_extra) << c.name;
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    unsetenv("M1_CLASSIC_RASTER");
}

TEST(display_settings, free_camera) {
    auto m = frame_game.make_board();
    m->set_free_cam(true);
    // Yaw wraps by a full turn, 7.0 - 6.28319 = 0.71681, whereas pitch is clamped just short of
    // straight up: 2.0 becomes 1.55334, which is 89 degrees.
    m->set_free_cam_pose({1, 2, 3, 7.0f, 2.0f});
    EXPECT_NEAR(m->free_cam_pose_now.yaw, 0.71681f, 1e-5f);
    EXPECT_FLOAT_EQ(m->free_cam_pose_now.pitch, 1.55334f);
    const auto kept = m->free_cam_matrix;
    // One non-finite field refuses the whole pose. The second call carries a valid x of 0, so x
    // staying at 1 shows that the good fields are not taken over either.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        m->set_free_cam_pose({bad, 0, 0, 0, 0});
        m->set_free_cam_pose({0, 0, 0, 0, bad});
        EXPECT_EQ(m->free_cam_pose_now.x, 1.0f);
        EXPECT_EQ(m->free_cam_matrix, kept);
    }

    m->set_free_cam_pose({1, 2, 3, 0, 0});
    // The first nine values are the rotation, here the identity, and the last three the
    // translation, the negated position. The signs on the zeros do not matter, since -0.0f
    // compares equal to 0.
    EXPECT_EQ(m->free_cam_matrix, (std::array<float, 12>{1, 0, -0.0f, -0.0f, 1, -0.0f, 0, 0, 1, -1, -2, -3}));
    struct Move {
        float yaw;
        float dx, dz;
    } moves[] = {{0.0f, 0.0f, 1.0f}, {1.5707964f, 1.0f, 0.0f}};
    // The first argument of free_cam_move goes along the view direction: +z at yaw 0, +x after a
    // quarter turn. The pose is set anew for each row so that the moves do not add up.
    for (const Move& mv : moves) {
        m->set_free_cam(true);
        m->set_free_cam_pose({0, 0, 0, mv.yaw, 0});
        m->free_cam_move(1, 0, 0, 0, 0);
        EXPECT_NEAR(m->free_cam_pose_now.x, mv.dx, 1e-6f) << mv.yaw;
        EXPECT_NEAR(m->free_cam_pose_now.z, mv.dz, 1e-6f) << mv.yaw;
    }
    // Switching off must put the pose and matrix back to neutral. The last move left yaw at about
    // 1.57, so a reset that did nothing would show here.
    m->set_free_cam(false);
    EXPECT_EQ(m->free_cam_pose_now.yaw, 0.0f);
    EXPECT_EQ(m->free_cam_matrix, (std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

// An override is accepted on a playback machine with a finite pose and a view index from 0 to 5.
// The playback rows share one machine and their order matters: "cleared" comes after "accepted",
// so there is an override to remove.
TEST(display_settings, replay_camera_refusals) {
    auto live = frame_game.make_board();
    auto playback = frame_game.make_board({}, true);
    model1::replay_camera camera;
    camera.view = 3;
    struct Case {
        const char* name;
        model1* machine;
        std::optional<model1::replay_camera> camera;
        bool accepted;
        const char* message;
    };
    // Each copy starts from the acceptable camera and spoils one field, so a refusal can have just
    // one cause.
    model1::replay_camera view6 = camera, negative = camera, bad_pose = camera;
    view6.view = 6;
    negative.view = -1;
    bad_pose.pose[2] = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"live machine", live.get(), camera, false, "Replay camera: overrides require an isolated playback machine\n"},
        {"view 6", playback.get(), view6, false, "Replay camera: invalid view index 6\n"},
        {"negative view", playback.get(), negative, false, "Replay camera: invalid view index -1\n"},
        {"NaN pose", playback.get(), bad_pose, false, "Replay camera: non-finite pose\n"},
        {"accepted", playback.get(), camera, true, ""},
        {"cleared", playback.get(), std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        // A refused call must leave the override as it was, so its presence is noted before the
        // call.
        const bool had = c.machine->replay_camera_override.has_value();
        // Raised before each case to tell the outcomes apart: an accepted call, clearing included,
        // resets the running state, and a refused one leaves the flag up.
        c.machine->replay_camera_running.view_in_force = true;
        // The captured text is compared whole, newline included, so an accepted call must also
        // stay silent.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.machine->set_replay_camera(c.camera), c.accepted) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_EQ(c.machine->replay_camera_override.has_value(), c.accepted ? c.camera.has_value() : had) << c.name;
        EXPECT_EQ(c.machine->replay_camera_running.view_in_force, !c.accepted) << c.name << ": state reset";
    }
}

// Letting go needs a continuation and a parts target, and neither the abandoned nor the redrawing
// flag. The first four rows each break one of these conditions and the last meets them all.
TEST(frame_composition, let_go_fires_once_and_only_when_it_may) {
    auto m = frame_game.make_board();
    model1::gpu_parts parts;
    std::string order;
    struct Case {
        const char* name;
        bool continuation, target, abandoned, redrawing;
        bool fires;
    };
    const Case cases[] = {
        {"no continuation", false, true, false, false, false}, {"no parts target", true, false, false, false, false},
        {"abandoned", true, true, true, false, false},          {"redrawing", true, true, false, true, false},
        {"free to go", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        order.clear();
        m->continuation = c.continuation ? std::function<void()>([&] { order += "go"; }) : nullptr;
        // Both callbacks write to the same string, which pins their order: the pending finish has
        // to run before the continuation.
        m->pending_finish = [&] { order += "finish,"; };
        m->parts_target = c.target ? &parts : nullptr;
        m->parts_abandoned = c.abandoned;
        m->redrawing = c.redrawing;
        // Different start values make the hand-over visible: polygons_shown takes the 7 when the
        // machine is let go and stays 0 otherwise.
        m->polygons_drawn = 7;
        m->polygons_shown = 0;
        EXPECT_EQ(m->let_machine_go(), c.fires) << c.name;
        EXPECT_EQ(order, c.fires ? "finish,go" : "") << c.name;
        EXPECT_EQ(m->polygons_shown, c.fires ? 7 : 0) << c.name;
        if (c.fires) {
            // A second call under the same conditions must refuse and add nothing to the order
            // string, or the machine would be resumed twice for one frame.
            EXPECT_FALSE(m->let_machine_go()) << "the continuation is used up";
            EXPECT_EQ(order, "finish,go");
        }
    }
    // A picture made whole (no parts target) never lets the machine go.
    bool went = false;
    m->continuation = [&] { went = true; };
    // With a continuation set and both flags down, the missing target is the one thing that holds
    // the machine back. Clearing it also drops the pointer to the local parts, which is destroyed
    // before m.
    m->parts_target = nullptr;
    m->parts_abandoned = m->redrawing = false;
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_FALSE(went);
}

// The table crosses four cache policies with a run of changes. Without a hook, or with
// tile_video_decides, the layer follows the frame number, so a scroll within the same frame is not
// picked up. The revision policies ignore the frame number and follow content, the last one
// leaving out the palette. A change of flags or width redraws under each policy.
TEST(layer_caches, redraw_decision) {
    using policy = game::tile_cache_policy;
    struct Column {
        const char* name;
        bool hook;
        policy value;
    } columns[] = {{"no hook", false, policy::tile_video_decides},
                   {"policy 0", true, policy::tile_video_decides},
                   {"policy 1", true, policy::on_revision},
                   {"policy 2", true, policy::on_revision_but_palette}};
    // The steps build on one another: each is judged against the cache the step before it left, so
    // moving a row can change what its neighbours expect.
    struct Step {
        const char* name;
        // A plain function pointer cannot capture, so the module counter is handed in by
        // reference.
        void (*change)(model1&, uint64_t& module);
        int flags;
        // One expectation for each entry of columns, in the same order.
        bool redraw[4];
    };
    // Layers 2p and 2p + 1 share plane p, so the tested layer 2 hangs on plane 1 and must ignore a
    // scroll of plane 3. The last step keeps the LAYER_OPAQUE of the step before it, which leaves
    // the new width as its only change.
    const Step steps[] = {
        {"first draw", [](model1&, uint64_t&) {}, 0, {true, true, true, true}},
        {"nothing changed", [](model1&, uint64_t&) {}, 0, {false, false, false, false}},
        {"new machine frame", [](model1& m, uint64_t&) { ++m.frame_number; }, 0, {true, true, false, false}},
        {"scroll of the layer's plane", [](model1& m, uint64_t&) { poke_tile(m, horizontal_word(1), 77); }, 0,
         {false, false, true, true}},
        {"scroll of another plane", [](model1& m, uint64_t&) { poke_tile(m, horizontal_word(3), 77); }, 0,
         {false, false, false, false}},
        {"palette", [](model1& m, uint64_t&) { poke_palette(m, 5, 0x1234); }, 0, {false, false, true, false}},
        {"HUD state", [](model1& m, uint64_t&) { ++m.work_ram[0x1138]; }, 0, {false, false, true, true}},
        {"module", [](model1&, uint64_t& module) { ++module; }, 0, {false, false, true, true}},
        {"flags", [](model1&, uint64_t&) {}, LAYER_OPAQUE, {true, true, true, true}},
        {"extra columns", [](model1& m, uint64_t&) { m.set_aspect(16.0f / 9.0f); }, LAYER_OPAQUE,
         {true, true, true, true}},
    };
    for (int col = 0; col < 4; ++col) {
        // A fresh board for each column, as "first draw" needs an empty cache.
        auto m = busy_board(3);
        m->set_render_scale(2);
        uint64_t module = 0;
        m->callbacks.layer_revision_extra = [&module](int) { return module; };
        if (columns[col].hook) m->callbacks.layer_cache_policy = [&](int, bool) { return columns[col].value; };
        for (const Step& s : steps) {
            s.change(*m, module);
            // redraw_count keeps running across the steps, so the difference around one call is
            // what counts.
            const uint64_t before = m->layer_caches[2].redraw_count;
            m->cached_layer(2, s.flags);
            EXPECT_EQ(m->layer_caches[2].redraw_count - before, s.redraw[col] ? 1u : 0u)
                << columns[col].name << ": " << s.name;
        }
    }

    auto m = busy_board(4);
    m->set_render_scale(2);
    // The third argument is a key compared with the one kept in the cache. A draw through
    // cached_layer leaves a key that matches -1.0, while NaN is unequal even to itself and so
    // always asks for a redraw.
    EXPECT_TRUE(m->layer_layout_changed(3, 0, -1.0)) << "empty cache";
    m->cached_layer(2, 0);
    m->cached_layer(3, 0);
    EXPECT_FALSE(m->layer_layout_changed(3, 0, -1.0));
    EXPECT_TRUE(m->layer_layout_changed(3, 0, std::numeric_limits<double>::quiet_NaN())) << "a NaN key differs";
    // This marks a single layer as changed whatever its cache holds; layer 3 must still count as
    // unchanged.
    m->slide_redraw_layer = 2;
    EXPECT_TRUE(m->layer_layout_changed(2, 0, -1.0)) << "the slide-redrawn layer";
    EXPECT_FALSE(m->layer_layout_changed(3, 0, -1.0)) << "another layer";
}

// Each layer drawn on its own, native size, by the layer rules, then laid over
// the frame block by block: the picture screen_update must make.
bitmap_rgb32 reference_stack(model1& m, const std::vector<int>& skipped) {
    // Built from the same machine state as the picture under test, so call it after screen_update
    // and before anything else is changed.
    const int s = m.render_scale, e = m.extra_columns;
    bitmap_rgb32 frame((496 + 2 * e) * s, 384 * s, m.palette_colours[0]);
    tile_memory& t = m.tile_memory;
    // Back to front: the even layers with the two opaque ones first, then the odd layers. Blending
    // depends on this order, so sorting the list would change the picture.
    const std::pair<int, int> layers[] = {{6, LAYER_OPAQUE}, {4, LAYER_OPAQUE}, {2, 0}, {0, 0},
                                          {7, 0},            {5, 0},            {3, 0}, {1, 0}};
    for (auto [layer, flags] : layers) {
        if (std::find(skipped.begin(), skipped.end(), layer) != skipped.end()) continue;
        // Starting from the marker value lets the loop below tell pixels the layer left alone from
        // pixels it drew, whatever their colour.
        bitmap_rgb32 native(496 + 2 * e, 384, undrawn_pixel);
        // This is the machine's own tile memory, so the value is put back to 0 after drawing; left
        // set, it would carry over into the machine's next picture.
        t.extra_in_use = e;
        // A missing hook counts as permission. The wide drawing is for the opaque back layers
        // alone, and only when there are extra columns and the game does not draw wide itself.
        const bool sky_ok = !m.callbacks.sky_allowed || m.callbacks.sky_allowed();
        if (e > 0 && !m.wide && (flags & LAYER_OPAQUE) && sky_ok)
            t.draw_layer_wide(native, layer, flags, e, 0, nullptr);
        else
            t.draw_layer_plain(native, rectangle::of(native), layer, flags);
        t.extra_in_use = 0;
        // At scale 1 without extra columns the layers are drawn straight into
        // the frame, each pixel replacing what lies below.
        const bool direct = s == 1 && e == 0;
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < native.width; ++x) {
                const uint32_t p = native.at(x, y);
                if (p == undrawn_pixel) continue;
                if (direct) {
                    frame.at(x, y) = p;
                    continue;
                }
                // A native pixel covers a block of s by s output pixels: at scale 2, pixel (5, 3)
                // lands on columns 10 and 11 of rows 6 and 7. Each is blended with what the layers
                // below left there.
                for (int k = 0; k < s; ++k)
                    for (int i = 0; i < s; ++i) frame.at(x * s + i, y * s + k) = blend_over(p, frame.at(x * s + i, y * s + k));
            }
    }
    return frame;
}

size_t differing(const bitmap_rgb32& a, const bitmap_rgb32& b) {
    // A size mismatch returns the largest size_t, which can't pass for "no difference", and it
    // keeps the loop from indexing past the smaller picture.
    if (a.width != b.width || a.height != b.height) return ~size_t{0};
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

TEST(frame_composition, picture_equals_the_stack_of_its_layers) {
    for (int scale = 1; scale <= 3; ++scale)
        for (float shape : {4.0f / 3.0f, 16.0f / 9.0f}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", aspect " << shape);
            // Seeds 11 to 13, so scales 1 and 3 run with line scroll and scale 2 without.
            auto m = busy_board(static_cast<uint32_t>(10 + scale));
            // Partly transparent colours: the layers must blend, not cover.
            for (uint32_t i = 16; i < 8192; i += 3) m->palette_colours[i] |= 0x60000000u;
            m->set_render_scale(scale);
            m->set_aspect(shape);
            m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
            EXPECT_EQ(differing(m->frame_picture, reference_stack(*m, {})), 0u);
            // 1.5 separates the two shapes, 1.33 and 1.78, so one picture of 1324 by 768 is
            // written for looking at.
            if (scale == 2 && shape > 1.5f) write_png(m->frame_picture, picture_path("screen_16_9_scale_2.png"));
        }
}

// A screen that stands still is drawn again from what was kept of it (the
// back layers' frame, the front layers laid together), and what the backdrop
// hides is left out: the frame must stay the stack of its layers whatever the
// frame held before, across repeats and after a back or front layer changes.
TEST(frame_composition, unchanged_screen_stays_the_stack_of_its_layers) {
    struct Case {
        const char* name;
        void (*setup)(model1&);
    } cases[] = {
        {"backdrop with masked holes", [](model1&) {}},
        {"opaque backdrop over everything",
         [](model1& m) {
             for (uint32_t w = 0x6800; w < 0x7000; ++w) m.tile_memory.write_tile(w, 0, 0xFFFF);
         }},
        {"backdrop plane off", [](model1& m) { m.tile_memory.write_tile(0x5006, 0x8000, 0xFFFF); }},
        {"partly transparent colours",
         [](model1& m) {
             for (uint32_t i = 16; i < 8192; i += 3) m.palette_colours[i] |= 0x60000000u;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = busy_board(31);
        c.setup(*m);
        m->set_render_scale(2);
        m->set_aspect(16.0f / 9.0f);
        // Three rounds, because the first may draw afresh while the later ones can reuse what was
        // kept.
        const auto check = [&](const char* step) {
            for (int round = 0; round < 3; ++round) {
                // An arbitrary colour replaces the finished picture, so a pixel that screen_update
                // fails to write shows up instead of passing on last round's value.
                std::fill(m->frame_picture.pixels.begin(), m->frame_picture.pixels.end(), 0x12345678u);
                m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
                EXPECT_EQ(differing(m->frame_picture, reference_stack(*m, {})), 0u) << step << ", round " << round;
            }
        };
        check("first pictures");
        m->tile_memory.write_tile(0x5000, 0x0023, 0xFFFF);  // plane 0 (layers 0, 1) scrolled anew
        // No policy hook is set, so the caches go by the frame number; without this step the new
        // scroll would not be redrawn.
        ++m->frame_number;
        check("after a back layer changed");
        m->tile_memory.write_tile(0x5003, 0x0011, 0xFFFF);  // plane 3 (layers 6, 7) scrolled anew
        ++m->frame_number;
        check("after a front layer changed");
    }
}

TEST(frame_composition, skipped_layers_and_black_sides) {
    // The text is read as hexadecimal and bit n skips layer n: C is binary 1100, hence layers 2
    // and 3. No text means nothing is skipped.
    EXPECT_EQ(model1::parse_tile_skip("C"), 0xCu);
    EXPECT_EQ(model1::parse_tile_skip(nullptr), 0u);
    auto m = busy_board(21);
    m->set_render_scale(2);
    m->tile_skip = model1::parse_tile_skip("C");
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_EQ(differing(m->frame_picture, reference_stack(*m, {2, 3})), 0u) << "layers 2 and 3 left out";
    m->tile_skip = 0;

    // Widened but 4:3 by the game's say, and no sky wanted: the sides are black.
    struct Case {
        const char* name;
        bool sky_hook, sky_allowed;
        bool black;
    } cases[] = {{"no hook", false, false, false}, {"sky allowed", true, true, false}, {"sky refused", true, false, true}};
    for (const Case& c : cases) {
        m->set_aspect(16.0f / 9.0f);
        m->callbacks.sky_allowed = c.sky_hook ? std::function<bool()>([&] { return c.sky_allowed; }) : nullptr;
        // The hook's answer changes between cases while the tiles do not; a new frame number makes
        // the cached layers redraw.
        ++m->frame_number;
        m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
        bitmap_rgb32 expected = reference_stack(*m, {});
        // 166 output pixels on each side of a frame 1324 wide, which leaves the 992 of the 4:3
        // picture in the middle.
        const int side = 83 * 2;
        if (c.black)
            for (int y = 0; y < expected.height; ++y) {
                std::fill(expected.row(y), expected.row(y) + side, 0u);
                std::fill(expected.row(y) + expected.width - side, expected.row(y) + expected.width, 0u);
            }
        EXPECT_EQ(differing(m->frame_picture, expected), 0u) << c.name;
    }
    // The refusing hook of the last case is still installed, but at 4:3 there are no side columns
    // to blacken.
    m->set_aspect(4.0f / 3.0f);
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    EXPECT_EQ(differing(m->frame_picture, reference_stack(*m, {})), 0u) << "4:3: never black sides";
}

// The backdrop's shift (here the replay camera's sky offset) moves the layer
// by whole output pixels; a jump of more than 24 native pixels is ignored.
TEST(frame_composition, backdrop_shift) {
    for (float shift : {24.0f, 25.0f, -7.5f}) {
        SCOPED_TRACE(shift);
        auto m = busy_board(31);
        m->set_render_scale(2);
        const int s = 2;
        bitmap_rgb32 unshifted(496 * s, 384 * s, 0x00123456u), frame = unshifted;
        // draw_tiles is called directly here, not through screen_update, so the planes are brought
        // up to date first.
        m->tile_memory.refresh_planes(m->palette_colours.data());
        m->draw_tiles(unshifted, rectangle::of(unshifted), 4, LAYER_OPAQUE);
        m->replay_camera_running.view_in_force = true;
        m->replay_camera_running.sky_x = shift;
        m->draw_tiles(frame, rectangle::of(frame), 4, LAYER_OPAQUE);
        const bitmap_rgb32& native = m->backdrop.picture;
        bitmap_rgb32 expected(496 * s, 384 * s, 0x00123456u);
        // The limit itself still counts: 24 is applied and 25 is not.
        const bool applied = std::fabs(shift) <= 24.0f;
        // The shift in output pixels, rounded up: -7.5 at scale 2 gives -15. Taking off 0.001
        // first keeps a float error just above a whole number from adding a pixel.
        const int xo = static_cast<int>(std::ceil(shift * s - 0.001f));
        for (int row = 0; row < 384 * s; ++row)
            for (int x = 0; x < 496 * s; ++x) {
                // floor is needed because x + xo can be negative: with xo = -15, x = 0 gives -8,
                // clamped to column 0, and x = 20 gives column 2. At the other end, shift 24 takes
                // x = 991 to 519, clamped to 495, so the edge column repeats.
                const int c = applied ? std::clamp(static_cast<int>(std::floor((x + xo) / double(s))), 0, 495) : x / s;
                const uint32_t p = native.at(c, row / s);
                // A shifted backdrop replaces the pixel below it, while the ordinary path blends.
                if (p != undrawn_pixel) expected.at(x, row) = applied ? p : blend_over(p, expected.at(x, row));
            }
        EXPECT_EQ(differing(frame, expected), 0u);
        if (!applied) {
            EXPECT_EQ(differing(frame, unshifted), 0u);
        }
    }
}

// drawn_frame is -1 until a cache is first drawn. Layer 4 shows in the finished picture although
// its cache stays at -1, so it gets there without cached_layer's storage.
TEST(layer_caches, playback_machine_prepares_only_layer_6) {
    auto m = busy_board(41, true);
    m->set_render_scale(2);
    m->prepare_layers();
    EXPECT_EQ(m->prepared_layer_count, 0u) << "one layer is left to its first use";
    for (int layer = 0; layer < 8; ++layer) EXPECT_EQ(m->layer_caches[layer].drawn_frame, -1) << layer;
    m->screen_update(m->frame_picture, rectangle::of(m->frame_picture));
    for (int layer = 0; layer < 8; ++layer)
        EXPECT_EQ(m->layer_caches[layer].drawn_frame != -1, layer == 6) << "layer " << layer << " drawn";
    EXPECT_EQ(differing(m->frame_picture, reference_stack(*m, {2, 0, 7, 5, 3, 1})), 0u) << "only 6 and 4";
}

TEST(frame_composition, machine_destructor_stops_the_layer_worker) {
    // Declared outside the block because the job writes to them while the machine is being
    // destroyed. The block ends only after the job has started, and the 20 ms sleep keeps it
    // running when the destructor arrives.
    std::atomic<bool> started{false}, finished{false};
    {
        auto m = frame_game.make_board();
        worker_start_job(m->layer_worker, [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        while (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(finished) << "the running job ends before the machine is gone";
}

} // namespace
