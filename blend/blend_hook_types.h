#pragma once
// Frame blending's and the replays' records that a game's hooks return.
#include <array>
#include <cstdint>

namespace game {

// The pose of one car a replay camera may follow (1316 bytes, as the module
// lays it out).
struct replay_camera_rig {
    uint32_t id = 0;  // record id of the car
    // Per view (0-5, and 6-11 for the same views in the rear view): a 3x3
    // rotation, then an offset.
    std::array<std::array<float, 12>, 12> view_cameras{};
    std::array<std::array<float, 9>, 12> view_rotations{};  // blended as quaternions
    bool has_rotations = false;
    std::array<std::array<float, 2>, 12> sky_shifts{};  // horizontal (2048 a turn), vertical
    std::array<std::array<float, 2>, 12> zooms{};       // used when both are above 0
    std::array<int32_t, 12> view_identities{};          // equal identities blend
    std::array<float, 12> car_matrix{};                 // three columns, then the translation
    bool has_car_matrix = false;
    uint32_t texture = 0;  // the car's body, drawn when the list holds no object of it
    uint32_t model = 0;
};
static_assert(sizeof(replay_camera_rig) == 1316);

// The sky view inputs kept with a logic frame: two groups of four values.
struct replay_sky_inputs {
    std::array<float, 4> a{};
    std::array<float, 4> b{};
};

// Where the game keeps a record it may have stopped drawing, and whether it
// still counts as visible.
struct record_visibility {
    uint32_t record = 0;
    std::array<float, 3> position{};  // world position
    bool visible = false;
};

} // namespace game
