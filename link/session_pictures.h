#pragma once
// The session's pictures: after the frames of a pass each view (a running
// player, or the Live Monitor) makes a picture when its frame rate, a
// change on screen or a screenshot asks for one; each window with a new
// picture is cleared, its views drawn letterboxed into their places through
// the CRT colours and the screen filter, window 1 gets the screenshot, the
// notice and the menu, and the window is presented.
//
// The game thread may run cabinet 1's next frame while its picture is
// composed or presented: the hand-offs are the caller's (see
// picture_handoffs), so that this step needs no knowledge of the worker.
#include "link/session.h"
#include "video/frame_parts.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The points at which the game thread's frame may be handed over; each is
// optional.
struct picture_handoffs {
    // Before cabinet 1's parts are made: true when a continuation that starts
    // the next frame early was installed in its machine.
    std::function<bool()> install_early;
    // After them: the continuation removed (whether it ran or not), and a
    // frame in flight waited for before the parts are composed.
    std::function<void()> after_parts;
    // The machine drew nothing although the continuation was installed and
    // never ran: the frame runs now. False ends the session (exit code 1).
    std::function<bool()> nothing_drawn;
    // Just before window 1 is presented.
    std::function<void()> before_present;
    // After window 1's present: the frame in flight finished. False ends the
    // session (exit code 1).
    std::function<bool()> after_present;
};

// What persists of the pictures from pass to pass.
struct session_picture_state {
    std::array<float, session_slots> aspect{};   // the aspect each view's picture was made for; 0 never
    std::array<bool, session_slots> made{};      // the view made a picture in this pass
    std::array<SDL_Rect, session_slots> viewport{};
    std::array<SDL_Texture*, session_slots> texture{};  // what the view shows (not owned)
    std::array<gpu_parts, session_slots> parts;
    int screenshots = 0;       // this session's last screenshot number
    bool shot_taken = false;   // M1_SHOT_AT's picture was saved
    uint64_t fps_since_ns = 0; // the frame-rate text's last update
    int fps_presents = 0;      // window 1's presents since
    uint64_t presents = 0;     // window 1's presents in all
    float refresh_hz = 0;      // window 1's display refresh rate; 0 unknown
    uint64_t refresh_read_ns = 0;
    bool pictures_skipped = false;  // this pass made no picture (it waited for LAN peers)
};

// The pass as the pictures see it.
struct picture_pass {
    uint64_t now_ns = 0;
    bool waiting_for_peers = false;  // a linked LAN game waits for the other computers
    bool lan_booting = false;        // every window shows black with the menu
};

// The earliest time of a view's next picture at `rate` pictures a second
// after one was made at `now_ns` on the schedule `deadline` (0: none yet):
// the first multiple of the period past now, so a late pass makes up none.
uint64_t next_view_deadline(uint64_t deadline, uint64_t now_ns, int rate);

// A viewport's picture aspect: its width / height, kept within 4:3 and 32:9
// (64:9 for a wide view beside a shared Live Monitor).
float view_aspect(const SDL_Rect& viewport, bool wide);

// The notice text of window 1: "Paused" (with `paused_notice`) and each
// view's cabinet notice on a line of its own.
std::string session_notice_text(const session_state& s, bool paused_notice);

// Every view's picture, every window with a new one drawn and presented;
// 0 to go on, else the session's exit code.
int session_pictures(session_state& s, session_picture_state& p, const picture_pass& pass,
                     const picture_handoffs& handoffs = {});

// The frame-rate text: at least half a second after its last update,
// window 1's presents a second (cabinet 1's show-FPS setting) or nothing.
void update_frame_rate_text(session_state& s, session_picture_state& p, uint64_t now_ns);

// SDL's render device was reset: every display's picture textures are gone,
// and every cabinet that composed on the GPU draws whole pictures from now
// on, with one line.
void forget_render_device(session_state& s, session_picture_state& p);
