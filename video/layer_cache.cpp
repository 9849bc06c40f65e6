// The eight tile layers' cached pictures: when each is redrawn, their
// preparation in parallel, the backdrop picture of layer 4, and the drawing
// of a layer into the frame at the render scale.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "board/model1.h"
#include "common/picture.h"
#include "game/video_profile.h"
#include "video/row_pool.h"
#include "video/tile_memory.h"

namespace {

// The layers prepare_layers considers, in this order; layer 4 is the backdrop.
constexpr int layer_cache_order[] = {6, 2, 0, 7, 5, 3, 1};

// Division rounding towards minus infinity (output columns left of a picture
// are negative).
int floor_div(int n, int d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// Whether a pixel of columns [first, end) is neither opaque (alpha 0) nor
// fully transparent (alpha 0xFF, the undrawn_pixel value among them).
bool has_partial_alpha(const uint32_t* src, int first, int end) {
    // Subtracting 1 wraps alpha 0 round to the largest unsigned value, and 0xFF becomes 0xFE. Both
    // fail the comparison, while 1 to 0xFE pass. The results are gathered without an early exit.
    uint32_t partial = 0;
    for (int x = first; x < end; ++x) partial |= ((src[x] >> 24) - 1u) < 0xFEu;
    return partial != 0;
}

// One frame row of a source row without partial alpha, every source pixel
// repeated `s` times (S: the same, known at compile time, or 0): an opaque
// pixel replaces what lies below, a transparent one keeps it, as blend_over
// would. Groups of eight transparent pixels are passed over whole; the rest
// select without branching, since drawn and undrawn_pixel pixels follow no pattern.
template <int S>
void cover_scaled(const uint32_t* __restrict src, int first, int end, uint32_t* __restrict out, int s) {
    // With `S` known, the inner loops have a fixed length; the general form, `S` of 0, takes the
    // factor from the argument.
    const int n = S ? S : s;
    int x = first;
    for (; x + 8 <= end; x += 8) {
        // Starting from 0xFF, the AND keeps all its bits only if each of the eight alphas is 0xFF,
        // which is the group that can be passed over.
        uint32_t alphas = 0xFFu;
        for (int j = 0; j < 8; ++j) alphas &= src[x + j] >> 24;
        if (alphas == 0xFFu) continue;
        for (int j = 0; j < 8; ++j) {
            const uint32_t p = src[x + j];
            // Any non-zero alpha is treated as fully transparent, so a row with partial alpha must
            // not come here. blit_plain checks with has_partial_alpha first.
            const uint32_t keep = (p >> 24) ? ~0u : 0u;
            uint32_t* o = out + (x + j) * n;
            for (int i = 0; i < n; ++i) o[i] = (o[i] & keep) | (p & ~keep);
        }
    }
    for (; x < end; ++x) {
        const uint32_t p = src[x];
        if (p >> 24) continue;
        std::fill(out + x * n, out + x * n + n, p);
    }
}

} // namespace

// Reads the text as a hexadecimal mask with one bit per layer: "5" skips layers 0 and 2. A missing
// text, or one without hexadecimal digits at its start, gives 0 and skips nothing.
uint32_t model1::parse_tile_skip(const char* text) {
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
}

uint32_t model1::read_tile_skip() {
    // The environment is read on the first call only, so changing the variable while the program
    // runs has no effect.
    static const uint32_t mask = parse_tile_skip(std::getenv("M1_TILE_SKIP"));
    return mask;
}

// Collects what a layer's picture depends on: its tile data, the palette, the HUD state and a
// number from the game's callback, or 0 without one. The tile part is the largest of several
// revisions, so a change is noticed because its new revision exceeds the earlier maximum.
model1::layer_revision model1::current_layer_revision(int layer) const {
    const ::tile_memory& t = tile_memory;
    const int p = layer / 2;
    uint64_t tiles = std::max({t.register_revision[p], t.register_revision[4 + p], t.register_revision[4 + (p & 2)],
                               t.plane_revision[p], t.window_block_revision[layer / 4]});
    // The scroll block counts only while this register's top bit is set; otherwise its changes
    // would cause needless redraws.
    if (t.tile_ram[0x5000 + p] & 0x8000) tiles = std::max(tiles, t.scroll_block_revision[p]);
    // With either mode bit set, the partner plane counts too. `p ^ 1` pairs 0 with 1 and 2 with 3.
    if (t.tile_ram[0x5004 + (p & 2)] & 0x6000) tiles = std::max(tiles, t.plane_revision[p ^ 1]);
    return {tiles, palette_revision, hud_state(),
            callbacks.layer_revision_extra ? callbacks.layer_revision_extra(layer) : uint64_t{0}};
}

// Tells whether the cached picture is unusable whatever the tiles say: it was never drawn, it was
// marked for redrawing, or it was drawn with other flags, another width or another slide.
bool model1::layer_layout_changed(int layer, int flags, double slide_key) const {
    const layer_cache& c = layer_caches[layer];
    // Either value forces a redraw. cached_layer overwrites both once the layer has been drawn.
    if (c.drawn_frame == -1 || layer_revisions[layer] == ~uint64_t{0}) return true;
    if (c.flags != flags || c.extra != extra_columns || c.wide != wide || c.picture.width != 2 * extra_columns + 496)
        return true;
    if (!(c.slide_key == slide_key)) return true;  // a NaN on either side differs
    // The layer being slid separately is redrawn on each request, even with an equal slide key.
    return slide_redraw_layer == layer;
}

// Layout changes come first. After that the game's policy decides: under the two revision policies
// the picture lives until something it depends on changes, and otherwise it is redrawn once per
// frame number.
bool model1::layer_needs_redraw(int layer, int flags, double slide_key, const layer_revision& r) const {
    if (layer_layout_changed(layer, flags, slide_key)) return true;
    const layer_cache& c = layer_caches[layer];
    const layer_revision& drawn = layer_drawn_revision[layer];
    if (callbacks.layer_cache_policy) {
        const auto policy = callbacks.layer_cache_policy(layer, c.wide);
        if (policy == game::tile_cache_policy::on_revision || policy == game::tile_cache_policy::on_revision_but_palette) {
            const bool palette_counts = policy == game::tile_cache_policy::on_revision;
            // Under on_revision_but_palette a palette change alone keeps the old picture; the
            // other three parts count under both policies.
            return r.tiles != drawn.tiles || (palette_counts && r.palette != drawn.palette) ||
                   r.hud_state != drawn.hud_state || r.module != drawn.module;
        }
    }
    return c.drawn_frame != static_cast<int64_t>(frame_number);
}

// Returns the layer's picture, redrawing it first if it is out of date. A redraw clears the old
// pixels, draws the tiles, fills the sides, measures each row's drawn span and finally records
// what the picture was drawn for. prepare_layers runs this for several layers at once, so state
// shared between layers is touched only when `preparing_layers` is false.
model1::layer_cache& model1::cached_layer(int layer, int flags) {
    // Layers are drawn from the decoded planes: asked for before any picture
    // decoded them, it decodes them first (a picture's own refresh comes
    // before its parallel layer jobs, so only a lone caller gets here).
    if (tile_memory.plane_colour[0].empty() && !preparing_layers) tile_memory.refresh_planes(palette_colours.data());
    layer_cache& c = layer_caches[layer];
    float offsets[384];
    const bool slides = smooth_tile_slide(layer, offsets);
    // A layer that does not slide gets the fixed key -1, so a moving slide phase does not cause it
    // to be redrawn.
    const double key = slides ? slide_phase : -1.0;
    const layer_revision r = current_layer_revision(layer);
    if (!layer_needs_redraw(layer, flags, key, r)) return c;
    // Layer 1 may be brought up to date in part; when update_hud_bands reports success, the full
    // redraw is skipped.
    if (layer == 1 && update_hud_bands(c, flags, key, r)) return c;

    const int extra = extra_columns;
    const int width = 2 * extra + 496;
    const bool opaque = flags & LAYER_OPAQUE;
    if (c.picture.width == width && c.picture.height == 384) {
        // Clearing just the recorded spans is enough if the old picture was drawn and transparent,
        // as nothing was drawn outside them. If either the old or the new picture is opaque, the
        // whole bitmap is cleared.
        if (video && video->clear_spans && !(c.flags & LAYER_OPAQUE) && !opaque && c.drawn_frame != -1) {
            for (int y = 0; y < 384; ++y)
                std::fill(c.picture.row(y) + c.row_first[y], c.picture.row(y) + c.row_end[y], undrawn_pixel);
        } else {
            std::fill(c.picture.pixels.begin(), c.picture.pixels.end(), undrawn_pixel);
        }
    } else {
        c.picture = bitmap_rgb32(width, 384, undrawn_pixel);
    }
    // During prepare_layers this value is set once for all jobs, and a job that changed it would
    // disturb the others.
    if (!preparing_layers) tile_memory.extra_in_use = extra;

    const uint8_t state = r.hud_state;
    // The first entry that matches both layer and HUD state wins, so the order of `wide_entries`
    // matters. An entry with a count below 1 is ignored.
    const game::wide_entry* entry = nullptr;
    if (video)
        for (const game::wide_entry& e : video->wide_entries)
            if (e.layer == layer && e.state == state && e.count >= 1) {
                entry = &e;
                break;
            }
    const int p = layer / 2;
    // The special wide drawing also needs the layer's scroll bit set and its two mode bits to read
    // exactly 0x4000.
    const bool special = entry && wide && (tile_memory.tile_ram[0x5000 + p] & 0x8000) &&
                         (tile_memory.tile_ram[0x5004 + (p & 2)] & 0x6000) == 0x4000;

    bool sides = false;
    bool plain = true;
    if (extra != 0 || slides) {
        if (special) {
            // `sides` records that the side columns are now drawn, which keeps fill_layer_sides
            // and the curtain fill in the blits away from them. `plain` prevents a second drawing
            // below.
            tile_memory.draw_layer_wide(c.picture, layer, flags, extra, entry->count, slides ? offsets : nullptr);
            sides = true, plain = false;
        } else if (extra > 0 && wide && callbacks.sky_on_layer && callbacks.sky_on_layer(layer)) {
            tile_memory.draw_layer_wide(c.picture, layer, flags, extra, 0, nullptr);
            sides = true, plain = false;
        } else if (extra > 0 && !wide && !side_screen && opaque && (!callbacks.sky_allowed || callbacks.sky_allowed())) {
            tile_memory.draw_layer_wide(c.picture, layer, flags, extra, 0, nullptr);
            plain = false;
        }
    }
    if (plain) {
        if (video && video->keep_coords && extra > 0 && wide && !opaque) {
            // One coordinate per picture pixel, so the vector must match the picture's size. The
            // pointer is set for the one plain drawing below and reset to null right after it.
            c.coords.assign(c.picture.pixels.size(), 0xFFFFFFFFu);
            ::tile_memory::m_coord = &c.coords;
        } else {
            c.coords.clear();
        }
        tile_memory.draw_layer_plain(c.picture, rectangle::of(c.picture), layer, flags);
        ::tile_memory::m_coord = nullptr;
    }
    if (!preparing_layers) tile_memory.extra_in_use = 0;
    pin_hud_tiles(c.picture, layer, layer == 1 && video && video->hud_bands ? &wide_state.plan : nullptr);
    if (opaque) fill_backdrop_sides(c.picture, layer, flags);
    // Runs only if nothing has drawn the sides yet, so that it does not paint over them.
    if (!sides && extra > 0 && !opaque && wide && callbacks.fill_layer_sides)
        sides = callbacks.fill_layer_sides(layer, c.picture.pixels.data(), width, 384, extra);
    c.sides_filled = sides;

    // Clipping comes before the spans are measured. The blits trust the spans and skip everything
    // outside them, so any step that changes pixels belongs above the loop.
    clip_scrolling_sides(c.picture, layer, flags);
    for (int y = 0; y < 384; ++y) {
        // The end is one past the last drawn column; equal ends mark an empty row, which the blits
        // pass over.
        const auto [first, end] = row_span(c.picture, y);
        c.row_first[y] = static_cast<int16_t>(first);
        c.row_end[y] = static_cast<int16_t>(end);
    }
    find_curtains(c, layer, flags);

    c.drawn_frame = static_cast<int64_t>(frame_number);
    c.flags = flags;
    c.extra = extra;
    c.wide = wide;
    // The count only rises. draw_tiles, parts_composite and parts_layer use it to recognise an
    // unchanged picture, so each path that alters pixels has to move it.
    ++c.redraw_count;
    c.slide_key = key;
    // Stores the revision taken before drawing began, the one the redraw decision was based on.
    layer_drawn_revision[layer] = r;
    layer_revisions[layer] = c.redraw_count;
    return c;
}

// Redraws the outdated layers in parallel, ahead of their use, so that the later calls to
// cached_layer find them ready. At native size without extra columns there is nothing to prepare,
// as draw_tiles then normally draws straight into the frame.
void model1::prepare_layers() {
    if (render_scale == 1 && extra_columns == 0) return;
    const uint64_t started = trace_ns();
    int listed[8];
    int listed_flags[8];
    int count = 0;
    for (int layer : layer_cache_order) {
        if (playback_machine && layer != 6) continue;
        // The flags are part of what layer_layout_changed compares. If they differed from those of
        // the later drawing, the prepared picture would be thrown away and drawn again.
        const int flags = layer == 6 ? LAYER_OPAQUE : 0;
        float offsets[384];
        const double key = smooth_tile_slide(layer, offsets) ? slide_phase : -1.0;
        if (layer_needs_redraw(layer, flags, key, current_layer_revision(layer))) {
            listed[count] = layer;
            // The list holds distinct layers, so each job writes its own cache entry and no two
            // jobs share one.
            listed_flags[count++] = flags;
        }
    }
    if (count < 2) return;  // a single layer is redrawn when it is drawn
    prepared_layer_count += static_cast<uint64_t>(count);
    // Set before the jobs start and read by all of them; cached_layer leaves it alone while
    // `preparing_layers` is set.
    tile_memory.extra_in_use = extra_columns;
    preparing_layers = true;
    // The destructor puts both values back even if a job's exception leaves through parallel_jobs.
    // Otherwise a later lone cached_layer would believe it still runs inside a parallel pass.
    struct restore {
        model1& m;
        ~restore() {
            m.preparing_layers = false;
            m.tile_memory.extra_in_use = 0;
        }
    } guard{*this};
    parallel_jobs(
        count, [&](int32_t i) { cached_layer(listed[i], listed_flags[i]); }, "M1 tile worker wait");
    prepare_layers_ns += trace_ns() - started;
}

// Draws layer 4 into its own picture, at most once per frame number for the same width, sky choice
// and wide setting. It also decides whether a replacement sky is wanted and, if so, records tile
// coordinates before looking for it.
void model1::build_backdrop(int flags) {
    // The replacement sky: only on the wide screen, and for a game whose own
    // sky looks right at scale 1 only when it would be filtered or seen
    // through the replay camera.
    bool sky = false;
    if (video && (!video->sky_native || replay_camera_running.view_in_force || (render_scale > 1 && sky_filter))) {
        // The skies are loaded on first need. If none turn up, the list stays empty and the game's
        // own sky remains in use.
        if (skies.empty()) init_skies();
        sky = !skies.empty() && wide;
    }
    const int extra = extra_columns;
    const int width = 2 * extra + 496;
    backdrop_picture& b = backdrop;
    if (b.frame == static_cast<int64_t>(frame_number) && b.extra == extra && b.sky == sky && b.wide == wide &&
        b.picture.width == width)
        return;
    b.picture.reset(width, 384, undrawn_pixel);
    tile_memory.extra_in_use = extra;
    if (sky) {
        // Coordinates are collected during this drawing only; the pointer is cleared again before
        // any other layer is drawn.
        b.backdrop_coords.assign(b.picture.pixels.size(), 0xFFFFFFFFu);
        ::tile_memory::m_coord = &b.backdrop_coords;
    } else {
        b.backdrop_coords.clear();
    }
    const bool widened = extra > 0 && ((!wide && !side_screen && (!callbacks.sky_allowed || callbacks.sky_allowed())) ||
                                       (wide && callbacks.sky_on_layer && callbacks.sky_on_layer(4)));
    if (widened)
        tile_memory.draw_layer_wide(b.picture, 4, flags, extra, 0, nullptr);
    else
        tile_memory.draw_layer_plain(b.picture, rectangle::of(b.picture), 4, flags);
    ::tile_memory::m_coord = nullptr;
    tile_memory.extra_in_use = 0;
    fill_backdrop_sides(b.picture, 4, flags);
    if (extra > 0 && video && (video->layer_options & 0x10) && (tile_memory.tile_ram[0x5002] & 0x8000)) {
        // The rows come from the game's profile and are cut to the picture's 384 rows; an empty or
        // reversed range paints nothing. Only the side columns turn black, the middle 496 stay.
        for (int y = std::max(0, video->black_rows_first); y < std::min(384, video->black_rows_end); ++y) {
            std::fill(b.picture.row(y), b.picture.row(y) + extra, 0u);
            std::fill(b.picture.row(y) + extra + 496, b.picture.row(y) + width, 0u);
        }
    }
    // Alpha 0 is opaque, so a single undrawn or translucent pixel makes this false. draw_tiles
    // needs it to report that the backdrop hides all that lies below.
    b.opaque = std::all_of(b.picture.pixels.begin(), b.picture.pixels.end(), [](uint32_t p) { return (p >> 24) == 0; });
    b.frame = static_cast<int64_t>(frame_number);
    b.extra = extra;
    b.sky = sky;
    b.wide = wide;
    // Moves with each rebuild, even if the pixels come out the same; kept_gen filters that out for
    // the unshifted image slot.
    ++b.backdrop_generation;
    if (sky)
        find_sky();
    else
        active_sky = nullptr;
}

// Draws one layer into the frame, or adds it to the parts while a target is set. It returns true
// only when the layer is known to cover every frame pixel opaquely. With `blit` false it does the
// same preparation and extends the key without drawing.
bool model1::draw_tiles(bitmap_rgb32& frame, const rectangle& clip, int layer, int flags, bool blit,
                        std::vector<uint64_t>* key) {
    // An empty key means that the picture cannot be reused. Further layers append only to a key
    // that is not empty, so one unkeyed layer spoils the key for the whole picture; the caller has
    // to start it with at least one value.
    const auto unkeyed = [key] {
        if (key) key->clear();
        return false;
    };
    if (free_cam || playback_machine) {
        // While the free camera or a playback machine is active, the replay overlay takes the
        // place of layer 1, and of the remaining layers only 4 and 6 are drawn.
        if (layer == 1) {
            if (blit) draw_replay_overlay(frame);
            return unkeyed();
        }
        if (layer != 4 && layer != 6) return false;
    }
    if (tile_skip & (1u << layer)) return false;
    float offsets[384];
    const bool slides = smooth_tile_slide(layer, offsets);
    const bool sliding_now = slide_redraw_layer == layer;
    const bool replay_view = replay_camera_running.view_in_force;
    // At native size, with no slide and no extra columns, the tiles go straight into the frame and
    // respect `clip`; no cached picture is involved.
    if (render_scale == 1 && !slides && !sliding_now && extra_columns == 0 &&
        !(layer == 4 && (free_cam || replay_view))) {
        tile_memory.extra_in_use = 0;
        if (blit) tile_memory.draw_layer_plain(frame, clip, layer, flags);
        return unkeyed();
    }

    // Layer 4 counts as the backdrop only when drawn opaque. Without that flag it goes through the
    // layer cache like the others.
    const bool backdrop_layer = layer == 4 && (flags & LAYER_OPAQUE);
    const layer_cache* cache = nullptr;
    if (backdrop_layer)
        build_backdrop(flags);
    else
        cache = &cached_layer(layer, flags);
    const bitmap_rgb32& picture = backdrop_layer ? backdrop.picture : cache->picture;
    const bool stretch = extra_columns > 0 && (flags & LAYER_OPAQUE) && wide && (!video || video->stretch_back != 0);

    float x_shift = 0.0f, y_shift = 0.0f;
    if (backdrop_layer) {
        smooth_sky_shift(x_shift, y_shift);
        if (free_cam) x_shift += free_cam_pose_now.yaw * 325.9493f;
        if (replay_view) {
            x_shift += replay_camera_running.sky_x;
            y_shift += replay_camera_running.sky_y;
        }
    }
    (void)clip;
    if (backdrop_layer && backdrop.sky && active_sky && (!callbacks.sky_allowed || callbacks.sky_allowed())) {
        // The sky's picture changes apart from the layer's: nothing built on
        // this draw can be reused by key.
        if (key) key->clear();
        if (replay_view && replay_sky_shift) {
            // The broadcast camera's own sky position, not the game's scroll.
            auto wrap = [](float v, float period) { return v - period * std::round(v / period); };
            // wrap() brings a position to the nearest equivalent around zero: 1500 with a period
            // of 2048 becomes 1500 - 2048 = -548.
            x_shift = wrap(-(*replay_sky_shift)[0] - float(sky_found_x), 2048.0f);
            y_shift = wrap((*replay_sky_shift)[1] - float(tile_memory.tile_ram[0x5006] & 0x3FF), 1024.0f);
        }
        // The replacement sky is finished here. If draw_sky returns false, the code goes on and
        // shows the tile backdrop instead.
        if (!blit || draw_sky(frame, x_shift, y_shift)) return false;
    }
    // A shift this large is a jump of the tile scroll, not a pan: drawn
    // unshifted. The replacement sky above pans across its whole width.
    if (std::fabs(x_shift) > 24.0f || std::fabs(y_shift) > 24.0f) x_shift = y_shift = 0.0f;
    // A layer sliding row by row has no single shift, so it takes its own blit and can be neither
    // keyed nor placed as a part.
    if (sliding_now) {
        if (blit) blit_sliding(frame, picture, slide_fractions.data());
        return unkeyed();
    }
    if (parts_target) {
        // Nothing reaches the frame's pixels here, so the layer cannot be reported as covering
        // them.
        if (blit) parts_layer(layer, picture, stretch, x_shift, y_shift);
        return unkeyed();
    }
    // Redraw counts and backdrop generations only ever grow: equal numbers
    // mean the very same layer pictures.
    if (key && !key->empty())
        key->insert(key->end(), {uint64_t(uint32_t(layer)), backdrop_layer ? backdrop.backdrop_generation : cache->redraw_count,
                                 uint64_t{stretch}, std::bit_cast<uint32_t>(x_shift), std::bit_cast<uint32_t>(y_shift)});
    if (x_shift != 0.0f || y_shift != 0.0f) {
        if (blit) blit_shifted(frame, picture, cache, stretch, x_shift, y_shift);
        return false;
    }
    if (blit) blit_plain(frame, picture, cache, stretch);
    // Only the backdrop is known to be opaque throughout; a plain blit of it
    // writes every frame row and column (stretched, or a whole scaled width).
    const int s = render_scale;
    // At scale 2 a frame 768 rows high is covered by 384 * 2 rows; one of 770 rows is not, and the
    // answer is false. The width is checked in the same way unless the layer was stretched to fit.
    return backdrop_layer && backdrop.opaque && std::min(384, frame.height / s) * s >= frame.height &&
           (stretch || std::min(picture.width, frame.width / s) * s >= frame.width);
}

// Shows a layer without a shift. Each row takes one of three ways: stretched over the frame's
// width, blended pixel by pixel if it holds partial alpha, or copied by cover_scaled. Source rows
// are shared among the workers, and each one writes only its own `s` frame rows.
void model1::blit_plain(bitmap_rgb32& frame, const bitmap_rgb32& picture, const layer_cache* cache, bool stretch) {
    const int s = render_scale;
    const int extra = (picture.width - 496) / 2;
    const int rows = std::min(384, frame.height / s);
    const bool curtains = cache && !cache->sides_filled;
    row_pool::get().run(
        rows,
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                // The backdrop has no cache entry and is drawn over its full width; a cached layer
                // touches only its recorded span.
                const int first = cache ? cache->row_first[y] : 0;
                const int last = cache ? cache->row_end[y] : picture.width;
                if (cache && first == last) continue;
                const uint32_t* src = picture.row(y);
                if (stretch) {
                    uint32_t* out = frame.row(y * s);
                    for (int j = 0; j < frame.width; ++j) {
                        // Sampled at the centre of the output column within the middle 496
                        // columns, then moved past the left side by `extra`. The last column stays
                        // below 496, so no clamp is needed.
                        const uint32_t p = src[static_cast<int>((j + 0.5) * 496 / frame.width) + extra];
                        if (p != undrawn_pixel) out[j] = p;
                    }
                    // The source row is sampled once; the other `s - 1` frame rows are copies of
                    // the finished one.
                    for (int k = 1; k < s; ++k) std::copy(out, out + frame.width, frame.row(y * s + k));
                    continue;
                }
                // The span is cut to the source columns that fit the frame whole, so the scaled
                // writes stay inside the row.
                const int end_x = std::min(last, frame.width / s);
                if (has_partial_alpha(src, first, end_x)) {
                    for (int x = first; x < end_x; ++x) {
                        if (src[x] == undrawn_pixel) continue;
                        for (int k = 0; k < s; ++k) {
                            uint32_t* out = frame.row(y * s + k) + x * s;
                            for (int i = 0; i < s; ++i) out[i] = blend_over(src[x], out[i]);
                        }
                    }
                } else {
                    for (int k = 0; k < s; ++k) {
                        uint32_t* out = frame.row(y * s + k);
                        // Scales 1 to 3 use versions with a fixed inner loop, and larger ones the
                        // general version.
                        switch (s) {
                        case 1: cover_scaled<1>(src, first, end_x, out, 1); break;
                        case 2: cover_scaled<2>(src, first, end_x, out, 2); break;
                        case 3: cover_scaled<3>(src, first, end_x, out, 3); break;
                        default: cover_scaled<0>(src, first, end_x, out, s); break;
                        }
                    }
                }
                // The row's outermost game pixels are repeated across both sides. At scale 2 with
                // 64 extra columns that fills output columns 0 to 127 and from 1120 to the right
                // edge. It runs after the row is drawn, because it replaces whatever the sides
                // held.
                if (curtains && cache->curtain_rows[y] && extra > 0) {
                    const uint32_t left = src[extra], right = src[extra + 495];
                    for (int k = 0; k < s; ++k) {
                        uint32_t* out = frame.row(y * s + k);
                        std::fill(out, out + extra * s, left);
                        std::fill(out + (extra + 496) * s, out + std::min(frame.width, picture.width * s), right);
                    }
                }
            }
        },
        1, false, "M1 tile blit");
}

// Shows a layer moved by a fraction of a pixel, in whole output pixels. The source column of each
// output column is worked out once, before the rows are shared out, and the workers only read that
// table.
void model1::blit_shifted(bitmap_rgb32& frame, const bitmap_rgb32& picture, const layer_cache* cache, bool stretch,
                          float x_shift, float y_shift) {
    const int s = render_scale;
    const int extra = (picture.width - 496) / 2;
    // The small offset keeps a product that rounding left just under a whole number from landing
    // one row early.
    const int yo = static_cast<int>(std::floor(y_shift * s + 0.001f));
    // Without stretching, only the middle 496 columns are painted and the side areas keep what
    // they had.
    const int x_from = stretch ? 0 : extra * s;
    const int x_to = stretch ? frame.width : std::min(frame.width, (extra + 496) * s);
    blit_columns.resize(static_cast<size_t>(std::max(0, x_to - x_from)));
    const int xo = static_cast<int>(std::ceil(x_shift * s - 0.001f));
    for (int x = x_from; x < x_to; ++x) {
        int c;
        if (stretch) {
            // Single precision, as the stretched layer parts compute it, so
            // that both ways of showing a layer meet the same column.
            const float e = (static_cast<float>(x) + 0.5f) * 496.0f / static_cast<float>(frame.width);
            c = static_cast<int>(std::floor(e + x_shift)) + extra;
        } else {
            // At scale 2 with 64 extra columns, a shift of 3 makes `xo` 6, and output column 128
            // reads source column 134 / 2 = 67, game column 3. floor_div is needed because a shift
            // the other way can make the sum negative.
            c = floor_div(x + xo, s);
        }
        // Repeats the outermost game column where the shift runs past it, so no gap opens and the
        // side columns are never sampled.
        blit_columns[x - x_from] = std::clamp(c, extra, extra + 495);
    }
    row_pool::get().run(
        std::min(384 * s, frame.height),
        [&](int32_t begin, int32_t end) {
            for (int row = begin; row < end; ++row) {
                // Rows clamp in the same way: at scale 2 with `yo` at -3, output row 0 gives -2
                // and shows source row 0.
                const int sy = std::clamp(floor_div(row + yo, s), 0, 383);
                if (cache && cache->row_first[sy] == cache->row_end[sy]) continue;
                const uint32_t* src = picture.row(sy);
                uint32_t* out = frame.row(row);
                for (int x = x_from; x < x_to; ++x) {
                    const uint32_t p = src[blit_columns[x - x_from]];
                    if (p != undrawn_pixel) out[x] = p;
                }
            }
        },
        1, false, "M1 tile blit");
}

void model1::blit_sliding(bitmap_rgb32& frame, const bitmap_rgb32& picture, const float* offsets) {
    const int s = render_scale;
    row_pool::get().run(
        std::min(384 * s, frame.height),
        [&](int32_t begin, int32_t end) {
            for (int row = begin; row < end; ++row) {
                const int sy = row / s;
                // Each source row has its own offset. At scale 2 an offset of 0.5 gives -1, so
                // output column 1 is the first to show source column 0 and the row sits one output
                // pixel further right.
                const int e = static_cast<int>(std::ceil(-0.001f - s * offsets[sy]));
                const uint32_t* src = picture.row(sy);
                uint32_t* out = frame.row(row);
                for (int x = 0; x < frame.width; ++x) {
                    const int c = floor_div(x + e, s);
                    // Columns beyond the picture are left out instead of repeated, so whatever was
                    // drawn before shows at the open edge.
                    if (c < 0 || c >= picture.width || src[c] == undrawn_pixel) continue;
                    out[x] = blend_over(src[c], out[x]);
                }
            }
        },
        1, false, "M1 tile blit");
}

void model1::draw_replay_overlay(bitmap_rgb32& frame) {
    // Without an overlay image the frame is left untouched. The hash and generation are handed
    // over so that the image's state carries on from one call to the next.
    if (!replay_overlay_image(replay_overlay, replay_overlay_hash, replay_overlay_generation)) return;
    const int s = render_scale;
    const bitmap_rgb32& image = replay_overlay;
    row_pool::get().run(
        std::min(384, image.height),
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                // Only columns that fit the frame whole are drawn, while the rows are checked one
                // output row at a time further down, since the row count comes from the image and
                // not from the frame.
                const int columns = std::min(frame.width / s, image.width);
                for (int x = 0; x < columns; ++x) {
                    const uint32_t p = image.at(x, y);
                    if (p == undrawn_pixel) continue;
                    for (int k = 0; k < s && y * s + k < frame.height; ++k)
                        for (int i = 0; i < s; ++i) {
                            uint32_t& o = frame.at(x * s + i, y * s + k);
                            o = blend_over(p, o);
                        }
                }
            }
        },
        1, false, "M1 replay overlay");
}
