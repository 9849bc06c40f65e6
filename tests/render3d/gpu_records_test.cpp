// The records a batch leaves for the GPU back end: frame-wide indices,
// the kind flags, span capture at native resolution, merged line runs, span
// bases of the polygons the GPU cuts, and giving up on corners out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board/model1.h"
#include "game/video_profile.h"
#include "tests/support/polygon_batch.h"
#include "tests/support/traced_scene.h"
#include "tests/support/video_board.h"

namespace {

using test_support::add_quad;
using test_support::next_batch;
using test_support::start_recording;
using test_support::video_game;

// Objects from this address on are taken as casting model shadows and those below as receiving
// them; the cases below use 0x1000 for a receiver and the threshold itself for the other side.
constexpr uint32_t threshold = 0x100000;
video_game records_game{"m1gprec", [] {
                            game::video_profile v;
                            v.model_shadow_threshold = threshold;
                            return v;
                        }()};

// A board at `scale` recording for a picture of w x h, clip = the picture.
std::unique_ptr<model1> recording_board(int scale, int w = 160, int h = 120) {
    // Width and height are in pixels of the final picture, not multiplied by the scale. The clip's
    // right and bottom are inclusive, so a width of 160 gives 159. The scale and the clip are set
    // before recording starts.
    auto m = records_game.make_board();
    m->set_render_scale(scale);
    m->view->clip_left = 0, m->view->clip_top = 0;
    m->view->clip_right = w - 1, m->view->clip_bottom = h - 1;
    start_recording(*m, w, h);
    return m;
}

// Records the current batch with its quads in the order they were added, which the tests rely on
// when they look a record up by number. The bitmap is a single black pixel: a draw that isn't
// recorded would have to touch it to show, and it must stay 0.
void draw_batch(model1& m, int w = 160, int h = 120) {
    bitmap_rgb32 unused(1, 1);
    m.unsort_quads();
    m.draw_quads(unused, {0, w - 1, 0, h - 1});
    EXPECT_EQ(unused.pixels[0], 0u) << "recording draws nothing";
}

video_game rt_records_game{"m1gprt", [] {
                               game::video_profile v;
                               v.ray_tracing_allowed = 1;
                               return v;
                           }()};

// Corners run from the top left through top right and bottom right to bottom left, so corner 2 is
// x1,y1.
test_support::corners box(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// A skipped polygon stays in the quad list but gets no record, so from there on the two numberings
// differ: 16 quads listed, 15 recorded. The back end has to go by the record's own number, not by
// the quad's place in the batch.
TEST(gpu_records, indices_count_over_the_frame_and_skipped_polygons_take_none) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        auto m = recording_board(scale);
        for (int i = 0; i < 10; ++i) add_quad(*m, box(4.0f * i, 10, 4.0f * i + 3, 20), 0x100 + i);
        draw_batch(*m);
        next_batch(*m);
        // Natively cut, a polygon wholly left of the clip leaves no span; a
        // GPU-cut one is skipped for having no rows in the clip.
        add_quad(*m, scale == 1 ? box(-50, 10, -20, 20) : box(10, -30, 20, -10), 0x999);
        for (int i = 0; i < 5; ++i) add_quad(*m, box(4.0f * i, 40, 4.0f * i + 3, 50), 0x200 + i);
        draw_batch(*m);
        ASSERT_EQ(m->gpu_polys.size(), 15u);
        ASSERT_EQ(m->gpu_batches.size(), 2u);
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(m->gpu_polys[size_t(i)].batch, i < 10 ? 0 : 1) << i;
            EXPECT_EQ(m->gpu_polys[size_t(i)].colour, i < 10 ? 0x100u + i : 0x200u + (i - 10)) << i;
        }
        EXPECT_EQ(m->gpu_batches[1].first_quad, 10u);
        // Six, because the batch counts the quads handed in, including the skipped one.
        EXPECT_EQ(m->gpu_batches[1].quad_count, 6u);
        EXPECT_EQ(m->gpu_quad_list.size(), 16u);
        for (const gpu3d_span& s : m->gpu_spans) EXPECT_GE(s.first, 0) << "nothing left of the clip";
        EXPECT_EQ(m->gpu_rows_top, 10);
        // Boxes end at y = 50. Native cutting includes the row of the bottom edge, while at a
        // higher scale the rows stop before it, so the last row is 49.
        EXPECT_EQ(m->gpu_rows_bottom, scale == 1 ? 50 : 49);
    }
}

// The expected flags add up from bits: 0x01 blended, 0x02 stippled, 0x04 model shadow, 0x08
// receiver, 0x10 cut by the GPU. A blended receiver at scale 2 is 0x10 + 0x08 + 0x01 = 0x19.
// Stippling drops bit 24 from the colour, blending keeps it. The inverted colour blends but gets
// no shadow bit, even at the threshold.
TEST(gpu_records, kinds_follow_scale_colour_and_address) {
    struct Case {
        const char* name;
        int scale;
        uint32_t colour, object;
        uint32_t flags, recorded_colour;
    };
    const Case cases[] = {
        {"opaque, native", 1, 0x123456, threshold, 0x00, 0x123456},
        {"translucent, native: stipple", 1, 0x1123456, threshold, 0x02, 0x123456},
        {"receiver, native", 1, 0x123456, 0x1000, 0x08, 0x123456},
        {"opaque, scale 2", 2, 0x123456, threshold, 0x10, 0x123456},
        {"translucent, scale 2: blend", 2, 0x1123456, 0x1000, 0x19, 0x1123456},
        {"model shadow, scale 2", 2, 0x1123456, threshold, 0x15, 0x1123456},
        {"negative word counts inverted", 2, 0xFEDCBA98u, threshold, 0x11, 0x01234567},
    };
    for (const Case& c : cases) {
        auto m = recording_board(c.scale);
        add_quad(*m, box(10.2f, 10.7f, 30.5f, 22.1f), c.colour, c.object);
        draw_batch(*m);
        ASSERT_EQ(m->gpu_polys.size(), 1u) << c.name;
        EXPECT_EQ(m->gpu_polys[0].flags, c.flags) << c.name;
        EXPECT_EQ(m->gpu_polys[0].colour, c.recorded_colour) << c.name;
        EXPECT_EQ(m->gpu_polys[0].clip_right, 159) << c.name;
    }
}

// At native size the CPU cuts the polygon and leaves one finished span per row, so the record
// needs no corners. Both ends count: columns 10 to 20 and rows 5 to 8.
TEST(gpu_records, native_polygons_become_whole_rows) {
    auto m = recording_board(1);
    add_quad(*m, box(10, 5, 20, 8), 0x1ABCDEF);  // stippled: the consumer applies the checkerboard
    draw_batch(*m);
    ASSERT_EQ(m->gpu_polys.size(), 1u);
    EXPECT_EQ(m->gpu_polys[0].row_count, 0) << "geometry stays zero";
    ASSERT_FALSE(m->gpu_spans.empty());
    for (const gpu3d_span& s : m->gpu_spans) {
        EXPECT_EQ(s.poly, 0);
        EXPECT_EQ(s.first, 10);
        EXPECT_EQ(s.last, 20);
    }
    EXPECT_EQ(m->gpu_rows_top, 5);
    EXPECT_EQ(m->gpu_rows_bottom, 8);
}

// All four corners lie within row 6, so the quad is flat enough to be a line. Its spans are joined
// into one from 4 to 12, the whole parts of 4.3 and 12.5. Flags 0x22 are line (0x20) and stipple
// (0x02); this holds at scale 3 too, where another translucent polygon would blend and be cut by
// the GPU.
TEST(gpu_records, a_stippled_line_is_one_merged_span) {
    for (int scale : {1, 3}) {
        auto m = recording_board(scale);
        add_quad(*m, {{{4.3f, 6.2f}, {4.9f, 6.8f}, {12.5f, 6.1f}, {12.2f, 6.9f}}}, 0x1ABCDEF);
        draw_batch(*m);
        ASSERT_EQ(m->gpu_polys.size(), 1u) << scale;
        EXPECT_EQ(m->gpu_polys[0].flags, 0x22u);
        EXPECT_EQ(m->gpu_polys[0].colour, 0xABCDEFu);
        EXPECT_EQ(m->gpu_polys[0].clip_right, 0) << "a line keeps no clip";
        ASSERT_EQ(m->gpu_spans.size(), 1u);
        const gpu3d_span& s = m->gpu_spans[0];
        EXPECT_EQ(s.poly, 0);
        EXPECT_EQ(s.row, 6);
        EXPECT_EQ(s.first, 4);
        EXPECT_EQ(s.last, 12);
    }
}

// The corners run from x = 30.5 down to 3.5, but a span needs first <= last, so the ends must come
// out swapped: 3 and 30.
TEST(gpu_records, a_line_drawn_leftwards_merges_too) {
    auto m = recording_board(2);
    add_quad(*m, {{{30.5f, 9.5f}, {30.5f, 9.5f}, {3.5f, 9.5f}, {3.5f, 9.5f}}}, 0x345678);
    draw_batch(*m);
    ASSERT_EQ(m->gpu_spans.size(), 1u);
    EXPECT_EQ(m->gpu_spans[0].first, 3);
    EXPECT_EQ(m->gpu_spans[0].last, 30);
    EXPECT_EQ(m->gpu_polys[0].flags, 0x20u);
}

// Each row takes two places in the span buffer, and a polygon starts where the one before it ends:
// 3 rows take 6 places, 4 more rows take 8, so the bases are 0, 6 and 14. gpu_span_rows counts
// rows, not places: 3 + 4 + 2 = 9. Overlapping bases would have polygons overwrite each other's
// spans.
TEST(gpu_records, gpu_cut_polygons_take_span_bases_in_turn) {
    auto m = recording_board(2);
    add_quad(*m, box(10, 10, 20, 13), 0x111);  // rows 10-12
    add_quad(*m, box(10, 20, 20, 24), 0x222);  // rows 20-23
    add_quad(*m, box(10, 30, 20, 32), 0x333);
    draw_batch(*m);
    ASSERT_EQ(m->gpu_polys.size(), 3u);
    EXPECT_EQ(m->gpu_polys[0].first_row, 10);
    EXPECT_EQ(m->gpu_polys[0].row_count, 3);
    EXPECT_EQ(m->gpu_polys[1].row_count, 4);
    EXPECT_EQ(m->gpu_polys[0].span_base, 0);
    EXPECT_EQ(m->gpu_polys[1].span_base, 6);
    EXPECT_EQ(m->gpu_polys[2].span_base, 14);
    EXPECT_EQ(m->gpu_span_rows, 9);
    EXPECT_EQ(m->gpu_polys[1].x[2], 20.0f);
    EXPECT_EQ(m->gpu_polys[1].y[2], 24.0f);
    EXPECT_TRUE(m->gpu_spans.empty());
}

// The polygon before the bad one keeps its record, but neither the bad one nor those after it get
// any. The frame is then incomplete on the GPU side, and gpu3d_gave_up tells that it can't be
// drawn from these records.
TEST(gpu_records, a_corner_out_of_range_gives_the_frame_up) {
    for (bool logged : {false, true}) {
        auto m = recording_board(2);
        m->frame_number = 4321;
        add_quad(*m, box(10, 10, 20, 13), 0x111);
        add_quad(*m, {{{2e7f, 10}, {30, 10}, {30, 20}, {20, 20}}}, 0x222, 0xABCDE);
        add_quad(*m, box(10, 30, 20, 32), 0x333);
        // The silent run comes first and the logged one second in the same process, so the switch
        // has to be looked up when it is needed and not remembered from the first run.
        if (logged) setenv("M1_LOG_GPU3D", "1", 1);
        testing::internal::CaptureStderr();
        draw_batch(*m);
        const std::string err = testing::internal::GetCapturedStderr();
        // Unset before the checks, so the variable doesn't reach the next run or test.
        unsetenv("M1_LOG_GPU3D");
        EXPECT_TRUE(m->gpu3d_gave_up);
        EXPECT_EQ(m->gpu_polys.size(), 1u) << "nothing after the polygon out of range";
        if (logged)
            EXPECT_NE(err.find("gpu3d: a vertex out of range (frame 4321, obj 0abcde: 2e+07,10 30,10"),
                      std::string::npos)
                << err;
        else
            EXPECT_EQ(err, "");
        // Later batches of the frame are not recorded either.
        next_batch(*m);
        // An ordinary polygon, well inside the range: it is left out only because the flag lasts
        // beyond next_batch.
        add_quad(*m, box(10, 40, 20, 42), 0x444);
        draw_batch(*m);
        EXPECT_EQ(m->gpu_polys.size(), 1u);
    }
}

// With ray tracing on the GPU every batch leaves its light, its hierarchy
// after the earlier batches' and its lamps, keeps its scene triangles for
// the CPU's replay, and every polygon record a receiver index: a receiver
// for each opaque traced polygon that shadows or reflections concern.
TEST(gpu_records, ray_tracing_records_follow_the_batches) {
    const test_support::pinhole eye;
    struct Case {
        const char* name;
        bool shadows, reflections;
    };
    for (const Case& c : {Case{"shadows and reflections", true, true}, Case{"reflections only", false, true}}) {
        SCOPED_TRACE(c.name);
        auto m = rt_records_game.make_board();
        test_support::aim_tracer(*m, 320, 240, c.shadows, c.reflections);
        start_recording(*m, 320, 240);
        // Switched on by hand, since no back end is attached that could ask for it.
        m->rt_on_gpu = true;
        bitmap_rgb32 clip(320, 240);
        constexpr int batches = 5;  // the fifth traces a hierarchy that is not kept
        std::vector<size_t> polys_before;
        for (int b = 0; b < batches; ++b) {
            // Record numbers run over the whole frame, so the first one of each batch is noted
            // before it is drawn; the checks below need it to find polygon k of a batch.
            polys_before.push_back(m->gpu_polys.size());
            test_support::draw_traced_room(*m, eye, clip, 7 + uint32_t(b), 4 + b);
        }
        ASSERT_FALSE(m->gpu3d_gave_up);
        // The triangles have moved into their batches, leaving the shared list empty for the next
        // one.
        EXPECT_TRUE(m->scene_triangles.empty());
        EXPECT_EQ(m->rt_scenes.size(), 4u);
        ASSERT_EQ(m->gpu_rt_batches.size(), size_t(batches));
        ASSERT_EQ(m->gpu_receiver_index.size(), m->gpu_polys.size());
        // Batch b has 4 + b casters and six other polygons: 10, 11, 12, 13 and 14, together 60.
        ASSERT_EQ(m->gpu_polys.size(), size_t(batches * 6 + 4 + 5 + 6 + 7 + 8));
        const glm::vec3 light = test_support::light_from_above();
        // Running totals of the batches so far. Each batch's nodes and triangles have to start
        // exactly where the earlier ones end, because all batches share one array of each.
        int32_t nodes = 0, triangles = 0;
        for (int b = 0; b < batches; ++b) {
            SCOPED_TRACE("batch " + std::to_string(b));
            const gpu3d_rt_batch& rb = m->gpu_rt_batches[size_t(b)];
            const gpu3d_batch& batch = m->gpu_batches[size_t(b)];
            EXPECT_EQ(rb.first_node, nodes);
            EXPECT_EQ(rb.first_triangle, triangles);
            // The room's polygons give two triangles each.
            EXPECT_EQ(batch.triangles.size(), size_t(2 * (6 + 4 + b)));
            // A hierarchy built again from the batch's own triangles gives the expected node
            // count, so the test holds no fixed number that a change to the builder would break.
            const model1_raytrace::bvh own(batch.triangles);
            EXPECT_EQ(rb.node_count, int32_t(own.nodes.size()));
            nodes += rb.node_count;
            triangles += int32_t(own.order.size());
            EXPECT_EQ(rb.light_count, 2) << "two lamps";
            EXPECT_EQ(rb.lights[2].weight, 1.0f) << "unused lamp entries";
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(rb.light[a], light[a], 1e-6f);
                // The light may be off by rounding from the computed one, but the CPU's copy and
                // the GPU's must be equal, or a replay on the CPU would shade differently.
                EXPECT_EQ(batch.light[a], rb.light[a]);
            }
            // Drawing order: floor, wall, casters, lid, two lamps, pane; all drawn.
            const size_t first = polys_before[size_t(b)];
            const int casters = 4 + b;
            auto receiver_of = [&](size_t k) { return m->gpu_receiver_index[first + k]; };
            // Floor 0, wall 1, casters from 2, then the lid at casters + 2, the lamps at + 3 and +
            // 4 and the pane at + 5: number 9 in the first batch.
            const size_t pane = size_t(casters) + 5;
            EXPECT_EQ(receiver_of(pane), -1) << "translucent";
            for (size_t k = 0; k <= pane; ++k) {
                const int32_t r = receiver_of(k);
                const unsigned reflect = k == 0 ? 2 : k == 1 ? 4 : 0;
                // With shadows on, everything but the pane receives. With reflections alone only
                // the floor and the wall do, and the rest must hold -1.
                const bool receives = k < pane && (c.shadows || reflect);
                ASSERT_EQ(r >= 0, receives) << "polygon " << k;
                if (r < 0) continue;
                const gpu3d_rt_receiver& g = m->gpu_receivers[size_t(r)];
                EXPECT_EQ(g.batch, uint32_t(b));
                // Bit 0 stands for shadows, 2 for the floor's reflection and 4 for the wall's:
                // with both effects on the floor has 3, the wall 5 and the casters 1.
                EXPECT_EQ(g.mode, (c.shadows ? 1u : 0u) | reflect) << "polygon " << k;
                // The owner counts within its batch, unlike the record number, which counts over
                // the frame. With two triangles to a polygon, owner k stands for triangles 2k and
                // 2k + 1.
                EXPECT_EQ(g.owner, uint32_t(k)) << "its triangle pair";
            }
        }
        // Nothing may be left over behind the last batch: the arrays end where the totals do.
        EXPECT_EQ(int32_t(m->gpu_rt_nodes.size()), nodes);
        EXPECT_EQ(int32_t(m->gpu_rt_triangles.size()), triangles);
    }
}

} // namespace
