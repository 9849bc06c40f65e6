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
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

    // ---- Program-image options (guarded: another ROM revision is left alone) ----
    // True when the image changed.
    bool set_no_time_limit(bool on);
    // Blanks the free-play texts: how many were blanked (0 once hidden).
    int hide_free_play_text();
    void show_free_play_text();
    // The ring's four sizes from a width (width / 20 each, 500 to 5019); 0
    // puts the game's own back. False when refused.
    bool set_ring_width(int width);
    // Another character in Akira's select slot: 0 Akira, 1 to 7 Siba, Jeff,
    // Takeru, Rekka, Score, Aeon, Dural (clamped).
    void set_akira_slot(int character);
    // A 56 x 64 picture (0xAARRGGBB, rows of 56) of at most 15 colours drawn
    // in Akira's slot; an empty view takes it off. Any other size is refused.
    bool set_akira_icon(std::span<const uint32_t> pixels);
    bool set_strands_moved(bool on);

    // ---- Fight, player and ranking options ----
    // Full energy (bit 0 player 1, bit 1 player 2), one-hit knock-outs and a
    // held clock on the fight now in RAM; a host calls it every frame.
    void fight_cheats(int full_energy_players, bool one_hit, bool hold_clock);
    void set_kage_unmasked(bool on);
    void set_random_fighter(bool on, bool moves, bool cpu);
    // "" Akira's own, "*" a random fighter, "#1" to "#7" a secret character,
    // or a name of the catalogue (spaces dropped, case ignored).
    bool set_random_player(int player, std::string_view choice);
    const std::map<std::string, uint32_t>& random_fighter_names();
    bool random_select_hidden(bool idle);
    // One line per named ranking entry: its ten bytes in hex, a space, the name.
    std::string ranking_names();
    void set_ranking_names(std::string_view text);
    uint32_t ranking_names_version() const;
    std::vector<std::string> screen_names() const;
    bool load_screen(const std::string& name, std::vector<uint32_t> pixels, int width, int height);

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
