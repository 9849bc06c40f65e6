#pragma once
// Polygons for 3D pipeline tests: corners given in frame pixels appended to a
// board's polygon buffer as one batch, and a board switched into recording
// its batches for the GPU back end.
//
// Header only, like video_board.h: the support library doesn't link the board.
#include <array>

#include "board/model1.h"

namespace test_support {

using corners = std::array<std::array<float, 2>, 4>;

// Appends a polygon with exact corners `at` (frame pixels; the integer
// positions truncate) to the board's buffers.
inline void add_quad(model1& m, const corners& at, uint32_t colour, uint32_t object = 0) {
    render3d::quad_t q;
    for (int i = 0; i < 4; ++i) {
        render3d::point_t* p = m.point_end++;
        *p = render3d::point_t{};
        p->fx = at[i][0], p->fy = at[i][1];
        p->ix = render3d::pixel_of(p->fx), p->iy = render3d::pixel_of(p->fy);
        q.p[i] = p;
    }
    q.colour = colour;
    q.object = object;
    *m.quad_end++ = q;
}

// Starts a new batch after whatever the buffers hold.
inline void next_batch(model1& m) { m.quad_batch = m.quad_end; }

// Empties the frame's GPU records and switches recording on for a picture
// of w x h.
inline void start_recording(model1& m, int w, int h) {
    m.gpu_picture_width = w;
    m.gpu_picture_height = h;
    m.gpu3d_recording = true;
    m.gpu3d_gave_up = false;
    m.gpu_polys.clear();
    m.gpu_spans.clear();
    m.gpu_batches.clear();
    m.gpu_quad_list.clear();
    m.gpu_receiver_index.clear();
    m.gpu_receivers.clear();
    m.gpu_rt_batches.clear();
    m.gpu_rt_nodes.clear();
    m.gpu_rt_triangles.clear();
    m.rt_scene_calls = 0;
    m.gpu_span_rows = 0;
    m.gpu_rows_top = m.gpu_blend_top = 0x40000000;
    m.gpu_rows_bottom = m.gpu_blend_bottom = -1;
    m.gpu_record_ms = 0.0;
}

} // namespace test_support
