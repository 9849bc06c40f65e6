#pragma once
// Frame blending's records kept in the board: the logic frames that pair the
// game's own frames, the per-list bookkeeping gathered while the V60 writes
// the display lists, and a kept copy for still pictures.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

// One complete display list as frame blending keeps it.
struct logic_frame {
    bool complete = false;
    uint64_t frame_number = 0;
};

struct motion_record {
    uint32_t record = 0;
    uint32_t word = 0;
};

// What frame blending notes about one display list while the V60 writes it.
struct list_bookkeeping {
    std::vector<uint32_t> records;
    std::vector<uint8_t> written;
    uint32_t marker = 0;
    uint8_t marker_set = 0;
    std::vector<motion_record> motions;
};

struct list_records {
    std::array<list_bookkeeping, 2> lists;
    std::array<std::map<uint32_t, uint32_t>, 2> object_records;
    std::array<std::map<uint32_t, uint32_t>, 2> markers;
};

// A spare set of three logic frames and blending values, for a still picture.
struct kept_picture {
    logic_frame current, previous, older;
    float blend_position = 0.0f;
    bool valid = false;
};
