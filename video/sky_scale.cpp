// The sky table as the program image holds it, and the scaling of a sky's
// picture to the render scale: resampling tables, the softening of a picture
// made from the game's characters, and the job runner with threads of its own.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_set>

#include "common/change_hash.h"
#include "video/picture_gate.h"
#include "video/sky_art.h"

namespace sky {

// Bytes are taken lowest first, so 78 56 34 12 reads as 0x12345678. Each is widened before its
// shift because a plain byte promotes to signed int, where a top byte of 0x80 or more would run
// into the sign bit. A word straddling the end of the image gets zeros for its missing bytes.
uint32_t program_image::u32(uint64_t address) const {
    return uint32_t{byte(address)} | uint32_t{byte(address + 1)} << 8 | uint32_t{byte(address + 2)} << 16 |
           uint32_t{byte(address + 3)} << 24;
}

uint16_t program_image::u16(uint64_t address) const {
    return static_cast<uint16_t>(byte(address) | byte(address + 1) << 8);
}

namespace {

// A map is eight blocks side by side, so blocks times block_columns must equal map_columns;
// build_sky relies on that when it places block i at column 32 x i.
constexpr int blocks = 8;
constexpr int block_columns = 32;
constexpr int map_columns = 256;

// Block i's address: the pointer's low 20 bits within the table's megabyte
// group (the pointers are three bytes wide).
uint64_t block_address(const program_image& program, uint32_t table, int i) {
    // The eight pointers sit four bytes apart from offset 8 of the table. With table 0x00312340
    // and pointer 0x045678 the result is 0x00345678: the low 20 bits come from the pointer,
    // everything above from the table.
    const uint64_t at = uint64_t{table} + 8 + 4 * uint64_t(i);
    const uint32_t pointer = uint32_t{program.byte(at)} | uint32_t{program.byte(at + 1)} << 8 |
                             uint32_t{program.byte(at + 2)} << 16;
    return (pointer & 0xFFFFFu) | (table & 0xFFF00000u);
}

// Compares every entry with the one p columns to its right, wrapping at column 256. Row 0 takes
// part too, although map_column_hash leaves it out.
bool repeats_every(const sky_art& art, int p) {
    for (int r = 0; r < art.rows; ++r) {
        const uint16_t* row = &art.map[size_t(r) * map_columns];
        for (int c = 0; c < map_columns; ++c)
            if (row[c] != row[(c + p) % map_columns]) return false;
    }
    return true;
}

void add_distinct(std::vector<int32_t>& list, std::unordered_set<int32_t>& seen, int32_t value) {
    if (seen.insert(value).second) list.push_back(value);
}

// The C++ remainder keeps the sign of k, so m is added before the second remainder: k = -1 with m
// = 2048 gives 2047. m must be positive.
int wrap_index(int64_t k, int m) { return static_cast<int>(((k % m) + m) % m); }

uint32_t channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// A weighted sum + 0.5, truncated toward zero, kept within a byte.
uint32_t to_byte(float sum) {
    const float v = sum + 0.5f;
    // Written as a negated test so that NaN also ends up as 0. Negative sums do occur, since the
    // Catmull-Rom taps have negative weights, and converting a negative float to unsigned is
    // undefined. The same taps can overshoot at the top: 270.2 becomes 255.
    if (!(v > 0.0f)) return 0;
    return std::min<uint32_t>(255u, static_cast<uint32_t>(v));
}

// The weights add up to 1 within float precision, so an area of one colour keeps its value through
// both passes of soften.
constexpr float gauss[5] = {0.0025662691f, 0.16552456f, 0.66381830f, 0.16552456f, 0.0025662691f};

} // namespace

sky_art build_sky(const program_image& program, const game::sky_entry& entry) {
    sky_art art;
    art.name = std::string(entry.name);
    int32_t block_rows[blocks];
    uint64_t block_at[blocks];
    for (int i = 0; i < blocks; ++i) {
        block_at[i] = block_address(program, entry.map_address, i);
        // A count of 0x80000000 or more turns negative in the cast, which leaves the block without
        // rows instead of giving it 48. art.rows becomes the tallest block's count and never drops
        // below 0.
        block_rows[i] = std::min<int32_t>(static_cast<int32_t>(program.u32(block_at[i] + 4)), max_rows);
        art.rows = std::max(art.rows, block_rows[i]);
    }
    if (art.rows <= 0) {
        art.rows = 0;
        return art;
    }
    // The map is filled with 0 first because blocks may differ in height; the rows below a shorter
    // block keep that 0.
    art.map.assign(size_t(art.rows) * map_columns, 0);
    for (int i = 0; i < blocks; ++i) {
        // The stride is the ROM's: a row's address is worked out in 64 bits,
        // so a huge stride reads past the image (zeros) instead of wrapping.
        const uint64_t stride = program.u32(block_at[i] + 8);
        for (int r = 0; r < block_rows[i]; ++r) {
            // The stride counts two-byte entries and the entries start 12 bytes into the block.
            // With stride 64, row 2 begins at 12 + 2 x 64 x 2 = 268.
            const uint64_t row_at = block_at[i] + 12 + 2 * stride * uint64_t(r);
            for (int c = 0; c < block_columns; ++c)
                art.map[size_t(r) * map_columns + size_t(block_columns * i + c)] = program.u16(row_at + 2 * uint64_t(c));
        }
    }
    // A second table of the same layout may replace row 0 alone. A block whose row count is 0
    // there keeps the row already read. This has to come before the period search, which compares
    // row 0 as well.
    if (entry.row0_address != 0) {
        for (int i = 0; i < blocks; ++i) {
            const uint64_t at = block_address(program, entry.row0_address, i);
            if (program.u32(at + 4) == 0) continue;
            for (int c = 0; c < block_columns; ++c)
                art.map[size_t(block_columns * i + c)] = program.u16(at + 12 + 2 * uint64_t(c));
        }
    }
    // Halves the period for as long as the map still repeats. Stopping at the first failure is
    // enough, because a map repeating every p/2 columns also repeats every p. A map repeating
    // every 32 columns passes 128, 64 and 32, fails at 16 and keeps 32.
    for (int p = 128; p >= 8 && repeats_every(art, p); p /= 2) art.period = p;

    std::unordered_map<uint64_t, int32_t> count;
    std::vector<uint64_t> hashes(size_t(art.period));
    // Counts within one period only; over all 256 columns a map of period 128 would show every
    // hash at least twice and no column would be unique. Hashes shared by several columns are left
    // out of unique_columns, so a hit there names exactly one column.
    for (int c = 0; c < art.period; ++c) ++count[hashes[size_t(c)] = map_column_hash(art, c)];
    for (int c = 0; c < art.period; ++c)
        if (count[hashes[size_t(c)]] == 1) art.unique_columns[hashes[size_t(c)]] = c;

    std::unordered_set<int32_t> banks, characters;
    for (uint16_t e : art.map) {
        // The two fields overlap in bits 7 to 13 of the entry: 0x1234 gives bank 0x24 and
        // character 0x1234.
        add_distinct(art.palette_codes, banks, (e >> 7) & 0xFF);
        add_distinct(art.tile_codes, characters, e & 0x3FFF);
    }
    return art;
}

// Row 0 is skipped, so the replacement made from row0_address doesn't change a column's hash. With
// a single row nothing is added, all columns hash alike and none counts as unique. The column is
// not checked and must be 0 to 255.
uint64_t map_column_hash(const sky_art& art, int column) {
    m1::change_hash h;
    for (int r = 1; r < art.rows; ++r) h.add(art.map[size_t(r) * map_columns + size_t(column)]);
    return h.value;
}

resample_table resample(int m, int n, int mode, bool wrap) {
    resample_table table;
    table.first.reserve(size_t(n) + 1);
    // Source samples per output sample: above 1 the picture shrinks, at 1 or below it grows or
    // stays. Both m and n must be positive, which scale_pixels checks before calling.
    const double t = double(m) / double(n);
    const auto index = [&](int64_t k) { return wrap ? wrap_index(k, m) : static_cast<int>(std::clamp<int64_t>(k, 0, m - 1)); };
    const auto add = [&](double weight, int64_t k) { table.taps.push_back({static_cast<float>(weight), index(k)}); };
    for (int i = 0; i < n; ++i) {
        table.first.push_back(static_cast<int32_t>(table.taps.size()));
        const double c = (i + 0.5) * t;
        if (mode == 1) {
            add(1.0, static_cast<int64_t>(std::floor(c)));
            continue;
        }
        double u = c - 0.5;
        if (mode == 2 && t <= 1.0) {
            // Four taps around the sample position, with weights that add up to 1. Halfway between
            // two source samples (f = 0.5) they are -0.0625, 0.5625, 0.5625 and -0.0625. Taps
            // beyond the edge are wrapped or clamped by index.
            const double d = std::floor(u), f = u - d;
            const auto k = static_cast<int64_t>(d);
            add(-0.5 * f * f * f + f * f - 0.5 * f, k - 1);
            add(1.5 * f * f * f - 2.5 * f * f + 1.0, k);
            add(-1.5 * f * f * f + 2.0 * f * f + 0.5 * f, k + 1);
            add(0.5 * f * f * f - 0.5 * f * f, k + 2);
        } else if (t > 1.0) {
            // Each source sample is weighted by the share of the output sample's span it covers.
            // For m = 3 and n = 2 the first output spans 0 to 1.5, so source 0 gets 2/3 and source
            // 1 gets 1/3.
            const double low = i * t, high = (i + 1) * t;
            for (auto j = static_cast<int64_t>(low); j <= static_cast<int64_t>(std::ceil(high)) - 1; ++j) {
                const double overlap = std::min(double(j + 1), high) - std::max(double(j), low);
                if (overlap > 0.0) add(overlap / t, j);
            }
        } else {
            if (!wrap) u = std::clamp(u, 0.0, double(m - 1));
            const double d = std::floor(u), f = u - d;
            const auto k = static_cast<int64_t>(d);
            add(1.0 - f, k);
            add(f, k + 1);
        }
    }
    // The closing entry gives the last sample an end, so first holds n + 1 values and readers can
    // always look at i + 1.
    table.first.push_back(static_cast<int32_t>(table.taps.size()));
    return table;
}

std::vector<uint32_t> soften(const std::vector<uint32_t>& pixels, int width, int height, const runner& run) {
    const size_t size = size_t(width) * size_t(height);
    std::vector<uint32_t> across(size), out(size);
    run(height, [&](int32_t begin, int32_t end) {
        for (int y = begin; y < end; ++y) {
            const uint32_t* src = &pixels[size_t(y) * size_t(width)];
            uint32_t* dst = &across[size_t(y) * size_t(width)];
            for (int x = 0; x < width; ++x) {
                uint32_t value = 0;
                // Only the three colour bytes are filtered; the top byte of the result is 0.
                for (int shift = 0; shift < 24; shift += 8) {
                    float sum = 0.0f;
                    for (int k = -2; k <= 2; ++k) sum += gauss[k + 2] * float(channel(src[wrap_index(x + k, width)], shift));
                    value |= to_byte(sum) << shift;
                }
                dst[x] = value;
            }
        }
    });
    // This pass reads up to two rows above and below its own, which may belong to another piece.
    // It therefore depends on the runner returning only once the whole first pass is done. Within
    // a pass the pieces can run side by side, as each writes only its own rows.
    run(height, [&](int32_t begin, int32_t end) {
        for (int y = begin; y < end; ++y) {
            uint32_t* dst = &out[size_t(y) * size_t(width)];
            for (int x = 0; x < width; ++x) {
                uint32_t value = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    float sum = 0.0f;
                    for (int k = -2; k <= 2; ++k) {
                        const int row = std::clamp(y + k, 0, height - 1);
                        sum += gauss[k + 2] * float(channel(across[size_t(row) * size_t(width) + size_t(x)], shift));
                    }
                    value |= to_byte(sum) << shift;
                }
                dst[x] = value;
            }
        }
    });
    return out;
}

void scale_pixels(const sky_art& art, int scale, bool smooth, std::vector<uint32_t>& out, const runner& run) {
    const int w_out = art_width * scale, h_out = art.rows * 8 * scale;
    // Sized and zeroed before the checks, so a sky without a usable source still yields a black
    // picture of the full output size.
    out.assign(size_t(std::max(0, w_out)) * size_t(std::max(0, h_out)), 0);
    const int width = art.width, height = art.height;
    if (w_out <= 0 || h_out <= 0 || width <= 0 || height <= 0 ||
        art.pixels.size() < size_t(width) * size_t(height))
        return;
    std::vector<uint32_t> softened;
    // Softening applies only to pictures made from tiles, and it happens at source size, before
    // scaling. The checks above ensure at least one pixel, so an empty softened means that it was
    // not done.
    if (smooth && art.from_tiles) softened = soften(art.pixels, width, height, run);
    const std::vector<uint32_t>& source = softened.empty() ? art.pixels : softened;
    const int mode = !art.from_tiles ? 0 : smooth ? 2 : 1;
    const resample_table columns = resample(width, w_out, mode, true);
    const resample_table rows = resample(height, h_out, mode, false);

    // Red, green and blue of each scaled column of each source row.
    // Every value is written by the first pass; left unfilled here, its pages
    // are first touched there, in the runner's small steps.
    const auto across = std::make_unique_for_overwrite<float[]>(size_t(w_out) * size_t(height) * 3);
    run(height, [&](int32_t begin, int32_t end) {
        for (int y = begin; y < end; ++y) {
            const uint32_t* src = &source[size_t(y) * size_t(width)];
            float* dst = &across[size_t(y) * size_t(w_out) * 3];
            for (int x = 0; x < w_out; ++x) {
                float r = 0.0f, g = 0.0f, b = 0.0f;
                for (int k = columns.first[size_t(x)]; k < columns.first[size_t(x) + 1]; ++k) {
                    const tap& t = columns.taps[size_t(k)];
                    const uint32_t p = src[t.index];
                    r += t.weight * float(channel(p, 16));
                    g += t.weight * float(channel(p, 8));
                    b += t.weight * float(channel(p, 0));
                }
                dst[3 * x] = r, dst[3 * x + 1] = g, dst[3 * x + 2] = b;
            }
        }
    });
    // A tap's source row can lie in any piece of the first pass, so that pass must be complete
    // before this one starts.
    run(h_out, [&](int32_t begin, int32_t end) {
        for (int y = begin; y < end; ++y) {
            uint32_t* dst = &out[size_t(y) * size_t(w_out)];
            for (int x = 0; x < w_out; ++x) {
                float r = 0.0f, g = 0.0f, b = 0.0f;
                for (int k = rows.first[size_t(y)]; k < rows.first[size_t(y) + 1]; ++k) {
                    const tap& t = rows.taps[size_t(k)];
                    const float* p = &across[(size_t(t.index) * size_t(w_out) + size_t(x)) * 3];
                    r += t.weight * p[0];
                    g += t.weight * p[1];
                    b += t.weight * p[2];
                }
                dst[x] = to_byte(r) << 16 | to_byte(g) << 8 | to_byte(b);
            }
        }
    });
}

void run_in_threads(int32_t count, const range_job& job, const std::atomic<bool>& hurry) {
    const unsigned hardware = std::thread::hardware_concurrency();
    const int k = hardware < 2 ? 1 : static_cast<int>(std::min(hardware / 2, 4u));
    // An item is a row, tens of microseconds of work: a picture that starts
    // meanwhile finds its processors back that soon.
    const auto piece = [&](int j) {
        // Multiplying before dividing spreads the remainder, and 64 bits keep the product from
        // overflowing. For count 10 and k = 4 the pieces are 0-2, 2-5, 5-7 and 7-10, each end
        // exclusive. With fewer items than pieces, some are empty.
        const auto end = static_cast<int32_t>(int64_t(count) * (j + 1) / k);
        for (auto i = static_cast<int32_t>(int64_t(count) * j / k); i < end; ++i) {
            picture_gate::wait_turn(hurry);
            job(i, i + 1);
        }
    };
    // One slot per piece, so the threads need no lock; the slots are read only after the joins. An
    // exception leaving a thread's function would end the program, hence the catch inside each.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(k));
    std::vector<std::thread> threads;
    threads.reserve(size_t(k));
    std::exception_ptr error;
    try {
        for (int j = 1; j < k; ++j)
            threads.emplace_back([&, j] {
                try {
                    piece(j);
                } catch (...) {
                    errors[size_t(j)] = std::current_exception();
                }
            });
        piece(0);
    } catch (...) {
        // A failed thread start or an exception from piece 0 is held back here. Leaving now would
        // destroy joinable threads, which terminates the program, while they still use this
        // function's locals.
        error = std::current_exception();
    }
    for (std::thread& t : threads) t.join();
    // The caller's own error comes first, then that of the lowest numbered piece. The other pieces
    // still run to their end before it is thrown.
    for (const std::exception_ptr& e : errors)
        if (!error && e) error = e;
    if (error) std::rethrow_exception(error);
}

uint32_t most_frequent(const uint32_t* row, int width) {
    std::unordered_map<uint32_t, int> count;
    uint32_t best = 0;
    int best_count = 0;
    // On a tie the value that reached the count first wins: samples A, B, B, A give B. A width of
    // 0 or less returns 0.
    for (int x = 0; x < width; x += 4)
        if (const int n = ++count[row[x]]; n > best_count) best = row[x], best_count = n;
    return best;
}

} // namespace sky
