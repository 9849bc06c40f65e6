/*
 * Decides, picture by picture, whether a frame composed on the GPU can be shown, and hands the
 * drawing back to the CPU when it can't. The two compose functions build the picture from the
 * machine's parts, count it, and on a scheduled or periodic turn compare it with a CPU drawing of
 * the same moment. The counters in composition_checks carry the schedule along. A failed
 * composition bars one render scale, while a scheduled check that fails for good clears g.on for
 * the run. g.shown points at a compositor texture, so it is cleared wherever those textures are
 * released.
 */
#include "host/gpu_composition.h"

#include "board/model1.h"
#include "common/log.h"
#include "host/gpu_start.h"
#include "host/png_writer.h"

#include <algorithm>
#include <cstdlib>

// A pixel is judged by its worst channel, with the top byte masked off: 0x102030 against 0x10282F
// gives differences of 0, 8 and 1, so d is 8. Negative sizes count as empty, since a negative int
// cast to size_t would become a huge loop bound.
picture_comparison compare_pictures(const uint32_t* gpu, const uint32_t* cpu, int w, int h, bool gpu_3d) {
    picture_comparison r;
    const size_t n = static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0));
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = gpu[i] & 0xFFFFFF, b = cpu[i] & 0xFFFFFF;
        if (a == b) continue;
        int d = 0;
        for (int shift = 0; shift < 24; shift += 8)
            d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
        // The GPU's 3D rounds its colours by up to 2 levels on its own.
        if (gpu_3d && d <= 2) continue;
        ++r.differing;
        r.largest = std::max(r.largest, d);
        if (d > composition_rounding) ++r.beyond;
    }
    // Small pictures get a floor of 64 pixels and larger ones one percent: 496 x 384 is 190464
    // pixels, so 1904 of them may be beyond rounding and 1905 make a mismatch.
    r.mismatch = r.beyond > std::max<long long>(64, static_cast<long long>(n / 100));
    return r;
}

namespace {

// Pictures are counted from base, so with base at 100 the checks fall on pictures 101, 160 and
// 700. The test of done comes before it indexes the schedule and keeps the index in range. A
// pending check_next goes ahead of the schedule, and a benchmark run switches both off.
bool scheduled_check(const composition_checks& c, int picture, bool benchmark) {
    if (benchmark) return false;
    if (c.check_next) return true;
    static constexpr int schedule[] = {1, 60, 600};
    return c.done < 3 && picture - c.base == schedule[c.done];
}

} // namespace

// Asks about pictures + 1 with the test that count_composed_picture applies after its increment,
// so the forecast holds as long as no verdict or restart comes in between. The periodic turns of
// M1_GPU_CHECK still apply in a benchmark run.
bool check_due_next(const composition_checks& c, bool benchmark) {
    const int next = c.pictures + 1;
    return scheduled_check(c, next, benchmark) || (c.every > 0 && next % c.every == 0);
}

bool count_composed_picture(composition_checks& c, bool benchmark) {
    ++c.pictures;
    return scheduled_check(c, c.pictures, benchmark);
}

check_verdict judge_check(composition_checks& c, const picture_comparison& r, int number, int w, int h) {
    // Only the pictures of the schedule count towards its three checks.
    if (!c.check_next) ++c.done;
    // Cleared only after the line above has used it to tell a follow-up check from a scheduled
    // one. The mismatch branch below sets it again when it wants another picture.
    c.check_next = false;
    if (r.differing == 0) {
        c.consecutive = 0;
        return check_verdict::kept;
    }
    if (!r.mismatch) {
        m1::log_detail("the GPU's picture %d: %lld of %d x %d pixels differ by rounding (%lld by more than 8, colours "
                       "by %d at most): kept on the GPU\n",
                       number, r.differing, w, h, r.beyond, r.largest);
        c.consecutive = 0;
        return check_verdict::kept;
    }
    // Three mismatches in a row end composition: the first finds consecutive at 0, the second at
    // 1, and both ask for the next picture; the third finds 2 and falls back. A kept picture in
    // between starts the count again from 0.
    if (c.consecutive <= 1) {
        m1::log_line("the GPU's picture %d differs from the CPU's (%lld of %d x %d pixels, %lld by more than 8, colours "
                     "by %d at most): checking the next\n",
                     number, r.differing, w, h, r.beyond, r.largest);
        ++c.consecutive;
        c.check_next = true;
        return check_verdict::check_next;
    }
    m1::log_line("pictures drawn on the CPU from now on: the GPU's picture %d differs from the CPU's (%lld of %d x %d "
                 "pixels, %lld by more than 8, colours by %d at most)\n",
                 number, r.differing, w, h, r.beyond, r.largest);
    return check_verdict::fall_back;
}

// Moving base up to the current count makes the next composed picture number 1 of a fresh
// schedule. dumps_written and the periodic totals stay as they are, since they cover the whole
// run.
void restart_checks(composition_checks& c) {
    c.base = c.pictures;
    c.done = 0;
    c.consecutive = 0;
    c.check_next = false;
}

void read_check_switches(gpu_composition& g) {
    const char* every = std::getenv("M1_GPU_CHECK");
    // Text that isn't a number gives 0 and negative values are raised to 0, so both mean off. The
    // modulo tests rely on every > 0 being checked first.
    g.checks.every = every ? std::max(0, std::atoi(every)) : 0;
    const char* folder = std::getenv("M1_GPU_CHECK_DUMP");
    g.checks.dump_folder = folder ? folder : "";
}

bool composition_usable(const gpu_composition& g, int render_scale) {
    return g.on && !g.compositor.failed_scales.contains(render_scale);
}

namespace {

void notice(gpu_composition& g, const char* reason, const char* advice) {
    if (g.r3d && g.r3d->renderer_3d != 0) set_cpu_notice(g.r3d->notice, reason, advice, g.r3d->render_driver_set);
}

// Composition is over for the run: every picture is the machine's own.
void fall_back(gpu_composition& g, model1& machine, bool read_back) {
    // read_back true means the picture was read and judged wrong, false that reading it failed; it
    // changes only the notice.
    notice(g, read_back ? "the GPU put the pictures together wrongly here" : "the GPU's pictures couldn't be read back here",
           "The next start tries the GPU again.");
    g.on = false;
    machine.gpu_edge_pass = false;
    release_gpu_composition(g.compositor);
    g.shown = nullptr;
}

// The machine's picture drawn whole on the CPU: the live machine's presented
// moment again, a replay's playback machine at the replay's moment (it
// presents nothing of its own to draw again).
void draw_whole(model1& machine, parts_kind kind, double moment) {
    if (kind == parts_kind::replay)
        machine.render_smooth(moment, false);
    else
        machine.redraw();
}

// The checks of a composed picture (the schedule's, M1_GPU_CHECK's or
// both); false when the run falls back to the
// CPU (the machine has drawn the picture then).
bool check_picture(gpu_composition& g, model1& machine, parts_kind kind, bool gpu_3d, bool scheduled, bool periodic,
                   double moment) {
    gpu_compositor& c = g.compositor;
    const int w = c.target_width, h = c.target_height, number = g.checks.pictures;
    // c.pixels takes the GPU's picture and the machine then draws its own into frame_picture. If
    // the read fails or the sizes disagree, r keeps its zero defaults and would look like a
    // perfect match, so same_size has to be tested before r is believed.
    const bool read = read_render_target(c) && c.pixels.size() == static_cast<size_t>(w) * static_cast<size_t>(h);
    draw_whole(machine, kind, moment);
    const bitmap_rgb32& cpu = machine.frame_picture;
    const bool same_size = read && cpu.width == w && cpu.height == h;
    const picture_comparison r =
        same_size ? compare_pictures(c.pixels.data(), cpu.pixels.data(), w, h, gpu_3d) : picture_comparison{};
    // A periodic check only reports. It counts even the rounding differences that a scheduled
    // check would keep, and logs -1 when there was nothing to compare.
    if (periodic) {
        ++g.checks.periodic_checked;
        if (!same_size || r.differing > 0) {
            ++g.checks.periodic_differing;
            m1::log_line("gpu check: picture %d: %lld pixels differ (frame %llu, moment %.4f)\n", number,
                         same_size ? r.differing : -1LL, static_cast<unsigned long long>(machine.frame_number), moment);
            if (!g.checks.dump_folder.empty() && read) {
                const std::string base = g.checks.dump_folder + "/";
                write_png(base + "gpu_" + std::to_string(number) + ".png", c.pixels.data(), w, h);
                write_png(base + "cpu_" + std::to_string(number) + ".png", cpu.pixels.data(), cpu.width, cpu.height);
            }
        }
    }
    if (!scheduled) return true;
    if (!same_size) {
        m1::log_line("pictures drawn on the CPU from now on: the GPU's picture %d couldn't be read back\n", number);
        fall_back(g, machine, false);
        return false;
    }
    // Only the first mismatch of the run is written out, so later ones don't replace its two
    // pictures.
    if (r.mismatch && !g.checks.dumps_written) {
        g.checks.dumps_written = true;
        write_png(g.data_folder + "/gpu_check_gpu.png", c.pixels.data(), w, h);
        write_png(g.data_folder + "/gpu_check_cpu.png", cpu.pixels.data(), w, h);
    }
    if (judge_check(g.checks, r, number, w, h) == check_verdict::fall_back) {
        fall_back(g, machine, true);
        return false;
    }
    return true;
}

} // namespace

namespace {

// Composes the machine's current parts at its picture size and shrinks them
// by `factor`; false with SDL's error when the GPU couldn't.
bool compose_current_parts(gpu_compositor& c, const model1& machine, int factor, int display_w, int display_h) {
    const uint64_t started = SDL_GetTicksNS();
    // A render scale above 1 asks for linear filtering of the target. With factor 1 the composed
    // target is shown as it is and no shrinking pass runs. The time is added below even when
    // composing failed.
    const bool composed = compose_parts_on_gpu(c, *machine.current_parts, machine.frame_picture.width,
                                               machine.frame_picture.height, machine.render_scale > 1) &&
                          (factor == 1 || draw_scaled(c, factor, display_w, display_h));
    c.compose_ns += SDL_GetTicksNS() - started;
    return composed;
}

// A composed picture counted and checked; true when it is shown from the
// compositor's texture.
bool count_and_check(gpu_composition& g, model1& machine, parts_kind kind, int factor, double moment) {
    // Counting comes first because the periodic test uses the new number. A check that falls back
    // returns before shown is set, which leaves the caller with the machine's CPU picture.
    const bool scheduled = count_composed_picture(g.checks, g.benchmark);
    const bool periodic = g.checks.every > 0 && g.checks.pictures % g.checks.every == 0;
    if ((scheduled || periodic) &&
        !check_picture(g, machine, kind, machine.current_parts->target_3d >= 0, scheduled, periodic, moment))
        return false;
    g.shown = presented_texture(g.compositor, factor);
    return true;
}

const char* size_advice(int scale) {
    return scale >= 2 ? "A lower Display > Render scale puts it back on the GPU." : "The next start tries the GPU again.";
}

} // namespace

bool compose_frame_on_gpu(gpu_composition& g, model1& machine, int factor, int display_w, int display_h,
                          parts_kind kind, double moment) {
    g.shown = nullptr;
    if (!machine.current_parts) return false;
    gpu_compositor& c = g.compositor;
    if (!compose_current_parts(c, machine, factor, display_w, display_h)) {
        const int scale = machine.render_scale;
        if (kind == parts_kind::arcade)
            m1::log_line("arcade picture composition failed at %dx (%s); drawing whole pictures at this scale\n", scale,
                         SDL_GetError());
        else
            m1::log_line("pictures drawn on the CPU at %dx: the GPU couldn't put them together (%s)\n", scale,
                         SDL_GetError());
        // Barring the scale makes composition_usable refuse it from the next picture on, while
        // other scales stay open. The frame started early has to be finished before redraw,
        // because both work on the same machine.
        note_failed_scale(c, scale);
        notice(g, "the GPU couldn't put the pictures together at this size", size_advice(scale));
        release_gpu_composition(c);
        if (g.wait_for_early_frame) g.wait_for_early_frame();
        machine.redraw();
        return false;
    }
    return count_and_check(g, machine, kind, factor, moment);
}

bool compose_replay_on_gpu(gpu_composition& g, model1& playback, int live_scale, int factor, int display_w,
                           int display_h, double moment) {
    g.shown = nullptr;
    if (!playback.current_parts) return false;
    gpu_compositor& c = g.compositor;
    if (!compose_current_parts(c, playback, factor, display_w, display_h)) {
        m1::log_line("replay GPU composition failed at %dx (%s); drawing whole pictures\n", playback.render_scale,
                     SDL_GetError());
        // The live picture's scale is the one the loop asks about.
        note_failed_scale(c, live_scale);
        notice(g, "the GPU couldn't put the replay together at this size", size_advice(live_scale));
        release_gpu_composition(c);
        // Both switches go off before the picture is drawn again, so the whole drawing already
        // runs without them.
        playback.gpu3d_target_mode = false;
        playback.gpu_edge_pass = false;
        draw_whole(playback, parts_kind::replay, moment);
        return false;
    }
    return count_and_check(g, playback, parts_kind::replay, factor, moment);
}

void ready_gpu3d_targets(gpu_composition& g, model1& machine) {
    // On failure make_gpu3d_textures has already let its textures go. The switch cleared below
    // then makes this test return early, so the attempt isn't repeated for each picture.
    if (!machine.gpu3d_target_mode || !machine.gpu3d_on() || !composition_usable(g, machine.render_scale)) return;
    if (!make_gpu3d_textures(g.compositor, *machine.gpu3d_renderer, machine.frame_picture.width,
                             machine.frame_picture.height))
        machine.gpu3d_target_mode = false;
}

void settle_gpu3d_targets(gpu_composition& g, model1& machine) {
    if (!machine.gpu3d_target_mode && g.compositor.tex3d[0]) destroy_gpu3d_textures(g.compositor);
}

void composition_render_reset(gpu_composition& g, model1& machine, bool device) {
    release_gpu_composition(g.compositor);
    g.shown = nullptr;
    // The first 3D texture stands for the pair. Without a device reset, or without wrapped
    // targets, nothing more is lost: g.on is untouched and the next composition makes its textures
    // anew.
    if (!device || !g.compositor.tex3d[0]) return;
    destroy_gpu3d_textures(g.compositor);
    m1::log_line("the 3D on the GPU: the renderer's device was reset: its pictures come back to the CPU from now on\n");
    machine.gpu3d_target_mode = false;
}

void end_gpu_composition(gpu_composition& g) {
    if (g.checks.every != 0)
        m1::log_line("gpu check: %d pictures put together on the GPU checked, %d differ\n", g.checks.periodic_checked,
                     g.checks.periodic_differing);
    // The render states made with the edge shader and sampler go here, before release_edge_pass
    // frees those two.
    release_gpu_composition(g.compositor);
    destroy_gpu3d_textures(g.compositor);
    release_edge_pass(g.compositor);
    g.shown = nullptr;
}
