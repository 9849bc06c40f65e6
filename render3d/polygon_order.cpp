// The order a batch of polygons is drawn in, and its drawing.
#include "board/model1.h"

// Until the ordering rule arrives a batch is drawn in gathering order.
void model1::sort_quads() {
    sorted_count = 0;
    for (quad_t* q = quad_batch; q != quad_end; ++q) sorted_quads[sorted_count++] = q;
}

// The fill comes with the CPU rasteriser; until then a batch leaves no pixels.
void model1::draw_quads(bitmap_rgb32&, const rectangle&) {}
