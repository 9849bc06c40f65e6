// Objects of the display list: models fetched from polygon memory or the
// polygon ROM, transformed, lit, culled and clipped into the buffers.
#include "board/model1.h"

// The fetch comes with the polygon ROM models; until then an object adds no polygons.
void model1::push_object(uint32_t, uint32_t, uint32_t, float&, uint32_t, const game::model_bounds*, bool, bool) {}
