#pragma once
// Virtua Fighter's settings on a running machine, for a host between machine
// frames. The facade holds only the machine; on a machine of another game
// every operation changes nothing and gives its neutral result (-1 or false).
//
// The game keeps its coin setting and six assignments in the 93C46 EEPROM:
// words 0 and 1 are "SEGA", word 4 the byte-swapped CRC-16/XMODEM of words
// 8 to 63 taken high byte first. An image without the header (not yet
// written by the game) reads as -1 and is never written.
#include <array>
#include <cstddef>
#include <cstdint>

class model1;

namespace game::vf {

class gameplay {
public:
    enum class assignment : int { first = 0, second, third, fourth, fifth, sixth };

    explicit gameplay(model1& machine) : machine(&machine) {}

    // The 16-bit coin setting, or -1.
    int coin_setting() const;
    // True when the image changed (false for the value already stored).
    bool set_coin_setting(int value);
    // The assignment's value within its range, or -1.
    int assignment_value(assignment a) const;
    // The value clamped into the assignment's range; true when the image changed.
    bool set_assignment(assignment a, int value);

private:
    bool is_vf() const;
    model1* machine;
};

struct assignment_row {
    uint32_t word = 0;
    uint32_t shift = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
};
inline constexpr std::array<assignment_row, 6> vf_assignment_table{{
    {24, 8, 2, 5},
    {24, 0, 2, 5},
    {16, 8, 0, 3},
    {29, 8, 0, 1},
    {27, 0, 0, 1},
    {13, 0, 0, 1},
}};

// CRC-16 with polynomial 0x1021, start 0, most significant bit first.
uint16_t crc16_xmodem(const uint8_t* data, std::size_t length);

} // namespace game::vf
