#pragma once
// Drives a scripted run (game::auto_play) on a machine as a host does: the
// driver prepares the machine, then before each frame its machine_inputs for
// frame = frames run + 1 go into the machine (button bytes stored inverted,
// as the I/O board's latches are active low; analog values other than -1
// through set_analog_input), the frame runs, and check_frame judges it. The
// run stops at the first failure text, at the driver's frame budget or at
// `stop_after` frames, whichever comes first; the verdict is asked last.
//
// Header-only: a test links the game modules it drives itself.
#include "board/model1.h"
#include "game/game_types.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

namespace test_support {

struct scripted_run_result {
    int frames_run = 0;
    std::string failure;  // check_frame's first non-empty text
    std::string verdict;
};

// Feeds one frame of a driver's inputs into the machine's latches.
inline void apply_driver_inputs(model1& m, const input_frame& in) {
    for (std::size_t i = 0; i < in.buttons.size(); ++i) m.input_bytes[i] = static_cast<uint8_t>(~in.buttons[i]);
    for (std::size_t c = 0; c < in.analog.size(); ++c)
        if (in.analog[c] != -1) m.set_analog_input(static_cast<int>(c), static_cast<uint8_t>(in.analog[c]));
}

// `stop_after` 0: the budget alone ends the run (a budget of 0 then runs
// nothing). `between_frames`, when set, runs after each frame's check: a
// fixture's way to change the machine as the game would.
inline scripted_run_result run_scripted(game::auto_play& driver, model1& m, int stop_after = 0,
                                        const std::function<void(int frame)>& between_frames = {}) {
    scripted_run_result r;
    driver.prepare_machine(m);
    const int budget = driver.frame_budget();
    const int last = stop_after > 0 && budget > 0 ? std::min(stop_after, budget) : std::max(stop_after, budget);
    while (r.frames_run < last && r.failure.empty()) {
        const int n = r.frames_run + 1;
        apply_driver_inputs(m, driver.machine_inputs(n, m));
        m.run_frame();
        r.frames_run = n;
        r.failure = driver.check_frame(n, m);
        if (between_frames) between_frames(n);
    }
    r.verdict = driver.verdict();
    return r;
}

} // namespace test_support
