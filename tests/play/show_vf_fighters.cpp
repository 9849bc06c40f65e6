// A forged Virtua Fighter scene on a machine built from the synthetic
// fighter models and the synthetic Virtua Fighter image, shown in a window,
// for a person to look at the module's video hooks and the random fighters'
// frame work: the first player plays a made fighter whose torso and
// borrowed head (PAI's) are the scene's models, in front of a stage wall.
// Each showing is a machine frame of the fighter's head pose and build-up:
// the fighter builds up group by group (white, grey, then its colours), its
// head is turned by PAI's lean, the neck fit moves the head down onto the
// torso over a few frames, and the outfit turns the torso green-yellow.
//
// Keys: B builds the fighter up again (as when it comes into a fight),
// W wireframe on and off (VF_WIREFRAME, as the module reads it when its
// hooks are made), F fighters only and S stage only (VF_FIGHTERS_ONLY,
// VF_STAGE_ONLY), N the neck fit off and on, C random fighters off and on
// (off: the game's own picture), F12 saves what the window shows as a PNG
// in the folder named on the command line (default "."), Escape quits. No
// game data is involved.
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "tests/support/machine_window.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_fighter_scene.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace test_support;

constexpr float unit = 80.0f;

void toggle_env(const char* name, bool& on) {
    on = !on;
    if (on) setenv(name, "1", 1);
    else unsetenv(name);
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    synthetic_machine s("vf", {.polygons = vf_fighter_polygons(unit, 8), .program = vf_scene_program()});
    model1& m = s.machine();
    m.set_render_scale(1);
    vf_paint_scene(m);
    const std::shared_ptr<game::vf::gameplay_state> state = game::vf::state_of(m);
    vf_scene_made_fighter(m, *state, 0.6f, 0.25f, 6);
    const vf_scene_layout layout{.unit = unit};

    std::printf("%dx%d picture, neck fit on, random fighters on: the made fighter builds up\n", m.frame_picture.width,
                m.frame_picture.height);
    std::fflush(stdout);
    bool wire = false, fighters_only = false, stage_only = false, colours = true;
    return run_machine_window(m, "Virtua Fighter video hooks", folder, "vf_fighters", [&](SDL_Keycode key) {
        switch (key) {
        case SDLK_B:
            // Forgotten, it comes in again at the next frame.
            state->build_record[0] = 0;
            std::printf("build-up from frame %llu\n", static_cast<unsigned long long>(m.frame_number + 1));
            break;
        case SDLK_W:
            // The wireframe colour is read when the hooks are made: make them again.
            wire = !wire;
            if (wire) setenv("VF_WIREFRAME", "ffff40", 1);
            else unsetenv("VF_WIREFRAME");
            m.callbacks.quad_colour = nullptr;
            {
                const bool no_fit = state->video.no_neck_fit;
                game::vf::configure_video(m, state, m.callbacks);
                state->video.no_neck_fit = no_fit;
            }
            std::printf("wireframe %s\n", wire ? "on" : "off");
            break;
        case SDLK_F:
            toggle_env("VF_FIGHTERS_ONLY", fighters_only);
            std::printf("fighters only %s\n", fighters_only ? "on" : "off");
            break;
        case SDLK_S:
            toggle_env("VF_STAGE_ONLY", stage_only);
            std::printf("stage only %s\n", stage_only ? "on" : "off");
            break;
        case SDLK_N:
            state->video.no_neck_fit = !state->video.no_neck_fit;
            std::printf("neck fit %s\n", state->video.no_neck_fit ? "off" : "on");
            break;
        case SDLK_C:
            colours = !colours;
            state->random_on = colours;
            std::printf("random fighters %s\n", colours ? "on" : "off");
            break;
        default: break;
        }
    }, [&] {
        ++m.frame_number;
        vf_scene_fighter_frame(*state);
        vf_draw_scene(m, layout);
    });
}
