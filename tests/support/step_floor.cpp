/*
 * Lays out a grid of tiles, tilts none of them but gives each a random yaw and height, and emits
 * four step records per tile, one a side. The seed fixes the order of draws, yaw before height, so
 * equal settings repeat the floor.
 */
#include "tests/support/step_floor.h"

#include <cmath>
#include <random>

namespace test_support {

std::vector<render3d::step_t> floor_steps(const step_floor& f) {
    using render3d::vec3;
    std::mt19937 random(f.seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<render3d::step_t> records;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.columns; ++c) {
            const float yaw = f.heading + f.turn * unit(random);
            const float cy = std::cos(yaw), sy = std::sin(yaw);
            const float y = f.height + 4.0f * f.tolerance * unit(random);
            // Columns are centred on the eye: ten of side 10 start at x = -50 to 40.
            const float x0 = (float(c) - float(f.columns) / 2) * f.tile, z0 = float(r) * f.tile + f.near;
            auto place = [&](float x, float z) { return vec3{cy * x - sy * z, y, sy * x + cy * z}; };
            const vec3 corners[4] = {place(x0, z0), place(x0 + f.tile, z0), place(x0 + f.tile, z0 + f.tile),
                                     place(x0, z0 + f.tile)};
            // Read before the tile's four records are added, so they share one number: 0, 1, 2 and
            // on.
            const uint32_t group = static_cast<uint32_t>(records.size() / 4);
            for (int k = 0; k < 4; ++k) {
                render3d::step_t s;
                s.start = corners[k];
                s.end = corners[(k + 1) & 3];
                s.centre = place(x0 + f.tile / 2, z0 + f.tile / 2);
                s.down = {0, 1, 0};
                s.tolerance = f.tolerance;
                s.colour = (r * 64 + c) & 0xFFFFFF;
                s.group = group;
                records.push_back(s);
            }
        }
    return records;
}

} // namespace test_support
