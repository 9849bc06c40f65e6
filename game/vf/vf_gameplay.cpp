/*
 * Settings are read and changed by a round trip through the EEPROM image. Each call checks the
 * game, unpacks the bytes into 64 words and gives up if the header is absent. A setter then
 * compares, replaces only the bytes it owns and hands the words to write_words, which renews the
 * checksum and writes the whole image back. Nothing is cached between calls, so a getter sees what
 * the game itself has stored since.
 */
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "game/eeprom_words.h"
#include "game/vf/vf_game.h"

#include <algorithm>
#include <optional>

namespace game::vf {

namespace {

constexpr uint32_t checksum_word = 4;
constexpr uint32_t first_checked_word = 8;

struct eeprom_words {
    std::array<uint16_t, 64> w{};
};

// The image as words, or none without the "SEGA" header.
std::optional<eeprom_words> read_words(model1& m) {
    const game::eeprom_bytes b = game::read_eeprom_bytes(m);
    eeprom_words e;
    for (int i = 0; i < 64; ++i) e.w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    if (e.w[0] != 0x5345 || e.w[1] != 0x4741) return std::nullopt;
    return e;
}

// Also updates the checksum word in the caller's `e`. Setters must come through here, or the
// stored checksum no longer matches the words.
void write_words(model1& m, eeprom_words& e) {
    game::eeprom_bytes b{};
    for (int i = 0; i < 64; ++i) {
        b[2 * i] = static_cast<uint8_t>(e.w[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(e.w[i]);
    }
    const uint16_t crc = crc16_xmodem(b.data() + 2 * first_checked_word, b.size() - 2 * first_checked_word);
    // The low byte goes first: a CRC of 0x1234 is stored as 0x3412.
    e.w[checksum_word] = static_cast<uint16_t>((crc & 0xFF) << 8 | crc >> 8);
    b[2 * checksum_word] = static_cast<uint8_t>(e.w[checksum_word] >> 8);
    b[2 * checksum_word + 1] = static_cast<uint8_t>(e.w[checksum_word]);
    game::write_eeprom_bytes(m, b);
}

int clamp_to(const assignment_row& row, int value) { return std::clamp(value, row.minimum, row.maximum); }

} // namespace

// An empty range gives 0; the single byte 0x01 gives 0x1021.
uint16_t crc16_xmodem(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool gameplay::is_vf() const { return machine->game_id == PROFILE.id; }

int gameplay::coin_setting() const {
    if (!is_vf()) return -1;
    const auto e = read_words(*machine);
    if (!e) return -1;
    // Only the high bytes count: words 0x01AA and 0x02BB give 0x0102.
    return (e->w[8] >> 8) << 8 | (e->w[10] >> 8);
}

bool gameplay::set_coin_setting(int value) {
    if (!is_vf()) return false;
    auto e = read_words(*machine);
    if (!e) return false;
    if (value == ((e->w[8] >> 8) << 8 | (e->w[10] >> 8))) return false;
    e->w[8] = static_cast<uint16_t>(((value >> 8) & 0xFF) << 8 | (e->w[8] & 0xFF));
    e->w[10] = static_cast<uint16_t>((value & 0xFF) << 8 | (e->w[10] & 0xFF));
    write_words(*machine, *e);
    return true;
}

int gameplay::assignment_value(assignment a) const {
    const auto index = static_cast<std::size_t>(a);
    if (!is_vf() || index >= vf_assignment_table.size()) return -1;
    const auto e = read_words(*machine);
    if (!e) return -1;
    const assignment_row& row = vf_assignment_table[index];
    return clamp_to(row, (e->w[row.word] >> row.shift) & 0xFF);
}

bool gameplay::set_assignment(assignment a, int value) {
    const auto index = static_cast<std::size_t>(a);
    if (!is_vf() || index >= vf_assignment_table.size()) return false;
    auto e = read_words(*machine);
    if (!e) return false;
    const assignment_row& row = vf_assignment_table[index];
    const int wanted = clamp_to(row, value);
    uint16_t& word = e->w[row.word];
    // Compared with the raw byte, not the clamped reading: a stored 9 in a 2 to 5 range reads as
    // 5, yet setting 5 still writes.
    if (wanted == ((word >> row.shift) & 0xFF)) return false;
    // Two assignments share word 24, so the other byte is kept: 0x0304 with 5 at shift 8 becomes
    // 0x0504.
    word = static_cast<uint16_t>((word & ~(0xFFu << row.shift)) | uint32_t(wanted) << row.shift);
    write_words(*machine, *e);
    return true;
}

} // namespace game::vf
