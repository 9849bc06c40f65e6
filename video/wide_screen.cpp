// The wide screen: what the extra columns of a widened layer picture show
// (curtains of the edge colours, the continuation of a repeating pattern, a
// matching backdrop colour) and where the HUD goes (its tile groups, polygons
// and viewports pinned to the new screen edges).
#include <algorithm>
#include <cstring>
#include <future>

#include "board/model1.h"
#include "common/change_hash.h"
#include "common/picture.h"
#include "game/video_profile.h"
#include "video/tile_memory.h"
#include "video/wide_screen.h"

namespace {

// The HUD states in which the HUD is pinned: the set bits of 0x67C0088.
constexpr bool pinned_state(uint8_t state) { return state < 32 && ((0x67C0088u >> state) & 1u); }
// In states 3 and 7 only the bottom bands hold the HUD.
constexpr int first_hud_band(uint8_t state) { return state == 3 || state == 7 ? 43 : 0; }

// Non-negative remainder.
constexpr int wrap(int a, int m) { return ((a % m) + m) % m; }

} // namespace

namespace wide_screen {

// Sets the cells back to class 0 (nothing drawn) and empties the move lists, so that moves worked
// out for an earlier picture cannot be replayed on a new one.
void hud_plan::clear() {
    for (auto& band : cells) band.fill(0);
    for (auto& list : moves) list.clear();
}

// Hands back a copy made under the lock, so the caller's result stays valid when another thread
// empties the map right afterwards.
std::optional<stitch_result> stitch_cache::find(uint64_t hash) {
    std::lock_guard<std::mutex> hold(lock);
    const auto found = entries.find(hash);
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

void stitch_cache::store(uint64_t hash, const stitch_result& result) {
    std::lock_guard<std::mutex> hold(lock);
    // A full cache is emptied whole instead of evicting single entries. The price is that patterns
    // still on screen are stitched again once.
    if (entries.size() >= capacity) entries.clear();
    entries[hash] = result;
}

size_t stitch_cache::size() {
    std::lock_guard<std::mutex> hold(lock);
    return entries.size();
}

void stitch_cache::clear() {
    std::lock_guard<std::mutex> hold(lock);
    entries.clear();
}

// Key of the stitch cache. Period and row count go in ahead of the pens, since the same bytes cut
// to another shape (2 rows of 96, or 3 rows of 64) are another pattern. `pens` must hold rows x
// period bytes.
uint64_t pattern_hash(const uint8_t* pens, int rows, int period) {
    uint64_t h = ((static_cast<uint64_t>(period) ^ m1::change_hash_start) * m1::change_hash_prime ^ static_cast<uint64_t>(rows)) * m1::change_hash_prime;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(period);
    for (size_t i = 0; i < n; ++i) h = (h ^ pens[i]) * m1::change_hash_prime;
    return h;
}

// Finds the column at which to cut a repeating pattern in each row, so that neighbouring rows
// disagree in as few pens as possible. It works down the rows: cost[b] is the cheapest chain
// ending at offset b in the current row, and `from` notes the offset in the row above that led
// there. With no rows or no period the offsets stay empty.
stitch_result stitch_pattern(const uint8_t* pens, int rows, int period) {
    stitch_result result;
    result.period = period;
    if (rows <= 0 || period <= 0) return result;
    result.offsets.assign(static_cast<size_t>(rows), 0);
    // Offsets run from 0 to two fifths of the period, at most 96: period 100 allows 0 to 40, which
    // is 41 states, and period 248 gives 99, cut to 96. A period of 1 or 2 leaves offset 0 alone.
    const int window = std::min(2 * period / 5, 96);
    const int states = window + 1;
    // Mismatches of row r read from offset a against row r + 1 read from b,
    // both cyclically over one period.
    auto seam = [&](int r, int a, int b) {
        const uint8_t* top = pens + static_cast<size_t>(r) * period;
        const uint8_t* below = top + period;
        int cost = 0;
        // i runs over a whole period, so the count depends on the difference b - a alone. Equal
        // offsets compare the two rows as they stand.
        for (int i = 0; i < period; ++i) cost += top[(a + i) % period] != below[(b + i) % period];
        return cost;
    };
    // Cheapest chain of offsets, each within one column of the one above;
    // ties keep the smaller offset so the answer is the same every time.
    std::vector<int64_t> cost(static_cast<size_t>(states), 0), next(static_cast<size_t>(states));
    std::vector<int16_t> from(static_cast<size_t>(rows) * states, 0);
    // Row 0 costs nothing at whatever offset it takes, so the chain may start anywhere in the
    // window; costs build up from row 1.
    for (int r = 1; r < rows; ++r) {
        for (int b = 0; b < states; ++b) {
            int64_t best = INT64_MAX;
            int best_a = b;
            for (int a = std::max(0, b - 1); a <= std::min(window, b + 1); ++a) {
                const int64_t c = cost[static_cast<size_t>(a)] + seam(r - 1, a, b);
                if (c < best) best = c, best_a = a;
            }
            next[static_cast<size_t>(b)] = best;
            from[static_cast<size_t>(r) * states + b] = static_cast<int16_t>(best_a);
        }
        std::swap(cost, next);
    }
    int end = 0;
    for (int b = 1; b < states; ++b)
        if (cost[static_cast<size_t>(b)] < cost[static_cast<size_t>(end)]) end = b;
    // Walks the chain back up from the cheapest offset of the last row. The entry of row r names
    // the offset of row r - 1; row 0's entries are still 0, and what is read there is not used.
    for (int r = rows - 1; r >= 0; --r) {
        result.offsets[static_cast<size_t>(r)] = static_cast<int16_t>(end);
        end = from[static_cast<size_t>(r) * states + end];
    }
    return result;
}

} // namespace wide_screen

// ---- HUD pinning ----

bool model1::hud_edge_pinning_active() const {
    // Pinning needs a game profile that asks for it, a widened picture and one of the pinned HUD
    // states. The null test on `video` comes first, so code that runs after a true result may use
    // `video` freely.
    return video && video->hud_pinning && extra_columns > 0 && wide && pinned_state(hud_state());
}

// Gives 0 while pinning is off, so the result can be added without a further test.
float model1::hud_edge_offset(float min_x, float max_x) const {
    if (!hud_edge_pinning_active()) return 0.0f;
    return screen_edge_offset(min_x, max_x);
}

// The bare shift for something spanning min_x to max_x, whatever the HUD state or the profile
// says.
float model1::screen_edge_offset(float min_x, float max_x) const {
    return wide_screen::edge_shift(min_x, max_x, static_cast<float>(extra_columns));
}

// A listed point has to equal x and y exactly, as floats, and the first match decides. With 60
// extra columns a multiplier of -1 gives a shift of -60. y passes through unchanged, as does a
// point that is not listed.
model1::hud_view_shift model1::hud_view_offset(float x, float y, bool viewport) const {
    if (!hud_edge_pinning_active()) return {0.0f, y};
    for (const game::hud_point& p : viewport ? video->hud_viewports : video->hud_translations)
        if (p.x == x && p.y == y) return {static_cast<float>(extra_columns * p.multiplier), y};
    return {0.0f, y};
}

// Moves the point in place, so a second call would shift it again. ix is taken anew from the moved
// fx, cut toward zero, to keep the two in step.
void model1::pin_hud_point(point_t* point, float offset) const {
    point->fx += offset * view->scale;
    point->ix = static_cast<int32_t>(point->fx);
}

int64_t model1::hud_cell(const bitmap_rgb32& picture, int column, int band, int base, int scroll) const {
    // Classes one 8 x 8 cell: 0 when no pixel is drawn, 1 when drawn but in none of the profile's
    // code ranges, 2 + i for range i. The pixels are read at the cell's native place, so the
    // picture must not have had its HUD moved yet.
    const int x0 = extra_columns + 8 * column;
    bool drawn = false;
    for (int y = 8 * band; y < 8 * band + 8 && !drawn; ++y)
        for (int x = x0; x < x0 + 8; ++x)
            if (picture.at(x, y) != undrawn_pixel) {
                drawn = true;
                break;
            }
    if (!drawn) return 0;
    if (!video || video->hud_codes.empty()) return 1;
    // Name-table column under the cell's left pixel, matching the draw's source column (x -
    // scroll) mod 512. For column 5, scroll 0 gives 5, while scroll 3 and scroll 8 both give 4.
    // Register bits above the low nine add multiples of 64 and drop out in the mask.
    const int tile_column = (column - ((scroll - 1) >> 3) - 1) & 63;
    const uint16_t character = tile_memory.tile_ram[static_cast<size_t>((base + tile_column) & 0x7FFF)] & 0x3FFF;
    int64_t value = 1;
    // The loop runs on after a match, so where ranges overlap the last one decides the class.
    for (size_t i = 0; i < video->hud_codes.size(); ++i)
        if (video->hud_codes[i].first <= character && character <= video->hud_codes[i].last)
            value = 2 + static_cast<int64_t>(i);
    return value;
}

namespace {

// Writes the drawn pixels of a cell of `from` (native column x of the
// 496-column area, band b) into `to` at x + shift, or empties them there.
void move_cell(const bitmap_rgb32& from, bitmap_rgb32& to, int extra, int band, const wide_screen::hud_move& m) {
    // Undrawn source pixels are passed over in both modes, so what already lies under a cell's
    // gaps survives. `from` has to be a separate picture that is not changed by the moves;
    // otherwise a clear would wipe pixels that a later write still has to read.
    for (int y = 8 * band; y < 8 * band + 8; ++y) {
        const uint32_t* src = from.row(y) + extra + m.x;
        uint32_t* dst = to.row(y) + extra + m.x + (m.clear ? 0 : m.shift);
        for (int i = 0; i < 8; ++i)
            if (src[i] != undrawn_pixel) dst[i] = m.clear ? undrawn_pixel : src[i];
    }
}

} // namespace

// Moves the HUD's tile groups in the finished picture of layer 1 toward the screen edges: class
// the cells, join them into groups, find one shift per group, then clear the old places and write
// the new ones. A given plan is emptied even when nothing is pinned, and otherwise records the
// classes and moves that rebuild_hud_bands replays.
void model1::pin_hud_tiles(bitmap_rgb32& picture, int layer, wide_screen::hud_plan* plan) {
    using namespace wide_screen;
    if (plan) plan->clear();
    if (layer != 1 || !hud_edge_pinning_active()) return;
    const uint8_t state = hud_state();
    const int first = first_hud_band(state);
    const int extra = extra_columns;
    const int v = tile_memory.tile_ram[0x5004];
    const int h = tile_memory.tile_ram[0x5000];

    std::array<std::array<int64_t, band_cells>, bands> cells{};
    for (int b = first; b < bands; ++b) {
        // First name-table entry of the tile row at the band's top line. A vertical scroll of 16
        // puts band 0 on tile row 2, so base is 128; the mask wraps past row 63.
        const int base = ((b + (v >> 3)) & 63) * 64;
        for (int c = 0; c < band_cells; ++c) cells[b][c] = hud_cell(picture, c, b, base, h);
    }
    // Recorded before the moves, because rebuild_hud_bands compares these classes with a freshly
    // drawn, unmoved band.
    if (plan) plan->cells = cells;

    // Groups of cells of one class, grown through neighbours within two cells.
    std::array<std::array<int16_t, band_cells>, bands> group{};
    for (auto& band : group) band.fill(-1);
    struct cell_at {
        int b, c;
    };
    std::vector<std::vector<cell_at>> groups;
    for (int b = first; b < bands; ++b)
        for (int c = 0; c < band_cells; ++c) {
            if (cells[b][c] <= 0 || group[b][c] >= 0) continue;
            const int16_t id = static_cast<int16_t>(groups.size());
            std::vector<cell_at> members{{b, c}};
            group[b][c] = id;
            // `members` doubles as the work queue: cells added in the loop are visited later in
            // the same loop. The index and the copy of the member are needed because push_back may
            // move the vector's storage.
            for (size_t k = 0; k < members.size(); ++k) {
                const cell_at m = members[k];
                // A reach of two cells bridges a gap of one: columns 4 and 6 join across an empty
                // column 5, while 4 and 7 stay apart unless another cell of the class links them.
                for (int nb = std::max(first, m.b - 2); nb <= std::min(bands - 1, m.b + 2); ++nb)
                    for (int nc = std::max(0, m.c - 2); nc <= std::min(band_cells - 1, m.c + 2); ++nc)
                        if (group[nb][nc] < 0 && cells[nb][nc] == cells[b][c]) {
                            group[nb][nc] = id;
                            members.push_back({nb, nc});
                        }
            }
            groups.push_back(std::move(members));
        }

    bitmap_rgb32 copy;
    std::vector<std::pair<cell_at, int>> shifted;
    for (const auto& members : groups) {
        // Extent of the group in native pixels, both ends included: cells 2 to 5 give 16 to 47.
        // One shift for the whole group keeps its parts together.
        int low = 496, high = 0;
        for (const cell_at& m : members) low = std::min(low, 8 * m.c), high = std::max(high, 8 * m.c + 7);
        const int shift =
            static_cast<int>(hud_edge_offset(static_cast<float>(low), static_cast<float>(high)));
        if (shift == 0) continue;
        // The copy is made at the first group that moves, while the picture is still untouched,
        // and serves as the source for both passes. A picture whose groups stay put is not copied.
        if (copy.pixels.empty()) copy = picture;
        for (const cell_at& m : members) {
            const hud_move move{8 * m.c, shift, true};
            if (plan) plan->moves[m.b].push_back(move);
            move_cell(copy, picture, extra, m.b, move);
            shifted.push_back({m, shift});
        }
    }
    // The writes wait until every moving group has been cleared; otherwise clearing one group
    // could erase another that had already landed there. The plan's lists keep the same order,
    // clears before writes.
    for (const auto& [m, shift] : shifted) {
        const hud_move move{8 * m.c, shift, false};
        if (plan) plan->moves[m.b].push_back(move);
        move_cell(copy, picture, extra, m.b, move);
    }
}

bool model1::rebuild_hud_bands(layer_cache& cache, uint64_t band_mask) {
    using namespace wide_screen;
    const bool active = hud_edge_pinning_active();
    // `bands` as the starting point turns the class check off when nothing is pinned. In the
    // states whose HUD sits in the bottom bands, the bands above hold neither classes nor moves to
    // compare.
    const int checked_from = active ? first_hud_band(hud_state()) : bands;
    if (band_mask == 0) return true;
    bitmap_rgb32& work = wide_state.band_picture;
    const int width = cache.picture.width;
    if (work.width != width || work.height != 384) work = bitmap_rgb32(width, 384, undrawn_pixel);
    const int v = tile_memory.tile_ram[0x5004];
    const bool line_scroll = tile_memory.tile_ram[0x5000] & 0x8000;
    if (!preparing_layers) tile_memory.extra_in_use = cache.extra;
    // Puts extra_in_use back to 0 on every way out, including the early return from a failed
    // check. While layers are being prepared the value is left alone both here and above.
    struct restore {
        model1& m;
        ~restore() {
            if (!m.preparing_layers) m.tile_memory.extra_in_use = 0;
        }
    } guard{*this};
    for (int b = 0; b < bands; ++b) {
        if (!((band_mask >> b) & 1)) continue;
        // The transparent draw leaves other pixels as they are, so the band has to be emptied
        // first or pixels of an earlier update would remain.
        std::fill(work.row(8 * b), work.row(8 * b + 8), undrawn_pixel);
        tile_memory.draw_layer_rows(work, 1, 0, 8 * b, 8 * b + 8);
        if (b < checked_from) continue;
        const int base = ((b + (v >> 3)) & 63) * 64;
        const int h = line_scroll ? tile_memory.tile_ram[0x4000 + 8 * b] : tile_memory.tile_ram[0x5000];
        // The recorded moves hold for the classes they were worked out from. One differing cell
        // may change the grouping, so the update is given up while the cached picture is still
        // untouched.
        for (int c = 0; c < band_cells; ++c)
            if (hud_cell(work, c, b, base, h) != wide_state.plan.cells[b][c]) return false;
    }
    // Reached when all the marked bands have passed, so the cache takes either the whole update or
    // none of it. Each band is copied unmoved, its moves are replayed from the work picture, and
    // its drawn spans are measured afterwards, since the moves change them.
    for (int b = 0; b < bands; ++b) {
        if (!((band_mask >> b) & 1)) continue;
        std::copy(work.row(8 * b), work.row(8 * b + 8), cache.picture.row(8 * b));
        for (const hud_move& m : wide_state.plan.moves[b]) move_cell(work, cache.picture, cache.extra, b, m);
        for (int y = 8 * b; y < 8 * b + 8; ++y) {
            const auto [first, end] = row_span(cache.picture, y);
            cache.row_first[y] = static_cast<int16_t>(first);
            cache.row_end[y] = static_cast<int16_t>(end);
        }
    }
    return true;
}

// Tries to bring layer 1 up to date by redrawing just the bands whose name-table words changed.
// False means that the cached picture was not updated and the change needs a full redraw; the
// tests below turn away changes that reach beyond single tiles.
bool model1::update_hud_bands(layer_cache& c, int flags, double slide_key, const layer_revision& r) {
    if (!video || !video->hud_bands || !wide_state.plan_switch) return false;
    if (layer_layout_changed(1, flags, slide_key) || flags != 0 || c.sides_filled) return false;
    if (video->keep_coords || (video->layer_options & 2)) return false;
    const ::tile_memory& t = tile_memory;
    const uint16_t control = t.tile_ram[0x5004];
    // Turns away the window modes (0x6000) and a disabled plane (0x8000) in one comparison, as
    // draw_layer_rows would draw nothing for either.
    if (control >= 0x2000) return false;
    const layer_revision& drawn = layer_drawn_revision[1];
    const uint64_t p = drawn.tiles;
    if (drawn.palette != r.palette || drawn.hud_state != r.hud_state) return false;
    // Stamps above p came after the cached picture was drawn. A new scroll or line mask can alter
    // rows whose tiles did not change, and line scroll values matter just while bit 15 of the
    // horizontal word is set.
    if (t.full_refresh_stamp > p || t.register_revision[0] > p || t.register_revision[4] > p ||
        t.window_block_revision[0] > p || ((t.tile_ram[0x5000] & 0x8000) && t.scroll_block_revision[0] > p))
        return false;
    uint64_t mask = 0;
    int changed = 0;
    for (int row = 0; row < 64; ++row) {
        bool row_changed = false;
        for (int column = 0; column < 64; ++column) {
            const ::tile_memory::stamps& s = t.tile_stamps[static_cast<size_t>(64 * row + column)];
            // A changed character ends the attempt; changed words are counted and mark their tile
            // row.
            if (s.character > p) return false;
            if (s.word > p) ++changed, row_changed = true;
        }
        if (!row_changed) continue;
        // With a scroll that is not a multiple of 8, a tile row falls in two bands. At scroll 4,
        // band 4 covers parts of tile rows 4 and 5 and band 5 parts of 5 and 6, so a change in row
        // 5 marks both.
        for (int i = 0; i < wide_screen::bands; ++i)
            if (((control + 8 * i) / 8) % 64 == row || ((control + 8 * i + 7) / 8) % 64 == row) mask |= uint64_t{1} << i;
    }
    // Changes in tile rows that no band shows leave the mask at 0. The rebuild accepts that
    // without drawing, and the revision below still moves on.
    if (changed == 0 || !rebuild_hud_bands(c, mask)) return false;
    ++wide_state.band_updates;
    find_curtains(c, 1, flags);
    c.drawn_frame = static_cast<int64_t>(frame_number);
    ++c.redraw_count;
    // Without the new revision the same stamps would count as newer than the picture at the next
    // call and the bands would be drawn again.
    layer_drawn_revision[1] = r;
    layer_revisions[1] = c.redraw_count;
    return true;
}

// ---- Backdrop sides ----

model1::found_colour model1::backdrop_colour(const bitmap_rgb32& picture, int x0, int x1, uint32_t colour) {
    // Tells whether one colour fills at least 99% of columns x0 to x1 - 1. A given `colour` is
    // merely tested; undrawn_pixel asks for a search. An empty area finds nothing. The search can
    // also report undrawn_pixel itself as found, which the caller has to rule out.
    x0 = std::max(0, x0);
    x1 = std::min(picture.width, x1);
    const int rows = std::min(384, picture.height);
    const int64_t n = static_cast<int64_t>(x1 - x0) * rows;
    if (n <= 0) return {colour, false};
    // For the full 496 x 384 area, n is 190464 and 1904 pixels may differ. Under 100 pixels the
    // tolerance is 0 and every pixel has to match.
    const int64_t tolerance = n / 100;
    auto wins = [&](uint32_t candidate) {
        int64_t matches = 0, others = 0;
        for (int y = 0; y < rows; ++y) {
            const uint32_t* row = picture.row(y);
            for (int x = x0; x < x1; ++x) {
                if (row[x] == candidate) {
                    if (++matches >= n - tolerance) return true;
                } else if (++others > tolerance) {
                    return false;
                }
            }
        }
        return matches >= n - tolerance;
    };
    if (colour != undrawn_pixel) return {colour, wins(colour)};
    const uint32_t first = picture.at(x0, 0);
    if (wins(first)) return {first, true};
    uint32_t majority = first;
    int64_t votes = 0;
    // Majority vote: a colour held by more than half of the pixels is sure to be left at the end,
    // so one pass yields the single candidate worth counting. The vote proves nothing by itself,
    // hence the wins() test after it.
    for (int y = 0; y < rows; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = picture.at(x, y);
            if (votes == 0) majority = p, votes = 1;
            else votes += p == majority ? 1 : -1;
        }
    if (majority != first && wins(majority)) return {majority, true};
    return {colour, false};
}

void model1::fill_backdrop_sides(bitmap_rgb32& picture, int layer, int flags) {
    const int e = extra_columns;
    // The fills below assume e columns on each side of the 496 native ones, so a picture of
    // another width is left alone.
    if (e == 0 || picture.width != 2 * e + 496) return;
    if (wide && callbacks.sky_on_layer && callbacks.sky_on_layer(layer)) return;
    if (!wide && !side_screen && (!callbacks.sky_allowed || callbacks.sky_allowed())) {
        if (callbacks.fill_layer_sides) callbacks.fill_layer_sides(layer, picture.pixels.data(), picture.width, 384, e);
        return;
    }
    const int width = picture.width;
    if (wide && (!video || !video->stretch_back)) {
        // First choice: if the native area is nearly one colour and the plane, wrapped into the
        // extra columns, shows that colour on both sides too, the real tile columns are used. If
        // either side fails, control falls through to the edge colours.
        const found_colour c = backdrop_colour(picture, e, e + 496, undrawn_pixel);
        if (c.found && c.colour != undrawn_pixel) {
            std::lock_guard<std::mutex> hold(wide_state.side_lock);
            bitmap_rgb32& side = wide_state.side_picture;
            if (side.width != width || side.height != 384)
                side = bitmap_rgb32(width, 384, undrawn_pixel);
            else
                std::fill(side.pixels.begin(), side.pixels.end(), undrawn_pixel);
            // The shared side picture is drawn with the offset of the widened picture, so its
            // columns line up with those of `picture`. The former offset is put back rather than
            // 0, since a caller may have set one.
            const int kept = tile_memory.extra_in_use;
            if (!preparing_layers) tile_memory.extra_in_use = e;
            tile_memory.draw_layer_wide(side, layer, flags, e, 0, nullptr);
            if (!preparing_layers) tile_memory.extra_in_use = kept;
            if (backdrop_colour(side, 0, e, c.colour).found && backdrop_colour(side, e + 496, width, c.colour).found) {
                for (int y = 0; y < 384; ++y) {
                    std::copy(side.row(y), side.row(y) + e, picture.row(y));
                    std::copy(side.row(y) + e + 496, side.row(y) + width, picture.row(y) + e + 496);
                }
                return;
            }
        }
    }
    // A banded edge: both edge columns drawn and equal, changing colour only
    // after runs of at least 8 rows (the last at least 7).
    bool banded = true;
    int run = 0;
    for (int y = 0; y < 384 && banded; ++y) {
        const uint32_t left = picture.at(e, y), right = picture.at(e + 495, y);
        if (left == undrawn_pixel || left != right) banded = false;
        else if (y > 0 && left != picture.at(e, y - 1)) banded = run >= 8, run = 1;
        else ++run;
    }
    // One flat colour from top to bottom passes as well, with a run of 384. A change at row 8
    // follows a run of 8 and is accepted; one at row 7 ends the banding.
    if (banded && run >= 7) {
        for (int y = 0; y < 384; ++y) {
            const uint32_t colour = picture.at(e, y);
            std::fill(picture.row(y), picture.row(y) + e, colour);
            std::fill(picture.row(y) + e + 496, picture.row(y) + width, colour);
        }
        return;
    }
    // Last resort, decided for each side by itself: an edge column with nothing drawn leaves its
    // side as it is, one of a single colour spreads that colour, and a mixed one gives black.
    for (const int edge : {e, e + 495}) {
        bool drawn = false, single = true;
        const uint32_t top = picture.at(edge, 0);
        for (int y = 0; y < 384; ++y) {
            const uint32_t p = picture.at(edge, y);
            drawn |= p != undrawn_pixel;
            single &= p == top;
        }
        if (!drawn) continue;
        const uint32_t colour = single ? top : 0u;
        const int from = edge == e ? 0 : e + 496;
        for (int y = 0; y < 384; ++y) std::fill(picture.row(y) + from, picture.row(y) + from + e, colour);
    }
}

bool model1::side_rows_excluded(int layer, int row) const {
    return video && ((video->layer_options >> layer) & 1) && row >= video->black_rows_first &&
           row < video->black_rows_end && (tile_memory.tile_ram[0x5000 + layer / 2] & 0x8000);
}

void model1::clip_scrolling_sides(bitmap_rgb32& picture, int layer, int flags) {
    const int e = extra_columns;
    if (e <= 0 || !video || picture.width != 2 * e + 496) return;
    // An opaque layer gets black, as it must not have holes; a transparent one gets the undrawn
    // mark.
    const uint32_t fill = (flags & LAYER_OPAQUE) ? 0u : undrawn_pixel;
    for (int y = std::max(0, video->black_rows_first); y < std::min(384, video->black_rows_end); ++y) {
        if (!side_rows_excluded(layer, y)) continue;
        std::fill(picture.row(y), picture.row(y) + e, fill);
        std::fill(picture.row(y) + e + 496, picture.row(y) + picture.width, fill);
    }
}

// ---- Curtains and pattern continuation ----

void model1::find_curtains(layer_cache& cache, int layer, int flags) {
    // Sorts the rows into curtains, whose extra columns show the edge pixel (see curtain_pixel),
    // and repeating patterns, which are continued into the extra columns here. The flags are reset
    // before the early return, so a layer that does not qualify ends up with none.
    cache.curtain_rows.assign(384, 0);
    const int e = extra_columns;
    bitmap_rgb32& picture = cache.picture;
    if (e <= 0 || !wide || (flags & LAYER_OPAQUE) || cache.sides_filled || picture.width != 2 * e + 496) return;
    const int width = picture.width;
    const bool with_pens = cache.coords.size() == picture.pixels.size();
    std::vector<uint8_t> pens(with_pens ? 384 * 496 : 0);
    std::array<int, 384> period{};
    int running = 1;
    for (int y = 0; y < 384; ++y) {
        const uint32_t* row = picture.row(y);
        if (side_rows_excluded(layer, y) || row[e] == undrawn_pixel || row[e + 495] == undrawn_pixel) continue;
        const int drawn = static_cast<int>(496 - std::count(row + e, row + e + 496, undrawn_pixel));
        // A row needs both edge pixels and at least 447 of its 496 columns drawn, so up to 49 gaps
        // are allowed. The pattern search below asks for a row without gaps.
        if (drawn < 447) continue;
        cache.curtain_rows[y] = 1;
        period[y] = 1;
        if (!with_pens || drawn != 496) continue;
        uint8_t* pen = &pens[static_cast<size_t>(y) * 496];
        bool known = true;
        for (int x = 0; x < 496 && known; ++x) {
            const uint32_t source = cache.coords[static_cast<size_t>(y) * width + e + x];
            // A source holds the plane from bit 18 up and the pixel index below: 0x40403 is plane
            // 1, row 2, column 3. The low four bits of the plane's colour are the pen, so the
            // search compares shapes and ignores the tile's colour bank.
            if (source == 0xFFFFFFFFu) known = false;
            else pen[x] = tile_memory.plane_colour[(source >> 18) & 3][source & 0x3FFFF] & 15;
        }
        if (!known) continue;
        auto repeats = [&](int k) {
            for (int i = 0; i + k < 496; ++i)
                if (pen[i] != pen[i + k]) return false;
            return true;
        };
        int k = 0;
        // The last period found is tried first, to keep a pattern's rows in one block: after rows
        // of period 16, a row repeating every 8 also repeats every 16 and stays with them.
        if (running >= 2 && running < 496 && repeats(running)) {
            k = running;
        } else {
            // 248 is half the width, so a period has to show at least twice. A row of one pen
            // matches at 1 and remains a curtain.
            for (int candidate = 1; candidate <= 248; ++candidate)
                if (repeats(candidate)) {
                    k = candidate;
                    break;
                }
        }
        if (k >= 2) {
            period[y] = k;
            running = k;
            cache.curtain_rows[y] = 0;
        }
    }

    if (video && video->keep_coords) {
        for (int y = 0; y < 384;) {
            if (!cache.curtain_rows[y]) {
                ++y;
                continue;
            }
            int end = y;
            bool keep = true;
            for (; end < 384 && cache.curtain_rows[end]; ++end) {
                const uint32_t* row = picture.row(end);
                keep &= std::all_of(row + e, row + e + 8, [&](uint32_t p) { return p == row[e]; }) &&
                        std::all_of(row + e + 488, row + e + 496, [&](uint32_t p) { return p == row[e + 488]; });
            }
            // One row without 8 equal pixels at either edge drops the whole run of curtain rows,
            // so neighbouring rows are not treated differently.
            if (!keep) std::fill(cache.curtain_rows.begin() + y, cache.curtain_rows.begin() + end, 0);
            y = end;
        }
    }

    for (int y = 0; y < 384;) {
        const int v = period[y];
        int end = y + 1;
        while (end < 384 && period[end] == v) ++end;
        if (v < 2) {
            y = end;
            continue;
        }
        const int rows = end - y;
        // The period was found in pens; here the colours are compared, which can still differ
        // between repeats.
        bool exact = true;
        for (int r = y; r < end && exact; ++r) {
            const uint32_t* row = picture.row(r) + e;
            for (int i = 0; i + v < 496; ++i)
                if (row[i] != row[i + v]) {
                    exact = false;
                    break;
                }
        }
        // Plain continuation from the nearest period: with v = 16, column -1 takes column 15 and
        // column 496 takes column 480. Longer periods whose colours do not repeat go through the
        // stitching, unless the block is a single row.
        if (exact || v < 64 || rows == 1) {
            for (int r = y; r < end; ++r) {
                uint32_t* row = picture.row(r);
                for (int n = 0; n < e; ++n) {
                    row[e - 1 - n] = row[(v - 1 - (n % v)) + e];
                    row[e + 496 + n] = row[e + 496 - v + (n % v)];
                }
            }
        } else {
            // Each side's pens: the first v of each row, and the last v from
            // column 495 leftwards.
            std::vector<uint8_t> side[2];
            // The right side is stored mirrored, so that for both sides an offset counts columns
            // inward from the edge and one routine serves the two.
            for (int s = 0; s < 2; ++s) {
                side[s].resize(static_cast<size_t>(rows) * v);
                for (int r = 0; r < rows; ++r)
                    for (int i = 0; i < v; ++i)
                        side[s][static_cast<size_t>(r) * v + i] =
                            pens[static_cast<size_t>(y + r) * 496 + (s == 0 ? i : 495 - i)];
            }
            std::optional<wide_screen::stitch_result> found[2];
            std::future<wide_screen::stitch_result> jobs[2];
            uint64_t hashes[2];
            for (int s = 0; s < 2; ++s) {
                hashes[s] = wide_screen::pattern_hash(side[s].data(), rows, v);
                found[s] = wide_state.stitches.find(hashes[s]);
                if (found[s]) continue;
                ++wide_state.stitch_threads;
                // Both jobs start before either is waited for, so the sides are stitched in
                // parallel. They read side[s] through a bare pointer; it outlives them because the
                // futures, declared later, are destroyed first and wait for their jobs.
                jobs[s] = std::async(std::launch::async, [pens = side[s].data(), rows, v] {
                    return stitch_pattern(pens, rows, v);
                });
            }
            for (int s = 0; s < 2; ++s) {
                if (found[s]) continue;
                found[s] = jobs[s].get();
                wide_state.stitches.store(hashes[s], *found[s]);
            }
            for (int r = 0; r < rows; ++r) {
                uint32_t* row = picture.row(y + r) + e;  // column 0 of the 4:3 area
                for (int s = 0; s < 2; ++s) {
                    const wide_screen::stitch_result& result = *found[s];
                    const int q = result.period;
                    const int o = r < static_cast<int>(result.offsets.size()) ? result.offsets[r] : 0;
                    if (q <= 0 || o <= -e) continue;
                    // Starts at the cut, not at the edge, so the o native columns outside it are
                    // overwritten too. With o = 3 and q = 64 on the left, column 2 takes column 66
                    // and column -1 takes column 63. The sources lie inward of the cut and are not
                    // overwritten.
                    for (int n = 0; o - 1 - n >= -e; ++n) {
                        if (s == 0)
                            row[o - 1 - n] = row[o + wrap(-1 - n, q)];
                        else
                            row[496 - o + n] = row[495 - o - wrap(-1 - n, q)];
                    }
                }
            }
        }
        // The continued rows now reach both picture edges, so their spans must cover the full
        // width.
        for (int r = y; r < end; ++r) {
            cache.row_first[r] = 0;
            cache.row_end[r] = static_cast<int16_t>(width);
        }
        y = end;
    }
}

wide_screen::stitch_result model1::stitch_pattern(const uint8_t* pens, int rows, int period) {
    return wide_screen::stitch_pattern(pens, rows, period);
}

// Meant for the extra columns: one left of the native area takes the pixel at its left edge, and
// any other column the pixel at its right edge.
uint32_t model1::curtain_pixel(const layer_cache& cache, int row, int column) const {
    const int e = cache.extra;
    return cache.picture.at(column < e ? e : e + 495, row);
}

// FNV-1a taken a word at a time over plane 2's name table. Replaced words are hashed in place of
// the stored ones, so a change in the overrides shows in the hash even when tile RAM stays the
// same.
uint32_t model1::backdrop_hash() const {
    uint32_t h = 0x811c9dc5u;
    for (uint32_t i = 0x2000; i < 0x3000; ++i) {
        uint16_t word = tile_memory.tile_ram[i];
        if (callbacks.colour_override)
            if (const auto replaced = callbacks.colour_override(i)) word = *replaced;
        h = (h ^ word) * 16777619u;
    }
    return h;
}
