#pragma once
// One number for the state a V60 program leaves in a machine, for comparing
// two runs of it frame by frame: every RAM the game writes (work and backup
// RAM, both display lists, the palette and the 3D colour tables), the V60's
// registers and its cycle balance.
#include "board/model1.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

inline uint64_t fnv(uint64_t h, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3;
    return h;
}

template <class T> uint64_t fnv(uint64_t h, const std::vector<T>& v) { return fnv(h, v.data(), v.size() * sizeof(T)); }

inline uint64_t machine_hash(const model1& m) {
    uint64_t h = 0xcbf29ce484222325;
    h = fnv(h, m.work_ram);
    h = fnv(h, m.backup_ram);
    for (const auto& list : m.display_lists) h = fnv(h, list);
    h = fnv(h, m.palette_ram);
    h = fnv(h, m.colour_table_ram);
    h = fnv(h, m.cpu.reg, sizeof(m.cpu.reg));
    return fnv(h, m.cpu.cycle_counter, sizeof(int32_t));
}

} // namespace test_support
