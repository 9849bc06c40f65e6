#pragma once
// Wing War's "S32AF0" settings block: the game's seven assignments, its coin
// setting and its link role, kept in a 128-byte block of the battery-backed
// RAM at 0x40F800 with a copy in the 93C46 EEPROM. Bytes 10 to 67 are guarded
// by a 16-bit checksum at byte 8 and counted by a write counter at byte 10;
// bytes 68 to 127 repeat bytes 8 to 67. An invalid block, a worn counter
// (10000 writes) or a value the game doesn't know is refused: readers give
// -1, writers false, and nothing changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class model1;

namespace game::wingwar {

inline constexpr uint32_t settings_block_address = 0x40F800;
inline constexpr std::size_t settings_block_size = 128;

struct assignment_row {
    std::string_view name;  // as the game's settings screen names it
    std::size_t byte;       // in the block
    int values;             // stored values 0 to values - 1
    int shown_base;         // a stored v is shown as base + v x step
    int shown_step;
};
inline constexpr std::size_t assignment_count = 7;
inline constexpr std::array<assignment_row, assignment_count> wingwar_assignment_table{{
    {"Game difficulty", 23, 8, 1, 1},
    {"Expert mode game time", 29, 17, 60, 15},
    {"Dog fight mode life", 25, 13, 16, 4},
    {"Expert mode life", 26, 13, 16, 4},
    {"Dog fight mode life (VS)", 27, 13, 16, 4},
    {"Expert mode life (VS)", 28, 13, 16, 4},
    {"Advertise sound", 24, 2, 0, 1},
}};

// The game's own checksum over bytes 10 to 67 of a block.
uint16_t settings_checksum(const uint8_t* block);

// The stored value of assignment `index`, or -1.
int assignment_value(model1& machine, std::size_t index);
// All seven at once (table order); values equal to the stored ones still write.
bool set_assignments(model1& machine, const std::array<int, assignment_count>& values);

// The six coin bytes (block byte 14 lowest) as one value.
bool valid_coin_setting(int64_t value);
int64_t coin_setting(model1& machine);
// False as well when the block already holds the value.
bool set_coin_setting(model1& machine, int64_t value);
// The free-play form of a coin setting.
int64_t free_play_coin_setting(int64_t value);

// 0 stand-alone, 1 or 2 the linked roles, -1 no valid block, -2 bytes the
// game doesn't know. Both read the EEPROM's copy when the RAM block is invalid.
int link_role(model1& machine);
bool set_link_role(model1& machine, int role);

// A fresh block from the program image's defaults: counter 1, difficulty 0;
// empty when the image holds no "S32AF0" defaults.
std::vector<uint8_t> new_eeprom(model1& machine);

} // namespace game::wingwar
