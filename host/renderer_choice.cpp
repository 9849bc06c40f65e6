/*
 * Picks the SDL renderer for the window, decides whether the GPU or the CPU puts the 2D pictures
 * together, then starts the 3D renderer. choose_renderer comes first and leaves its findings in
 * renderer_start, which start_3d_renderer reads: whether pictures are composed on the GPU, and
 * whether this run wrote the GPU start marker. The marker goes to disk before GPU work and is
 * removed at the end of start_3d_renderer, so a process that dies in between leaves it for the
 * next start to find. On a software GPU, timed races can overrule the first choice of compositor
 * and renderer.
 */
#include "host/renderer_choice.h"

#include "common/log.h"
#include "host/cabinet_gpu.h"
#include "host/gpu_composition.h"
#include "host/machine_gpu3d.h"
#include "board/model1.h"
#include "host/program.h"
#include "render3d/gpu3d_sdlgpu_internal.h"
#include "startup/settings.h"

#include <csignal>
#include <cstdlib>
#include <vector>

// A null name leaves the driver to SDL. Returns null when SDL can't make the renderer, so callers
// must check.
SDL_Renderer* create_renderer(SDL_Window* window, const char* name) {
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, window);
    if (name) SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, name);
    // Tells SDL's gpu renderer that the program can supply SPIR-V shaders.
    SDL_SetBooleanProperty(props, SDL_PROP_RENDERER_CREATE_GPU_SHADERS_SPIRV_BOOLEAN, true);
    SDL_Renderer* renderer = SDL_CreateRendererWithProperties(props);
    // The properties are the caller's to destroy, whether or not a renderer came back.
    SDL_DestroyProperties(props);
    return renderer;
}

namespace {

const char* name_of(SDL_Renderer* renderer) {
    const char* name = SDL_GetRendererName(renderer);
    return name ? name : "?";
}

// Whether this renderer may put the pictures together; `reason` when not.
// The single cabinet asks as a cabinet of its own display.
bool decide_composition(gpu_composition& gpu, SDL_Renderer* renderer, model1& machine, std::string& reason) {
    cabinet_gpu cabinet;
    cabinet.machine = &machine;
    cabinet.renderer = renderer;
    cabinet.composition = &gpu;
    return compose_check(cabinet, &reason);
}

bool is_gpu_renderer(SDL_Renderer* renderer) {
    const char* name = SDL_GetRendererName(renderer);
    return name && std::string(name) == "gpu";
}

// The name of the device under SDL's GPU renderer when it is a software
// rasteriser (the test the 3D's Auto choice makes); null otherwise.
const char* software_device(SDL_Renderer* renderer) {
    // Only SDL's gpu renderer has a device to ask, so other renderers stop here.
    if (!is_gpu_renderer(renderer)) return nullptr;
    SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer);
    if (!device) return nullptr;
    // The returned text belongs to the device's properties: use it before the renderer is
    // destroyed, as race_on_software_device does.
    const char* name = SDL_GetStringProperty(SDL_GetGPUDeviceProperties(device), SDL_PROP_GPU_DEVICE_NAME_STRING, "?");
    return gpu3d_name_is_software(name) ? name : nullptr;
}

// Unset, empty and exactly "0" are off; any other text is on, even "no". The variables tested with
// a bare getenv in this code differ: for them "0" counts as set.
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

// On a software rasteriser the GPU's composition runs on the same
// processors as the CPU's, usually slower: the faster of the two, as
// measured at the picture's size, puts the pictures together. M1_GPU_2D
// keeps the GPU's.
void race_on_software_device(gpu_composition& gpu, SDL_Renderer* renderer, model1& machine, renderer_start& start) {
    const char* device = software_device(renderer);
    if (!start.composed_on_gpu || !device || switch_on("M1_GPU_2D")) return;
    const composition_race race =
        race_composition(gpu.compositor, renderer, machine.frame_picture.width, machine.frame_picture.height);
    // Without a measurement the GPU keeps the composition and compose_choice stays as it was.
    if (!race.ran) return;
    // A tie stays with the GPU: 4.0 ms against 4.0 ms is not less.
    const bool cpu = race.cpu_ms < race.gpu_ms;
    m1::log_line("a picture put together on %s: %.1f ms, on the CPU: %.1f ms: the %s's\n", device, race.gpu_ms,
                 race.cpu_ms, cpu ? "CPU" : "GPU");
    // Set whichever side won. Together with composed_on_gpu being false, a non-empty choice means
    // the CPU won a race rather than that the GPU was unable; race_presentation and the notice in
    // choose_renderer both depend on that difference.
    start.compose_choice = cpu ? "faster than the software GPU" : "faster than the CPU";
    if (cpu) {
        start.composed_on_gpu = false;
        start.compose_reason = std::string("measured faster than ") + device;
    }
}

// A mean present of a `width` x `height` picture through `renderer`: a
// blank upload stretched over the window, vsync off so that only the work
// counts. -1 when no texture could be made.
double present_ms(SDL_Renderer* renderer, int width, int height) {
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) return -1.0;
    const std::vector<uint32_t> blank(size_t(width) * size_t(height), 0);
    SDL_SetRenderVSync(renderer, 0);
    constexpr int rounds = 4;
    double total = 0.0;
    // Runs five times and times four: round 0 is left out because first use can carry set-up
    // costs. Timed rounds of 2, 2, 3 and 1 ms give 8 / 4 = 2.0 ms.
    for (int round = 0; round <= rounds; ++round) {
        const uint64_t t0 = SDL_GetTicksNS();
        // The pitch is in bytes, four to an ARGB8888 pixel.
        SDL_UpdateTexture(texture, nullptr, blank.data(), width * 4);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderTexture(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        if (round > 0) total += double(SDL_GetTicksNS() - t0) / 1e6;
    }
    SDL_DestroyTexture(texture);
    // Vsync goes back on here, so a renderer kept after its measurement needs no further setting.
    SDL_SetRenderVSync(renderer, 1);
    return total / rounds;
}

// Pictures the CPU puts together for a software GPU's renderer go to the
// window through whichever of it and SDL's software renderer presents
// faster; the renderer kept is returned.
SDL_Renderer* race_presentation(SDL_Window* window, SDL_Renderer* renderer, gpu_composition& gpu, model1& machine,
                                renderer_start& start) {
    // Runs only after the CPU won the composition race. In the other cases the renderer passed in
    // comes back untouched.
    if (start.composed_on_gpu || start.compose_choice.empty()) return renderer;
    const int w = machine.frame_picture.width, h = machine.frame_picture.height;
    const double on_gpu = present_ms(renderer, w, h);
    // A window holds one renderer at a time, so the gpu one has to go before the software one can
    // be made. The compositor is released first, while the renderer it was used with still exists.
    release_gpu_composition(gpu.compositor);
    SDL_DestroyRenderer(renderer);
    SDL_Renderer* software = create_renderer(window, "software");
    const double on_software = software ? present_ms(software, w, h) : -1.0;
    // The software renderer must have been measured, and must beat the gpu one unless that one
    // couldn't be. With 6.0 ms on the gpu, 4.5 ms wins; with -1 on the gpu, any measured time
    // wins; equal times keep the gpu renderer.
    if (software && on_software >= 0.0 && (on_gpu < 0.0 || on_software < on_gpu)) {
        m1::log_line("pictures presented through SDL's software renderer: %.1f ms, the gpu renderer's %.1f ms\n",
                     on_software, on_gpu);
        start.compose_choice = "faster than the software GPU, presented by SDL's software renderer";
        return software;
    }
    if (software) SDL_DestroyRenderer(software);
    m1::log_line("pictures presented through the gpu renderer: %.1f ms, SDL's software renderer's %.1f ms\n", on_gpu,
                 on_software);
    // The first gpu renderer was destroyed for the race, so this is a new one and needs its vsync
    // set. It can be null, which choose_renderer checks.
    renderer = create_renderer(window, "gpu");
    if (renderer) SDL_SetRenderVSync(renderer, 1);
    return renderer;
}

// Tests stand in for a driver that kills the process while the GPU starts.
void killed_here_for_tests() {
    // SIGKILL can't be caught, so no clean-up runs and the marker just written stays on disk.
    if (std::getenv("M1_TEST_KILL_IN_GPU_START")) std::raise(SIGKILL);
}

} // namespace

// Returns the renderer with vsync requested, or null after a fatal message has been shown. The
// caller must use the returned pointer, since up to three renderers may have been made and
// destroyed on the way.
SDL_Renderer* choose_renderer(SDL_Window* window, const app_settings& settings, renderer_3d_context& r3d,
                              renderer_start& start, gpu_composition& gpu, model1& machine) {
    SDL_Renderer* renderer = nullptr;
    r3d.render_driver_set = std::getenv("SDL_RENDER_DRIVER") != nullptr;
    // The marker is read last, so it is consulted only when nothing else already rules out the gpu
    // renderer.
    if (settings.renderer_3d != 0 && !r3d.render_driver_set && !std::getenv("M1_NO_GPU_RENDERER") &&
        !read_gpu_start_marker(start.marker, r3d.notice, r3d.render_driver_set)) {
        // Must be written before the renderer is created, or a crash in the driver would leave no
        // trace. owns_marker later keeps start_3d_renderer from taking this run's own marker for
        // an earlier crash.
        write_gpu_start_marker(start.marker);
        start.owns_marker = true;
        killed_here_for_tests();
        renderer = create_renderer(window, "gpu");
        if (!renderer) m1::log_line("SDL's gpu renderer: %s (SDL's usual renderer instead)\n", SDL_GetError());
    }
    if (!renderer) renderer = create_renderer(window, nullptr);
    if (!renderer) {
        show_fatal_message("Couldn't start the graphics");
        return nullptr;
    }
    SDL_SetRenderVSync(renderer, 1);

    // Setting this variable keeps the gpu renderer even when it can't compose, and silences the
    // notice below.
    const bool cpu_2d = std::getenv("M1_CPU_2D") != nullptr;
    start.compose_reason.clear();
    start.composed_on_gpu = decide_composition(gpu, renderer, machine, start.compose_reason);
    if (!start.composed_on_gpu && is_gpu_renderer(renderer) && !cpu_2d) {
        // SDL's own renderer for this system may put them together exactly.
        m1::log_line("SDL's gpu renderer can't put pictures together exactly (%s): SDL's usual renderer instead\n",
                     start.compose_reason.c_str());
        release_gpu_composition(gpu.compositor);
        SDL_DestroyRenderer(renderer);
        renderer = create_renderer(window, nullptr);
        if (!renderer) {
            show_fatal_message("Couldn't start the graphics");
            return nullptr;
        }
        SDL_SetRenderVSync(renderer, 1);
        // Cleared so that the discarded renderer's reason can't be reported for the new one.
        start.compose_reason.clear();
        start.composed_on_gpu = decide_composition(gpu, renderer, machine, start.compose_reason);
    }
    // The order matters: the presentation race reads the outcome of the composition race.
    race_on_software_device(gpu, renderer, machine, start);
    renderer = race_presentation(window, renderer, gpu, machine, start);
    if (!renderer) {
        show_fatal_message("Couldn't start the graphics");
        return nullptr;
    }
    // Taken only now, because the race may have moved composition to the CPU.
    gpu.on = start.composed_on_gpu;
    if (start.composed_on_gpu) {
        m1::log_line("pictures put together on the GPU (renderer: %s)\n", name_of(renderer));
        // Where the edges are really smoothed is said once the 3D's place
        // is known (start_3d_renderer): the pass needs the 3D in a texture.
        if (setup_edge_pass(gpu.compositor)) machine.gpu_edge_pass = true;
    } else {
        m1::log_line("pictures drawn on the CPU (renderer: %s; %s)\n", name_of(renderer), start.compose_reason.c_str());
        // The notice is for a GPU that was wanted and couldn't compose, not for one that lost a
        // race or was turned down by M1_CPU_2D.
        if (settings.renderer_3d != 0 && !cpu_2d && start.compose_choice.empty())
            set_cpu_notice(r3d.notice, "the GPU couldn't put the pictures together",
                           "Updating macOS may help; the next start tries the GPU again.", r3d.render_driver_set);
    }
    return renderer;
}

// Call after choose_renderer, with the same renderer_start. A null machine means no GPU backend is
// lent; a null renderer only rules out sharing its device.
void start_3d_renderer(renderer_3d_context& r3d, renderer_start& start, model1* machine, SDL_Renderer* renderer) {
    if (r3d.renderer_3d == 0) {
        m1::log_line("the 3D on the CPU (the setting): the GPU's from the next start if chosen\n");
        r3d.flags.gpu_next_start = true;
    } else if (!start.owns_marker && read_gpu_start_marker(start.marker, r3d.notice, r3d.render_driver_set)) {
        m1::log_line("the 3D on the CPU: the last start closed while starting the GPU's (%s; a new build tries it "
                     "again)\n",
                     start.marker.c_str());
        r3d.flags.gpu_crashed = r3d.flags.gpu_next_start = true;
    } else {
        const uint64_t started = SDL_GetTicksNS();
        // The marker isn't this run's yet when choose_renderer skipped the gpu renderer, for
        // example because SDL_RENDER_DRIVER is set. Starting the 3D needs the same protection.
        if (!start.owns_marker) {
            write_gpu_start_marker(start.marker);
            start.owns_marker = true;
        }
        // On the renderer's own device the 3D can go straight into the
        // textures the compositor shows; elsewhere it comes back to the CPU.
        SDL_GPUDevice* device = renderer && is_gpu_renderer(renderer) && start.composed_on_gpu &&
                                        !std::getenv("M1_G3_OWN_DEVICE")
                                    ? SDL_GetGPURendererDevice(renderer)
                                    : nullptr;
        if (machine && device) r3d.backend = lend_gpu3d(*machine, r3d.benchmark_run, device);
        // Recorded between the two attempts: after the second, a backend no longer tells which
        // device it runs on.
        r3d.flags.on_renderer_device = r3d.backend != nullptr;
        // Second attempt, without the renderer's device, when that one wasn't available or lending
        // on it gave nothing.
        if (machine && !r3d.backend) r3d.backend = lend_gpu3d(*machine, r3d.benchmark_run);
        m1::log_line("the 3D on the GPU: %s (%.0f ms to start)\n",
                     r3d.backend ? r3d.backend->name() : "none here (the CPU's 3D)",
                     static_cast<double>(SDL_GetTicksNS() - started) / 1e6);
        if (!r3d.backend)
            set_cpu_notice(r3d.notice, "the GPU's 3D couldn't start here",
                           "Updating macOS may help; the next start tries the GPU again.", r3d.render_driver_set);
        if (r3d.flags.on_renderer_device && !std::getenv("M1_G3_NO_TARGET")) {
            machine->gpu3d_target_mode = true;
            m1::log_line("the 3D on the GPU: on the renderer's device, straight into its textures\n");
        }
    }
    // Reached from all three branches, with or without a backend.
    choose_3d_renderer(r3d, "the start");
    if (machine && machine->gpu_edge_pass) {
        if (machine->gpu3d_on() && machine->gpu3d_target_mode)
            m1::log_line("Low antialiasing's edges smoothed on the GPU\n");
        else
            m1::log_line("Low antialiasing's edges smoothed on the CPU: the 3D isn't drawn into the renderer's "
                         "textures\n");
    }
    // A marker that couldn't be written has nothing to remove.
    SDL_PathInfo info;
    // Only this run's marker is removed; one found from an earlier start stays. The path check
    // comes first, so a missing file isn't logged as a failed removal.
    if (start.owns_marker && SDL_GetPathInfo(start.marker.c_str(), &info) && !SDL_RemovePath(start.marker.c_str()))
        m1::log_line("couldn't remove GPU start marker %s: %s\n", start.marker.c_str(), SDL_GetError());
    start.owns_marker = false;
}

void report_3d_at_end(const renderer_3d_context& r3d, const model1& machine) {
    if (!r3d.backend) return;
    // uint64_t is a different type from one platform to another, so the counts are cast to match
    // %llu.
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    m1::log_line("the 3D at the end: %llu pictures drawn by the GPU, %llu checked against the CPU's, %llu differ; %llu "
                 "drawn by the CPU instead, %llu GPU errors\n",
                 count(machine.gpu3d_pictures), count(machine.gpu3d_stats.checks),
                 count(machine.gpu3d_stats.checks_differing), count(machine.gpu3d_stats.cpu_pictures),
                 count(machine.gpu3d_failures));
    if (machine.gpu3d_target_pictures != 0)
        m1::log_line("the 3D at the end: %llu of the GPU's pictures straight into the renderer's texture\n",
                     count(machine.gpu3d_target_pictures));
}
