#pragma once
// The windows of a session and what draws into them. Every player cabinet
// draws into cabinet 1's window; the Live Monitor shares it or has one of its
// own. Per cabinet: whether its display's renderer puts its pictures
// together (the compositor), and which back end draws its 3D (the CPU, a GPU
// back end on the renderer's own device, or on a device of its own), every
// GPU start guarded by the cabinet's marker file so that a driver that kills
// the process makes the next launch draw on the CPU. Also the local link
// over the running cabinets, the render settings of all views at once, and
// full screen.
#include "link/session.h"

#include <SDL3/SDL.h>

// The marker's name in a cabinet's save folder.
inline constexpr const char* gpu_marker_name = "gpu-start.crashed";

// Cabinet 1's window (1280 x 480 side by side, 800 x 600 top and bottom;
// `fullscreen` -1 follows its setting) and renderer: SDL's software one
// after a GPU start of this build killed a run, its "gpu" one when the 3D
// setting asks for the GPU, else SDL's usual one; vsync on. False with one
// line when the window, the marker or every renderer failed.
bool open_first_display(session_state& s, int fullscreen);

// Looks for the cabinet's marker (a previous GPU start of this build that
// never finished) or writes it before this run's first GPU start; nothing
// for a cabinet whose 3D renderer is the CPU. False on a file error.
bool read_cabinet_gpu_marker(session_cabinet& cabinet);

// Decides whether the display's renderer composes the cabinet's pictures,
// re-making a renderer of a display of its own that can't. False only when
// no renderer could be made.
bool choose_cabinet_compositor(session_cabinet& cabinet);

// Decides the cabinet's 3D back end for `renderer_3d` 0 (CPU), 1 (GPU) or 2
// (Auto). A GPU that can't start or draws wrong leaves the cabinet on the
// CPU with its notice; false only on a marker file error.
bool choose_cabinet_renderer(session_cabinet& cabinet, int renderer_3d);

// Brings the Live Monitor and the local link in line with the player count
// and cabinet 1's `live_monitor` setting; false with one line when a
// cabinet, the link or the monitor's display can't be made.
bool setup_cabinet_link(session_state& s);

// Gives the Live Monitor its display: cabinet 1's window (setting 1, or three
// players), else a window of its own.
bool open_live_monitor(session_state& s);

// Every view's render scale, smoothing, filters and volumes from its
// settings (the Live Monitor follows cabinet 1's); new pictures at once and
// the queued sound dropped.
void apply_render_scale(session_state& s);

// Every view's picture shape; a host that must reset for it raises
// `s.reset_needed`.
void set_picture_shape_all(session_state& s, int shape);

// Cabinet 1's window into or out of full screen; every player's setting
// follows. False with one line when SDL refuses.
bool toggle_fullscreen(session_state& s, bool on);

// F11, Alt+Return, and F (Shift allowed) while no player slot binds it.
bool is_fullscreen_key(const session_state& s, const SDL_KeyboardEvent& key);
