// The M1_TRACE columns that count a pass's picture work, from whole runs of
// the test game: non-zero in the passes that did the work, zero in the
// passes that did none, and zero for the work a run never does.
#include "tests/host/end_to_end_run.h"
#include "tests/host/pass_trace_file.h"
#include "tests/support/has_text.h"

#include <string>
#include <vector>

namespace {

using PassTrace = host_test::end_to_end_run;

using test_support::has;

// A fixed pass time of 1/200 s: frames fall due in about one pass in four
// and pictures at 120 a second in three passes of five, so that some passes
// run no frame and make no picture. At scale 2 the pictures are drawn as
// parts; the 3D is the CPU's, so its edges are the machine's to smooth.
TEST_F(PassTrace, ColumnsCountThePassesOwnPictureWork) {
    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* antialiasing;
        bool on_gpu;  // the parts put together by the GPU compositor, else on the CPU and uploaded
        bool edges;   // Low antialiasing: the machine smooths the 3D's edges
    } cases[] = {
        {"composed on the GPU, Low antialiasing", {}, "0", true, true},
        {"composed on the CPU, no edge smoothing", {"M1_CPU_2D=1"}, "1", false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        for (const char* e : {"M1_STEP_HZ=200", "M1_HZ=100000", "M1_QUIT_AFTER=150", "M1_TRACE=trace.txt",
                              "SDL_AUDIO_DRIVER=none"})
            env.push_back(e);
        const auto r = run(env, std::string("scale = 2\nfps = 120\nrenderer_3d = 0\nantialiasing = ") +
                                    c.antialiasing + "\n");
        ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
        ASSERT_EQ(has(r.err, "pictures put together on the GPU"), c.on_gpu) << c.name << "\n" << r.err;
        const host_test::trace_file trace = host_test::read_trace(t.path("work/trace.txt"));
        ASSERT_EQ(trace.passes.size(), 150u) << c.name;

        int pictures_3d = 0, idle = 0, full_refreshes = 0, layers = 0, made_by_first = -1, made_so_far = 0;
        for (const auto& p : trace.passes) {
            const std::string at = std::string(c.name) + ", pass " + std::to_string(p.pass);
            // Every run draws the tile planes and the 3D, but no sky (the
            // test game shows none) and no shifted layers.
            EXPECT_EQ(p.sky_build + p.sky_scale, 0) << at;
            EXPECT_EQ(p.sky_build_ms + p.sky_scale_ms, 0.0) << at;
            EXPECT_EQ(p.padded, 0) << at;
            EXPECT_TRUE(p.tiles_full == 0 || p.tiles_ms > 0) << at;
            EXPECT_TRUE(p.layers == 0 || p.layers_ms > 0) << at;
            full_refreshes += p.tiles_full;
            layers += p.layers;
            if (!c.on_gpu) {
                EXPECT_EQ(p.compose_ms, 0.0) << at;
                EXPECT_EQ(p.tex_made, 0) << at;
                EXPECT_EQ(p.up_kpx, 0u) << at;
            }
            EXPECT_TRUE(c.edges || p.edge_ms == 0) << at;
            // The pass's own work holds its picture's drawing and upload
            // (the pass line is written before the pause that paces it).
            EXPECT_GE(p.work_ms, p.draw_ms + p.upload_ms - 0.002) << at;
            EXPECT_GT(p.work_ms, 0.0) << at;
            // The boot's hold may draw the first frames unseen before the
            // first blended picture: the textures made up to it count.
            if (made_by_first < 0) {
                made_so_far += p.tex_made;
                if (p.kind == 'N') made_by_first = made_so_far;
            }
            if (p.kind == 'N') {
                // The game's 3D starts with its second frame.
                if (p.quads > 0) {
                    ++pictures_3d;
                    EXPECT_TRUE(!c.edges || p.edge_ms > 0) << at << ": edge smoothing";
                }
                if (c.on_gpu) {
                    // Straight into the texture it is shown from: no upload,
                    // and no sky handed over either.
                    EXPECT_GT(p.compose_ms, 0.0) << at;
                    EXPECT_EQ(p.upload_ms, 0.0) << at;
                } else {
                    EXPECT_GT(p.upload_ms, 0.0) << at;
                }
            }
            // No frame and no picture: nothing drawn, composed or uploaded.
            if (p.due == 0 && p.early == 0 && p.kind == 'S') {
                ++idle;
                EXPECT_EQ(p.tiles_full + p.layers + p.tex_made, 0) << at;
                EXPECT_EQ(p.up_kpx, 0u) << at;
                EXPECT_EQ(p.tiles_ms + p.layers_ms + p.edge_ms + p.compose_ms + p.upload_ms, 0.0) << at;
            }
        }
        EXPECT_GT(pictures_3d, 30) << c.name;
        EXPECT_GT(idle, 5) << c.name << ": passes without a frame or a picture";
        // The planes are decoded whole once, for the first picture; its
        // layers are all new and prepared together.
        EXPECT_EQ(full_refreshes, 1) << c.name;
        EXPECT_GE(layers, 2) << c.name;
        EXPECT_TRUE(!c.on_gpu || made_by_first > 0) << c.name << ": the first picture's textures";
    }
}

} // namespace
