#pragma once
// Virtua Racing's cabinet settings in its 93C46 EEPROM image, read and
// written in the game's own format. Getters give -1 when the value can't be
// read; setters give true only when they changed the image, and then store a
// fresh checksum. An image without the magic words is one the game hasn't
// initialised yet: getters and setters then say nothing.
#include <cstddef>
#include <cstdint>

class model1;

namespace game::vr {

enum class machine_setting : std::size_t { car_color = 0, race_type = 1, course_select = 2, difficulty = 3 };
inline constexpr std::size_t machine_setting_count = 4;

int machine_setting_value(model1& machine, machine_setting setting);
bool set_machine_setting(model1& machine, machine_setting setting, int value);
int monitor_type(model1& machine);
bool set_monitor_type(model1& machine, int type);
bool set_link_player(model1& machine, int player);
bool set_live_monitor(model1& machine);
bool set_standalone(model1& machine);
int coin_setting(model1& machine);
bool set_coin_setting(model1& machine, int setting);
int language_value(model1& machine);
bool set_language(model1& machine, int language);

// CRC-16 with polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t eeprom_crc(const uint8_t* bytes, std::size_t size);

inline constexpr uint32_t coinage_table = 0xFC6924;
inline constexpr int free_play_coins = 26;

} // namespace game::vr
