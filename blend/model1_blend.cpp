// Blending steps that later work fills: until then games that pair by
// records show the newer frame unblended.
#include "board/model1.h"

void model1::blend_by_records(const logic_frame&, const logic_frame&, double) {}
