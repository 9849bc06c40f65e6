#pragma once
// ROM-set descriptions and loading: a game's set is a zip archive named by
// the usual arcade naming, plus the I/O board's BIOS archive. A definition
// says how each member is placed into the twelve ROM regions; load() finds
// every member by CRC-32 and name and reports in plain sentences what is
// missing or damaged.
#include "startup/rom_regions.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace romset {

inline constexpr int region_count = 12;

struct region {
    uint64_t size;
    uint8_t fill;
};

// Load modes: where member byte k goes.
enum load_mode : uint32_t {
    mode_bytes = 0,         // offset + k
    mode_even_bytes = 1,    // offset + 2k
    mode_word_pairs = 2,    // 16-bit pairs every four bytes
    mode_swapped = 3,       // 16-bit words byte-swapped
    mode_fourth_bytes = 4,  // offset + 4k
};

struct file {
    const char* name;
    uint32_t crc;
    uint32_t region;
    uint32_t offset;
    uint32_t mode;
    const char* alt_name;  // or null
};

struct extra_file {
    const char* name;
    uint32_t crc;
    const char* message;  // reported when the member is missing or damaged
};

// Constant data, registered by address and never copied.
struct definition {
    std::string_view name;  // the game id
    const char* zip;
    const char* set_name;
    const char* title;
    std::array<region, region_count> regions;
    const file* files;
    uint64_t file_count;
    uint32_t identifying_crc;
    const romset::extra_file* extra_file;
    bool needs_io_bios;
    bool needs_io2_bios;
};

// Every Model 1 set carries the board's own TGP table ROMs; they are placed
// before the set's own rows.
inline constexpr file common_board_files[] = {
    {"opr14742.bin", 0x446a1085, 1, 0, mode_word_pairs, nullptr},
    {"opr14743.bin", 0xe8953554, 1, 2, mode_word_pairs, nullptr},
    {"opr14744.bin", 0x730ea9e0, 3, 0, mode_word_pairs, "opr-14744.58"},
    {"opr14745.bin", 0x4c934d96, 3, 2, mode_word_pairs, "opr-14745.59"},
    {"opr14746.bin", 0x2a266cbd, 3, 0x40000, mode_word_pairs, "opr-14746.62"},
    {"opr14747.bin", 0xa4ad5e19, 3, 0x40002, mode_word_pairs, "opr-14747.63"},
    {"opr14748.bin", 0x4a532cb8, 4, 0, mode_bytes, nullptr},
};

// The I/O boards' BIOS members, each in its own archive.
inline constexpr extra_file io_bios{"epr-14869b.25", 0x2d093304,
                                    "Missing or damaged Model 1 I/O BIOS epr-14869b.25 (model1io.zip)."};
inline constexpr extra_file io2_bios{"epr-16891.6", 0xa33f84d1,
                                     "Missing or damaged Advanced Model 1 I/O BIOS epr-16891.6 (model1io2.zip)."};

struct load_result {
    bool ok = false;
    std::string message;  // empty on success
    rom_regions regions;
    bool tgp_program_found = false;
    bool io_bios_found = false;
    bool io2_bios_found = false;
};

// Defined at namespace scope by a game module; a second set of the same name
// aborts.
struct registration {
    explicit registration(const definition& def);
};

const definition* find(std::string_view name);
std::vector<const definition*> registered();

// The I/O board archive the set needs beside its own zip.
const char* io_archive(const definition& def);

// True when the zip can be read and holds the set's identifying member.
bool is_game_set(const definition& def, const std::string& zip_path);

// Builds the regions from the listed zips; members are looked for in all of
// them, so the caller lists the game's zip with its I/O board archive.
load_result load(const definition& def, const std::vector<std::string>& zip_paths);

} // namespace romset
