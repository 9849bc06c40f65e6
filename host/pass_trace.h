#pragma once
// M1_TRACE: one timing line per pass of the loop, under a header line that
// names the columns. Times are milliseconds.
#include <cstdint>
#include <cstdio>

class model1;
struct gpu_compositor;

struct pass_trace_row {
    long long pass = 0;       // passes completed before this pass
    double t_ms = 0;          // this pass's start since the trace start
    int due = 0;              // machine frames of the pass's frame loop
    unsigned long long frame = 0;
    double emu_ms = 0, draw_ms = 0, compose_ms = 0, upload_ms = 0, present_ms = 0;
    char kind = 'S';          // what the pass did with the picture
    double now = -1;          // the presentation moment; -1 without a picture
    int hold = 0;
    int tiles_full = 0;
    double tiles_ms = 0;
    int layers = 0;
    double layers_ms = 0;
    int sky_build = 0;
    double sky_build_ms = 0;
    int sky_scale = 0;
    double sky_scale_ms = 0;
    int padded = 0;
    int tex_made = 0;
    unsigned long long up_kpx = 0;
    int stopped = 0;          // the pass was held
    uint32_t hp1 = 0, hp2 = 0, replay = 0, live = 0, r1 = 0, r2 = 0;
    int quads = 0;
    uint32_t mode = 0;
    float alpha = 0;
    int list0 = -1, list1 = -1;
    float px = 0, py = 0, pz = 0;
    double edge_ms = 0;
    double queued_ms = 0;
    // Where the pass's early machine frame started: 0 none, 1 during
    // composition, 2 just before present.
    int early = 0;
    unsigned long long rb3d = 0;  // bytes of 3D the GPU sent back to the CPU this pass
    // The pass from its start to this line: its work, without the wait that
    // paces the next pass (a vsync the renderer waits in stays in).
    double work_ms = 0;
};

void write_trace_header(std::FILE* file);
void write_trace_row(std::FILE* file, const pass_trace_row& row);

// The counters and times below run from one line to the next: taking them
// into a row clears them.
// The machine's picture work: plane refreshes, layers prepared in parallel,
// skies built and scaled, padded copies, edge smoothing.
void take_picture_statistics(model1& machine, pass_trace_row& row);
// The GPU compositor's textures, uploads and composition time. A pass that
// uploaded no picture shows the sky hand-over's time as its upload.
void take_compositor_statistics(gpu_compositor& compositor, bool picture_uploaded, pass_trace_row& row);
