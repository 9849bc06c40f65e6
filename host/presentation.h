#pragma once
// Putting the machine's picture on the window: the screen texture at display
// size, its upload (shrunk from the render scale when antialiasing), the draw
// through the CRT colour transform into the letterboxed logical presentation,
// the screen filter over it, and the pictures saved as PNG files
// (screenshots, the window read back at a chosen pass).
#include "common/picture.h"
#include "host/crt_colours.h"
#include "host/gpu_composition.h"
#include "host/screen_filter.h"
#include "video/frame_parts.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

class model1;
class game_host;
struct app_settings;

struct presentation {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* screen = nullptr;  // streaming, at display size (picture_texture_format)
    int width = 0, height = 0;      // the display size
    float aspect = 1.3333334f;      // the current picture aspect
    std::vector<uint32_t> shrunk;   // the picture at display size when the lock fails
    colour_shader_state colours;
    screen_filter_state filter;
    int screenshots = 0;            // the run's last screenshot number
    int trace_left = 0;             // display-frame trace lines still to print (passes)
    bool picture_stale = true;      // the machine's picture doesn't match the display size yet
    bool picture_dirty = false;     // the machine's picture was drawn again: a stopped game shows it next pass
    gpu_parts parts;                // a blended picture's parts
    bitmap_rgb32 composed;          // parts composed on the CPU, at the render scale
    gpu_composition gpu;            // parts composed on the GPU, when the start-up test passed
    std::string compose_choice;     // why the start chose where the 2D goes, when it measured
    // The machine's picture was drawn without being shown (a frame of a
    // scene-change hold): the window still shows the one before.
    bool machine_picture_unseen = false;
    // A race replay's playback machine while one is open (screenshots come
    // from it), and the moment its blended picture was drawn for.
    model1* replay_machine = nullptr;
    double replay_moment = 0.0;
};

// While a display change is fresh (full screen, a display event), each stage
// of the next passes is logged with the window's id.
void trace_display_stage(presentation& p, const char* stage);
// After each present: one pass fewer to trace.
void trace_pass_done(presentation& p);
// "display: <label>: window=... pixels=... flags=... renderer=... gpu_driver=... SDL=..."
void log_display_state(const char* label, SDL_Window* window, SDL_Renderer* renderer);
// A display event of `window` (its size, full screen) or of the renderer
// (targets or device reset) logged with the display's state; false for
// any other event, which says nothing.
bool log_display_event(const SDL_Event& event, SDL_Window* window, SDL_Renderer* renderer);
// Enters or leaves full screen; the setting follows when it worked.
void set_fullscreen(presentation& p, app_settings& settings, bool on, bool& settings_changed);

// The format of a streamed picture texture. The pictures are drawn without
// blending, so their alpha byte is never shown: on a renderer whose own
// format is XRGB8888 (SDL's software renderer on a window surface without
// alpha) they go up as XRGB8888 and are scaled straight onto the window,
// where ARGB8888 made SDL convert each frame through a window-sized scratch
// picture. The GPU renderers' own format is ARGB8888: they keep it.
SDL_PixelFormat picture_texture_format(SDL_Renderer* renderer);

// (Re)makes the screen texture, stepping `scale` down while the renderer
// refuses the size; sets the machine's render scale.
bool make_screen_textures(presentation& p, model1& machine, app_settings& settings);
// The picture shape from the setting or the window; the machine follows.
void fit_picture_shape(presentation& p, model1& machine, const app_settings& settings, game_host& game);
// The window title and the logical presentation (384 units high).
void update_window_title(presentation& p, const app_settings& settings, const char* game_title, int cabinet);
// A coming replacement sky goes up to the compositor a slice a pass, ahead
// of its use, when pictures are composed on the GPU.
void hand_over_sky(presentation& p, model1& machine);
// The picture parts for presentation moment t, composed: the one function
// the loop calls for a blended picture when composition is usable. The
// machine may let itself go (the installed continuation) in the middle of
// the drawing. Returns 0 when nothing new was drawn, 1 when the parts were
// composed, 2 when the machine drew the picture whole into its frame
// picture. `upload` is the picture to upload, null when nothing is to be
// uploaded (nothing new, or put together on the GPU: p.gpu.shown).
int32_t compose_pass_picture(presentation& p, model1& machine, double t, const bitmap_rgb32*& upload);
// The first half of it: `model1::render_parts` for moment t into p.parts,
// with the renderer's textures ready for a 3D drawn straight into them.
int32_t render_pass_parts(presentation& p, model1& machine, double t, bool present);
// The second half of it: lays together the parts `model1::render_parts`
// drew into p.parts for moment t (`result` is what it returned).
int32_t compose_drawn_parts(presentation& p, model1& machine, int32_t result, double t, const bitmap_rgb32*& upload);
// The machine's picture as it stands: its parts laid together, or its frame.
const bitmap_rgb32& whole_picture(presentation& p, model1& machine);
// Before machine frames run without blending: their frame ends hand their
// pictures over as parts while the compositor can take them with the 3D in
// its textures (a scaled or widened picture), else whole.
void ready_arcade_parts(presentation& p, model1& machine);
// The whole frame the machine drew at its frame end: composed on the GPU
// when it came as parts (null `upload`, the picture in p.gpu.shown), else
// the picture to upload.
void present_arcade_frame(presentation& p, model1& machine, const bitmap_rgb32*& upload);
// Brings a picture at the machine's render scale to the screen texture.
void upload_picture(presentation& p, const bitmap_rgb32& picture, int factor);
// Clears the window and draws the picture and the screen filter; false when
// the picture's draw failed (the run ends).
bool draw_picture(presentation& p, const app_settings& settings, bool suppressed);
// The picture the window shows, at display size (what screenshots save):
// the machine's current one, drawn again when the machine has drawn one
// since that nobody saw.
const uint32_t* capture_picture(presentation& p, model1& machine, const app_settings& settings,
                                std::vector<uint32_t>& out, int& width, int& height);
// The whole window as the renderer holds it now, written as PNG.
bool read_back_window(SDL_Renderer* renderer, const std::string& path);
// The whole window as drawn so far (the logical presentation switched off
// for the read); null with SDL's error when it can't be read.
SDL_Surface* read_window_pixels(SDL_Renderer* renderer);
// A screenshot into "<data>/Screenshots"; the text to show the player, or
// empty when it was written.
std::string take_screenshot(presentation& p, model1& machine, const app_settings& settings, const std::string& data,
                            const std::string& game_id);
// "interpolated pictures" when frame blending is on and the game's profile
// blends, else "whole-frame pictures": the summary line's words.
const char* picture_kind(const model1& machine);
// The one-line summary of the display state.
void log_render_state(const presentation& p, const model1& machine, const app_settings& settings,
                      const std::string& label_3d, bool composed_on_gpu, const char* reason);
void release_presentation(presentation& p);
