/*
 * Reads and changes the game's settings in its EEPROM image. Getters load the whole image, check
 * its magic words and return -1 when the image or the value is invalid. Setters check their
 * argument, then go through edit, which changes a copy and hands it to write_image to renew the
 * CRC and store it. No state is kept between calls.
 */
#include "game/vr/eeprom.h"

#include "board/model1.h"
#include "board/model1io.h"
#include "game/eeprom_words.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace game::vr {

namespace {

constexpr uint16_t magic_0 = 0x5345;  // "SE"
constexpr uint16_t magic_1 = 0x4741;  // "GA"
constexpr int monitor_byte = 11;
constexpr int link_byte = 12;
constexpr int coin_byte = 16;
constexpr int country_byte = 27;
// Coinage entry bytes 0-3 go to these EEPROM bytes; byte 21 is the game's own.
constexpr int coinage_bytes[4] = {17, 20, 18, 19};

// `count` is the number of allowed values, 0 to count - 1. The rows are indexed by
// machine_setting, so their order must match that enum.
struct setting_row {
    int byte;
    int count;
};
constexpr setting_row setting_rows[machine_setting_count] = {{34, 8}, {35, 2}, {33, 4}, {32, 4}};

// The settings as the game numbers them: byte 2k is the high byte of word k.
struct image {
    game::eeprom_bytes bytes{};
    uint16_t word(int k) const { return uint16_t(bytes[2 * k] << 8 | bytes[2 * k + 1]); }
    bool valid() const { return word(0) == magic_0 && word(1) == magic_1; }
};

image read_image(model1& m) { return {game::read_eeprom_bytes(m)}; }

void write_image(model1& m, image im) {
    // Covers bytes 10 to 127, leaving out the magic and the CRC's own bytes, so it must be
    // computed after the last change.
    const uint16_t crc = eeprom_crc(im.bytes.data() + 10, 118);
    im.bytes[8] = uint8_t(crc);  // stored swapped: the CRC's low byte first
    im.bytes[9] = uint8_t(crc >> 8);
    game::write_eeprom_bytes(m, im.bytes);
}

// Applies `change` to a valid image and writes it back when any byte moved.
template <class Change>
bool edit(model1& m, Change change) {
    image im = read_image(m);
    if (!im.valid()) return false;
    const image before = im;
    change(im);
    // An unchanged image is not written. A setter therefore also returns false when the value was
    // already set, not only on failure.
    if (im.bytes == before.bytes) return false;
    write_image(m, im);
    return true;
}

} // namespace

// CRC-16 with polynomial 0x1021, high bit first, starting from 0. The single byte 0x01 gives
// 0x1021, and empty input gives 0.
uint16_t eeprom_crc(const uint8_t* bytes, std::size_t size) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

int machine_setting_value(model1& m, machine_setting setting) {
    const image im = read_image(m);
    // An image without the magic gives -1 with no message; only bad values are printed.
    if (!im.valid()) return -1;
    const auto s = static_cast<std::size_t>(setting);
    if (s >= machine_setting_count) {
        std::fprintf(stderr, "VR: invalid machine setting %zu\n", s);
        return -1;
    }
    const setting_row row = setting_rows[s];
    const int value = im.bytes[row.byte];
    if (value >= row.count) {
        std::fprintf(stderr, "VR: invalid machine setting at EEPROM byte %02x: %d\n", row.byte, value);
        return -1;
    }
    return value;
}

bool set_machine_setting(model1& m, machine_setting setting, int value) {
    const auto s = static_cast<std::size_t>(setting);
    if (s >= machine_setting_count) {
        std::fprintf(stderr, "VR: invalid machine setting %zu\n", s);
        return false;
    }
    if (value < 0 || value >= setting_rows[s].count) {
        std::fprintf(stderr, "VR: invalid value %d for machine setting %zu\n", value, s);
        return false;
    }
    return edit(m, [&](image& im) { im.bytes[setting_rows[s].byte] = uint8_t(value); });
}

int monitor_type(model1& m) {
    const image im = read_image(m);
    if (!im.valid()) return -1;
    const int type = im.bytes[monitor_byte];
    if (type > 1) {
        std::fprintf(stderr, "VR: invalid EEPROM monitor type %d; expected 4:3 or 16:9\n", type);
        return -1;
    }
    return type;
}

bool set_monitor_type(model1& m, int type) {
    if (type != 0 && type != 1) {
        std::fprintf(stderr, "VR: invalid monitor type %d; expected 0 (4:3) or 1 (16:9)\n", type);
        return false;
    }
    return edit(m, [&](image& im) { im.bytes[monitor_byte] = uint8_t(type); });
}

bool set_link_player(model1& m, int player) {
    if (player != 1 && player != 2) {
        std::fprintf(stderr, "VR: link player must be 1 (master) or 2 (slave)\n");
        return false;
    }
    // set_live_monitor and set_standalone write this same byte, so each of the three modes
    // replaces the others.
    return edit(m, [&](image& im) { im.bytes[link_byte] = uint8_t(player); });
}

bool set_live_monitor(model1& m) {
    return edit(m, [](image& im) { im.bytes[link_byte] = 3; });
}

bool set_standalone(model1& m) {
    return edit(m, [](image& im) { im.bytes[link_byte] = 0; });
}

int coin_setting(model1& m) {
    const image im = read_image(m);
    if (!im.valid()) return -1;
    // Word 8 has the coin setting as its high byte, so this passes settings 0 to 26 whatever byte
    // 17 holds.
    if (im.word(coin_byte / 2) >= 0x1B00) {
        std::fprintf(stderr, "VR: invalid EEPROM coin setting %d\n", im.bytes[coin_byte]);
        return -1;
    }
    return im.bytes[coin_byte];
}

bool set_coin_setting(model1& m, int setting) {
    if (setting < 0 || setting > free_play_coins) {
        std::fprintf(stderr, "VR: invalid coin setting %d; expected 0 through %d\n", setting, free_play_coins);
        return false;
    }
    const std::vector<uint8_t>& program = m.rom_regions[model1::regions::maincpu];
    const std::size_t entry = coinage_table + 4 * std::size_t(setting);
    // Checked before edit, so a short ROM leaves the setting and its coinage bytes untouched.
    if (program.size() < entry + 4) {
        std::fprintf(stderr, "VR: coinage table is missing from the program ROM\n");
        return false;
    }
    return edit(m, [&](image& im) {
        im.bytes[coin_byte] = uint8_t(setting);
        // The entry is copied along with the setting so the two agree: its bytes 0 to 3 go to 17,
        // 20, 18 and 19.
        for (int i = 0; i < 4; ++i) im.bytes[coinage_bytes[i]] = program[entry + i];
    });
}

int language_value(model1& m) {
    const image im = read_image(m);
    if (!im.valid()) return -1;
    const int country = im.bytes[country_byte];
    if (country > 2) {
        std::fprintf(stderr, "VR: invalid EEPROM country %d; expected Japan, U.S. or Export\n", country);
        return -1;
    }
    // Both U.S. (1) and Export (2) count as English.
    return country == 0 ? 0 : 1;
}

bool set_language(model1& m, int language) {
    if (language != 0 && language != 1) {
        std::fprintf(stderr, "VR: invalid language %d; expected 0 (Japanese) or 1 (English)\n", language);
        return false;
    }
    return edit(m, [&](image& im) {
        const int country = im.bytes[country_byte];
        // A U.S. machine set to English stays U.S. instead of becoming Export. A country above 2
        // never matches, so it is replaced by a valid one.
        const bool already = country <= 2 && (country == 0 ? 0 : 1) == language;
        if (!already) im.bytes[country_byte] = language == 0 ? 0 : 2;  // English is written as Export
    });
}

} // namespace game::vr
