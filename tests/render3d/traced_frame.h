#pragma once
// A frame of traced rooms recorded for the GPU back end, the records the
// ray-traced drawings take, and the CPU's replay of them (the picture
// check's drawing).
#include <memory>

#include "board/model1.h"
#include "game/video_profile.h"
#include "render3d/gpu3d.h"
#include "tests/support/traced_scene.h"
#include "tests/support/video_board.h"

namespace test_support {

constexpr uint32_t undrawn = 0xFF000000u;

inline video_game traced_game{"m1gpurt", [] {
                                  game::video_profile v;
                                  v.ray_tracing_allowed = 1;
                                  return v;
                              }()};

// A frame of traced rooms recorded for the GPU at `scale` into a picture of
// 320 x 240 (the scale picks the GPU's cut rows or the CPU's spans).
struct traced_frame {
    std::unique_ptr<model1> m = traced_game.make_board();
    pinhole eye;
    int w, h;

    traced_frame(gpu3d& g, int scale, bool shadows, bool reflections, int batches, int tiles = 0)
        : w(320), h(240) {
        m->set_render_scale(scale);
        aim_tracer(*m, w, h, shadows, reflections);
        m->gpu3d_renderer = &g;
        m->gpu3d_enabled = true;
        bitmap_rgb32 picture(w, h, undrawn);
        m->gpu3d_begin(picture);
        for (int b = 0; b < batches; ++b)
            draw_traced_room(*m, eye, picture, 11 + uint32_t(b), 6 + b, tiles);
        m->gpu3d_recording = false;
    }
    gpu3d_rt_frame records(bool reflections_half = false, bool shadows_half = false) const {
        return {m->gpu_receiver_index.data(), m->gpu_receivers.data(), m->gpu_receivers.size(),
                m->gpu_rt_batches.data(),     m->gpu_rt_batches.size(), m->gpu_rt_nodes.data(),
                m->gpu_rt_nodes.size(),       m->gpu_rt_triangles.data(), m->gpu_rt_triangles.size(),
                uint8_t(reflections_half),    uint8_t(shadows_half)};
    }
    bool draw_gpu(gpu3d& g, bitmap_rgb32& picture, const gpu3d_rt_frame& rt) const {
        double ms = 0.0;
        return g.render_raytraced(m->gpu_polys.data(), m->gpu_polys.size(), m->gpu_spans.data(), m->gpu_spans.size(),
                                  size_t(2 * m->gpu_span_rows), picture.pixels.data(), picture.pixels.size() * 4, w,
                                  h, m->gpu_rows_top, m->gpu_rows_bottom, rt, &ms);
    }
    // The picture check's drawing: the CPU replays the same records.
    bitmap_rgb32 draw_cpu() const {
        bitmap_rgb32 picture(w, h, undrawn);
        m->rec_replay(picture);
        return picture;
    }
};

} // namespace test_support
