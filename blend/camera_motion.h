#pragma once
// The camera's motion between two logic frames as the camera repair keeps
// it: the board holds a ring of 16, and a record written for one pair of
// frames seeds, judges and lends its residuals to the pairs that follow.
#include <array>
#include <cstdint>
#include <vector>

struct camera_motion {
    int32_t from_frame = 0;  // `frame` of the earlier logic frame
    int32_t to_frame = 0;    // `frame` of the later one
    std::array<double, 3> mean_shift{};  // mean of d − s over the inliers
    double turn_degrees = 0.0;           // the rotation's angle
    double relative_motion = 0.0;        // Σ|d − s| over Σ distance weights of the inliers
    bool valid = false;                  // the motion explains the scene
    std::array<double, 9> rotation{};    // row-major
    std::array<double, 3> translation{};
    std::vector<float> residuals;  // per slot of the later frame, after the repair
};
