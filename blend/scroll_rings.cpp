// The tile layers move between logic frames too: the sky scrolls and layers
// drawn with per-line scroll tables slide. Every machine frame the board
// keeps a sample of the sky scroll and of plane 0's line-scroll table, and
// per widened window layer its last distinct line-scroll tables, so that
// pictures between machine frames can scroll them smoothly. The game's
// whole-pixel sky scroll gets its fraction from the camera in game RAM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "blend/game_ram.h"
#include "board/model1.h"
#include "game/video_profile.h"

namespace {

// Word index into tile RAM. Tables lie 512 words apart, one per plane, of which the first 384
// words are used, so plane 2 starts at 0x4400.
constexpr uint32_t line_scroll_base = 0x4000;
constexpr int line_count = 384;

// Flooring rather than truncating brings negative values up into the period: -3 becomes 509, and
// 515 becomes 3.
float wrap_512(float v) { return v - 512.0f * std::floor(v / 512.0f); }

// Floor division by 2 of a signed value.
int32_t half_down(int32_t v) { return v >> 1; }

} // namespace

// Builds the per-layer history that smooth_tile_slide interpolates. That method needs two entries,
// so clearing a history here suspends smoothing for the layer until a second table has been
// stored.
void model1::record_tile_slides() {
    if (!video) return;
    const std::vector<uint16_t>& tiles = tile_memory.tile_ram;
    const int32_t frame = static_cast<int32_t>(frame_number);
    const uint8_t mode = hud_state();
    for (const game::wide_entry& e : video->wide_entries) {
        // A skipped layer keeps its old entries; the age test below discards them if the layer
        // comes back three or more frames later.
        if (e.layer < 0 || e.layer > 7 || mode != e.state) continue;
        // Two neighbouring layers share a plane, and with it the scroll words and the line table.
        // The window word is instead shared by layers 0-3 and by layers 4-7.
        const int plane = e.layer / 2;
        std::vector<tile_slide>& slides = tile_slides[static_cast<size_t>(e.layer)];
        const uint16_t h = tiles[0x5000 + plane], v = tiles[0x5004 + plane];
        const uint16_t w = tiles[e.layer < 4 ? 0x5004 : 0x5006];
        // History is kept only while bit 15 of h is set, bits 14-13 of w are 10 and bit 15 of v is
        // clear.
        if (!(h & 0x8000) || (w & 0x6000) != 0x4000 || (v & 0x8000)) {
            slides.clear();
            continue;
        }
        tile_slide s;
        s.frame = frame;
        s.horizontal = h;
        s.vertical = v;
        s.window = w;
        s.mode = mode;
        std::copy_n(tiles.begin() + line_scroll_base + 512 * plane, line_count, s.words.begin());
        if (!slides.empty()) {
            const tile_slide& last = slides.back();
            const int64_t age = int64_t{frame} - last.frame;
            if (last.mode != mode || last.horizontal != h) {
                // An unchanged table is skipped at age 1 but stored again at age 2, so a still
                // layer recorded at frame 10 is next stored at 12 and does not age out. A gap of
                // three frames, or a frame number that repeats or goes back, restarts the history.
                slides.clear();
            } else if (last.vertical == v && last.window == w && age > 0 && age < 3) {
                // The table did not change since the previous machine frame.
                if (last.words == s.words && age < 2) continue;
            } else {
                slides.clear();
            }
        }
        slides.push_back(s);
        // At most four tables remain after this.
        if (slides.size() >= 5) slides.erase(slides.begin());
    }
}

// Yields whole pixels, x in 9 bits and y in 10, with y also returned. Outside variant 1 the five
// low bits of a are dropped and y is offset by 33, so a = 304 gives x = 9 and b = 1000 wraps to y
// = 9.
int model1::sky_settled(int& x, int& y) const {
    if (video && video->sky_scroll) {
        const uint16_t a = blend::game_ram_word(work_ram, video->sky_words[0]);
        const uint16_t b = blend::game_ram_word(work_ram, video->sky_words[1]);
        const bool variant_1 = video->sky_variant == 1;
        x = (variant_1 ? a : a >> 5) & 0x1FF;
        y = (variant_1 ? b : b + 33) & 0x3FF;
    } else {
        x = tile_memory.tile_ram[0x5002] & 0x1FF;
        y = tile_memory.tile_ram[0x5006] & 0x3FF;
    }
    return y;
}

// Rebuilds the two scroll words from game RAM, to be compared with the registers, along with the
// same positions including their fraction. `select` chooses between two derivations;
// fill_scroll_rings asks for the one not in use.
model1::sky_reading model1::sky_scroll_from_ram(bool select) const {
    const game::video_profile empty{};
    const game::video_profile& p = video ? *video : empty;
    const uint16_t a = blend::game_ram_word(work_ram, p.sky_words[0]);
    const uint16_t b = blend::game_ram_word(work_ram, p.sky_words[1]);
    const uint16_t c = blend::game_ram_word(work_ram, p.sky_words[2]);
    const uint16_t d = blend::game_ram_word(work_ram, p.sky_words[3]);
    const uint8_t e = blend::game_ram_byte(work_ram, p.sky_words[4]);
    sky_reading r;
    if (p.sky_variant == 1) {
        // The sum is cut to 16 bits before halving, and its low bit returns as half a pixel: a =
        // 100 and c = 101 give the word value 100 and x = 100.5.
        const uint16_t sum_x = static_cast<uint16_t>(select ? a + c : a);
        const uint16_t sum_y = static_cast<uint16_t>(select ? b + d : b);
        const uint16_t x = select ? sum_x >> 1 : sum_x, y = select ? sum_y >> 1 : sum_y;
        r.x_word = static_cast<uint16_t>(select ? (a & 0x8000) | (x & 0x3FF) : x & 0x1FF);
        r.y_word = static_cast<uint16_t>((b & 0xE000) | (y & 0x3FF));
        if (!select) r.y_word |= static_cast<uint16_t>(((e >> 2) & 1) << 15);
        r.x = float(r.x_word & 0x1FF) + (select ? 0.5f * float(sum_x & 1) : 0.0f);
        r.y = float(r.y_word & 0x3FF) + (select ? 0.5f * float(sum_y & 1) : 0.0f);
        return r;
    }
    // The cast to int16_t makes the difference signed across the 16-bit wrap, so the midpoint of
    // 0x0010 and 0xFFF0 is 0 and not 0x8000.
    const int32_t x = select ? (a - half_down(static_cast<int16_t>(a - c))) & 0xFFFF : a;
    const int32_t h = half_down(static_cast<int16_t>(b - d));
    // s is twice the height, taken three quarters of the way from b to d when selected and one
    // quarter otherwise. With b = 100 and d = 92, h is 4 and s is 188 or 196, giving y10 = 127 or
    // 131. The odd bit of s becomes the half pixel in r.y.
    const int32_t s = select ? b + d - h : b + d + h + ((b - d) & 1);
    const int32_t y10 = (half_down(s) + 33) & 0x3FF;
    r.x_word = static_cast<uint16_t>((x >> 5) & 0x3FF);
    r.y_word = static_cast<uint16_t>(((b - (select ? h : 0)) & 0xE000) | y10);
    r.x = float((x >> 5) & 0x1FF) + float(x & 0x1F) / 32.0f;
    r.y = float(y10) + 0.5f * float(s & 1);
    return r;
}

// Tile RAM must already hold the written word, because the comparison reads it back. The fraction
// is used only if the word derived from RAM equals the register; otherwise the shift is zero and
// the whole-pixel value stands.
void model1::sky_scroll_written(unsigned address) {
    if (!video || !video->sky_scroll) return;
    sky_select = (blend::game_ram_byte(work_ram, video->sky_select_address) & 1) != 0;
    if (video->sky_variant == 1) sky_select = !sky_select;
    const sky_reading r = sky_scroll_from_ram(sky_select);
    const std::vector<uint16_t>& tiles = tile_memory.tile_ram;
    if (address == 0x70A004) {
        sky_match[0] = tiles[0x5002] == r.x_word;
        sky_shift[0] = sky_match[0] ? r.x - float(r.x_word & 0x1FF) : 0.0f;
    } else {
        sky_match[1] = tiles[0x5006] == r.y_word;
        sky_shift[1] = sky_match[1] ? r.y - float(r.y_word & 0x3FF) : 0.0f;
    }
    // Lets fill_scroll_rings tell whether the sky was written during the current frame.
    sky_frame = static_cast<int64_t>(frame_number);
}

// Must run before frame_number advances: the smoothing code looks for its newest entry at
// frame_number - 1. Entries carry their frame number because slots are reused after 16 frames;
// frame 37 overwrites frame 21 in slot 5.
void model1::fill_scroll_rings() {
    const std::vector<uint16_t>& tiles = tile_memory.tile_ram;
    const size_t slot = frame_number & 15;

    line_scroll_entry& line = line_scroll_ring[slot];
    line.frame = static_cast<int64_t>(frame_number);
    line.mode = hud_state();
    std::copy_n(tiles.begin() + line_scroll_base, line_count, line.words.begin());

    sky_sample s;
    s.frame = static_cast<int32_t>(frame_number);
    s.x_word = tiles[0x5002];
    s.y_word = tiles[0x5006];
    // The shifts persist between register writes, so a frame without a write uses the last ones.
    s.exact = {float(s.x_word & 0x1FF) + sky_shift[0], float(s.y_word & 0x3FF) + sky_shift[1]};
    int x = 0, y = 0;
    sky_settled(x, y);
    s.settled_x = static_cast<uint32_t>(x);
    s.settled_y = static_cast<uint32_t>(y);
    // The other derivation is a usable target for motion only if the sky was written this frame
    // and both axes matched RAM. `variant` additionally allows it for y in smooth_sky_shift.
    if (sky_frame == static_cast<int64_t>(frame_number) && sky_match[0] && sky_match[1]) {
        const sky_reading other = sky_scroll_from_ram(!sky_select);
        s.other_exact = {other.x, other.y};
        s.other_valid = true;
        s.variant = video && video->sky_variant != 1;
    }
    if (callbacks.replay_sky) {
        if (const std::optional<game::replay_sky_inputs> in = callbacks.replay_sky()) {
            s.replay_valid = true;
            for (size_t i = 0; i < 4; ++i) {
                // The pair is half a step apart: with a = 10 and b = 20 it is 10 and 15 when
                // sky_select is set, otherwise 15 and 20.
                const float mid = (in->a[i] + in->b[i]) / 2.0f;
                s.replay_primary[i] = wrap_512(sky_select ? in->a[i] : mid);
                s.replay_secondary[i] = wrap_512(sky_select ? mid : in->b[i]);
            }
        }
    }
    sky_ring[slot] = s;
}
