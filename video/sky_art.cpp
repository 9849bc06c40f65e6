// Replacement sky art on the board: the sky table, recognising which sky the
// sky plane shows and how far it is scrolled, the sky's picture (loaded by
// the host or rendered from the game's characters), its scaling on a job of
// its own, and drawing it in place of the backdrop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unordered_map>

#include "board/model1.h"
#include "common/change_hash.h"
#include "video/picture_gate.h"
#include "video/row_pool.h"

namespace {

constexpr uint32_t nothing_drawn = 0xFFFFFFFFu;  // a source-map entry the backdrop didn't draw

uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Lets the scaling code run its rows on the pool: the calling thread takes part and this returns
// when the range is done, so the output is complete on return.
void pool_runner(int32_t count, const sky::range_job& job) { row_pool::get().run(count, job, 1, false, "M1 sky"); }

// Whole tiles of the 496-column picture: column i's left edge on screen.
int screen_edge(int column, int x) { return (8 * column - x) & 0x1FF; }
// 496 - 8: a tile with its left edge at 488 or less lies whole in the picture. With x = 3, column
// 0 has edge -3 & 0x1FF = 509 and is left out, as it is cut at the left side.
constexpr int last_whole_edge = 488;

} // namespace

std::vector<std::string> model1::sky_names() const {
    std::vector<std::string> names;
    if (video)
        for (const game::sky_entry& e : video->sky_list) names.emplace_back(e.name);
    return names;
}

// Fills the table once, on first need. It is built aside and moved in whole, so an exception
// leaves it empty for another try. Pointers into it are kept (active_sky, sky_candidate,
// sky_ready_art, sky_job_for.art), so entries must not be added, removed or moved afterwards.
void model1::init_skies() {
    if (!skies.empty() || !video) return;
    const sky::program_image program{rom_regions[regions::maincpu]};
    std::vector<sky_art> table;
    for (const game::sky_entry& entry : video->sky_list) {
        sky_art art = sky::build_sky(program, entry);
        // An entry without rows is dropped, so an index into skies need not be the index in
        // sky_list.
        if (art.rows > 0) table.push_back(std::move(art));
    }
    skies = std::move(table);
}

// At scale 1 a profile with sky_native set turns smoothing off even while the filter is on.
bool model1::sky_smoothing() const { return sky_filter && (!video || render_scale >= 2 || !video->sky_native); }

// Puts a host picture in place of a sky's own. Clearing from_tiles makes prepare_sky accept it
// from then on without rendering from characters. A bad size or unknown name returns false and
// leaves the sky as it was.
bool model1::load_sky(const std::string& name, std::vector<uint32_t> pixels, int width, int height) {
    init_skies();
    if (width <= 0 || height <= 0 || width > sky::max_source_width || height > sky::max_source_height ||
        pixels.size() < uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)))
        return false;
    const auto found = std::find_if(skies.begin(), skies.end(), [&](const sky_art& a) { return a.name == name; });
    if (found == skies.end()) return false;
    sky_art& art = *found;
    // Loaded pictures have version 0 in the job key, so a job still scaling the previous picture
    // would pass for one of the new picture. It is dropped here, after a wait because its thread
    // writes sky_job_pixels.
    if (sky_job.valid() && sky_job_for.art == &art) {
        wait_sky_job();
        sky_job = {};
    }
    if (sky_ready_art == &art) sky_ready_art = nullptr;
    art.pixels = std::move(pixels);
    art.width = width;
    art.height = height;
    art.from_tiles = false;
    return true;
}

// Makes art.pixels match the palette and characters now in memory and tells whether they may be
// used. False means the change has not settled yet, and find_sky then leaves active_sky null.
bool model1::prepare_sky(sky_art& art) {
    if (!art.from_tiles) return true;
    m1::change_hash content;
    // Only the palettes and characters this sky lists are hashed, so changes elsewhere in memory
    // don't cause a new rendering.
    for (int32_t code : art.palette_codes)
        for (int k = 0; k < 16; ++k) content.add(palette_colours[size_t(16 * code + k) % palette_colours.size()]);
    for (int32_t code : art.tile_codes)
        for (int k = 0; k < 16; ++k) content.add(tile_memory.character_ram[size_t(16 * code + k)]);
    const uint64_t hash = content.value;
    if (hash == art.built_hash && !art.pixels.empty()) return true;
    // A replay camera's view shows the sky as it is now; otherwise a change
    // must hold for six sightings, so that a palette fade in progress is not
    // rendered (and scaled) frame after frame.
    const bool at_once = replay_camera_running.view_in_force;
    // A redraw is no new sighting: counting it would let a passing change look settled too early.
    if (redrawing && !at_once) return false;
    if (hash == art.seen_hash) {
        // The first sighting sets the count to 1; the second to fifth find 1 to 4 here and are
        // refused; the sixth finds 5 and goes on to render.
        if (art.seen_count++ <= 4 && !at_once) return false;
    } else {
        art.seen_hash = hash;
        art.seen_count = 1;
        if (!at_once) return false;
    }

    const auto started = std::chrono::steady_clock::now();
    art.width = sky::art_width;
    art.height = art.rows * 8;
    art.pixels.assign(size_t(art.width) * size_t(art.height), 0);
    for (int i = 0; i < art.rows; ++i)
        for (int j = 0; j < 256; ++j) {
            const uint16_t e = art.map[size_t(i) * 256 + size_t(j)];
            // The low 14 bits pick the character and bits 7 to 14 the palette, so the two fields
            // overlap: 0x0085 is character 0x85 in palette 1. Pen 0 is drawn like the others, as
            // the sky has nothing behind it to show.
            const uint16_t* character = &tile_memory.character_ram[size_t(e & 0x3FFF) * 16];
            const uint32_t* colours = &palette_colours[size_t((e >> 7) & 0xFF) * 16];
            for (int k = 0; k < 8; ++k) {
                const uint32_t pens = uint32_t{character[2 * k]} << 16 | character[2 * k + 1];
                uint32_t* out = &art.pixels[size_t(8 * i + k) * size_t(art.width) + size_t(8 * j)];
                for (int p = 0; p < 8; ++p) out[p] = colours[(pens >> (28 - 4 * p)) & 15];
            }
        }
    art.built_hash = hash;
    // sky_pixels was scaled from the old rendering; without this sky_ready would go on accepting
    // it.
    if (sky_ready_art == &art) sky_ready_art = nullptr;
    ++sky_stats.builds;
    sky_stats.build_ns += nanoseconds_since(started);
    return true;
}

void model1::set_sky_filter(bool on) {
    sky_filter = on;
    // sky_ready compares only the sky and the scale of the finished picture, not its smoothing, so
    // the picture has to be forgotten to be scaled anew.
    sky_ready_art = nullptr;
}

// Fingerprint of one tile column of the sky plane, looked up in unique_columns and compared with
// map_column_hash. Row 0 of the sky is left out. Plane 1, first row 2, j = 1 and column 5 give
// index 0x1000 | 0xC0 | 5 = 0x10C5.
uint64_t model1::sky_plane_column_hash(int column, int rows) const {
    const uint32_t plane = video ? static_cast<uint32_t>(video->sky_plane) : 0;
    const uint32_t first_row = video ? static_cast<uint32_t>(video->sky_row) : 0;
    m1::change_hash h;
    for (int j = 1; j < rows; ++j) {
        const uint32_t index = (0x1000u * plane) | (64u * (first_row + uint32_t(j))) | uint32_t(column);
        h.add(tile_memory.tile_ram[index & 0x7FFF]);
    }
    return h.value;
}

// Names the sky on screen and its scroll offset, first by a vote of the visible columns, then by
// following the last winner. The offset is kept up to date even while the picture isn't ready, so
// tracking goes on and only active_sky stays null.
void model1::find_sky() {
    active_sky = nullptr;
    const int bw = backdrop.picture.width;
    if (!video || backdrop.backdrop_coords.size() < size_t(bw) * 384 || extra_columns >= bw) return;
    // Samples the middle row at the board picture's left edge. An entry packs the plane from bit
    // 18, the plane's y in bits 9 to 17 and its x in bits 0 to 8.
    const uint32_t a = backdrop.backdrop_coords[size_t(192) * size_t(bw) + size_t(extra_columns)];
    if (a == nothing_drawn || int64_t(a >> 18) != video->sky_plane) return;
    const int x = static_cast<int>(a & 0x1FF);
    const auto ready = [&](sky_art* art) { return prepare_sky(*art) && sky_ready(*art) ? art : nullptr; };

    sky_art* winner = nullptr;
    int winner_key = 0, winner_votes = 0;
    for (sky_art& art : skies) {
        std::unordered_map<int, int> votes;
        for (int i = 0; i < 64; ++i) {
            const int e = screen_edge(i, x);
            if (e > last_whole_edge) continue;
            const auto found = art.unique_columns.find(sky_plane_column_hash(i, art.rows));
            if (found == art.unique_columns.end()) continue;
            // Art position minus screen position, equal for all columns of one unbroken stretch.
            // With x = 3, plane column 1 (edge 5) showing art column 10 gives 80 - 5 = 75, and
            // column 2 (edge 13) showing 11 gives 88 - 13 = 75. The mask works as a wrap only for
            // a period that is a power of two.
            const int key = (8 * found->second - e) & (8 * art.period - 1);
            const int n = ++votes[key];
            // A later sky wins only with strictly more votes.
            if (n > winner_votes) winner = &art, winner_key = key, winner_votes = n;
        }
    }
    // Two columns must agree on one offset; a single match could be chance.
    if (winner_votes >= 2) {
        sky_candidate = winner;
        sky_offset = winner_key;
        sky_found_x = x;
        active_sky = ready(winner);
        return;
    }
    if (!sky_candidate) return;
    // The plane scrolled since the sky was found: follow it while the
    // columns still agree instead of voting again.
    const int moved = (((x - sky_found_x) & 0x1FF) ^ 0x100) - 0x100;
    const int d = (moved + sky_offset) & 0x7FF;
    if (sky_agrees(*sky_candidate, x, d)) {
        active_sky = ready(sky_candidate);
        sky_offset = d;
        sky_found_x = x;
    } else {
        sky_candidate = nullptr;
    }
}

// Checks one known offset against the whole map, so columns that repeat in the art count here too,
// unlike in the vote. At least four columns must be compared and three quarters match: of 61, 46
// are enough and 45 are not.
bool model1::sky_agrees(const sky_art& art, int x, int offset) const {
    int compared = 0, matched = 0;
    for (int i = 0; i < 64; ++i) {
        const int e = screen_edge(i, x);
        // Edges are 8 pixels apart, so they are either all aligned with the art's tiles at this
        // offset or none is; in the second case nothing is compared and the answer is false.
        if (e > last_whole_edge || (e + offset) % 8 != 0) continue;
        ++compared;
        matched += sky_plane_column_hash(i, art.rows) == sky::map_column_hash(art, ((e + offset) / 8) & 0xFF);
    }
    return compared > 3 && 4 * matched >= 3 * compared;
}

// Names the sky in the plane by counting all 64 columns, on screen or not, without needing its
// picture or scroll. Fewer than four known columns give -1; on a tie the earlier sky stays.
int model1::sky_identity() {
    if (skies.empty()) init_skies();
    int best = -1, best_count = 0;
    for (size_t k = 0; k < skies.size(); ++k) {
        int count = 0;
        for (int i = 0; i < 64; ++i) count += skies[k].unique_columns.count(sky_plane_column_hash(i, skies[k].rows)) != 0;
        if (count > best_count) best = static_cast<int>(k), best_count = count;
    }
    return best_count >= 4 ? best : -1;
}

void model1::scale_sky_px(const sky_art& art, int scale, bool smooth, std::vector<uint32_t>& out,
                          const sky::runner& run) {
    sky::scale_pixels(art, scale, smooth, out, run);
}

// Scales at once into sky_pixels while the caller waits. draw_sky falls back on it when the
// finished picture is for another sky or scale.
void model1::scale_sky(const sky_art& art) {
    const auto started = std::chrono::steady_clock::now();
    scale_sky_px(art, render_scale, sky_smoothing(), sky_pixels, pool_runner);
    // The buffer may keep its address, so the key alone would not show that the edge colours are
    // out of date.
    sky_colours_for = {};
    sky_ready_art = &art;
    sky_ready_scale = render_scale;
    // Job ids come from the same sequence, so pictures made either way never share a number.
    sky_generation = ++sky_sequence;
    ++sky_stats.scalings;
    sky_stats.scale_ns += nanoseconds_since(started);
}

// True once sky_pixels holds this sky at the current scale. Otherwise it starts a job, or keeps
// the one already running for the same request, and returns false until the result is due; then it
// takes the result over.
bool model1::sky_ready(const sky_art& art) {
    const int s = render_scale;
    if (sky_ready_art == &art && sky_ready_scale == s) return true;
    const bool smooth = sky_smoothing();
    const uint64_t version = art.from_tiles ? art.built_hash : 0;
    const sky_job_key& k = sky_job_for;
    // Dropping the future doesn't stop the detached thread, and the next job writes the same
    // buffer, so the old one has to finish first.
    if (sky_job.valid() && !(k.art == &art && k.scale == s && k.smooth == smooth && k.version == version)) {
        wait_sky_job();
        sky_job = {};
    }
    if (!sky_job.valid()) {
        sky_job_for = {&art, s, smooth, version, frame_number, ++sky_sequence};
        if (std::getenv("M1_DBG_SKY"))
            std::fprintf(stderr, "DBG sky job frame %llu art %p s %d smooth %d version %llx\n",
                         static_cast<unsigned long long>(frame_number), static_cast<const void*>(&art), s, int(smooth),
                         static_cast<unsigned long long>(version));
        // The job works on its own copy of the sky; it writes only
        // sky_job_pixels and touches nothing of the board once it is done.
        auto copy = std::make_shared<sky_art>();
        copy->rows = art.rows;
        copy->pixels = art.pixels;
        copy->width = art.width;
        copy->height = art.height;
        copy->from_tiles = art.from_tiles;
        // Shared, so that the promise outlives this call in the thread and can still take the
        // exception if the thread can't be started.
        auto promise = std::make_shared<std::promise<uint64_t>>();
        sky_job = promise->get_future();
        sky_job_hurry = std::make_shared<std::atomic<bool>>(false);
        std::vector<uint32_t>* out = &sky_job_pixels;
        try {
            // It scales between pictures: each row waits while one is drawn.
            std::thread([copy, promise, out, s, smooth, hurry = sky_job_hurry] {
                try {
                    const auto started = std::chrono::steady_clock::now();
                    scale_sky_px(*copy, s, smooth, *out, [&](int32_t count, const sky::range_job& job) {
                        sky::run_in_threads(count, job, *hurry);
                    });
                    // Must come after the last write to the buffer: a ready future is what lets
                    // the board read and swap sky_job_pixels.
                    promise->set_value(nanoseconds_since(started));
                } catch (...) {
                    // An exception leaving a detached thread would end the process; this way
                    // job.get() throws it on the board's side.
                    promise->set_exception(std::current_exception());
                }
            }).detach();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }
    // Taken in ten machine frames after it started, when it is all but
    // certainly done: the board never waits on it in a running game.
    if (!stopped_redraw && !wait_for_sky && !replay_camera_running.view_in_force && frame_number < sky_job_for.start_frame + 10)
        return false;
    wait_sky_job();
    // Moved out before get(), so a failed job is already gone when the exception leaves and the
    // next call starts a new one.
    std::future<uint64_t> job = std::move(sky_job);
    const uint64_t ns = job.get();
    ++sky_stats.scalings;
    sky_stats.scale_ns += ns;
    std::swap(sky_job_pixels, sky_pixels);
    sky_colours_for = {};
    sky_ready_art = &art;
    sky_ready_scale = s;
    // The number sky_pending gave for the same pixels, so a picture announced early keeps its
    // identity.
    sky_generation = sky_job_for.id;
    return true;
}

// Returns when the job has finished, leaving its result untaken. The hurry comes first because the
// job's rows hold back while a picture is drawn, and a caller inside screen_update would otherwise
// wait for rows that wait for it.
void model1::wait_sky_job() {
    if (!sky_job.valid()) return;
    if (sky_job_hurry) picture_gate::hurry(*sky_job_hurry);
    sky_job.wait();
}

// Offers a finished picture that sky_ready hasn't taken yet, without blocking. The image only
// points into sky_job_pixels and so lasts until that buffer is written again.
bool model1::sky_pending(gpu_image& image) const {
    if (!sky_job.valid() || sky_job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    const int64_t width = int64_t(sky::art_width) * sky_job_for.scale;
    if (width <= 0 || int64_t(sky_job_pixels.size()) < width) return false;
    image = {sky_job_pixels.data(), static_cast<int32_t>(width), static_cast<int32_t>(int64_t(sky_job_pixels.size()) / width),
             width, sky_job_for.id};
    return true;
}

// Draws the active sky over the backdrop, or places it as parts; false means nothing was drawn.
// The backdrop's middle column stands for each whole row: it gives the vertical position and the
// rows to leave alone.
bool model1::draw_sky(bitmap_rgb32& frame, float x_shift, float y_shift) {
    sky_art* art = active_sky;
    const int s = render_scale;
    const int bw = backdrop.picture.width;
    if (!art || !video || backdrop.backdrop_coords.size() < size_t(bw) * 384) return false;
    if (sky_ready_art != art || sky_ready_scale != s) scale_sky(*art);
    const int W = sky::art_width * s, H = art->rows * 8 * s;
    const int middle = extra_columns + 248;
    const auto coord = [&](int row) { return backdrop.backdrop_coords[size_t(row) * size_t(bw) + size_t(middle)]; };

    // Finds the first screen row that shows a row of the art; the other rows are counted from it.
    // Plane y 40 with sky_row 2 gives fy = 24; found at row 10 with scale 2 and no shift, y0 is
    // 28.
    int anchor = -1, fy = 0;
    for (int r = 0; r < 384 && anchor < 0; ++r) {
        const uint32_t v = coord(r);
        if (v == nothing_drawn || int64_t(v >> 18) != video->sky_plane) continue;
        const int y = static_cast<int>((v >> 9) & 0x1FF) - 8 * video->sky_row;
        if (y >= 0 && y < 8 * art->rows) anchor = r, fy = y;
    }
    if (anchor < 0) return false;

    // The 0.001 absorbs float noise: a shift that comes out as 1.0001 pixels still rounds up to 1,
    // not 2.
    const int xo = static_cast<int>(std::ceil(x_shift * float(s) - 0.001f));
    const int yo = static_cast<int>(std::floor(y_shift * float(s) + 0.001f));
    const bool stretch = extra_columns > 0 && video->sky_native && wide && video->stretch_back != 0;
    const int left = stretch ? 0 : extra_columns;
    // The second % W keeps the start inside the art when the side columns reach left of its
    // origin: for W = 2048, -40 becomes 2008.
    const int x0 = (((sky_offset - left) * s + xo) % W + W) % W;
    const int y0 = (fy - anchor) * s + yo;

    static const bool log_sky = std::getenv("M1_LOG_SKY") != nullptr;
    if (log_sky && !redrawing) {
        const sky_sample& ring = sky_ring[(frame_number - 1) & 15];
        std::fprintf(stderr, "K %.3f base %d dx %.3f x %.3f dy %.3f h %d v %d read %d%d hx %.3f vy %.3f next %d f %llu\n",
                     slide_time, sky_offset, double(x_shift), double(float(sky_offset) + x_shift), double(y_shift),
                     tile_memory.tile_ram[0x5002] & 0x1FF, tile_memory.tile_ram[0x5006] & 0x3FF, int(sky_match[0]),
                     int(sky_match[1]), double(ring.exact[0]), double(ring.exact[1]), int(ring.other_valid && ring.variant),
                     static_cast<unsigned long long>(frame_number));
    }

    if (sky_colours_for.buffer != sky_pixels.data() || sky_colours_for.art != art || sky_colours_for.scale != s) {
        sky_above = sky::most_frequent(sky_pixels.data(), W);
        sky_below = sky::most_frequent(sky_pixels.data() + size_t(H - 1) * size_t(W), W);
        sky_colours_for = {sky_pixels.data(), art, s};
    }

    if (parts_target) {
        parts_sky(*art, x0, y0, yo, stretch);
        return true;
    }
    const int fw = frame.width;
    if (stretch) {
        // One column table serves all rows and is only read by the pool. Sampling is at pixel
        // centres: at scale 1 and width 656, output 327 takes column 247 past x0, wrapped at W.
        sky_columns.resize(size_t(fw));
        for (int x = 0; x < fw; ++x)
            sky_columns[size_t(x)] =
                (static_cast<int>((float(x) + 0.5f) * 496.0f * float(s) / float(fw)) + x0) % W;
    }
    row_pool::get().run(
        std::min(384 * s, frame.height),
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                const int b = std::clamp(static_cast<int>(std::floor(float(yo + y) / float(s))), 0, 383);
                if (coord(b) == nothing_drawn) continue;
                uint32_t* out = frame.row(y);
                const int e = y + y0;
                if (e < 0 || e >= H) {
                    std::fill(out, out + fw, e < 0 ? sky_above : sky_below);
                    continue;
                }
                const uint32_t* row = sky_pixels.data() + size_t(e) * size_t(W);
                if (stretch) {
                    for (int x = 0; x < fw; ++x) out[x] = row[sky_columns[size_t(x)]];
                    continue;
                }
                // Copies up to the art's right edge, then goes on from its column 0 until the row
                // is full.
                for (int x = 0, u = x0; x < fw;) {
                    const int n = std::min(W - u, fw - x);
                    std::copy(row + u, row + u + n, out + x);
                    x += n;
                    u = 0;
                }
            }
        },
        1, false, "M1 sky");
    return true;
}

// The same sky as draw_sky's row loop, expressed as placements: neighbouring rows of one kind
// become a single band.
void model1::parts_sky(const sky_art& art, int x0, int y0, int yo, bool stretch) {
    gpu_parts& parts = *parts_target;
    const int s = render_scale;
    const int W = sky::art_width * s, H = art.rows * 8 * s;
    const int bw = backdrop.picture.width;
    const float wout = float(s * bw), span = stretch ? float(s * 496) : wout;
    // Output pixels per art pixel across: with bw = 656 and scale 2, stretching spreads 992 over
    // 1312, about 1.32; otherwise it is 1.
    const float ratio = wout / span;
    parts.images[gpu_parts::sky] = {sky_pixels.data(), W, H, W, sky_generation};
    // 0: the backdrop drew nothing in the middle column (left alone); 1: art;
    // 2: above the art; 3: below it.
    const auto kind = [&](int y) {
        const int b = std::clamp(static_cast<int>(std::floor(float(yo + y) / float(s))), 0, 383);
        if (backdrop.backdrop_coords[size_t(b) * size_t(bw) + size_t(extra_columns + 248)] == nothing_drawn) return 0;
        return y + y0 < 0 ? 2 : y + y0 < H ? 1 : 3;
    };
    const int rows = std::max(1, 384 * s);
    for (int r0 = 0, r1; r0 < rows; r0 = r1) {
        const int k = kind(r0);
        for (r1 = r0 + 1; r1 < rows && kind(r1) == k; ++r1) {}
        const float h = float(r1 - r0);
        if (k == 1) {
            float g = 0.0f;
            // g counts art pixels already placed. A band that passes the art's right edge is split
            // there, and the next piece starts at column 0.
            for (int u = x0; g < span; u = 0) {
                const float n = std::min(float(W - u), span - g);
                part_placement p;
                p.image = gpu_parts::sky;
                p.src = {float(u), float(r0 + y0), n, h};
                p.dst = {g * ratio, float(r0), n * ratio, h};
                parts.placements.push_back(p);
                g += n;
            }
        } else if (k != 0) {
            part_placement p;
            p.dst = {0.0f, float(r0), wout, h};
            p.colour = (k == 2 ? sky_above : sky_below) & 0xFFFFFFu;
            parts.placements.push_back(p);
        }
    }
}
