/*
 * Carries the machine's picture to the window. A frame arrives whole or as parts; the parts are
 * laid together on the GPU, which leaves the result in p.gpu.shown, or on the CPU, which hands a
 * picture back through `upload` for upload_picture to put into p.screen. draw_picture then prefers
 * p.gpu.shown to p.screen. make_screen_textures has to come before all of this, because the shrink
 * factors are worked out from the display size it sets. Screenshots take the same picture state
 * back out, and the rest logs what the display is doing.
 */
#include "host/presentation.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/video_profile.h"
#include "game/vr/game_host.h"
#include "host/png_writer.h"
#include "host/screen_picture.h"
#include "startup/settings.h"
#include "video/sky_art.h"
#include "video/row_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

// Looks at the first format in the renderer's list and falls back to ARGB8888 when there is no
// list. Both formats keep red, green and blue in the same bits of a 32-bit pixel, so callers can
// upload the same uint32_t data with a pitch of width * 4 either way.
SDL_PixelFormat picture_texture_format(SDL_Renderer* renderer) {
    const auto* formats = static_cast<const SDL_PixelFormat*>(SDL_GetPointerProperty(
        SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_TEXTURE_FORMATS_POINTER, nullptr));
    return formats && formats[0] == SDL_PIXELFORMAT_XRGB8888 ? SDL_PIXELFORMAT_XRGB8888 : SDL_PIXELFORMAT_ARGB8888;
}

// Tries the wanted scale, then one less each time the renderer refuses the texture. The scale that
// worked stays in `settings`, so a request for 5 that first succeeds at 3 leaves settings.scale at
// 3. On false p.screen is null, and upload_picture and draw_picture both cope with that.
bool make_screen_textures(presentation& p, model1& machine, app_settings& settings) {
    p.picture_stale = true;
    if (p.screen) SDL_DestroyTexture(p.screen);
    p.screen = nullptr;
    settings.scale = std::max(settings.scale, 1);
    for (;;) {
        const int render_scale = render_scale_for(settings.scale, settings.antialiasing);
        // Has to come before the size is read below, because frame_picture is measured after the
        // machine has taken the new render scale.
        if (machine.render_scale != render_scale) machine.set_render_scale(render_scale);
        // The factor is how many rendered pixels make one displayed pixel along each axis: a frame
        // picture 1984 wide with a factor of 2 gives a texture 992 wide.
        const int factor = antialias_factor(machine.render_scale, settings.scale);
        p.width = machine.frame_picture.width / factor;
        p.height = machine.frame_picture.height / factor;
        p.screen = SDL_CreateTexture(p.renderer, picture_texture_format(p.renderer), SDL_TEXTUREACCESS_STREAMING,
                                     p.width, p.height);
        // Scale 1 is the last try: a refusal there leaves the loop with p.screen still null.
        if (p.screen || settings.scale < 2) break;
        m1::log_line("a %dx%d picture is too large here (%s): trying %dx\n", p.width, p.height, SDL_GetError(),
                     settings.scale - 1);
        --settings.scale;
    }
    if (!p.screen) return false;
    // New video settings: the GPU's pictures are checked again.
    restart_checks(p.gpu.checks);
    SDL_SetTextureBlendMode(p.screen, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(p.screen, machine.render_scale > 1 ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    // A new streaming texture has undefined contents, so it is filled with zeros and shows black
    // until the first upload.
    std::vector<uint32_t> zeros(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 0);
    SDL_UpdateTexture(p.screen, nullptr, zeros.data(), p.width * 4);
    return true;
}

// p.aspect follows the setting or the window, while the machine may be held at 4:3 by the game.
// The two can therefore differ: the window stretches to p.aspect whatever shape the machine draws.
// The tolerance keeps rounding differences from setting the machine's aspect again.
void fit_picture_shape(presentation& p, model1& machine, const app_settings& settings, game_host& game) {
    int w = 0, h = 0;
    if (p.window) SDL_GetWindowSizeInPixels(p.window, &w, &h);
    p.aspect = picture_aspect(settings.picture_shape, w, h);
    const float aspect = game.keep_four_three() ? 1.3333334f : p.aspect;
    if (std::fabs(aspect - machine.aspect) > 0.001f) machine.set_aspect(aspect);
}

void update_window_title(presentation& p, const app_settings& settings, const char* game_title, int cabinet) {
    // Set before the early return below, since the aspect can change while the title text stays
    // the same.
    SDL_SetRenderLogicalPresentation(p.renderer, logical_width(p.aspect), 384, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    const std::string title = window_title_text(game_title, cabinet, settings.scale, settings.picture_shape);
    const char* before = SDL_GetWindowTitle(p.window);
    if (before && title == before) return;
    SDL_SetWindowTitle(p.window, title.c_str());
    m1::log_detail("display: the window's title: %s\n", title.c_str());
}

namespace {

// The caller must have checked that current_parts is set, as it is dereferenced here. The result
// is `out` itself, which is allocated again only when the frame size changes, so it holds until
// the next composition into the same buffer.
const bitmap_rgb32& composed_parts(bitmap_rgb32& out, const model1& machine) {
    const int w = machine.frame_picture.width, h = machine.frame_picture.height;
    if (out.width != w || out.height != h) out = bitmap_rgb32(w, h);
    model1::compose_cpu(*machine.current_parts, w, h, out.pixels);
    return out;
}

// The machine's picture as it stands: its parts laid together, or its frame.
const bitmap_rgb32& current_picture(model1& machine, bitmap_rgb32& scratch) {
    if (machine.picture_in_parts && machine.current_parts) return composed_parts(scratch, machine);
    return machine.frame_picture;
}

} // namespace

// The compositor is only given a sky when sky_pending reports one and has filled `sky`. Without
// usable composition the machine isn't even asked.
void hand_over_sky(presentation& p, model1& machine) {
    if (!composition_usable(p.gpu, machine.render_scale)) return;
    gpu_image sky;
    if (machine.sky_pending(sky)) preload_sky_texture(p.gpu.compositor, sky, 3145728);
}

// The ready and settle calls must enclose the drawing: the first prepares the targets a 3D may be
// drawn straight into, the second closes that off before anyone composes from p.parts. The
// machine's result goes back unchanged for compose_drawn_parts to interpret.
int32_t render_pass_parts(presentation& p, model1& machine, double t, bool present) {
    ready_gpu3d_targets(p.gpu, machine);
    const int32_t result = machine.render_parts(t, p.parts, present);
    settle_gpu3d_targets(p.gpu, machine);
    return result;
}

int32_t compose_pass_picture(presentation& p, model1& machine, double t, const bitmap_rgb32*& upload) {
    // Cleared before the drawing starts, so no pointer from an earlier pass stands while the
    // machine is at work.
    upload = nullptr;
    return compose_drawn_parts(p, machine, render_pass_parts(p, machine, t, true), t, upload);
}

// The first half of an arcade frame; present_arcade_frame settles the targets once the machine has
// drawn. Both switches on the machine are set together, and they are cleared as well as set, so a
// frame comes whole again as soon as blending starts or composition stops being usable.
void ready_arcade_parts(presentation& p, model1& machine) {
    const bool parts = !machine.blending_on && composition_usable(p.gpu, machine.render_scale);
    machine.arcade_parts = machine.compose_parts = parts;
    if (parts) ready_gpu3d_targets(p.gpu, machine);
}

void present_arcade_frame(presentation& p, model1& machine, const bitmap_rgb32*& upload) {
    settle_gpu3d_targets(p.gpu, machine);
    upload = nullptr;
    // Asked again here instead of relying on the answer ready_arcade_parts got. If composition is
    // no longer usable, whole_picture lays the same parts together on the CPU.
    if (machine.picture_in_parts && machine.current_parts && composition_usable(p.gpu, machine.render_scale)) {
        // A display width of 0 would divide by zero, and a frame narrower than the display would
        // give 0, so both cases end up as 1.
        const int factor = p.width > 0 ? std::max(1, machine.frame_picture.width / p.width) : 1;
        // Arcade frames pass their frame number as the moment, where blended pictures pass the
        // presentation time.
        if (!compose_frame_on_gpu(p.gpu, machine, factor, p.width, p.height, parts_kind::arcade,
                                  static_cast<double>(machine.frame_number)))
            upload = &machine.frame_picture;
        return;
    }
    upload = &whole_picture(p, machine);
}

// Turns the machine's result into a picture to upload. Result 1 gives null when the GPU composed
// it, frame_picture when the GPU failed, and p.composed when composition isn't usable; 2 gives
// frame_picture; 0 leaves null. A GPU failure still returns 1, so callers must look at `upload` to
// know whether there is something to copy.
int32_t compose_drawn_parts(presentation& p, model1& machine, int32_t result, double t, const bitmap_rgb32*& upload) {
    upload = nullptr;
    const bool gpu = composition_usable(p.gpu, machine.render_scale);
    if (result == 1 && gpu) {
        // Put together on the GPU, straight into the texture the picture is
        // drawn from; on a failure the machine has drawn it on the CPU.
        const int factor = p.width > 0 ? std::max(1, machine.frame_picture.width / p.width) : 1;
        if (!compose_frame_on_gpu(p.gpu, machine, factor, p.width, p.height, parts_kind::blended, t))
            upload = &machine.frame_picture;
        return result;
    }
    // The parts are laid together on the CPU.
    if (result == 1) upload = &composed_parts(p.composed, machine);
    if (result == 2) upload = &machine.frame_picture;
    return result;
}

// The reference is to p.composed or to the machine's own frame picture, so it must be used before
// either is drawn over.
const bitmap_rgb32& whole_picture(presentation& p, model1& machine) { return current_picture(machine, p.composed); }

// Clearing p.gpu.shown makes draw_picture go back to p.screen. This happens before the size test,
// so even a picture that is turned away ends the showing of the GPU's one. `factor` divides and
// must be at least 1.
void upload_picture(presentation& p, const bitmap_rgb32& picture, int factor) {
    p.gpu.shown = nullptr;
    // The copies below take their row length and row count from the texture's size, so a picture
    // of another size would be skewed or read past its end.
    if (!p.screen || picture.width / factor != p.width || picture.height / factor != p.height) return;
    if (factor == 1) {
        SDL_UpdateTexture(p.screen, nullptr, picture.pixels.data(), p.width * 4);
        return;
    }
    // Shrunk straight into the texture: no copy of the display-size picture.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(p.screen, nullptr, &pixels, &pitch)) {
        // SDL gives the pitch in bytes and the shrink wants it in pixels: a 992-wide texture with
        // a pitch of 4096 has rows 1024 pixels apart.
        antialias_downsample_rows(picture, factor, static_cast<uint32_t*>(pixels), pitch / 4, row_pool::get());
        SDL_UnlockTexture(p.screen);
        return;
    }
    // Without a lock the picture is shrunk into p.shrunk first and copied from there, with tightly
    // packed rows.
    SDL_UpdateTexture(p.screen, nullptr, antialias_downsample(picture, factor, p.shrunk, row_pool::get()), p.width * 4);
}

// Draws without presenting; that is left to the caller. A suppressed or missing picture still
// clears the window to black and counts as success, so false is kept for a real drawing failure.
bool draw_picture(presentation& p, const app_settings& settings, bool suppressed) {
    trace_display_stage(p, "clear begin");
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(p.renderer);
    trace_display_stage(p, "clear returned; picture/filter draw begin");
    SDL_Texture* picture = p.gpu.shown ? p.gpu.shown : p.screen;
    if (suppressed || !picture) return true;
    // No separate draw of the picture follows: this call does it along with the colours, and its
    // failure is what the caller sees as false.
    if (!update_colour_transform(p.colours, p.renderer, picture, nullptr, settings.crt_colours, settings.brightness,
                                 settings.gamma)) {
        m1::log_line("CRT colours: picture draw failed: %s\n", SDL_GetError());
        return false;
    }
    // Comes after the picture because it is laid over it.
    draw_screen_filter(p.filter, p.renderer, settings.screen_filter);
    return true;
}

// The returned pointer may lead into `out` or straight into a machine's frame picture, so it is
// good only until one of them changes. Null means the replay's picture has another size than the
// live one; width and height are set even then.
const uint32_t* capture_picture(presentation& p, model1& machine, const app_settings& settings,
                                std::vector<uint32_t>& out, int& width, int& height) {
    const int factor = antialias_factor(machine.render_scale, settings.scale);
    width = machine.frame_picture.width / factor;
    height = machine.frame_picture.height / factor;
    if (model1* replay = p.replay_machine) {
        if (replay->frame_picture.width != machine.frame_picture.width ||
            replay->frame_picture.height != machine.frame_picture.height) {
            m1::log_line("replay screenshot: picture size differs from the live display\n");
            return nullptr;
        }
        // Blended pictures depend on a moment, so the replay draws the one last kept in
        // replay_moment into its frame picture before that is read.
        if (replay->blending_on) replay->render_smooth(p.replay_moment, false);
        return antialias_downsample(replay->frame_picture, factor, out, row_pool::get());
    }
    bitmap_rgb32 scratch;
    if (p.machine_picture_unseen) {
        // The presented moment drawn again (from the kept state when the
        // machine has run on since).
        machine.redraw();
        p.machine_picture_unseen = false;
    }
    // A 3D drawn straight into the renderer's texture never came to the CPU:
    // the composed picture is read back from the GPU instead.
    const bool in_texture = machine.picture_in_parts && machine.current_parts && machine.current_parts->target_3d >= 0;
    gpu_compositor& c = p.gpu.compositor;
    // The read-back is used only when it has the size of the machine's frame. Otherwise `scratch`
    // stays empty and the picture comes from current_picture.
    if (in_texture && read_render_target(c) && c.target_width == machine.frame_picture.width &&
        c.target_height == machine.frame_picture.height) {
        scratch.width = c.target_width;
        scratch.height = c.target_height;
        scratch.pixels = std::move(c.pixels);
    }
    // An empty scratch means nothing was read back; current_picture may then fill the same buffer
    // with parts composed on the CPU.
    const bitmap_rgb32& picture = scratch.pixels.empty() ? current_picture(machine, scratch) : scratch;
    const uint32_t* pixels = antialias_downsample(picture, factor, out, row_pool::get());
    // Factor 1 hands back the picture itself: keep a copy past the scratch.
    if (pixels == scratch.pixels.data()) {
        out = std::move(scratch.pixels);
        pixels = out.data();
    }
    return pixels;
}

// The caller owns the surface and must destroy it. The logical presentation is put back whether or
// not the read worked, so later drawing keeps its letterbox.
SDL_Surface* read_window_pixels(SDL_Renderer* renderer) {
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_GetRenderLogicalPresentation(renderer, &lw, &lh, &mode);
    SDL_SetRenderLogicalPresentation(renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    SDL_SetRenderLogicalPresentation(renderer, lw, lh, mode);
    return shot;
}

bool read_back_window(SDL_Renderer* renderer, const std::string& path) {
    bool written = false;
    if (SDL_Surface* shot = read_window_pixels(renderer)) {
        if (SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_XRGB8888)) {
            std::vector<uint32_t> pixels(static_cast<size_t>(rgb->w) * static_cast<size_t>(rgb->h));
            // Surface rows may be padded while write_png takes no pitch, so the rows are packed:
            // with 800 pixels and a pitch of 3328, row 2 is read at byte 6656 and written at pixel
            // 1600.
            for (int y = 0; y < rgb->h; ++y)
                std::copy_n(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch),
                            rgb->w, pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rgb->w));
            written = write_png(path, pixels.data(), rgb->w, rgb->h);
            SDL_DestroySurface(rgb);
        }
        SDL_DestroySurface(shot);
    }
    return written;
}

// The file name is settled before the picture is captured, so running out of numbers costs no
// drawing. `shrunk` and `shown` have to live until write_png returns, because `pixels` may point
// into either.
std::string take_screenshot(presentation& p, model1& machine, const app_settings& settings, const std::string& data,
                            const std::string& game_id) {
    const std::string folder = data + "/Screenshots";
    std::error_code error;
    // With the error code passed in, a failure doesn't throw; a folder that couldn't be made shows
    // up later as a file that can't be written.
    std::filesystem::create_directories(folder, error);
    const std::string path = next_screenshot_path(folder, game_id, p.screenshots);
    if (path.empty()) return "Screenshot not saved: numbers up to 9999 are taken";
    std::vector<uint32_t> shrunk;
    int width = 0, height = 0;
    const uint32_t* pixels = capture_picture(p, machine, settings, shrunk, width, height);
    if (!pixels) return "Replay screenshot failed: picture size differs from the display";
    // The shape the player sees: the window stretches the picture to the
    // presentation's shape.
    std::vector<uint32_t> shown;
    const int shown_w = shown_width(p.aspect, height);
    // If shown_width gives 512 for a picture 496 wide, each row is stretched to 512 and the height
    // stays. A result of 0 or less leaves the picture as it is.
    if (shown_w > 0 && shown_w != width) {
        stretch_columns(pixels, width, height, shown_w, shown);
        pixels = shown.data();
        width = shown_w;
    }
    if (!write_png(path, pixels, width, height)) return "Screenshot not saved: couldn't write " + path;
    m1::log_line("screenshot: %s\n", path.c_str());
    return {};
}

const char* picture_kind(const model1& machine) {
    // Blending switched on does nothing for a game whose profile doesn't blend.
    const bool blends = machine.blending_on && machine.video && machine.video->blend_frames;
    return blends ? "interpolated pictures" : "whole-frame pictures";
}

void log_render_state(const presentation& p, const model1& machine, const app_settings& settings,
                      const std::string& label_3d, bool composed_on_gpu, const char* reason) {
    static constexpr const char* factors[] = {"off", "off", "2x", "3x"};
    const int factor = antialias_factor(machine.render_scale, settings.scale);
    // An antialiasing setting of 0 is named Low whatever the factor; other settings are named by
    // the factor, with 0 and 1 both reading "off". The index is capped at 3, the table's last
    // entry.
    const char* antialiasing = settings.antialiasing == 0 ? "Low" : factors[std::min(factor, 3)];
    const char* name = SDL_GetRendererName(p.renderer);
    int vsync = 0;
    SDL_GetRenderVSync(p.renderer, &vsync);
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(p.window));
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(p.window, &w, &h);
    m1::log_line("render state (%s): %dx (drawn at %dx), antialiasing %s, %s, the 3D: %s, the 2D on the %s (%s%s%s), %d "
                 "FPS, %s, vsync %d, screen %.2f Hz, window %d x %d\n",
                 reason, settings.scale, machine.render_scale, antialiasing, shape_name(settings.picture_shape, true),
                 label_3d.c_str(), composed_on_gpu ? "GPU" : "CPU", name ? name : "?",
                 p.compose_choice.empty() ? "" : ", ", p.compose_choice.c_str(), settings.fps,
                 picture_kind(machine), vsync,
                 mode ? static_cast<double>(mode->refresh_rate) : 0.0, w, h);
}

// Prints only while passes are left to trace, and flushes at once so that the line is out before
// the next display call begins.
void trace_display_stage(presentation& p, const char* stage) {
    if (p.trace_left <= 0) return;
    m1::log_detail("display frame: window=%u remaining=%d stage=%s\n", SDL_GetWindowID(p.window), p.trace_left,
                   stage);
    std::fflush(stderr);
}

void trace_pass_done(presentation& p) {
    if (p.trace_left > 0) --p.trace_left;
}

// Works with a null renderer. The driver is asked for only when the renderer is SDL's "gpu" one,
// so other renderers are logged as "n/a".
void log_display_state(const char* label, SDL_Window* window, SDL_Renderer* renderer) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    const char* name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    const char* driver = "n/a";
    if (name && std::string_view(name) == "gpu")
        if (SDL_GPUDevice* device = SDL_GetGPURendererDevice(renderer)) {
            const char* d = SDL_GetGPUDeviceDriver(device);
            driver = d ? d : "unknown";
        }
    m1::log_detail("display: %s: window=%u pixels=%dx%d flags=0x%llx renderer=%s gpu_driver=%s SDL=%d\n", label,
                   SDL_GetWindowID(window), w, h, static_cast<unsigned long long>(SDL_GetWindowFlags(window)),
                   name ? name : "unknown", driver, SDL_GetVersion());
    std::fflush(stderr);
}

bool log_display_event(const SDL_Event& event, SDL_Window* window, SDL_Renderer* renderer) {
    const char* name = nullptr;
    // Only the window events carry a window id and two data values; the two renderer resets skip
    // both the id test and the data.
    bool with_data = true;
    switch (event.type) {
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: name = "PIXEL_SIZE_CHANGED"; break;
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN: name = "ENTER_FULLSCREEN"; break;
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN: name = "LEAVE_FULLSCREEN"; break;
    case SDL_EVENT_RENDER_TARGETS_RESET: name = "RENDER_TARGETS_RESET"; with_data = false; break;
    case SDL_EVENT_RENDER_DEVICE_RESET: name = "RENDER_DEVICE_RESET"; with_data = false; break;
    default: return false;
    }
    if (with_data) {
        if (event.window.windowID != SDL_GetWindowID(window)) return false;
        m1::log_line("display: event=%s data=%d,%d\n", name, event.window.data1, event.window.data2);
    } else {
        m1::log_line("display: event=%s\n", name);
    }
    log_display_state("event received", window, renderer);
    return true;
}

// Traces the next three passes even if the change is refused. On refusal the setting and
// settings_changed are left alone.
void set_fullscreen(presentation& p, app_settings& settings, bool on, bool& settings_changed) {
    p.trace_left = 3;
    log_display_state(on ? "enter fullscreen: request" : "leave fullscreen: request", p.window, p.renderer);
    if (!SDL_SetWindowFullscreen(p.window, on)) {
        m1::log_line("display: fullscreen change failed: %s\n", SDL_GetError());
        std::fflush(stderr);
        return;
    }
    settings.fullscreen = on;
    settings_changed = true;
    log_display_state("fullscreen change returned; syncing", p.window, p.renderer);
    // A window system may carry out the change later, so this waits for it. A failed wait is only
    // logged, since the request itself was accepted.
    if (!SDL_SyncWindow(p.window)) m1::log_line("display: SDL_SyncWindow failed: %s\n", SDL_GetError());
    log_display_state("SDL_SyncWindow returned", p.window, p.renderer);
}

// Call it while the renderer still exists: SDL_DestroyRenderer frees the renderer's textures too,
// which would leave p.screen dangling. The window and renderer are not destroyed here.
void release_presentation(presentation& p) {
    end_gpu_composition(p.gpu);
    release_colour_shader(p.colours);
    release_screen_filter(p.filter);
    if (p.screen) SDL_DestroyTexture(p.screen);
    p.screen = nullptr;
}
