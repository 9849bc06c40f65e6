// A forged Star Wars Arcade cockpit on a synthetic machine, widened to 16:9
// and shown in a window, for a person to look at the side strips the module
// draws. W switches the wide cockpit off and on, F12 saves what the window
// shows as a PNG in the folder named on the command line (default "."),
// Escape quits. No game data is involved.
#include "game/swa/swa_game.h"
#include "tests/support/machine_window.h"
#include "tests/support/swa_cockpit.h"
#include "tests/support/synthetic_machine.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    test_support::synthetic_machine m("swa");
    m->set_render_scale(1);
    m->set_aspect(16.0f / 9.0f);
    test_support::put_swa_cockpit(m.machine());

    std::printf("%dx%d picture, %d columns a side, wide cockpit on\n", m->frame_picture.width,
                m->frame_picture.height, m->extra_columns);
    std::fflush(stdout);
    bool on = true;
    return test_support::run_machine_window(m.machine(), "Star Wars Arcade cockpit", folder, "swa_cockpit",
                                            [&](SDL_Keycode key) {
                                                if (key != SDLK_W) return;
                                                on = !on;
                                                game::swa::set_wide_cockpit(m.machine(), on);
                                                std::printf("wide cockpit %s\n", on ? "on" : "off");
                                            });
}
