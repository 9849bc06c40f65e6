#pragma once
// Star Wars Arcade's "S32A" settings block: the game's four assignments and
// its coin setting, kept in a 128-byte block of the battery-backed RAM at
// 0x40FC80 and in the 93C46 EEPROM. Bytes 10 to 67 are guarded by a 16-bit
// checksum at byte 8; bytes 68 to 127 repeat bytes 8 to 67. An invalid block
// (not yet written by the game, or damaged) reads as -1 and refuses every
// write; the module never repairs it.
#include <cstddef>
#include <cstdint>

class model1;

namespace game::swa {

inline constexpr uint32_t settings_block_address = 0x40FC80;
inline constexpr std::size_t settings_block_size = 128;

enum class game_assignment : int { first = 0, second = 1, third = 2, fourth = 3 };

// The block's checksum: a 32-bit register shifted left through 0x10210000,
// each byte entering its low 8 bits, eight trailing shifts; the high half.
uint16_t settings_crc(const uint8_t* data, std::size_t length, uint32_t start = 0xDEBDEB00u);

// The choice (0 to count - 1), or -1.
int game_assignment_value(model1& machine, game_assignment assignment);
// Writes the RAM block and the EEPROM; false (nothing written) for an invalid
// block or choice. A choice equal to the current one is written again.
bool set_game_assignment(model1& machine, game_assignment assignment, int choice);
// The 40-bit coin setting, or -1.
long long coin_setting(model1& machine);
// False for an invalid block, a value outside 40 bits, or the value already stored.
bool set_coin_setting(model1& machine, long long value);

} // namespace game::swa
