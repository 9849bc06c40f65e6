#pragma once
// The start-up benchmark's synthetic frame: a sky band of wide quads, a
// slanted 8 x 8 lattice, a few translucent-looking dark marks and a crowd of
// small, skewed quads in two clusters. The same numbers on every machine: one
// linear congruential generator runs through all groups.
#include <cstdint>
#include <vector>

struct bench_quad {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float shift = 0.0f;  // the bottom edge's sideways offset
    uint32_t colour = 0;
    uint32_t object = 0;
};

struct bench_random {
    uint32_t state = 0x1234567;
    // The next number in [0, 1): the new state's top 24 bits.
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// 1140 quads for a w x h picture, in drawing order.
std::vector<bench_quad> bench_scene(int w, int h);
