#pragma once
// A presented picture's finish hook. Some facts about the picture must reach
// the machine exactly once and before the machine may run its next frame; the
// host can start that frame in the middle of composition (the board's let-go
// call). render_smooth therefore puts a run-once wrapper of its hook into the
// machine's pending-finish slot for the time of the drawing: the let-go call
// runs it there, or render_smooth runs it itself when the drawing is done.
//
// The hooks point at render_smooth's own locals; render_smooth empties the
// slot before it returns (also when it leaves by an exception), so no hook
// outlives them.
#include <cstdint>
#include <functional>

class model1;

namespace blend {

// The plain hook: marks the picture taken and, when it is presented, what
// the last presentation showed.
struct render_smooth_finish_hook {
    model1* machine = nullptr;
    const bool* draw = nullptr;  // the picture is presented
    const double* time = nullptr;
    void operator()() const;
};

// The hook of a blended picture: the 3D drawing's notes of the live list come
// back and the blend flags are cleared, so that drawing outside render_smooth
// takes plain matrices; then what the plain hook does.
struct render_smooth_blend_finish_hook {
    model1* machine = nullptr;
    const bool* saved_render_done = nullptr;
    const int32_t* saved_blend_objects = nullptr;
    const render_smooth_finish_hook* plain = nullptr;
    void operator()() const;
    // Only the first half: what must never stay set after the drawing.
    void restore() const;
};

// Runs the hook at most once: the flag is set before the call, so a hook
// that throws is not run again.
struct render_smooth_chain_hook {
    bool* done = nullptr;
    const std::function<void()>* hook = nullptr;
    void operator()() const {
        if (*done) return;
        *done = true;
        (*hook)();  // an empty hook throws std::bad_function_call
    }
};

} // namespace blend
