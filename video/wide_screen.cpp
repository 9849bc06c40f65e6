// The wide screen's steps on a layer picture (curtains, backdrop sides, HUD
// pinning, clipped scrolling sides) and the replacement sky's identity. They
// come with the wide-screen work; until then a widened layer shows the plane
// as drawn and no replacement sky is known.
#include "board/model1.h"

void model1::pin_hud_tiles(bitmap_rgb32&, int, const void*) {}

void model1::fill_backdrop_sides(bitmap_rgb32&, int, int) {}

void model1::clip_scrolling_sides(bitmap_rgb32&, int, int) {}

void model1::find_curtains(layer_cache& cache, int, int) {
    std::fill(cache.curtain_rows.begin(), cache.curtain_rows.end(), 0);
}

int model1::sky_identity() { return -1; }
