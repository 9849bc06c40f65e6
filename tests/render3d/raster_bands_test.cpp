// The row-band rasteriser: bands on pools of one and four threads draw
// exactly what the serial fill draws, and the owner ids of the model-shadow
// depth rule follow from call to call.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/model1.h"
#include "game/video_profile.h"
#include "tests/support/polygon_batch.h"
#include "tests/support/video_board.h"
#include "video/row_pool.h"

namespace {

using test_support::add_quad;
using test_support::video_game;

// The threshold of 0x100000 lies between the addresses the tests use: 0x1000 and 0x2000 fall below
// it, 0x200000 above.
video_game band_game{"m1bands", [] {
                         game::video_profile v;
                         v.model_shadow_threshold = 0x100000;
                         return v;
                     }()};

// The clip bounds are inclusive, hence the minus one. The size is read from frame_picture at the
// time of the call, so both tests set the render scale first.
void whole_picture_clip(model1& m) {
    m.view->clip_left = 0, m.view->clip_top = 0;
    m.view->clip_right = m.frame_picture.width - 1, m.view->clip_bottom = m.frame_picture.height - 1;
}

TEST(raster_bands, bands_draw_what_the_serial_fill_draws) {
    // The argument counts the threads besides the calling one: 0 gives the one-thread run, 3 the
    // four-thread run.
    row_pool one(0), four(3);
    for (int scale : {2, 3, 4}) {
        auto m = band_game.make_board();
        m->set_render_scale(scale);
        whole_picture_clip(*m);
        std::mt19937 rng(static_cast<unsigned>(scale));
        // Corners may lie up to 40 pixels outside the picture, so polygons crossing its edges are
        // clipped in every run too.
        std::uniform_real_distribution<float> x(-40.0f, float(m->frame_picture.width) + 40.0f);
        std::uniform_real_distribution<float> y(-40.0f, float(m->frame_picture.height) + 40.0f);
        for (int i = 0; i < 60; ++i) {
            // Bit 24 of the colour marks a polygon translucent. With i % 4 and i % 3 combined,
            // polygons 0, 12, 24, 36 and 48 are both translucent and above the threshold.
            const uint32_t translucent = i % 4 == 0 ? 0x1000000u : 0u;
            // Addresses on both sides of the model-shadow threshold.
            add_quad(*m, {{{x(rng), y(rng)}, {x(rng), y(rng)}, {x(rng), y(rng)}, {x(rng), y(rng)}}},
                     (static_cast<uint32_t>(rng()) & 0xFFFFFF) | translucent, i % 3 ? 0x1000 : 0x200000);
        }
        // The batch is prepared once and never advanced below, so all three runs draw the same 60
        // polygons in the same order.
        m->unsort_quads();
        struct Run {
            const char* name;
            bool serial;
            row_pool* pool;
        };
        // The serial run has to come first: it fills want, want_top and want_bottom, which the two
        // pool runs are compared with.
        const Run runs[] = {{"serial", true, nullptr}, {"one thread", false, &one}, {"four threads", false, &four}};
        std::vector<uint32_t> want;
        int want_top = 0, want_bottom = 0;
        for (const Run& r : runs) {
            bitmap_rgb32 picture(m->frame_picture.width, m->frame_picture.height, 0xFF000000u);
            m->serial_polys = r.serial;
            m->band_pool = r.pool;
            m->owner_width = 0;  // every run starts with a fresh owner buffer
            // An empty range, top far above bottom. If no translucent row were drawn it would stay
            // so, and the EXPECT_LT below would fail.
            m->blend_top = 0x40000000, m->blend_bottom = -1;
            m->raster_quads(picture, m->view.get(), static_cast<int>(m->sorted_count), nullptr);
            if (r.serial) {
                want = picture.pixels;
                want_top = m->blend_top, want_bottom = m->blend_bottom;
                EXPECT_LT(want_top, want_bottom) << "scale " << scale << ": translucent rows were drawn";
                continue;
            }
            EXPECT_TRUE(picture.pixels == want) << "scale " << scale << ", " << r.name;
            EXPECT_EQ(m->blend_top, want_top) << "scale " << scale << ", " << r.name;
            EXPECT_EQ(m->blend_bottom, want_bottom) << "scale " << scale << ", " << r.name;
        }
    }
}

TEST(raster_bands, owner_ids_and_the_model_shadow_rule) {
    row_pool four(3);
    auto m = band_game.make_board();
    m->set_render_scale(2);
    m->band_pool = &four;
    whole_picture_clip(*m);
    bitmap_rgb32& picture = m->frame_picture;
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0xFF000000u);
    // next_batch empties the batch but the owner ids carry on, which is what the second call
    // checks.
    auto draw = [&] {
        m->unsort_quads();
        m->raster_quads(picture, m->view.get(), static_cast<int>(m->sorted_count), nullptr);
        m->next_batch();
    };
    // First call: three polygons, the first one over column 0-9 of rows 0-9.
    add_quad(*m, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 0x111111, 0x1000);
    add_quad(*m, {{{200, 0}, {210, 0}, {210, 10}, {200, 10}}}, 0x222222, 0x1000);
    add_quad(*m, {{{300, 0}, {310, 0}, {310, 10}, {300, 10}}}, 0x333333, 0x1000);
    draw();
    // Row-major lookup; owner_width is read through m at each call, so it follows the buffer the
    // last draw left.
    const auto owner = [&](int x, int y) { return m->owner_ids[size_t(y) * size_t(m->owner_width) + size_t(x)]; };
    EXPECT_EQ(owner(5, 5), 1u);
    EXPECT_EQ(owner(305, 5), 3u);

    // Second call: its first polygon writes 0 + 3 + 1 + 0 + 1 = 5. Then a
    // polygon above the threshold, and a model shadow over all of them.
    add_quad(*m, {{{20, 0}, {30, 0}, {30, 10}, {20, 10}}}, 0x444444, 0x2000);
    add_quad(*m, {{{40, 0}, {50, 0}, {50, 10}, {40, 10}}}, 0x555555, 0x200000);
    // Bit 24 plus colour 0xFFFFFE. It reaches down to row 19, past the other polygons, so (55, 15)
    // has only background under it.
    add_quad(*m, {{{0, 0}, {60, 0}, {60, 20}, {0, 20}}}, 0x1FFFFFE, 0x200000);  // model shadow
    add_quad(*m, {{{100, 0}, {110, 0}, {110, 10}, {100, 10}}}, 0x666666, 0x2000);
    draw();
    // Polygon i of a call writes base + i + 1. The first call wrote 1 to 3 from base 0, and the
    // next base is 0 + 3 + 1 = 4, so this call's ids are 5 to 8.
    EXPECT_EQ(m->owner_base, 4u);
    EXPECT_EQ(owner(25, 5), 5u);
    // The shadow, third in the batch, would be id 7, yet the pixels it covers keep the ids of the
    // polygons beneath.
    EXPECT_EQ(owner(45, 5), 6u);
    EXPECT_EQ(owner(105, 5), 8u);
    // half(0xFFFFFE) = 0x7F7F7F; half(0x111111) = 0x080808, half(0x444444) = 0x222222.
    EXPECT_EQ(picture.at(5, 5), 0x01878787u) << "an earlier call's polygon is shadowed";
    // 0x7F7F7F + 0x222222 = 0xA1A1A1, with 01 in the top byte as for the other shadowed pixel.
    EXPECT_EQ(picture.at(25, 5), 0x01A1A1A1u) << "a polygon below the threshold is shadowed";
    EXPECT_EQ(picture.at(45, 5), 0x00555555u) << "a polygon at or above it is not";
    EXPECT_EQ(picture.at(55, 15), 0xFD7F7F7Fu) << "nothing below: half the shadow, marked";
    EXPECT_FALSE(m->owner_active);
}

} // namespace
