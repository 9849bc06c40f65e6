#pragma once
// Where and with what each view of a session is drawn: a view (a player
// cabinet, or the Live Monitor) takes a rectangle of its window, its picture
// is letterboxed to its shape inside it, and the scanline or CRT filter is
// laid over that picture. Also the textures a cabinet's pictures go through
// and the session's screenshot writer.
#include "link/session.h"

#include <SDL3/SDL.h>

#include <string>

// The place of `view` (0 to count - 1 the players, `count` a Live Monitor
// that shares the window) in a window output of width x height. The views
// share a group area of the picture's aspect (`aspect` 0: the window's own,
// kept within 4:3 to 32:9), centred in the window; all zero for an empty
// window.
SDL_Rect fit_aspect_rect(cabinet_layout layout, int width, int height, int view, int count, bool monitor_shares,
                         float aspect);

// The largest rectangle of `aspect` centred in `area`, unrounded; all zero
// for an empty area.
SDL_FRect letterbox_rect(SDL_Rect area, float aspect);

// A streaming ARGB8888 texture that a cabinet's finished picture is copied
// into, drawn without blending; none when it can't be made.
SDL_Texture* make_picture_texture(SDL_Renderer* renderer, int width, int height);

// Keeps the cabinet's target textures (renderer textures over its 3D back
// end's render targets) in step with the size of its 3D picture, while its
// 3D is drawn straight into them. A renderer that can't wrap them moves the
// cabinet to reading its 3D back, for good, with one line.
void make_display_texture(session_cabinet& cabinet);
void free_display_textures(session_cabinet& cabinet);

// Draws view `view`'s screen filter (its cabinet's `screen_filter`) over its
// picture, the letterboxed `aspect` part of `viewport`. The display keeps one
// filter texture per view, made again only for another size or mode. False
// with one line when a texture can't be made, uploaded or drawn.
bool draw_view_filter(session_state& s, SDL_Renderer* renderer, int view, SDL_Rect viewport, float aspect);

// The whole render output written as a PNG file; false with one line.
bool save_screenshot(SDL_Renderer* renderer, const std::string& path);

// "Player 1" for slot 0.
std::string player_label(int slot);
