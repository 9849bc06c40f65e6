#pragma once
// A floor of square tiles in view space as a blended picture leaves it:
// every tile an instance of its own with a small height error and turn,
// and each of its four sides a crack-closing step record. Tests check the
// pairing on it; the benchmark times it.
#include <cstdint>
#include <vector>

#include "render3d/crack_steps.h"

namespace test_support {

struct step_floor {
    uint32_t seed = 1;
    int rows = 10, columns = 10;
    float tile = 10.0f;       // side, view units
    float turn = 0.0f;        // largest turn of one tile about the eye's vertical, radians
    float tolerance = 0.5f;   // of every record; heights err by up to four of these
    float heading = 0.0f;     // the whole floor's turn about the eye's vertical
    float height = 10.0f;     // below the eye (down is +y)
    float near = 50.0f;       // depth of the first row before the turn
};

std::vector<render3d::step_t> floor_steps(const step_floor& floor);

} // namespace test_support
