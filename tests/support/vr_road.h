#pragma once
// A synthetic Beginner course in a TGP data ROM, for the qualifying driver's
// tests and benchmark: bands of road along given directions.
//
// Header-only, like vr_machine.h.
#include "game/vr/scripted_runs.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace test_support {

using game::vr::beginner_road_rows;

inline constexpr uint32_t rom_base = 64;
inline constexpr double band_length_units = 10;

// A road of bands 10 units long, each two lanes wide (lane rows side by
// side share an edge), heading as `directions` say (0 along +z, growing
// towards +x); the rows left over are small squares far away, each a band of
// its own. Band k's back centre is point k, its front centre point k + 1.
struct synthetic_road {
    std::vector<double> directions;
    std::vector<std::array<double, 2>> points;  // x, z
    std::vector<uint32_t> words;

    explicit synthetic_road(std::vector<double> dirs) : directions(std::move(dirs)) {
        words.assign(rom_base + 16 * beginner_road_rows, 0);
        words[34] = rom_base;
        points.push_back({0, 0});
        for (double d : directions) {
            const auto& p = points.back();
            points.push_back({p[0] + band_length_units * std::sin(d), p[1] + band_length_units * std::cos(d)});
        }
        int row = 0;
        for (size_t k = 0; k < directions.size(); ++k) {
            const double d = directions[k];
            const double nx = std::cos(d), nz = -std::sin(d);  // across the road
            const auto& b = points[k];
            const auto& f = points[k + 1];
            for (const double inner : {-4.0, 0.0}) {
                const double outer = inner + 4;
                set_row(row++, {f[0] + inner * nx, f[1] + inner * nz}, {f[0] + outer * nx, f[1] + outer * nz},
                        {b[0] + outer * nx, b[1] + outer * nz}, {b[0] + inner * nx, b[1] + inner * nz});
            }
        }
        for (; row < beginner_road_rows; ++row) {
            const double x = 50000 + 20.0 * row;
            set_row(row, {x, 10}, {x + 1, 10}, {x + 1, 0}, {x, 0});
        }
    }

    void set_row(int row, std::array<double, 2> c0, std::array<double, 2> c1, std::array<double, 2> c2,
                 std::array<double, 2> c3) {
        const std::array<double, 2> corners[4] = {c0, c1, c2, c3};
        for (int k = 0; k < 4; ++k) {
            words[rom_base + 16 * row + 3 * k] = std::bit_cast<uint32_t>(static_cast<float>(corners[k][0]));
            words[rom_base + 16 * row + 3 * k + 2] = std::bit_cast<uint32_t>(static_cast<float>(corners[k][1]));
        }
    }

    // The player halfway along band k, facing along it.
    game::vr::road_player player_on(int k, int speed = 0) const {
        game::vr::road_player p;
        p.row = 2 * k;
        p.x = static_cast<float>((points[k][0] + points[k + 1][0]) / 2);
        p.z = static_cast<float>((points[k][1] + points[k + 1][1]) / 2);
        p.speed = speed;
        p.heading = static_cast<int>(std::lround(-directions[static_cast<size_t>(k)] * 65536 / 6.283185307179586));
        return p;
    }
};

} // namespace test_support
