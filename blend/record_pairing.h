#pragma once
// Pairing the object slots of two logic frames of a game whose lists carry
// record ids: for each slot of the later frame, its partner in the earlier
// frame and, apart from that, a matrix to blend from, in the earlier frame's
// camera space. An object can have the second without the first: one held
// still in the world, one that was drawn as another object's attached part,
// a member of a rigid group whose anchor was found.
#include <cstdint>
#include <optional>
#include <vector>

#include "blend/camera.h"
#include "blend/logic_frame.h"

// The general inverse of a 4x4 matrix; none when it is singular.
std::optional<matrix4> inverse4(const matrix4& a);

// The result of pairing F0 with F1, one entry per slot of F1.
struct record_pairing {
    std::vector<int32_t> partners;        // F0 slot, or -1
    std::vector<matrix4> from_matrices;   // identity unless from_valid
    std::vector<uint8_t> from_valid;
};

// Pairs the slots of f1 with those of f0. `foreground_objects` lists the model
// ids that are drawn in front of everything and keep their list order. Both
// cameras must be invertible; with a singular one nothing is paired.
void pair_records(const std::vector<uint32_t>& foreground_objects, const logic_frame& f0, const logic_frame& f1,
                  record_pairing& out);
