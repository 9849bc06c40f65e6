#pragma once
// The scanline and CRT screen filters: a texture the size of the picture on
// the window, laid over the picture with a blend that multiplies (doubling
// where the texture is half bright), so each game line keeps its middle and
// darkens towards its edges.
#include <SDL3/SDL_render.h>

#include <cstdint>
#include <vector>

class row_pool;

// The filter's texels (0xFFRRGGBB) for a picture `width` x `height` window
// pixels; `mode` 1 scanlines, 2 CRT. With `custom_blend` the values are
// scaled for the doubling blend and to keep the average brightness; without
// it, for SDL's modulate blend.
std::vector<uint32_t> screen_filter_texels(int width, int height, int mode, bool custom_blend, row_pool& pool);

// One filter texture's rule, for cutting it into row bands: the texels it
// fills (row by row, `width` each) and the shape of its game lines.
struct screen_filter_job {
    uint32_t* texels = nullptr;
    int width = 0, height = 0, mode = 1;
    double scale = 255.0;  // 255, or the doubling blend's scale that keeps the average brightness
    double depth = 0;      // a game line's edge has the gain 1 + depth
    int period = 1;        // window rows per game line
    bool two_rows = false; // two window rows per game line: they alternate
};
screen_filter_job make_screen_filter_job(uint32_t* texels, int width, int height, int mode, bool custom_blend);
// The texels of rows [first, end): row gain, the CRT's column gains and
// vignette, scaled; every band of one texture on its own thread.
void session_filter_rows(const screen_filter_job& job, int first, int end);

struct screen_filter_state {
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0, mode = 0;
};

// Draws the filter over the picture's logical presentation rectangle
// (`screen_filter` 1 or 2; anything else draws nothing).
void draw_screen_filter(screen_filter_state& s, SDL_Renderer* renderer, int mode);
void release_screen_filter(screen_filter_state& s);
