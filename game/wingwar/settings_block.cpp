/*
 * Reads and changes the game's settings block, kept in backup RAM and in the I/O board's EEPROM. A
 * block counts only when its tag and checksum agree. The setters check their arguments, change a
 * copy and pass it to commit, which raises the write counter, seals the block and stores it in
 * both places. Assignments and coin settings need a valid RAM block, while the link role can also
 * start from the EEPROM. new_eeprom builds a first block from the defaults in the program image.
 */
#include "game/wingwar/settings_block.h"

#include "board/model1.h"
#include "board/model1io.h"
#include "game/eeprom_words.h"
#include "game/settings_checksum.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace game::wingwar {

namespace {

using block_bytes = std::array<uint8_t, settings_block_size>;

constexpr std::size_t block_offset = settings_block_address - 0x400000;
constexpr char tag[6] = {'S', '3', '2', 'A', 'F', '0'};
constexpr std::size_t checksum_byte = 8;
constexpr std::size_t counter_byte = 10;
// Bytes 10 to 67 are summed, so the counter, coin, link and role bytes are covered; the tag and
// the checksum itself are not.
constexpr std::size_t checked_first = 10, checked_end = 68;
constexpr std::size_t copy_first = 68;
constexpr std::size_t coin_byte = 14;
constexpr int coin_bytes = 6;
constexpr std::size_t link_byte = 36, role_byte = 37;
constexpr uint32_t worn_counter = 10000;
constexpr uint32_t checksum_start = 0x000DEB00;

// The game's defaults in its program image.
constexpr std::size_t defaults_offset = 0x3DAB4;
constexpr std::size_t difficulty_byte = 23;

uint16_t stored_checksum(const uint8_t* b) { return uint16_t(b[checksum_byte] | b[checksum_byte + 1] << 8); }
uint32_t counter(const uint8_t* b) {
    return uint32_t(b[counter_byte]) | uint32_t(b[counter_byte + 1]) << 8 | uint32_t(b[counter_byte + 2]) << 16 |
           uint32_t(b[counter_byte + 3]) << 24;
}
// The tag lies outside the summed bytes, so it has to be compared on its own.
bool valid(const uint8_t* b) {
    return std::memcmp(b, tag, sizeof tag) == 0 && stored_checksum(b) == settings_checksum(b);
}

uint8_t* ram_block(model1& m) { return m.backup_ram.data() + block_offset; }

// The block in RAM, when it is valid.
std::optional<block_bytes> ram_copy(model1& m) {
    const uint8_t* b = ram_block(m);
    if (!valid(b)) return std::nullopt;
    block_bytes copy;
    std::copy_n(b, copy.size(), copy.begin());
    return copy;
}

// The machine's EEPROM: the standard I/O board's, else the advanced one's,
// else the board's own copy in its I/O window.
game::eeprom_bytes eeprom_image(model1& m) {
    if (m.io_board) return game::eeprom_bytes_of(m.io_board->inputs.eeprom);
    if (m.io_board2) return game::eeprom_bytes_of(m.io_board2->inputs.eeprom);
    game::eeprom_bytes b{};
    std::copy_n(m.io_window_ram + game::window_eeprom_offset, b.size(), b.begin());
    return b;
}

void store_eeprom_image(model1& m, const game::eeprom_bytes& b) {
    if (m.io_board)
        game::store_eeprom_bytes(m.io_board->inputs.eeprom, b);
    else if (m.io_board2)
        game::store_eeprom_bytes(m.io_board2->inputs.eeprom, b);
    else
        std::copy(b.begin(), b.end(), m.io_window_ram + game::window_eeprom_offset);
}

// The RAM block, else the EEPROM's when that one is valid.
std::optional<block_bytes> block_or_eeprom_copy(model1& m) {
    if (std::optional<block_bytes> b = ram_copy(m)) return b;
    const game::eeprom_bytes e = eeprom_image(m);
    if (!valid(e.data())) return std::nullopt;
    return e;
}

// A fresh checksum and its copy behind the changed bytes.
void seal(block_bytes& b) {
    const uint16_t sum = settings_checksum(b.data());
    b[checksum_byte] = uint8_t(sum);
    b[checksum_byte + 1] = uint8_t(sum >> 8);
    std::copy(b.begin() + checksum_byte, b.begin() + checked_end, b.begin() + copy_first);
}

// The changed image, counted, into the RAM block and the EEPROM.
bool commit(model1& m, block_bytes b) {
    const uint32_t count = counter(b.data());
    if (count >= worn_counter) return false;
    // The counter is little-endian and part of the summed bytes, so it is raised before sealing. A
    // count of 255 becomes the bytes 0, 1, 0, 0.
    for (int i = 0; i < 4; ++i) b[counter_byte + size_t(i)] = uint8_t((count + 1) >> (8 * i));
    seal(b);
    std::copy(b.begin(), b.end(), ram_block(m));
    store_eeprom_image(m, b);
    return true;
}

int64_t coin_bytes_of(const block_bytes& b) {
    int64_t value = 0;
    // Reading from the last byte down makes byte 14 the lowest of the 48-bit value, matching the
    // order set_coin_setting writes.
    for (int i = coin_bytes - 1; i >= 0; --i) value = value << 8 | b[coin_byte + size_t(i)];
    return value;
}

} // namespace

uint16_t settings_checksum(const uint8_t* block) {
    return game::settings_checksum(block + checked_first, checked_end - checked_first, checksum_start);
}

// Gives -1 for an unknown index, for an invalid RAM block and for a stored value outside the row's
// range.
int assignment_value(model1& m, std::size_t index) {
    if (index >= assignment_count) return -1;
    const std::optional<block_bytes> b = ram_copy(m);
    if (!b) return -1;
    const assignment_row& row = wingwar_assignment_table[index];
    const int value = (*b)[row.byte];
    return value < row.values ? value : -1;
}

// All values are checked before the block is read, so one bad value changes nothing. Values equal
// to the stored ones are still committed and use up a count.
bool set_assignments(model1& m, const std::array<int, assignment_count>& values) {
    for (std::size_t i = 0; i < assignment_count; ++i)
        if (values[i] < 0 || values[i] >= wingwar_assignment_table[i].values) return false;
    std::optional<block_bytes> b = ram_copy(m);
    if (!b) return false;
    for (std::size_t i = 0; i < assignment_count; ++i) (*b)[wingwar_assignment_table[i].byte] = uint8_t(values[i]);
    return commit(m, *b);
}

bool valid_coin_setting(int64_t value) {
    // The unsigned shift also turns away negative numbers, so the -1 that coin_setting returns for
    // a missing value can't be written back.
    if (static_cast<uint64_t>(value) >> 48 != 0) return false;
    auto byte = [&](int n) { return uint8_t(value >> (8 * n)); };
    return byte(0) < 26 && byte(2) != 0 && byte(3) != 0 && byte(4) != 0;
}

int64_t coin_setting(model1& m) {
    const std::optional<block_bytes> b = ram_copy(m);
    if (!b) return -1;
    const int64_t value = coin_bytes_of(*b);
    return valid_coin_setting(value) ? value : -1;
}

bool set_coin_setting(model1& m, int64_t value) {
    if (!valid_coin_setting(value)) return false;
    std::optional<block_bytes> b = ram_copy(m);
    // False also means that the value was already there; skipping that write saves a count.
    if (!b || coin_bytes_of(*b) == value) return false;
    for (int i = 0; i < coin_bytes; ++i) (*b)[coin_byte + size_t(i)] = uint8_t(value >> (8 * i));
    return commit(m, *b);
}

// Clears bits 0 to 7, 14 and 15, then sets bit 15 and a low byte of 25, the highest
// valid_coin_setting accepts. The addition can't carry into the kept bits: low bits 0x4203 become
// 0x0200 and then 0x8219.
int64_t free_play_coin_setting(int64_t value) { return (value & ~int64_t{0xC0FF}) + 0x8019; }

// Returns 0 for unlinked, 1 or 2 for the role, -1 without a valid block and -2 when the bytes
// contradict each other. An unlinked block may hold any role byte.
int link_role(model1& m) {
    const std::optional<block_bytes> b = block_or_eeprom_copy(m);
    if (!b) return -1;
    const uint8_t linked = (*b)[link_byte], role = (*b)[role_byte];
    if (linked > 1 || (linked == 1 && role != 1 && role != 2)) return -2;
    return linked == 0 ? 0 : role;
}

bool set_link_role(model1& m, int role) {
    if (role < 0 || role > 2) return false;
    std::optional<block_bytes> b = block_or_eeprom_copy(m);
    if (!b) return false;
    const uint8_t linked = role == 0 ? 0 : 1;
    // Turning the link off keeps the stored role byte, so only the link byte changes.
    const uint8_t kept_role = role == 0 ? (*b)[role_byte] : uint8_t(role);
    if ((*b)[link_byte] == linked && (*b)[role_byte] == kept_role) return false;
    (*b)[link_byte] = linked;
    (*b)[role_byte] = kept_role;
    // When the block came from the EEPROM, this also puts a valid one into RAM.
    return commit(m, *b);
}

// Returns an empty vector if the program image is too short or lacks the tag at the defaults. The
// machine itself isn't changed.
std::vector<uint8_t> new_eeprom(model1& m) {
    const std::vector<uint8_t>& image = m.rom_regions[model1::regions::maincpu];
    if (image.size() < defaults_offset + checked_end) return {};
    if (std::memcmp(image.data() + defaults_offset, tag, sizeof tag) != 0) return {};
    block_bytes b{};
    std::copy_n(image.begin() + std::ptrdiff_t(defaults_offset), checked_end, b.begin());
    b[difficulty_byte] = 0;
    b[counter_byte] = 1;
    // Sealing follows the two changes because bytes 10 and 23 are both summed; it also fills bytes
    // 68 to 127, which weren't copied from the image.
    seal(b);
    return {b.begin(), b.end()};
}

} // namespace game::wingwar
