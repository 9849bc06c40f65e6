/*
 * Writes the trace as space-separated text and fills rows from counters kept in the machine and
 * the compositor. The two take functions read and zero each counter in one go, so a row holds what
 * has gathered since the last taking. They therefore have to run once per row, before it is
 * written.
 */
#include "host/pass_trace.h"

#include "board/model1.h"
#include "host/gpu_compositor.h"

#include <utility>

namespace {

// A counter's value, left at zero.
template <class T>
T take(T& counter) {
    return std::exchange(counter, T{});
}

double take_ms(uint64_t& ns) { return static_cast<double>(take(ns)) / 1e6; }

} // namespace

void write_trace_header(std::FILE* file) {
    // The names stand in the order of the values in write_trace_row(); a column added, moved or
    // removed must change here and in both the format and the arguments there.
    std::fputs("# pass t_ms due frame emu draw compose upload present kind now hold tiles_full tiles_ms layers "
               "layers_ms sky_build sky_build_ms sky_scale sky_scale_ms padded tex_made up_kpx stopped hp1 hp2 "
               "replay live r1 r2 quads mode alpha list0 list1 px py pz edge_ms queued_ms early rb3d work_ms\n",
               file);
}

void write_trace_row(std::FILE* file, const pass_trace_row& r) {
    std::fprintf(file,
                 "%lld %.3f %d %llu %.3f %.3f %.3f %.3f %.3f %c %.4f %d %d %.3f %d %.3f %d %.3f %d %.3f %d %d %llu "
                 "%d %u %u %u %u %u %u %d %u %.4f %d %d %.3f %.3f %.3f %.3f %.1f %d %llu %.3f\n",
                 r.pass, r.t_ms, r.due, r.frame, r.emu_ms, r.draw_ms, r.compose_ms, r.upload_ms, r.present_ms, r.kind,
                 r.now, r.hold, r.tiles_full, r.tiles_ms, r.layers, r.layers_ms, r.sky_build, r.sky_build_ms,
                 r.sky_scale, r.sky_scale_ms, r.padded, r.tex_made, r.up_kpx, r.stopped, r.hp1, r.hp2, r.replay,
                 r.live, r.r1, r.r2, r.quads, r.mode, static_cast<double>(r.alpha), r.list0, r.list1,
                 static_cast<double>(r.px), static_cast<double>(r.py), static_cast<double>(r.pz), r.edge_ms,
                 r.queued_ms, r.early, r.rb3d, r.work_ms);
}

void take_picture_statistics(model1& m, pass_trace_row& r) {
    r.tiles_full = static_cast<int>(take(m.full_plane_refreshes));
    r.tiles_ms = take_ms(m.plane_refresh_ns);
    r.layers = static_cast<int>(take(m.prepared_layer_count));
    r.layers_ms = take_ms(m.prepare_layers_ns);
    r.sky_build = static_cast<int>(take(m.sky_stats.builds));
    r.sky_build_ms = take_ms(m.sky_stats.build_ns);
    r.sky_scale = static_cast<int>(take(m.sky_stats.scalings));
    r.sky_scale_ms = take_ms(m.sky_stats.scale_ns);
    r.padded = static_cast<int>(take(m.padded));
    // Already in milliseconds, so it skips the take_ms() conversion.
    r.edge_ms = take(m.edge_ms);
    r.rb3d = take(m.gpu3d_readback_bytes);
}

void take_compositor_statistics(gpu_compositor& c, bool picture_uploaded, pass_trace_row& r) {
    r.tex_made = take(c.textures_created);
    // Whole thousands only: 2,500 pixels show as 2, and the other 500 are not carried into the
    // next row.
    r.up_kpx = take(c.pixels_uploaded) / 1000;
    r.compose_ms = take_ms(c.compose_ns);
    // Taken even when the row keeps its own upload time, or this time would pile up and show in a
    // later row.
    const double handover_ms = take_ms(c.handover_ns);
    if (!picture_uploaded) r.upload_ms = handover_ms;
}
