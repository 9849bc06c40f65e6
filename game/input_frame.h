#pragma once
// One machine frame of player inputs, as recordings, scripts and scripted runs
// hand them to a machine.
#include <array>
#include <cstdint>

struct input_frame {
    std::array<uint8_t, 3> buttons{};  // a set bit is a pressed input
    std::array<int32_t, 8> analog{-1, -1, -1, -1, -1, -1, -1, -1};  // -1 leaves the channel as it is
    uint32_t cheats = 0;
};
