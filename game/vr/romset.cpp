/*
 * Describes the Virtua Racing ROM set as constant data and hands it to the start-up code. The file
 * table says where each ROM goes, the definition gives the regions those places refer to, and a
 * registration object built at program start passes the definition on.
 */
#include "game/vr/romset.h"

namespace game::vr {

namespace {

using romset::mode_bytes;
using romset::mode_even_bytes;
using romset::mode_fourth_bytes;
using romset::mode_swapped;
using romset::mode_word_pairs;

// After the name and a 32-bit check value come the index of a region in ROMSET's size list and a
// byte offset inside it. In the interleaved modes the low part of the offset picks the lane:
// epr-14882.14 starts at 0x200000 and its partner at 0x200001, while the word pairs start 2 bytes
// apart.
constexpr romset::file vr_files[] = {
    // V60 program: two interleaved pairs, the boot ROMs at the top, then the data ROMs.
    {"epr-14882.14", 0x547d75ad, 0, 0x200000, mode_even_bytes, nullptr},
    {"epr-14883.15", 0x6bfad8b1, 0, 0x200001, mode_even_bytes, nullptr},
    {"epr-14878a.4", 0x6d69e695, 0, 0xfc0000, mode_bytes, nullptr},
    {"epr-14879a.5", 0xd45af9dd, 0, 0xfe0000, mode_bytes, nullptr},
    {"mpr-14880.6", 0xadc7c208, 0, 0x1000000, mode_even_bytes, nullptr},
    {"mpr-14881.7", 0xe5ab89df, 0, 0x1000001, mode_even_bytes, nullptr},
    {"mpr-14884.8", 0x6cf9c026, 0, 0x1100000, mode_even_bytes, nullptr},
    {"mpr-14885.9", 0xf65c9262, 0, 0x1100001, mode_even_bytes, nullptr},
    {"mpr-14886.10", 0x92868734, 0, 0x1200000, mode_even_bytes, nullptr},
    {"mpr-14887.11", 0x10c7c636, 0, 0x1200001, mode_even_bytes, nullptr},
    {"mpr-14888.12", 0x04bfdc5b, 0, 0x1300000, mode_even_bytes, nullptr},
    {"mpr-14889.13", 0xc49f0486, 0, 0x1300001, mode_even_bytes, nullptr},
    // TGP program.
    {"315-5573.bin", 0x3335a19b, 9, 0, mode_bytes, nullptr},
    // Sound: 68000 program (byte-swapped words) and the two sample ROMs.
    {"epr-14870a.7", 0x919d9b75, 5, 0, mode_swapped, nullptr},
    {"mpr-14873.32", 0xb1965190, 6, 0, mode_bytes, nullptr},
    {"mpr-14876.4", 0xba6b2327, 7, 0, mode_bytes, nullptr},
    // Polygon data: 16-bit pairs of two ROMs make 32-bit words.
    {"mpr-14890.26", 0xdcbe006b, 8, 0, mode_word_pairs, nullptr},
    {"mpr-14891.27", 0x25832b38, 8, 2, mode_word_pairs, nullptr},
    {"mpr-14892.28", 0x5136f3ba, 8, 0x400000, mode_word_pairs, nullptr},
    {"mpr-14893.29", 0x1c531ada, 8, 0x400002, mode_word_pairs, nullptr},
    {"mpr-14894.30", 0x830a71bc, 8, 0x800000, mode_word_pairs, nullptr},
    {"mpr-14895.31", 0xaf027ac5, 8, 0x800002, mode_word_pairs, nullptr},
    {"mpr-14896.32", 0x382091dc, 8, 0xc00000, mode_word_pairs, nullptr},
    {"mpr-14897.33", 0x74873195, 8, 0xc00002, mode_word_pairs, nullptr},
    // TGP data: four ROMs, one byte of each 32-bit word.
    {"mpr-14898.39", 0x61da2bb6, 2, 0, mode_fourth_bytes, nullptr},
    {"mpr-14899.40", 0x2cd58bee, 2, 1, mode_fourth_bytes, nullptr},
    {"mpr-14900.41", 0xaa7c017d, 2, 2, mode_fourth_bytes, nullptr},
    {"mpr-14901.42", 0x175b7a9a, 2, 3, mode_fourth_bytes, nullptr},
};

} // namespace

// Each pair in the list is a region's size and fill byte, and its position is the index used in
// vr_files. Reordering the list therefore moves files to other regions. The value 0x6d69e695
// repeats the table's entry for epr-14878a.4, so the two must change together.
const romset::definition ROMSET{
    "vr",
    "vr.zip",
    "vr",
    "Virtua Racing",
    {{{0x2000000, 0xFF}, {0x40000, 0}, {0x200000, 0}, {0x80000, 0}, {0x20000, 0}, {0xC0000, 0},
      {0x400000, 0}, {0x400000, 0}, {0x1000000, 0}, {0x2000, 0}, {0, 0}, {0, 0}}},
    vr_files,
    std::size(vr_files),
    0x6d69e695,  // epr-14878a.4
    nullptr,
    true,
    false,
};

namespace {
// Objects in one file are initialised in order of definition, so this stays below ROMSET.
const romset::registration register_vr_romset{ROMSET};
}

} // namespace game::vr
