#pragma once
// Replacement sky art and side art: the plain records the board keeps for
// them, and the picture arithmetic that needs nothing of the board (the
// sky table read from the program image, column hashes, resampling and
// softening). The board's side lives in video/sky_art.cpp and
// video/side_art.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/video_profile.h"

// One listed sky: its reference tile map and the picture drawn in its place.
struct sky_art {
    std::string name;
    int32_t rows = 0;                // tile rows of the map, 1 to 48
    std::vector<uint16_t> map;       // rows x 256 name-table entries, row-major
    std::unordered_map<uint64_t, int32_t> unique_columns;  // column hash -> its only column below `period`
    std::vector<uint32_t> pixels;    // source picture, 0xAARRGGBB
    int32_t width = 0;
    int32_t height = 0;
    bool from_tiles = true;          // false once the host gave a picture
    std::vector<int32_t> palette_codes;  // colour banks of `map`, first occurrence first
    std::vector<int32_t> tile_codes;     // characters of `map`, first occurrence first
    int32_t period = 256;            // horizontal repeat of `map` in tile columns
    uint64_t built_hash = 0;         // content the rendered picture was made for (0 none)
    uint64_t seen_hash = 0;          // content seen last while it settles
    int32_t seen_count = 0;
};

// A finished scaled sky handed to the host before the board takes it in.
struct gpu_image {
    const uint32_t* pixels = nullptr;
    int32_t width = 0;     // 2048 x scale
    int32_t height = 0;
    int64_t pitch = 0;     // pixels per row, equal to width
    uint64_t identity = 0; // the generation the board's sky picture takes with it
};

// A picture attached to a named screen, drawn into the widened sides.
struct side_art {
    std::string name;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    int32_t width = 0;
    int32_t height = 0;
};

namespace sky {

inline constexpr int art_width = 2048;  // unscaled art columns: 256 tiles of 8
inline constexpr int max_rows = 48;

// A loaded picture larger than this is refused: scaling keeps a float
// picture of 2048 x scale x source height x 12 bytes (at most 300 MB at
// scale 12), and the file is the user's. The tallest sky is 384 rows.
inline constexpr int32_t max_source_width = 16384;
inline constexpr int32_t max_source_height = 1024;

// Runs a range job over items [0, count) in pieces.
using range_job = std::function<void(int32_t begin, int32_t end)>;
using runner = std::function<void(int32_t count, const range_job& job)>;

// Reads a byte of the program image; past its end every byte is 0.
struct program_image {
    std::span<const uint8_t> bytes;
    uint8_t byte(uint64_t address) const { return address < bytes.size() ? bytes[address] : 0; }
    uint32_t u32(uint64_t address) const;
    uint16_t u16(uint64_t address) const;
};

// The sky of one listed entry; `rows` 0 when its map holds no rows.
sky_art build_sky(const program_image& program, const game::sky_entry& entry);

// FNV-1a over tile rows 1 to rows - 1 of map column `column`.
uint64_t map_column_hash(const sky_art& art, int column);

// One tap of a resampling table.
struct tap {
    float weight = 0.0f;
    int32_t index = 0;
};
// Per output sample its taps: taps[first[i]] to taps[first[i + 1] - 1].
struct resample_table {
    std::vector<tap> taps;
    std::vector<int32_t> first;
};
// Mode 0: a loaded picture (linear up, box down); 1: rendered, nearest;
// 2: rendered and smoothed (Catmull-Rom up, box down). `wrap` wraps source
// indices (columns), else they are clamped (rows).
resample_table resample(int m, int n, int mode, bool wrap);

// The 5-tap Gaussian (sigma 0.6) along rows (wrapping) then columns (clamped).
std::vector<uint32_t> soften(const std::vector<uint32_t>& pixels, int width, int height, const runner& run);

// Scales a sky's source picture to (2048 x s) x (rows x 8 x s).
void scale_pixels(const sky_art& art, int scale, bool smooth, std::vector<uint32_t>& out, const runner& run);

// The sky job's runner: k pieces (1 below two hardware threads, else
// min(threads / 2, 4)), pieces 1 to k - 1 on threads of their own. Each
// piece runs its items one at a time and waits before each while a picture
// is drawn (picture_gate), unless `hurry` is set.
void run_in_threads(int32_t count, const range_job& job, const std::atomic<bool>& hurry);

// The value most often found among pixels 0, 4, 8, ... of a row.
uint32_t most_frequent(const uint32_t* row, int width);

} // namespace sky
