#pragma once
// The loop's side of putting pictures together on the GPU: a picture the
// machine hands over in parts is composed by the GPU compositor and shown
// from its texture; pictures 1, 60 and 600 of each video setting are checked
// against the machine's own drawing; a failure falls back to the CPU for the
// run (a wrong picture) or for that render scale (a picture the GPU can't
// compose). M1_GPU_CHECK=N also checks every N-th picture, only to report.
#include "host/gpu_compositor.h"

#include <cstdint>
#include <functional>
#include <string>

class model1;
struct renderer_3d_context;

// Two pictures of w x h compared: pixels with another RGB differ unless the
// 3D came from the GPU's own textures and no channel is off by more than 2.
struct picture_comparison {
    long long differing = 0;
    long long beyond = 0;  // a channel off by more than 8
    int largest = 0;       // the largest channel difference of the differing pixels
    bool mismatch = false; // more than max(64, pixels / 100) beyond rounding
};
picture_comparison compare_pictures(const uint32_t* gpu, const uint32_t* cpu, int w, int h, bool gpu_3d);

struct composition_checks {
    int pictures = 0;         // pictures composed on the GPU
    int base = 0;             // the count when the video settings last changed
    int done = 0;             // scheduled checks done (of 3)
    int consecutive = 0;      // checks in a row whose pictures differed
    bool check_next = false;  // the last check asked for the next picture
    bool dumps_written = false;
    int every = 0;            // M1_GPU_CHECK; 0 off
    std::string dump_folder;  // M1_GPU_CHECK_DUMP
    int periodic_checked = 0, periodic_differing = 0;
};

// Whether the next composed picture will be checked (by the schedule or
// M1_GPU_CHECK): the machine then must not run ahead while it is composed,
// since the check has it draw the same picture again.
bool check_due_next(const composition_checks& c, bool benchmark);
// Counts a composed picture; true when the schedule checks it.
bool count_composed_picture(composition_checks& c, bool benchmark);
enum class check_verdict { kept, check_next, fall_back };
// Logs what the check of picture `number` found and says what follows.
check_verdict judge_check(composition_checks& c, const picture_comparison& r, int number, int w, int h);
// New video settings (scale, antialiasing): they are checked again.
void restart_checks(composition_checks& c);

struct gpu_composition {
    gpu_compositor compositor;
    composition_checks checks;
    bool on = false;               // the start-up test passed and no check failed since
    SDL_Texture* shown = nullptr;  // this pass's picture was composed: the texture to draw
    bool benchmark = false;        // a benchmark run checks nothing
    std::string data_folder;       // where a failed check leaves its two pictures
    renderer_3d_context* r3d = nullptr;  // the notice for the player; null: none
    // Waits for a machine frame the loop started early, before the machine
    // draws the picture again on the CPU; empty: none ever runs early.
    std::function<void()> wait_for_early_frame;
};

// M1_GPU_CHECK and M1_GPU_CHECK_DUMP, read once at the start.
void read_check_switches(gpu_composition& g);
bool composition_usable(const gpu_composition& g, int render_scale);

// Blended live pictures, whole live frames, a race replay's pictures.
enum class parts_kind { blended, arcade, replay };
// Composes the machine's current parts at its picture size and shrinks them
// by `factor` into the display size. True: the picture is in g.shown. False:
// composition failed or a check found it wrong, and the machine has drawn
// the picture on the CPU into its frame picture.
bool compose_frame_on_gpu(gpu_composition& g, model1& machine, int factor, int display_w, int display_h,
                          parts_kind kind, double moment);
// A race replay's picture: the playback machine's current parts composed
// and checked as the live ones are. A failure bars the live picture's render
// scale (`live_scale`), turns the playback machine's GPU switches off and has
// it draw the picture for `moment` whole; false then, or when a check found
// the picture wrong (the playback machine has drawn it on the CPU).
bool compose_replay_on_gpu(gpu_composition& g, model1& playback, int live_scale, int factor, int display_w,
                           int display_h, double moment);
// Before the machine makes its parts, while it draws its GPU 3D straight
// into the back end's targets: the renderer's textures over them at the
// picture's size (a failure turns the machine's switch off for good).
void ready_gpu3d_targets(gpu_composition& g, model1& machine);
// After: a machine that turned that switch off itself (a failed drawing)
// lets the textures go.
void settle_gpu3d_targets(gpu_composition& g, model1& machine);
// SDL's render-targets-reset and render-device-reset events: the composed
// textures are gone; a device reset also takes the 3D's wrapped targets.
void composition_render_reset(gpu_composition& g, model1& machine, bool device);
// The report at shut-down, and the shader and sampler released.
void end_gpu_composition(gpu_composition& g);
