/*
 * Widens a game picture by continuing its outermost columns into the strips on either side. For
 * each side, slope_points() compares the edge column with one further in to find how colour
 * boundaries slant, row_slopes() spreads those slants over every row, and continue_one_side()
 * draws the edge colours outwards along them with smoothed coverage. The cache stores finished
 * strips under the only pixels they depend on, the edge and inner columns, so an unchanged border
 * is copied instead of computed again.
 */
#include "game/swa/cockpit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace game::swa {

namespace {

// The inner column the edge is compared with, and the shifts tried.
constexpr int slope_reach = 12;
// Over twelve columns this limits a slope to 18 / 12 = 1.5 rows per column either way.
constexpr int most_shift = 18;
// Offsets in columns, centred on zero. Their number is tied to the 0.25 factor in the coverage
// sum: four full samples add up to 1.
constexpr float sub_samples[4] = {-0.09375f, -0.03125f, 0.03125f, 0.09375f};

// A positive slope means the boundary lies at a higher row inwards and moves to lower rows
// outwards. If edge row 100 matches inner row 106, the slope is 0.5, and ten columns out the
// boundary is at row 95.
struct slope_point {
    int row;
    float slope;  // rows per column of distance outwards
};

bool fits(int width, int height, int side_width) {
    return side_width >= 1 && height >= 1 && width == 2 * side_width + game_picture_width;
}

// Where the edge column changes colour, the vertical shift that carries it
// onto the column twelve inwards; a point only where that shift is clear.
std::vector<slope_point> slope_points(const uint32_t* pixels, int width, int height, int edge_column, int d,
                                      const std::vector<uint32_t>& edge) {
    // Filled in ascending row order without duplicates, which row_slopes() needs for its search
    // and its division.
    std::vector<slope_point> points;
    // `d` is -1 for the left side and +1 for the right, so subtracting moves into the picture from
    // either edge.
    const int inner = edge_column - slope_reach * d;
    for (int j = 0; j < height; ++j) {
        bool changes = false;
        // A boundary between rows 9 and 10 marks rows 8 to 11, each of which then looks for its
        // own shift.
        for (int t : {-2, -1, 1, 2})
            if (j + t >= 0 && j + t < height && edge[j + t] != edge[j]) changes = true;
        if (!changes) continue;
        int best = std::numeric_limits<int>::max(), reaching = 0, sum = 0;
        for (int k = -most_shift; k <= most_shift; ++k) {
            int mismatches = 0;
            for (int t = -2; t <= 2; ++t) {
                // Rows outside the edge column are skipped without penalty, but a shifted row
                // outside the picture counts as a mismatch below.
                if (j + t < 0 || j + t >= height) continue;
                const int r = j + k + t;
                if (r < 0 || r >= height || pixels[std::size_t(r) * width + inner] != edge[j + t]) ++mismatches;
            }
            // Shifts that tie for best are summed so their mean can be used: 5 and 6 give 11 / (12
            // * 2), about 0.458.
            if (mismatches < best) best = mismatches, reaching = 1, sum = k;
            else if (mismatches == best) ++reaching, sum += k;
        }
        // At most one of the five rows may differ and at most two shifts may tie; a wider tie
        // means the colours don't settle the slant.
        if (best < 2 && reaching < 3)
            points.push_back({j, static_cast<float>(sum) / static_cast<float>(slope_reach * reaching)});
    }
    return points;
}

// The slope at every row: the end points' slopes beyond them, linear between.
std::vector<float> row_slopes(const std::vector<slope_point>& points, int height) {
    // `points` must not be empty, because front() and back() are read without a test; the caller
    // returns before this in that case.
    std::vector<float> slopes(height);
    std::size_t next = 0;  // the first point after the row
    for (int r = 0; r < height; ++r) {
        while (next < points.size() && points[next].row <= r) ++next;
        if (r <= points.front().row) slopes[r] = points.front().slope;
        else if (next == points.size()) slopes[r] = points.back().slope;
        else {
            // `next` is at least 1 here, since the row lies beyond the first point. Slopes 0.2 at
            // row 10 and 0.6 at row 20 give 0.4 at row 15.
            const slope_point& a = points[next - 1];
            const slope_point& b = points[next];
            const float f = static_cast<float>(r - a.row) / static_cast<float>(b.row - a.row);
            slopes[r] = a.slope + (b.slope - a.slope) * f;
        }
    }
    return slopes;
}

// The clamp comes before the cast because converting an out-of-range float to uint8_t is
// undefined.
uint8_t channel(float value) { return static_cast<uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// One side: false when its edge gives no slope.
bool continue_one_side(uint32_t* pixels, int width, int height, int side_width, int d) {
    const int edge_column = d < 0 ? side_width : side_width + game_picture_width - 1;
    std::vector<uint32_t> edge(height);
    for (int r = 0; r < height; ++r) edge[r] = pixels[std::size_t(r) * width + edge_column];
    const std::vector<slope_point> points = slope_points(pixels, width, height, edge_column, d, edge);
    // Nothing has been written yet, so a side that fails keeps its pixels.
    if (points.empty()) return false;
    const std::vector<float> slopes = row_slopes(points, height);

    std::vector<float> blue(height), green(height), red(height), weight(height), top(height);
    for (int i = 1; i <= side_width; ++i) {
        // The sums are shared by all columns, so each column has to start from zero.
        std::fill(blue.begin(), blue.end(), 0.0f);
        std::fill(green.begin(), green.end(), 0.0f);
        std::fill(red.begin(), red.end(), 0.0f);
        std::fill(weight.begin(), weight.end(), 0.0f);
        for (float offset : sub_samples) {
            const float distance = static_cast<float>(i) + offset;
            // Row r spans r - 0.5 to r + 0.5 at the edge. All tops are computed first because each
            // row's lower bound is the next row's top.
            for (int r = 0; r < height; ++r) top[r] = static_cast<float>(r) - 0.5f - slopes[r] * distance;
            for (int r = 0; r < height; ++r) {
                const uint32_t colour = edge[r];
                // Undrawn edge pixels add no weight, so gaps in the edge stay gaps in the strip.
                if (colour == nothing_drawn) continue;
                const float below = r + 1 < height ? top[r + 1] : top[r] + 1.0f;
                // Neighbouring rows with different slopes can cross further out, which would put
                // the lower bound above the top.
                const float lo = std::min(top[r], below), hi = std::max(top[r], below);
                // A span from 94.2 to 95.2 touches rows 94 and 95, which receive 0.3 and 0.7 of a
                // row, or 0.075 and 0.175 after the sample factor.
                const int first = std::max(0, static_cast<int>(std::floor(lo + 0.5f)));
                const int end = std::min(height, static_cast<int>(std::ceil(hi + 0.5f)));
                const float b = static_cast<float>(colour & 0xFF), g = static_cast<float>(colour >> 8 & 0xFF),
                            rd = static_cast<float>(colour >> 16 & 0xFF);
                for (int J = first; J < end; ++J) {
                    const float row = static_cast<float>(J);
                    const float c = std::max(0.0f, std::min(row + 0.5f, hi) - std::max(row - 0.5f, lo)) * 0.25f;
                    blue[J] += c * b, green[J] += c * g, red[J] += c * rd, weight[J] += c;
                }
            }
        }
        const int column = edge_column + d * i;
        for (int J = 0; J < height; ++J) {
            uint32_t& out = pixels[std::size_t(J) * width + column];
            // Crossing rows can overlap and push the weight above 1, so it is capped before
            // becoming a coverage from 0 to 255.
            const auto a = static_cast<uint32_t>(std::round(std::min(1.0f, weight[J]) * 255.0f));
            if (a == 0) {
                // This exit also prevents a division by zero weight below.
                out = nothing_drawn;
                continue;
            }
            // Dividing by the weight restores the full colour, and partial coverage goes only into
            // the top byte, stored inverted: weight 0.5 gives 128 and stores 127.
            out = (255 - a) << 24 | uint32_t{channel(red[J] / weight[J])} << 16 |
                  uint32_t{channel(green[J] / weight[J])} << 8 | channel(blue[J] / weight[J]);
        }
    }
    return true;
}

// The four key pixels of row y.
std::array<uint32_t, 4> key_of(const uint32_t* pixels, int width, int side_width, int y) {
    const uint32_t* row = pixels + std::size_t(y) * width;
    const int left = side_width, right = side_width + game_picture_width - 1;
    return {row[left], row[left + slope_reach], row[right], row[right - slope_reach]};
}

bool key_matches(const cockpit_sides_cache::entry& e, const uint32_t* pixels, int width, int height, int side_width) {
    // The sizes must agree first, as the key holds four pixels for each of `height` rows and is
    // read without a bounds check.
    if (e.side_width != side_width || e.height != height) return false;
    for (int y = 0; y < height; ++y) {
        const auto k = key_of(pixels, width, side_width, y);
        if (!std::equal(k.begin(), k.end(), e.key.begin() + 4 * std::size_t(y))) return false;
    }
    return true;
}

void copy_strip(const std::vector<uint32_t>& strip, uint32_t* pixels, int width, int height, int side_width,
                int first_column) {
    for (int y = 0; y < height; ++y)
        std::copy_n(strip.data() + std::size_t(y) * side_width, side_width,
                    pixels + std::size_t(y) * width + first_column);
}

void keep_strip(std::vector<uint32_t>& strip, const uint32_t* pixels, int width, int height, int side_width,
                int first_column) {
    // Strips are stored packed with `side_width` pixels a row, while the picture advances by
    // `width`.
    strip.resize(std::size_t(side_width) * height);
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels + std::size_t(y) * width + first_column, side_width,
                    strip.data() + std::size_t(y) * side_width);
}

} // namespace

unsigned continue_side_bits(uint32_t* pixels, int width, int height, int side_width) {
    if (!fits(width, height, side_width)) return 0;
    unsigned bits = 0;
    // The order of the sides doesn't matter: each writes only its own strip and reads only picture
    // columns.
    if (continue_one_side(pixels, width, height, side_width, -1)) bits |= 1;
    if (continue_one_side(pixels, width, height, side_width, +1)) bits |= 2;
    return bits;
}

bool continue_sides(uint32_t* pixels, int width, int height, int side_width) {
    return continue_side_bits(pixels, width, height, side_width) != 0;
}

bool cockpit_sides_cache::draw(uint32_t* pixels, int width, int height, int side_width) {
    if (side_width <= 0 || height <= 0 || width != 2 * side_width + game_picture_width)
        return continue_sides(pixels, width, height, side_width);
    const int right_column = side_width + game_picture_width;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!key_matches(entries_[i], pixels, width, height, side_width)) continue;
        // Moves the hit to the front and shifts the earlier entries back by one: a hit at index 2
        // turns a, b, c into c, a, b.
        std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
        const entry& e = entries_[0];
        if (e.flags & 1) copy_strip(e.left, pixels, width, height, side_width, 0);
        if (e.flags & 2) copy_strip(e.right, pixels, width, height, side_width, right_column);
        // Flags of 0 are a valid hit too: the failure is remembered and the picture stays as it
        // was.
        return e.flags != 0;
    }
    // Brings entry 3 to the front to be overwritten, so the three most recently used entries
    // survive a miss.
    std::rotate(entries_.begin(), entries_.begin() + 3, entries_.end());
    entry& e = entries_[0];
    e.side_width = side_width;
    e.height = height;
    e.key.resize(4 * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto k = key_of(pixels, width, side_width, y);
        std::copy(k.begin(), k.end(), e.key.begin() + 4 * std::size_t(y));
    }
    // The strips are drawn straight into the picture and can be saved only after this call; the
    // key columns aren't altered by it.
    e.flags = continue_side_bits(pixels, width, height, side_width);
    if (e.flags & 1) keep_strip(e.left, pixels, width, height, side_width, 0);
    else e.left.clear();
    if (e.flags & 2) keep_strip(e.right, pixels, width, height, side_width, right_column);
    else e.right.clear();
    return e.flags != 0;
}

} // namespace game::swa
