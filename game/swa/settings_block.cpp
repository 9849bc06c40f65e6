/*
 * Reads and changes a few settings in a block of game RAM, keeping its checksum, its second copy
 * and the EEPROM in step. Readers and setters locate the block and test its tag and checksum
 * before using it. Setters then change their bytes and hand over to commit.
 */
#include "game/swa/settings_block.h"

#include "board/model1.h"
#include "game/eeprom_words.h"
#include "game/settings_checksum.h"

#include <algorithm>
#include <cstring>

namespace game::swa {

namespace {

constexpr std::size_t block_offset = settings_block_address - 0x400000;
constexpr std::size_t checksum_byte = 8;
constexpr std::size_t checked_first = 10;
constexpr std::size_t checked_length = 58;
constexpr std::size_t copy_first = 68;
constexpr std::size_t coin_first = 15;
constexpr int coin_bytes = 5;

struct assignment_row {
    // The stored byte is the choice plus the bias: with bias 1, byte value 3 means choice 2, and 0
    // falls outside the choices and reads as -1.
    std::size_t byte;
    int bias;
    int choices;
};
constexpr assignment_row assignment_rows[4] = {{29, 1, 5}, {30, 1, 5}, {31, 1, 5}, {14, 0, 2}};

uint8_t* block(model1& m) { return m.backup_ram.data() + block_offset; }

uint16_t computed_checksum(const uint8_t* b) { return settings_crc(b + checked_first, checked_length); }
uint16_t stored_checksum(const uint8_t* b) { return uint16_t(b[checksum_byte] | b[checksum_byte + 1] << 8); }

bool has_tag(const uint8_t* b) { return std::memcmp(b, "S32A", 4) == 0; }
bool valid(const uint8_t* b) { return has_tag(b) && stored_checksum(b) == computed_checksum(b); }

// A fresh checksum, the copy behind the block, and the whole block into the EEPROM.
void commit(model1& m, uint8_t* b) {
    // The order matters: the new checksum has to be in place before bytes 8 to 67 are copied to 68
    // to 127, and the EEPROM image is taken last so that it holds both.
    const uint16_t sum = computed_checksum(b);
    b[checksum_byte] = uint8_t(sum);
    b[checksum_byte + 1] = uint8_t(sum >> 8);
    std::copy(b + checksum_byte, b + copy_first, b + copy_first);
    game::eeprom_bytes image{};
    std::copy_n(b, settings_block_size, image.begin());
    game::write_eeprom_bytes(m, image);
}

const assignment_row* row_of(game_assignment a) {
    // The unsigned cast turns a negative value into a large one, so one comparison rejects both
    // ends.
    const auto n = static_cast<unsigned>(a);
    return n < 4 ? &assignment_rows[n] : nullptr;
}

} // namespace

uint16_t settings_crc(const uint8_t* data, std::size_t length, uint32_t start) {
    return game::settings_checksum(data, length, start);
}

int game_assignment_value(model1& m, game_assignment a) {
    const uint8_t* b = block(m);
    const assignment_row* row = row_of(a);
    if (!row || !valid(b)) return -1;
    const int choice = b[row->byte] - row->bias;
    return choice >= 0 && choice < row->choices ? choice : -1;
}

bool set_game_assignment(model1& m, game_assignment a, int choice) {
    uint8_t* b = block(m);
    const assignment_row* row = row_of(a);
    if (!has_tag(b) || choice < 0 || !row || !valid(b) || choice >= row->choices) return false;
    b[row->byte] = uint8_t(choice + row->bias);
    commit(m, b);
    return true;
}

long long coin_setting(model1& m) {
    const uint8_t* b = block(m);
    if (!valid(b)) return -1;
    long long value = 0;
    // The highest byte comes first, unlike in the checksum, which is stored low byte first.
    for (int i = 0; i < coin_bytes; ++i) value = value << 8 | b[coin_first + i];
    return value;
}

bool set_coin_setting(model1& m, long long value) {
    uint8_t* b = block(m);
    // Seen as unsigned, a negative value has bits above the fortieth and is refused too.
    if (!valid(b) || (static_cast<unsigned long long>(value) >> 40) != 0) return false;
    // An unchanged value returns before commit, so the EEPROM is not written.
    if (coin_setting(m) == value) return false;
    for (int i = 0; i < coin_bytes; ++i) b[coin_first + i] = uint8_t(value >> (8 * (coin_bytes - 1 - i)));
    commit(m, b);
    return true;
}

} // namespace game::swa
