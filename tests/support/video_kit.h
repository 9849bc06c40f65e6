#pragma once
// The synthetic video kit: everything a video, 3D or blending test needs to
// give a board a picture without a game. Tile, character and palette RAM are
// written through the board's bus (so the board keeps its notes as it does
// for the V60), display lists and polygon-ROM models are encoded from plain
// calls, random tile video fills a bare tile_memory, and any picture can be
// written to a PNG for a person to look at.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/picture.h"
#include "cpu/v60.h"
#include "video/tile_memory.h"

namespace test_support {

// ---- Tile video through the bus (V60 addresses of the board's memory map) ----
inline constexpr uint32_t tile_ram_base = 0x700000;
inline constexpr uint32_t character_ram_base = 0x780000;
inline constexpr uint32_t palette_base = 0x900000;
inline constexpr uint32_t display_list_base = 0x600000;  // list 1 at +0x10000

void poke_tile(v60_bus& bus, uint32_t word, uint16_t value);
void poke_character(v60_bus& bus, uint32_t word, uint16_t value);
void poke_palette(v60_bus& bus, uint32_t index, uint16_t value);
// A palette word: 5-bit red, green, blue from bit 0 up; bit 15 full brightness.
constexpr uint16_t palette_word(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10 | 0x8000); }
// The 3D colour table that widens component c to c x 8 at every light level,
// so that unlit polygons show their palette colour.
void poke_plain_colour_table(v60_bus& bus);
// Character n from 64 pens (0-15), row by row.
void poke_character_pens(v60_bus& bus, uint32_t character, const std::array<uint8_t, 64>& pens);

// Name-table index of tile row r, column c of a plane.
constexpr uint32_t name_index(int plane, int row, int column) {
    return static_cast<uint32_t>(0x1000 * plane + 64 * row + column);
}
// A name-table entry: bits 0-13 the character, bit 15 the priority half. The
// colour is bits 7-14, so it follows from the character's upper bits.
constexpr uint16_t name_entry(uint32_t character, bool priority) {
    return static_cast<uint16_t>((character & 0x3FFF) | (priority ? 0x8000 : 0));
}
// Tile words of the scroll and control registers.
constexpr uint32_t horizontal_word(int plane) { return 0x5000u + static_cast<uint32_t>(plane); }
constexpr uint32_t vertical_word(int plane) { return 0x5004u + static_cast<uint32_t>(plane); }
constexpr uint32_t line_scroll_word(int plane, int line) { return 0x4000u + 512u * plane + line; }
constexpr uint32_t mask_word(int layer_group, int line, int word) { return 0x6000u + 0x800u * layer_group + 4u * line + word; }

// ---- Random tile video on a bare tile_memory (no board) ----
struct random_tiles {
    uint32_t seed = 1;
    int blank_pens = 40;        // percent of pens that are 0
    bool line_scroll = false;   // planes use their per-line tables
    bool masks = false;         // random line masks
    uint16_t window_mode = 0;   // 0, 0x2000, 0x4000 or 0x6000 for both plane pairs
    uint32_t scroll_range = 0x400;  // scroll words (bits 0-9) below this
};
// Fills character RAM, the name tables, the scroll words, the per-line
// tables and (when asked) the masks, then refreshes the planes with
// `palette`. The palette gets random colours first when it is not null.
void fill_random(tile_memory& tiles, const random_tiles& how, std::vector<uint32_t>* palette);

// ---- Display lists ----
// One polygon record of a command 2 (direct polygons).
struct direct_record {
    uint16_t flags = 1;  // bits 0-1 type (2 triangle, 1/3 quad), 8-9 link, 12 texture advance, 13 translucent
    uint16_t level = 0;  // bit 15: level 63, else bits 9-14
    std::array<float, 3> n2{};
    float depth = 0.0f;  // quadrilaterals only
    std::array<float, 3> n3{};  // quadrilaterals only
};

// A display list as the V60 leaves it: 16-bit words, 32-bit values low word
// first. Commands are appended in order; end() closes the walk.
class display_list {
public:
    display_list& nop();                                                            // 0
    display_list& object(uint32_t texture, uint32_t polygon, uint32_t size);        // 1
    // Corners in screen units around the viewport centre; ended by a type-0 record unless `open`.
    display_list& direct(uint32_t texture, const std::array<float, 3>& v0, const std::array<float, 3>& v1,
                         const std::vector<direct_record>& records, bool open = false);  // 2
    display_list& viewport(int32_t cx, int32_t cy, int32_t x1, int32_t y1, int32_t x2, int32_t y2);  // 3
    display_list& texture_data(uint32_t address, const std::vector<uint16_t>& words);  // 4
    display_list& polygon_data(uint32_t address, const std::vector<uint32_t>& words);  // 5
    display_list& light_params(uint32_t index, const std::vector<uint32_t>& values);   // 6
    display_list& specular(bool on);                                                 // 7
    display_list& zoom(float x, float y);                                            // 9
    display_list& light_direction(float x, float y, float z);                       // 10
    display_list& matrix(const std::array<float, 12>& m);                            // 11
    display_list& view_translation(float x, float y);                                // 12
    display_list& overlay_object(uint32_t texture, uint32_t polygon, uint32_t size); // 65
    display_list& end();  // an unrecognised code
    // The whole screen seen straight on: the viewport of the 496 x 384
    // screen, zoom 50, the light shining into it, the identity camera.
    display_list& front_view();
    display_list& word32(uint32_t value);
    display_list& word32f(float value);

    std::vector<uint16_t> words;
};
// Writes the list into display list 0 or 1 through the bus.
void poke_display_list(v60_bus& bus, int list, const display_list& l);

// ---- Polygon models ----
// An object model: two start vertices, then 10 words a polygon, ended by a
// polygon of type 0.
struct model_polygon {
    uint32_t header = 1;  // bits 0-1 type (2 triangle, 1/3 quad), 8-9 link, 10-11 depth mode ...
    std::array<float, 3> normal{};
    std::array<float, 3> n2{};
    std::array<float, 3> n3{};
};
std::vector<uint32_t> encode_model(const std::array<float, 3>& v0, const std::array<float, 3>& v1,
                                   const std::vector<model_polygon>& polygons);
// Places 32-bit words little-endian at a word index of a polygon-ROM image,
// growing the image as needed.
void place_words(std::vector<uint8_t>& image, uint32_t word_index, const std::vector<uint32_t>& words);

// ---- Comparing pictures ----
// How many pixels of two pictures of one shape differ, and the first that
// does (-1, -1 when none).
long long differing_pixels(const bitmap_rgb32& a, const bitmap_rgb32& b, int& first_x, int& first_y);

// ---- Pictures for a person ----
// Writes the picture as an RGBA PNG (alpha inverted: undrawn is transparent).
void write_png(const bitmap_rgb32& picture, const std::filesystem::path& path);
// Where tests put their pictures: $M1_TEST_PICTURES, else "test-pictures" in
// the working folder; created on first use.
std::filesystem::path picture_path(const std::string& name);

} // namespace test_support
