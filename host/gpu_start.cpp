/*
 * Decides whether the CPU or the GPU draws the 3D, and tells the player and the log why. A marker
 * file holding the build's identity shows, when it is still there at a later start, that this
 * build was closed while starting the GPU. Choosing a renderer runs the backend's test picture,
 * judges it by pixel limits and keeps the outcome in the shared renderer_3d_context. The two
 * failure reports then compare failure counts with those already seen and move the run to the CPU
 * when they change. Every change of the choice ends in follow_switches, which carries it to the
 * backend.
 */
#include "host/gpu_start.h"

#include "board/model1.h"

#include "common/log.h"
#include "link/build_identity.h"

#include <SDL3/SDL_error.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr const char* macos_advice = "Updating macOS may help; the next start tries the GPU again.";

// Any value other than 1 and 2 reads as CPU.
const char* setting_name(int renderer_3d) { return renderer_3d == 2 ? "Auto" : renderer_3d == 1 ? "GPU" : "CPU"; }

// Derives the machine's two switches from the choice, so it has to run after use_gpu or
// failed_for_run changes, not before. The GPU switch needs a backend, use_gpu and no failure in
// this run. The loose check goes with the player's explicit GPU setting (1), not with Auto.
// Without a backend both switches are still set in the context.
void follow_switches(renderer_3d_context& c) {
    c.machine_gpu_3d = c.backend && c.choice.use_gpu && !c.choice.failed_for_run;
    c.machine_loose_check = c.renderer_3d == 1;
    if (c.backend) c.backend->set_switches(c.machine_gpu_3d, c.machine_loose_check);
}

} // namespace

// Replaces whatever the path held with the build's identity. The steps are chained through `ok`,
// so after a failed one the later ones are skipped, except the close. A false return can leave an
// empty or partial file, which read_gpu_start_marker doesn't take for this build's marker.
bool write_gpu_start_marker(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        m1::log_line("couldn't write GPU start marker %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string_view id = build::identity();
    bool ok = std::fwrite(id.data(), 1, id.size(), f) == id.size();
    ok = ok && std::fflush(f) == 0;
    // fflush only hands the bytes to the system; fsync asks for them to reach the disk, so that
    // the marker can outlast a crash of the whole machine.
    ok = ok && fsync(fileno(f)) == 0;
    // Kept before fclose, which may overwrite errno.
    const int error = errno;
    // fclose stands on the left so that it runs even when an earlier step failed; the other way
    // round the file would stay open.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) m1::log_line("couldn't flush GPU start marker %s: %s\n", path.c_str(), std::strerror(error ? error : errno));
    return ok;
}

// The first notice wins: a later reason doesn't replace text already there, and nothing is set
// when the render driver was given. `reason` must not be null and comes without its full stop;
// `advice` may be null or empty and is then left off.
void set_cpu_notice(renderer_notice& notice, const char* reason, const char* advice, bool render_driver_set) {
    if (!notice.text.empty() || render_driver_set) return;
    notice.text = std::string(reason) + ".";
    if (advice && *advice) notice.text += std::string(" ") + advice;
    notice.changed = true;
}

// True only when the marker holds exactly this build's identity, which also sets the notice.
// Another build's marker, an empty one or one that can't be read gives false, so the GPU is tried
// again. The marker itself is left in place.
bool read_gpu_start_marker(const std::string& path, renderer_notice& notice, bool render_driver_set) {
    std::error_code error;
    // With the error code passed in, a failed check doesn't throw; it counts as no marker.
    if (!std::filesystem::exists(path, error)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) m1::log_line("couldn't read GPU start marker %s: %s\n", path.c_str(), std::strerror(errno));
    // A marker is 26 bytes: more than 64 is someone else's file, and only
    // what fits is read.
    char bytes[64];
    size_t got = 0;
    if (f) {
        got = std::fread(bytes, 1, sizeof bytes, f);
        if (std::ferror(f)) {
            m1::log_line("couldn't read GPU start marker %s: %s\n", path.c_str(), std::strerror(errno));
            got = 0;  // counts as empty
        }
        std::fclose(f);
    }
    const std::string_view id = build::identity();
    // Built from the count read, because the bytes have no terminating zero.
    const std::string contents(bytes, got);
    if (contents == id) {
        set_cpu_notice(notice, "the graphics driver closed the game the last time the GPU started",
                       "Press left or right on Display > 3D renderer to try it again from the next start.",
                       render_driver_set);
        return true;
    }
    std::string shown;
    // Only printable ASCII goes to the log, as the file may hold anything.
    for (char ch : contents)
        if (ch >= 0x20 && ch < 0x7F) shown += ch;
    m1::log_line("the GPU: %s closed while starting it: this build tries it again\n",
                 contents.empty() ? "an older build" : shown.c_str());
    return false;
}

// Both limits are inclusive and never below 64 pixels, so that a small picture isn't refused for a
// handful. `strict` gives the wider limits: for 100,000 pixels it lets 25,000 differ in coverage
// and 10,000 go beyond rounding, against 5,000 and 1,000 without it. An unfinished run or a
// negative difference count fails outright.
bool startup_check_passes(const bench3d_result& r, long long pixels, bool strict) {
    if (!r.completed || r.differ < 0) return false;
    const double n = static_cast<double>(pixels);
    const long long coverage_limit = std::max(64LL, static_cast<long long>(n * (strict ? 0.25 : 0.05)));
    const long long rounding_limit_pixels = std::max(64LL, static_cast<long long>(n * (strict ? 0.10 : 0.01)));
    return r.coverage <= coverage_limit && r.beyond_rounding <= rounding_limit_pixels;
}

// Runs the backend's test picture and logs the figures whether it passed or not. `out` may be
// null; otherwise it gets the result even on failure, so a caller has to look at `completed`
// before using the counts.
bool gpu_startup_check(gpu3d_backend& backend, bool shared, int width, int height, bool strict, bench3d_result* out) {
    m1::log_detail("GPU startup check: begin backend=%s shared=%d size=%dx%d\n", backend.name(), shared ? 1 : 0,
                   width, height);
    // Whatever SDL complained of before belongs to someone else; what it
    // says after the run is the run's own trouble.
    SDL_ClearError();
    const bench3d_result r = backend.bench3d();
    // Copied at once, since a later SDL call may change the text.
    const std::string sdl_error = SDL_GetError();
    if (out) *out = r;
    // Widened before multiplying, so the product isn't computed in int.
    const long long pixels = static_cast<long long>(width) * height;
    const bool passed = startup_check_passes(r, pixels, strict);
    const bool done = r.completed;
    m1::log_detail("GPU startup check: %s backend=%s shared=%d completed=%d pixels=%lld differ=%lld coverage=%lld "
                   "beyond_rounding=%lld max_channel_delta=%d rounding_limit=%d cpu_ms=%.3f gpu_ms=%.3f SDL_error=%s\n",
                   passed ? "passed" : "FAILED", backend.name(), shared ? 1 : 0, done ? 1 : 0, pixels,
                   done ? r.differ : -1, done ? r.coverage : -1, done ? r.beyond_rounding : -1,
                   done ? r.max_channel_delta : -1, rounding_limit, r.cpu_ms, r.gpu_ms,
                   sdl_error.empty() ? "none reported" : sdl_error.c_str());
    return passed;
}

// Puts the result for one scale and antialiasing pair at the end of a comma-separated list,
// dropping that pair's earlier entry. With "1x0:c,2x4:g", scale 1, antialiasing 0 and the GPU, the
// key is "1x0:" and the list becomes "2x4:g,1x0:g".
std::string auto_3d_with(const std::string& list, int scale, int antialiasing, bool gpu) {
    const std::string key = std::to_string(scale) + "x" + std::to_string(antialiasing) + ":";
    std::string out;
    size_t start = 0;
    // `<=` lets the last entry through and ends the loop after it; an empty list gives one empty
    // entry, which is skipped.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        // The colon in the key keeps "1x4:" from matching an entry for "1x40:".
        if (!entry.empty() && !entry.starts_with(key)) out += (out.empty() ? "" : ",") + entry;
        start = end + 1;
    }
    return out + (out.empty() ? "" : ",") + key + (gpu ? "g" : "c");
}

// Settles the choice in order: no backend or an earlier failure means the CPU, then an untested
// backend has to pass its test picture, then the setting decides. The test is skipped for
// benchmark runs and for the CPU setting, so a later change to GPU or Auto still runs it.
void choose_3d_renderer(renderer_3d_context& c, const char* reason) {
    gpu3d_choice& ch = c.choice;
    if (!c.backend || ch.failed_for_run) {
        ch.use_gpu = false;
        follow_switches(c);
        m1::log_line("3D renderer: %s (%s): the CPU (no GPU 3D here)\n", setting_name(c.renderer_3d), reason);
        return;
    }
    if (!c.benchmark_run && c.renderer_3d != 0 && !ch.tested) {
        ch.tested = true;
        // The backend gets the check mode of the current setting before the test picture is drawn.
        c.machine_loose_check = c.renderer_3d == 1;
        c.backend->set_switches(c.machine_gpu_3d, c.machine_loose_check);
        bench3d_result r;
        const bool passed = gpu_startup_check(*c.backend, c.flags.on_renderer_device, c.frame_width, c.frame_height,
                                              c.renderer_3d == 1, &r);
        const long long differ = r.completed ? r.differ : -1;
        const long long pixels = static_cast<long long>(c.frame_width) * c.frame_height;
        if (passed) {
            if (differ <= 0)
                m1::log_line("the 3D on the GPU (%s): its test picture is the CPU's, pixel for pixel\n", c.backend->name());
            else
                m1::log_line("the 3D on the GPU (%s): its test picture: %lld of %lld pixels differ by rounding (%lld drawn "
                             "on one only, %lld by more than %d, colours by %d at most): keeping the GPU\n",
                             c.backend->name(), differ, pixels, r.coverage, r.beyond_rounding, rounding_limit,
                             r.max_channel_delta);
            // Failures counted up to here belong to the test; taking them as seen keeps
            // report_renderer_status from reporting them as new.
            ch.failures_seen = c.backend->failures();
        } else {
            if (differ < 1)
                m1::log_line("the 3D on the GPU (%s): its test picture failed\n", c.backend->name());
            else
                m1::log_line("the 3D on the GPU (%s): its test picture isn't the CPU's (%lld of %lld pixels differ, %lld "
                             "drawn on one only, %lld by more than %d)\n",
                             c.backend->name(), differ, pixels, r.coverage, r.beyond_rounding, rounding_limit);
            // A second driver is only tried on Windows (Direct3D 12 after
            // Vulkan and back); elsewhere the CPU takes over.
            ch.use_gpu = false;
            // Later calls now stop at the first branch, and follow_switches turns the GPU switch
            // off.
            ch.failed_for_run = true;
            follow_switches(c);
            m1::log_line("the 3D on the GPU: the CPU for this run\n");
            set_cpu_notice(c.notice, differ > 0 ? "the GPU drew the 3D wrongly here" : "the GPU's 3D failed its test here",
                           macos_advice, c.render_driver_set);
            return;
        }
    }
    if (c.renderer_3d == 2) {
        // Auto takes the GPU unless the backend is a software one; no timing enters into it.
        ch.use_gpu = !c.backend->is_software();
        if (c.auto_3d) *c.auto_3d = auto_3d_with(*c.auto_3d, c.scale, c.antialiasing, ch.use_gpu);
        m1::log_line("3D renderer: Auto (%s) at %dx, antialiasing %d: the %s\n", reason, c.scale, c.antialiasing,
                     ch.use_gpu ? "GPU" : "CPU (its GPU is drawn on the CPU)");
        if (!ch.use_gpu)
            set_cpu_notice(c.notice,
                           "this computer has no graphics driver for its GPU, so the CPU's own 3D is faster here",
                           "Installing the graphics card's driver puts it on the GPU.", c.render_driver_set);
        follow_switches(c);
        return;
    }
    ch.use_gpu = c.renderer_3d == 1;
    follow_switches(c);
    m1::log_line("3D renderer: the player's setting (%s): the %s\n", reason, ch.use_gpu ? "GPU" : "CPU");
}

// A failure in this run is named before the setting's plain label, and without a backend a crash
// is named before a pending next start.
std::string renderer_3d_label(const renderer_3d_context& c) {
    const char* setting = c.renderer_3d == 2 ? "Auto" : "GPU";
    if (c.renderer_3d == 0) return "CPU";
    if (c.backend) {
        if (c.choice.failed_for_run) return std::string(setting) + " (CPU for this run)";
        if (c.renderer_3d == 2) return c.choice.use_gpu ? "Auto (GPU)" : "Auto (CPU)";
        return "GPU";
    }
    if (c.flags.gpu_crashed) return "CPU (GPU crashed: choose to retry)";
    if (c.flags.gpu_next_start) return std::string(setting) + " (from the next start)";
    return std::string(setting) + " (CPU: the GPU won't start)";
}

// Sums up picture times and returns a log line about every ten seconds, otherwise an empty string.
// The averages are per picture: 1200 ms over 600 GPU pictures reads "2.00 ms a picture (600)".
// Pictures of 0.01 ms or less aren't counted.
std::string note_3d_picture(three_d_timing& t, const std::string& label, const three_d_picture& p, int64_t now_ns) {
    if (p.ms > 0.01) {
        if (p.on_gpu) {
            t.gpu_ms += p.ms;
            t.recording_ms += p.recording_ms;
            t.on_gpu_ms += p.on_gpu_ms;
            ++t.gpu_pictures;
        } else {
            t.cpu_ms += p.ms;
            ++t.cpu_pictures;
        }
    }
    // A negative `since` means no period has begun: this call only sets its start and the count to
    // subtract later.
    if (t.since < 0) {
        t.since = now_ns;
        t.target_pictures = p.target_pictures;
        return {};
    }
    if (now_ns - t.since < 10'000'000'000) return {};
    std::string line = "the 3D: " + label;
    char part[160];
    if (t.gpu_pictures > 0) {
        std::snprintf(part, sizeof part, ", the GPU %.2f ms a picture (%d)", t.gpu_ms / t.gpu_pictures, t.gpu_pictures);
        line += part;
    }
    if (t.cpu_pictures > 0) {
        std::snprintf(part, sizeof part, ", the CPU %.2f ms a picture (%d)", t.cpu_ms / t.cpu_pictures, t.cpu_pictures);
        line += part;
    }
    if (t.gpu_pictures > 0) {
        std::snprintf(part, sizeof part, " [GPU: recording %.2f ms, on the GPU %.2f ms]",
                      t.recording_ms / t.gpu_pictures, t.on_gpu_ms / t.gpu_pictures);
        line += part;
    }
    // The machine's count only grows, but a new machine starts it over.
    const uint64_t straight = p.target_pictures >= t.target_pictures ? p.target_pictures - t.target_pictures : 0;
    if (straight > 0) {
        std::snprintf(part, sizeof part, ", %llu straight into the renderer's texture (not waited for)",
                      static_cast<unsigned long long>(straight));
        line += part;
    }
    if (p.checked > 0) {
        std::snprintf(part, sizeof part, ", checked %llu, %llu differ", static_cast<unsigned long long>(p.checked),
                      static_cast<unsigned long long>(p.differ));
        line += part;
    }
    // Clears the sums for the next period, which starts now rather than at the next picture.
    t = {};
    t.since = now_ns;
    t.target_pictures = p.target_pictures;
    return line + "\n";
}

// `seen` belongs to the caller and moves up even when the run is already on the CPU, so the same
// failures aren't looked at twice.
void report_replay_gpu_failures(renderer_3d_context& c, uint64_t failures, uint64_t& seen) {
    if (failures <= seen) return;
    seen = failures;
    if (c.choice.failed_for_run) return;
    m1::log_line("3D renderer: the replay GPU failed: the CPU for this run\n");
    set_cpu_notice(c.notice, "the GPU's 3D stopped working", "The next start tries the GPU again.", c.render_driver_set);
    c.choice.use_gpu = false;
    c.choice.failed_for_run = true;
    follow_switches(c);
}

// An unchanged failure count leads to the timing line, which needs a machine; a changed one leads
// to the fallback, which doesn't.
void report_renderer_status(renderer_3d_context& c, const model1* machine, int64_t now_ns) {
    if (!c.backend) return;
    const uint64_t failures = c.backend->failures();
    if (failures == c.choice.failures_seen) {
        if (!machine) return;
        three_d_picture p;
        p.on_gpu = machine->drawn_on_gpu;
        p.ms = machine->picture_3d_ms;
        // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
        p.recording_ms = static_cast<double>(machine->last_3d_ns) / 1e6;
        p.on_gpu_ms = machine->gpu3d_stats.gpu_ms;
        p.target_pictures = machine->gpu3d_target_pictures;
        p.checked = machine->gpu3d_stats.checks;
        p.differ = machine->gpu3d_stats.checks_differing;
        const std::string line = note_3d_picture(c.timing, renderer_3d_label(c), p, now_ns);
        if (!line.empty()) m1::log_line("%s", line.c_str());
        return;
    }
    // Stored before the early return, so that after a repeated failure the next call goes back to
    // timing.
    c.choice.failures_seen = failures;
    if (c.choice.failed_for_run) return;
    m1::log_line("3D renderer: the GPU failed: the CPU for this run\n");
    if (c.backend->last_failure_wrong_picture())
        set_cpu_notice(c.notice, "the GPU drew the 3D wrongly here", macos_advice, c.render_driver_set);
    else
        set_cpu_notice(c.notice, "the GPU's 3D stopped working", "The next start tries the GPU again.",
                       c.render_driver_set);
    c.choice.use_gpu = false;
    c.choice.failed_for_run = true;
    follow_switches(c);
}
