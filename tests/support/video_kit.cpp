/*
 * Builds the inputs of video tests and keeps their output. Tile, palette and colour table words go
 * through the V60 bus, while random tile pictures are written straight into a tile_memory and then
 * redrawn. Display lists grow by chained calls that all end in word32, and reach the board only
 * when poke_display_list copies them. Models are encoded to 32-bit words first and then laid into
 * a ROM image by place_words. Finished bitmaps can be saved as PNG files or compared pixel by
 * pixel.
 */
#include "tests/support/video_kit.h"

#include <bit>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <zlib.h>

namespace test_support {

// Indexes here count 16-bit words and the bus wants bytes, hence the doubling: word 0x900 lies
// 0x1200 bytes past the base.
void poke_tile(v60_bus& bus, uint32_t word, uint16_t value) { bus.write16(tile_ram_base + 2 * word, value); }

void poke_character(v60_bus& bus, uint32_t word, uint16_t value) {
    bus.write16(character_ram_base + 2 * word, value);
}

void poke_palette(v60_bus& bus, uint32_t index, uint16_t value) { bus.write16(palette_base + 2 * index, value); }

// The entry doesn't depend on the level, so shading leaves a colour as it is: c = 31 gives 248 at
// all 64 levels. Entries 64 to 255 of each 256-entry row are left untouched.
void poke_plain_colour_table(v60_bus& bus) {
    for (uint32_t table = 0; table < 3; ++table)
        for (uint32_t c = 0; c < 32; ++c)
            for (uint32_t level = 0; level < 64; ++level)
                bus.write16(0x910000 + 2 * (0x2000 * table + 256 * c + level), static_cast<uint16_t>(c * 8));
}

// Four pens share a word, the first in the top nibble: pens 1, 2, 3, 4 become 0x1234. A character
// takes 16 words, so character 2 starts at word 32. Pens above 15 lose their high bits.
void poke_character_pens(v60_bus& bus, uint32_t character, const std::array<uint8_t, 64>& pens) {
    for (uint32_t w = 0; w < 16; ++w) {
        uint16_t word = 0;
        for (uint32_t k = 0; k < 4; ++k) word = static_cast<uint16_t>(word << 4 | (pens[w * 4 + k] & 15));
        poke_character(bus, character * 16 + w, word);
    }
}

// The seed fixes the picture through the order of the draws, so adding or moving a draw changes
// what existing seeds produce. scroll_range must be at least 1, since pick takes a remainder by
// it.
void fill_random(tile_memory& t, const random_tiles& how, std::vector<uint32_t>* palette) {
    std::mt19937 rng(how.seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (uint16_t& w : t.character_ram) {
        uint16_t word = 0;
        for (int k = 0; k < 4; ++k) {
            // blank_pens is a percentage: at 30, about three pens in ten are 0 and the rest fall
            // evenly on 1 to 15.
            const uint32_t pen = pick(100) < static_cast<uint32_t>(how.blank_pens) ? 0 : 1 + pick(15);
            word = static_cast<uint16_t>(word << 4 | pen);
        }
        w = word;
    }
    for (uint32_t i = 0; i < 0x4000; ++i) t.tile_ram[i] = static_cast<uint16_t>(rng());
    for (int p = 0; p < 4; ++p) {
        t.tile_ram[horizontal_word(p)] =
            static_cast<uint16_t>(pick(how.scroll_range) | (how.line_scroll ? 0x8000 : 0));
        t.tile_ram[vertical_word(p)] = static_cast<uint16_t>(pick(how.scroll_range));
        for (int line = 0; line < 512; ++line)
            t.tile_ram[line_scroll_word(p, line)] = static_cast<uint16_t>(pick(how.scroll_range));
    }
    // Comes after the scroll draws because it replaces bits 13 and 14 of words they have just
    // filled; the other scroll bits stay.
    for (int p : {0, 2})
        t.tile_ram[vertical_word(p)] = static_cast<uint16_t>((t.tile_ram[vertical_word(p)] & ~0x6000) | how.window_mode);
    // ANDing two draws sets each bit with a chance of one in four, so masks are sparse. With masks
    // off nothing is drawn, and the same seed then gives another palette.
    for (uint32_t i = 0x6000; i < 0x7000; ++i) t.tile_ram[i] = how.masks ? static_cast<uint16_t>(rng() & rng()) : 0;
    // Drawn last, so the tiles of a seed are the same with or without a palette.
    if (palette) {
        palette->resize(8192);
        for (uint32_t& c : *palette) c = rng() & 0xFFFFFF;
    }
    // The RAM was filled directly, so the redraw is asked for here, before the planes are
    // refreshed.
    t.redraw_everything = true;
    t.refresh_planes(palette ? palette->data() : t.colours);
}

// ---- Display lists ----

display_list& display_list::word32(uint32_t value) {
    // Low half first: 0x12345678 is stored as 0x5678, 0x1234.
    words.push_back(static_cast<uint16_t>(value));
    words.push_back(static_cast<uint16_t>(value >> 16));
    return *this;
}

display_list& display_list::word32f(float value) { return word32(std::bit_cast<uint32_t>(value)); }

display_list& display_list::nop() { return word32(0); }

display_list& display_list::object(uint32_t texture, uint32_t polygon, uint32_t size) {
    return word32(1).word32(texture).word32(polygon).word32(size);
}

// Writes two starting corners, then the records. With open set the closing zero is left out, so
// the caller can carry on the list itself.
display_list& display_list::direct(uint32_t texture, const std::array<float, 3>& v0, const std::array<float, 3>& v1,
                                   const std::vector<direct_record>& records, bool open) {
    auto corner = [this](const std::array<float, 3>& v) {
        for (float f : v) word32f(f);
    };
    word32(2).word32(texture).word32(0);
    corner(v0);
    word32(0);
    corner(v1);
    for (const direct_record& r : records) {
        // These four halves make two 32-bit words, with the level in the upper half of the second.
        words.push_back(r.flags);
        words.push_back(0);
        words.push_back(0);
        words.push_back(r.level);
        word32(0);
        corner(r.n2);
        // Records whose low two flag bits are 2 stop after n2 and take 6 words of 32 bits; the
        // others add depth and n3 and take 10.
        if ((r.flags & 3) != 2) {
            word32f(r.depth);
            corner(r.n3);
        }
    }
    if (!open) word32(0);
    return *this;
}

display_list& display_list::viewport(int32_t cx, int32_t cy, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    word32(3).word32(0);
    // Negative coordinates keep their two's complement bits: -1 goes out as 0xFFFFFFFF.
    for (int32_t v : {cx, cy, x1, y1, x2, y2}) word32(static_cast<uint32_t>(v));
    return *this;
}

// Needs at least one value, as the count is the size less one. Each 16-bit value fills a whole
// 32-bit word, its upper half zero.
display_list& display_list::texture_data(uint32_t address, const std::vector<uint16_t>& values) {
    // The count is n and n + 1 values follow; the last is written too.
    word32(4).word32(address).word32(static_cast<uint32_t>(values.size() - 1));
    for (uint16_t v : values) word32(v);
    return *this;
}

display_list& display_list::polygon_data(uint32_t address, const std::vector<uint32_t>& values) {
    word32(5).word32(address).word32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) word32(v);
    return *this;
}

display_list& display_list::light_params(uint32_t index, const std::vector<uint32_t>& values) {
    word32(6).word32(index).word32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) word32(v);
    return *this;
}

display_list& display_list::specular(bool on) { return word32(7).word32(on ? 1 : 0); }

display_list& display_list::zoom(float x, float y) { return word32(9).word32f(x).word32f(y); }

display_list& display_list::light_direction(float x, float y, float z) {
    return word32(10).word32f(x).word32f(y).word32f(z);
}

// The matrix is the identity with a zero last row of three, so model coordinates pass through
// unchanged.
display_list& display_list::front_view() {
    return viewport(248, 211, 0, 39, 495, 422)
        .zoom(50.0f, 50.0f)
        .light_direction(0.0f, 0.0f, -1.0f)
        .matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
}

display_list& display_list::matrix(const std::array<float, 12>& m) {
    word32(11);
    for (float f : m) word32f(f);
    return *this;
}

display_list& display_list::view_translation(float x, float y) { return word32(12).word32f(x).word32f(y); }

display_list& display_list::overlay_object(uint32_t texture, uint32_t polygon, uint32_t size) {
    return word32(65).word32(texture).word32(polygon).word32(size);
}

display_list& display_list::end() { return word32(0xFF); }

// Lists lie 0x10000 bytes apart, which is 0x8000 words; the limit keeps a long list out of the
// next one by dropping its tail. No end command is added, so the caller appends end() first.
void poke_display_list(v60_bus& bus, int list, const display_list& l) {
    const uint32_t base = display_list_base + 0x10000u * static_cast<uint32_t>(list);
    for (size_t i = 0; i < l.words.size() && i < 0x8000; ++i)
        bus.write16(base + 2 * static_cast<uint32_t>(i), l.words[i]);
}

// ---- Polygon models ----

std::vector<uint32_t> encode_model(const std::array<float, 3>& v0, const std::array<float, 3>& v1,
                                   const std::vector<model_polygon>& polygons) {
    std::vector<uint32_t> out;
    auto put = [&out](const std::array<float, 3>& v) {
        for (float f : v) out.push_back(std::bit_cast<uint32_t>(f));
    };
    put(v0);
    put(v1);
    for (const model_polygon& p : polygons) {
        out.push_back(p.header);
        put(p.normal);
        put(p.n2);
        put(p.n3);
    }
    // The end marker is a full ten-word record like the polygons, so a model of one polygon takes
    // 6 + 10 + 10 = 26 words.
    out.push_back(0);  // type 0 ends the model
    for (int i = 0; i < 9; ++i) out.push_back(0);
    return out;
}

// Stores words little-endian and only ever grows the image, filling a gap with zeros. One word at
// index 2 covers bytes 8 to 11 and needs an image of 12 bytes.
void place_words(std::vector<uint8_t>& image, uint32_t word_index, const std::vector<uint32_t>& words) {
    const size_t end = (static_cast<size_t>(word_index) + words.size()) * 4;
    if (image.size() < end) image.resize(end, 0);
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) image[(word_index + i) * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
}

// ---- PNG ----

namespace {
void chunk(std::ofstream& out, const char* type, const std::vector<uint8_t>& data) {
    // PNG numbers are big-endian, unlike the ROM words above.
    auto be32 = [&out](uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.write(b, 4);
    };
    // The length counts the data alone, without the type or the checksum.
    be32(static_cast<uint32_t>(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    be32(static_cast<uint32_t>(crc));
}
} // namespace

void write_png(const bitmap_rgb32& picture, const std::filesystem::path& path) {
    // Each PNG row starts with a filter byte, hence the extra one.
    const size_t stride = static_cast<size_t>(picture.width) * 4 + 1;
    std::vector<uint8_t> raw(stride * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = raw.data() + stride * static_cast<size_t>(y);
        row[0] = 0;  // no filter
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.at(x, y);
            row[1 + 4 * x] = static_cast<uint8_t>(p >> 16);
            row[2 + 4 * x] = static_cast<uint8_t>(p >> 8);
            row[3 + 4 * x] = static_cast<uint8_t>(p);
            // The bitmap's top byte is inverted into alpha, so pixels with a zero there come out
            // opaque: 0x00FF8040 becomes FF 80 40 FF.
            row[4 + 4 * x] = static_cast<uint8_t>(255 - (p >> 24));
        }
    }
    // packed_size goes in as the room available and comes back as the bytes used; the buffer is
    // cut to that before it becomes the IDAT chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("PNG compression failed");
    packed.resize(packed_size);

    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("can't write " + path.string());
    out.write("\x89PNG\r\n\x1a\n", 8);
    const uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
    // After width and height: 8 bits a channel, colour type 6 (RGBA), standard compression and
    // filtering, no interlacing.
    chunk(out, "IHDR",
          {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
           uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0});
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
}

// An unset or empty M1_TEST_PICTURES means test-pictures under the current directory. The folder
// is created, the file isn't.
std::filesystem::path picture_path(const std::string& name) {
    const char* folder = std::getenv("M1_TEST_PICTURES");
    const std::filesystem::path dir = folder && *folder ? folder : "test-pictures";
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Walks the size of a, so b must be at least as large. The first difference is found row by row
// from the top, and stays -1, -1 when there is none. All 32 bits count, including the top byte.
long long differing_pixels(const bitmap_rgb32& a, const bitmap_rgb32& b, int& first_x, int& first_y) {
    long long n = 0;
    first_x = first_y = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y) && n++ == 0) first_x = x, first_y = y;
    return n;
}

} // namespace test_support
