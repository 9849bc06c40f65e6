// The tile video's plane decode and layer draws against a per-pixel reference
// that reads tile and character RAM directly, on random tile RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/tile_memory.h"

namespace {

using namespace test_support;

// Checks tile_memory's plain and wide layer draws by working out the expected pixels a second
// time, the slow way. sample reads one plane pixel from RAM, reference decides whether a screen
// position shows one and from which plane, and draw_reference turns the answers into a picture and
// a source map to compare with the real draw. The static m_coord pointer is shared state: it is
// set just before a draw and cleared after it. The later tests cover a disabled plane, clipping,
// the notes that bus writes leave for refresh_planes, and a fixed split picture; those on a board
// write RAM first, then refresh, then look at planes or draw.
video_game tile_game{"m1tiles"};

// The tag is 0 for pen 0, otherwise 0x10 plus the entry's top bit, which decides the layer of the
// plane that shows the pixel. The source numbers pixels across planes, 0x40000 (512 * 512) apiece.
struct source_pixel {
    uint32_t colour_index;
    uint8_t tag;
    uint32_t source;
};

// Plane q at (row, column), straight from tile and character RAM.
source_pixel sample(const tile_memory& t, int q, int row, int column) {
    // Planes wrap at 512 both ways. Callers pass negative columns, and the mask turns -1 into 511.
    row &= 511;
    column &= 511;
    // A plane has 64 entries per row of 8-pixel tiles: plane 1, row 9, column 17 reads word 0x1000
    // + 64 + 2 = 0x1042.
    const uint16_t entry = t.tile_ram[0x1000 * q + 64 * (row / 8) + column / 8];
    // A character takes 16 words, two per pixel row with four pens each. Row 1, column 5 of a tile
    // is word 2 + 1 = 3.
    const uint16_t word = t.character_ram[(entry & 0x3FFF) * 16 + 2 * (row % 8) + (column % 8) / 4];
    // The leftmost pixel sits in the top four bits, so column 1 of a word is shifted down by 8.
    const uint32_t pen = (word >> (12 - 4 * (column % 4))) & 15;
    // The colour bits overlap the character number from bit 7 up, so character 0x081 has colour 1
    // and its pen 2 gets colour index 18.
    return {((entry >> 7) & 0xFFu) * 16 + pen, static_cast<uint8_t>(pen ? 0x10 + (entry >> 15) : 0),
            static_cast<uint32_t>(q * 0x40000 + row * 512 + column)};
}

// Arguments of the wide draw. With count 0 the split stays where the scroll puts it; offsets, when
// given, holds one value per screen row and replaces the scroll in placing the plane.
struct wide_args {
    int extra = 0;
    int count = 0;
    const float* offsets = nullptr;
};

// The pixel a draw puts at column x (-extra..495 + extra) of row y, if any.
std::optional<source_pixel> reference(const tile_memory& t, int layer, int32_t flags, int x, int y,
                                      const wide_args* wide) {
    // Two layers share a plane; the layer's low bit matters only at the end, where it selects the
    // tag.
    const int p = layer / 2;
    const uint16_t vword = t.tile_ram[0x5004 + p];
    if (vword & 0x8000) return std::nullopt;
    const uint16_t hword = t.tile_ram[0x5000 + p];
    // Bit 15 of the horizontal word switches to a word per line, looked up by screen row and not
    // by the scrolled plane row.
    const uint16_t word = (hword & 0x8000) ? t.tile_ram[0x4000 + 512 * p + y] : hword;
    const int h = word & 0x1FF;
    const int v = vword & 0x1FF;
    // The even plane's vertical word sets the mode for both planes of a pair.
    const int mode = t.tile_ram[0x5004 + (p & 2)] & 0x6000;
    int plane = p;
    int scroll = h;
    if (mode) {
        if (p & 1) return std::nullopt;
        int left, right, split;
        if (mode == 0x2000) {
            // The row split takes its side bit from the negated vertical word. For 0x2190 the
            // scroll is 400, the negation 0xDE70 and k is 1, so rows 0 to 111 show plane p and the
            // rest p + 1.
            const int k = (static_cast<uint16_t>(-vword) >> 9) & 1;
            left = right = y < ((-v) & 511) ? p + 1 - k : p + k;
            // Both sides name the same plane here, so the split column has no say.
            split = -100000;
        } else {
            const int k = (word >> 9) & 1;
            left = p + 1 - k, right = p + k, split = h;
        }
        if (wide && wide->count > 0) {
            const int n = wide->count, e = wide->extra;
            // Scales the split by 1 + e / n, rounded to nearest. With e = 48, n = 3 and h = 10 it
            // moves to 10 + (1 + 480) / 3 = 170.
            const int moved = wide->offsets
                                  ? static_cast<int>(std::floor(wide->offsets[y] * (float(e) / n + 1.0f) + 0.5f))
                                  : h + (n / 2 + e * h) / n;
            // A moved plane is shown once, 512 columns wide, without wrapping; the plane left of
            // the split is not drawn at all.
            if (x < moved || x >= moved + 512) return std::nullopt;
            plane = right, scroll = moved;
        } else {
            plane = x < split ? left : right;
        }
    } else {
        // Mask bits are looked up for columns 0 to 495 only, so the extra columns take the bit of
        // the nearest edge.
        const int mc = std::clamp(x, 0, 495);
        // Four mask words per row, one bit per 8 columns from the top bit down: column 200 is word
        // 1, bit 6. Layers 0 to 3 share one table, 4 to 7 the next.
        const uint16_t mask = t.tile_ram[0x6000 + 0x800 * (layer / 4) + 4 * y + mc / 128];
        // An even plane shows where the bit is 0 and an odd one where it is 1, so the planes of a
        // pair complement each other.
        const bool masked = ((mask >> (15 - (mc / 8) % 16)) & 1) != (p & 1);
        if (masked) return std::nullopt;
    }
    // The vertical scroll is added but the horizontal one subtracted: plane column 0 lands on
    // screen column `scroll`.
    const source_pixel s = sample(t, plane, v + y, x - scroll);
    // Opaque draws take pen 0 and both tags. Otherwise pen 0 never matches, its tag being 0.
    if (!(flags & LAYER_OPAQUE) && s.tag != 0x10 + (layer & 1)) return std::nullopt;
    return s;
}

// Draws the reference into a picture (and a source map) the way a draw
// would: columns -extra to 495 + extra offset by extra_in_use.
void draw_reference(const tile_memory& t, bitmap_rgb32& out, std::vector<uint32_t>& coords, int layer, int32_t flags,
                    int x_from, int x_to, const wide_args* wide) {
    for (int y = 0; y < 384; ++y)
        for (int x = x_from; x < x_to; ++x)
            if (auto s = reference(t, layer, flags, x, y, wide)) {
                // Column -extra_in_use lands on picture column 0, so x_from must not go below that
                // or the index slips into the row above.
                const size_t at = static_cast<size_t>(y) * out.width + x + t.extra_in_use;
                out.pixels[at] = t.colours[s->colour_index & 0x1FFF];
                coords[at] = s->source;
            }
}

struct draw_case {
    const char* name;
    random_tiles tiles;
    int layer;
    int32_t flags;
    int extra;        // extra columns of the picture and extra_in_use
    bool wide;        // draw_layer_wide instead of draw_layer_plain
    int count;        // wide count for window modes
    bool slide;       // slide offsets for the wide window draw
};

TEST(tile_video, draws_equal_the_per_pixel_reference) {
    const draw_case cases[] = {
        {"plain, whole scroll, masks", {.seed = 1, .masks = true}, 0, 0, 0, false, 0, false},
        {"plain, per-line scroll, odd plane inverts masks", {.seed = 2, .line_scroll = true, .masks = true}, 3, 0, 0,
         false, 0, false},
        {"plain opaque, high half", {.seed = 3, .masks = true}, 5, LAYER_OPAQUE, 0, false, 0, false},
        {"plain opaque per-line", {.seed = 4, .line_scroll = true, .masks = true}, 6, LAYER_OPAQUE, 0, false, 0, false},
        {"plain offset by extra_in_use", {.seed = 5, .masks = true}, 7, 0, 40, false, 0, false},
        {"row split 0x2000", {.seed = 6, .window_mode = 0x2000}, 0, 0, 0, false, 0, false},
        {"row split 0x2000, per-line, opaque", {.seed = 7, .line_scroll = true, .window_mode = 0x2000}, 5,
         LAYER_OPAQUE, 0, false, 0, false},
        {"column split 0x4000", {.seed = 8, .window_mode = 0x4000}, 1, 0, 0, false, 0, false},
        {"column split 0x4000 per-line, extra", {.seed = 9, .line_scroll = true, .window_mode = 0x4000}, 4, 0, 24,
         false, 0, false},
        {"column split 0x6000", {.seed = 10, .window_mode = 0x6000}, 4, LAYER_OPAQUE, 0, false, 0, false},
        {"window: odd plane draws nothing", {.seed = 11, .window_mode = 0x4000}, 2, LAYER_OPAQUE, 0, false, 0, false},
        {"wide, masks clamp at the edges", {.seed = 12, .masks = true}, 2, 0, 64, true, 0, false},
        {"wide per-line opaque", {.seed = 13, .line_scroll = true, .masks = true}, 6, LAYER_OPAQUE, 100, true, 0,
         false},
        {"wide column split, count 0", {.seed = 14, .window_mode = 0x4000}, 0, 0, 48, true, 0, false},
        {"wide column split moved by count",
         {.seed = 15, .line_scroll = true, .window_mode = 0x6000, .scroll_range = 0x240}, 1, 0, 48,
         true, 3, false},
        {"wide row split moved by count", {.seed = 16, .window_mode = 0x2000, .scroll_range = 80}, 4, LAYER_OPAQUE, 32, true, 5, false},
        {"wide column split by slide offsets", {.seed = 17, .window_mode = 0x4000}, 0, 0, 48, true, 2, true},
    };
    std::vector<float> offsets(384);
    // Fractional and partly negative, to exercise the rounding. With extra 48 and count 2 the
    // factor is 25: row 1 has -13.25, moves to -331 and so shows columns up to 180.
    for (int y = 0; y < 384; ++y) offsets[y] = static_cast<float>((y * 37) % 300) - 50.25f;

    tile_memory t;
    std::vector<uint32_t> palette;
    // Window modes run a second time with the side bit flipped, so both plane orders are tested.
    for (const draw_case& c : cases)
      for (int flip = 0; flip < (c.tiles.window_mode ? 2 : 1); ++flip) {
        SCOPED_TRACE(testing::Message() << c.name << (flip ? ", the other k" : ""));
        // Filled anew for each pass, because the flip below and the previous case leave the RAM
        // changed.
        fill_random(t, c.tiles, &palette);
        if (flip) {
            // Bit 9 of the scroll words (and of the vertical word's negation)
            // picks which plane of the pair lies on which side of the split.
            const int p = c.layer / 2 & ~1;
            t.tile_ram[0x5000 + p] ^= 0x200;
            // A change of 0x200 also changes the negated word by 0x200, so its bit 9 flips while
            // the nine scroll bits stay.
            t.tile_ram[0x5004 + p] ^= 0x200;
            for (int line = 0; line < 512; ++line) t.tile_ram[line_scroll_word(p, line)] ^= 0x200;
        }
        const int width = 496 + 2 * c.extra;
        bitmap_rgb32 drawn(width, 384, 0xFF000000u), expected(width, 384, 0xFF000000u);
        // Sources stay below 0x100000, so ~0u can only mean a pixel that was not drawn.
        std::vector<uint32_t> coords(drawn.pixels.size(), ~0u), expected_coords(coords);
        // Set before either draw, since draw_reference reads it as well.
        t.extra_in_use = c.extra;
        const wide_args wide{c.extra, c.count, c.slide ? offsets.data() : nullptr};
        tile_memory::m_coord = &coords;
        if (c.wide) {
            t.draw_layer_wide(drawn, c.layer, c.flags, c.extra, c.count, wide.offsets);
            draw_reference(t, expected, expected_coords, c.layer, c.flags, -c.extra, 496 + c.extra, &wide);
        } else {
            t.draw_layer_plain(drawn, rectangle::of(drawn), c.layer, c.flags);
            // A plain window draw also fills the left extra columns, the other plain draws only
            // the middle 496. With extra 24 that is picture columns 0 to 519, and 520 to 543 must
            // stay untouched.
            const bool window = t.tile_ram[0x5004 + (c.layer / 2 & 2)] & 0x6000;
            draw_reference(t, expected, expected_coords, c.layer, c.flags, window ? -c.extra : 0, 496, nullptr);
        }
        // The pointer refers to a vector local to this pass, so it must not outlive it.
        tile_memory::m_coord = nullptr;
        t.extra_in_use = 0;
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < drawn.pixels.size(); ++i)
            if (drawn.pixels[i] != expected.pixels[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at x " << first % width << " y " << first / width;
        EXPECT_TRUE(coords == expected_coords) << "source map";
        // Two empty pictures would agree, so the case must also draw something, except for an odd
        // plane in a window mode, which is meant to stay empty.
        if (c.layer / 2 % 2 == 0 || !c.tiles.window_mode) {
            EXPECT_NE(std::count(drawn.pixels.begin(), drawn.pixels.end(), 0xFF000000u), width * 384)
                << "the case draws something";
        }
    }
}

TEST(tile_video, plane_off_and_window_clip) {
    tile_memory t;
    std::vector<uint32_t> palette;
    fill_random(t, {.seed = 21, .blank_pens = 0}, &palette);
    bitmap_rgb32 picture(496, 384, 0xFF000000u);
    t.tile_ram[0x5005] |= 0x8000;  // plane 1 off: layers 2 and 3 draw nothing in any path
    for (int layer : {2, 3}) {
        t.draw_layer_plain(picture, rectangle::of(picture), layer, LAYER_OPAQUE);
        t.draw_layer_wide(picture, layer, LAYER_OPAQUE, 16, 0, nullptr);
    }
    // The picture is used again below, where the pixel count relies on it still being blank.
    EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), 0xFF000000u), 496 * 384);

    // Window modes keep to the clip rectangle; the plain modes cover the area.
    t.tile_ram[0x5004] = 0x4000;
    // Bounds are inclusive, x first and then y: 100 columns by 10 rows.
    const rectangle clip{100, 199, 50, 59};
    t.draw_layer_plain(picture, clip, 0, LAYER_OPAQUE);
    EXPECT_EQ(std::count_if(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) { return p != 0xFF000000u; }),
              100 * 10);
    EXPECT_NE(picture.at(100, 50), 0xFF000000u);
    EXPECT_EQ(picture.at(99, 50), 0xFF000000u);
}

// Through the board's bus: a character change reaches every entry that uses
// it in all four planes; unchanged writes leave no note.
TEST(tile_video, refresh_follows_the_bus_notes) {
    auto m = tile_game.make_board();
    tile_memory& t = m->tile_memory;
    std::array<uint8_t, 64> pens{};
    // Pen i % 16 gives row 0 pens 0 to 7 and row 1 pens 8 to 15, so pens[9] is a visible pixel
    // until it is cleared below.
    for (int i = 0; i < 64; ++i) pens[i] = static_cast<uint8_t>(i % 16);
    poke_character_pens(*m, 5, pens);
    // Each plane uses character 5 at its own tile, row p and column 2p, with alternating top bits
    // so that the tags differ too.
    for (int p = 0; p < 4; ++p) poke_tile(*m, name_index(p, p, 2 * p), name_entry(5, p & 1));
    // A control tile with another character, whose character stamp must not move when character 5
    // changes.
    poke_tile(*m, name_index(0, 9, 9), name_entry(6, false));
    t.refresh_planes(m->palette_colours.data());
    EXPECT_FALSE(t.redraw_everything);
    const auto before = t.plane_revision;
    const uint64_t full_stamp = t.full_refresh_stamp;
    EXPECT_EQ(full_stamp, before[0]);
    for (int p = 1; p < 4; ++p) EXPECT_GT(before[p], before[p - 1]) << "planes are stamped in order";

    // Same values again: no notes, nothing decoded.
    const uint64_t changes = t.character_changes;
    poke_character_pens(*m, 5, pens);
    poke_tile(*m, name_index(2, 2, 4), name_entry(5, false));
    EXPECT_FALSE(t.characters_dirty || t.map_words_dirty);
    EXPECT_EQ(t.character_changes, changes);
    t.refresh_planes(m->palette_colours.data());
    EXPECT_EQ(t.plane_revision, before);

    pens[9] = 0;  // row 1, column 1 becomes transparent
    poke_character_pens(*m, 5, pens);
    EXPECT_EQ(t.character_changes, changes + 1);
    t.refresh_planes(m->palette_colours.data());
    for (int p = 0; p < 4; ++p) {
        EXPECT_GT(t.plane_revision[p], before[p]) << "plane " << p;
        // Pixel (1, 1) of the plane's tile: for plane 2 that is row 17, column 33. Its right
        // neighbour keeps pen 10 and so its tag.
        const size_t at = static_cast<size_t>(8 * p + 1) * 512 + 16 * p + 1;
        EXPECT_EQ(t.plane_tag[p][at], 0) << "plane " << p;
        EXPECT_EQ(t.plane_tag[p][at + 1], 0x10 + (p & 1)) << "plane " << p;
    }
    const uint32_t user = name_index(0, 0, 0), other = name_index(0, 9, 9);
    // A tile has separate stamps for its word and its character, so a character change leaves the
    // word stamp old.
    EXPECT_EQ(t.tile_stamps[user].character, t.plane_revision[0]);
    EXPECT_LE(t.tile_stamps[user].word, full_stamp) << "the word itself did not change";
    EXPECT_LE(t.tile_stamps[other].character, full_stamp) << "another character";

    const auto after_character = t.plane_revision;
    poke_tile(*m, other, name_entry(7, true));
    t.refresh_planes(m->palette_colours.data());
    EXPECT_EQ(t.tile_stamps[other].word, t.plane_revision[0]);
    EXPECT_GT(t.plane_revision[0], after_character[0]);
    for (int p = 1; p < 4; ++p) EXPECT_EQ(t.plane_revision[p], after_character[p]) << "plane " << p << " untouched";
    // 0x4000 is four planes of 0x1000 entries.
    EXPECT_EQ(std::count(t.map_word_dirty.begin(), t.map_word_dirty.end(), 0), 0x4000) << "notes cleared";
}

// A picture a person can read: two planes of framed tiles, split at column
// 200 by the column-split window mode, drawn from RAM the bus wrote.
TEST(tile_video, column_split_shows_both_planes) {
    auto m = tile_game.make_board();
    std::array<uint8_t, 64> framed{};
    // Pen 2 frames the top row and left column, pen 1 fills the rest, so a tile edge can be told
    // from its inside.
    for (int i = 0; i < 64; ++i) framed[i] = (i < 8 || i % 8 == 0) ? 2 : 1;
    poke_character_pens(*m, 0x081, framed);  // colour 1
    poke_character_pens(*m, 0x102, framed);  // colour 2
    // The index is 16 * colour + pen. Red is in the low five bits: plane 0 is red with white
    // frames, plane 1 blue with yellow ones.
    const uint16_t colours[][2] = {{16 + 1, 0x001F}, {16 + 2, 0x7FFF}, {32 + 1, 0x7C00}, {32 + 2, 0x03FF}};
    for (const auto& [index, word] : colours) poke_palette(*m, index, static_cast<uint16_t>(word | 0x8000));
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            poke_tile(*m, name_index(0, r, c), name_entry(0x081, false));
            poke_tile(*m, name_index(1, r, c), name_entry(0x102, false));
        }
    poke_tile(*m, vertical_word(0), 0x4000);
    poke_tile(*m, horizontal_word(0), 200);  // split at 200, bit 9 clear: plane 1 on the left
    tile_memory& t = m->tile_memory;
    t.refresh_planes(m->palette_colours.data());
    bitmap_rgb32 picture(496, 384, 0xFF000000u);
    t.draw_layer_plain(picture, rectangle::of(picture), 0, 0);
    t.draw_layer_plain(picture, rectangle::of(picture), 2, LAYER_OPAQUE);  // the odd plane's layers: nothing
    // Saved before the swapped draw below paints over the picture.
    write_png(picture, picture_path("column_split.png"));
    // Screen column 100 is plane column (100 - 200) & 511 = 412, the fifth pixel of its tile, and
    // row 101 the sixth, so this is fill and not frame.
    EXPECT_EQ(picture.at(100, 101), 0x0000FFu) << "plane 1 left of the split";
    EXPECT_EQ(picture.at(300, 101), 0xFF0000u) << "plane 0 from the split on";
    EXPECT_EQ(picture.at(200, 100), 0xFFFFFFu) << "the plane's column 0 (a frame) starts at the split";
    EXPECT_EQ(picture.at(199, 101), 0x0000FFu);

    // No refresh is needed: only the scroll word changes, and the draw reads it itself. The tiles
    // have no pen 0, so the new draw covers the old picture completely.
    poke_tile(*m, horizontal_word(0), 0x200 | 200);  // bit 9 swaps the sides
    t.draw_layer_plain(picture, rectangle::of(picture), 0, 0);
    EXPECT_EQ(picture.at(100, 101), 0xFF0000u);
    EXPECT_EQ(picture.at(300, 101), 0x0000FFu);
}

} // namespace
