// A picture as frame parts: the composition rule every compositor follows,
// the CPU compositor, the bracket around a picture drawn as parts, tile
// layers turned into image slots with generations that change only with
// their pixels, the host's entry and the board's frame-end picture.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "board/model1.h"
#include "common/change_hash.h"
#include "common/picture.h"
#include "common/wide_vectors.h"
#include "video/row_pool.h"

namespace {

constexpr int32_t no_limit = part_placement::no_column_limit;

// The frame's pixels stay below 32768 columns, so a span packs in 32 bits.
uint32_t pack_span(int first, int end) { return static_cast<uint32_t>(first) | static_cast<uint32_t>(end) << 16; }
int span_first(uint32_t span) { return static_cast<int>(span & 0xFFFF); }
int span_end(uint32_t span) { return static_cast<int>(span >> 16); }

// Whether N pixels in a row are all undrawn_pixel; written without early exits so
// that the compiler checks them side by side.
template <int N>
bool all_undrawn(const uint32_t* p) {
    // Each XOR leaves zero only where the pixel equals undrawn_pixel, so the OR over the block is
    // zero only when every pixel does.
    uint32_t any = 0;
    for (int k = 0; k < N; ++k) any |= p[k] ^ undrawn_pixel;
    return any == 0;
}

// Sampling in single precision, as every compositor does.
int sample(float src_pos, float src_len, float dst_len, float out_pos, float dst_pos) {
    // The 0.5 samples at the output pixel's centre: a 496 wide source shown 992 wide gives output
    // column 3 the source position 0.5 * 3.5 = 1.75, so column 1. Flooring matters left of the
    // image, where -0.25 becomes -1 and is rejected by the callers; truncation would turn it into
    // column 0.
    return static_cast<int>(std::floor(src_pos + (src_len / dst_len) * (out_pos + 0.5f - dst_pos)));
}

} // namespace

void gpu_parts::clear() {
    placements.clear();
    updates.clear();
    whole_update = false;
    target_3d = -1;
    host_edge = false;
    // A slot the next picture does not fill must have null pixels, because the compositors test
    // only that pointer before they read. Left alone, it would still point at pixels of an earlier
    // picture.
    for (part_image& image : images) image = part_image{};
}

// The source rectangle stays in image pixels and only the destination is scaled: 496 by 384 at
// scale 2 covers 992 by 768 output pixels from the top left corner. The column limits keep their
// defaults, so the frame's width alone bounds it.
part_placement full_placement(int32_t slot, int32_t width, int32_t height, int32_t scale) {
    part_placement p;
    p.image = slot;
    p.src = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    p.dst = {0.0f, 0.0f, static_cast<float>(width * scale), static_cast<float>(height * scale)};
    return p;
}

// Walks the placements from the bottom up and carries the colour reached so far. With `stop` set
// to a slot, the walk ends at the first placement of that slot and returns what lies beneath it;
// with -1 it composes the whole stack. A null `parts` gives black.
uint32_t model1::compose_pixel(const gpu_parts* parts, int x, int y, int stop) {
    uint32_t result = 0;
    if (!parts) return result;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    for (const part_placement& p : parts->placements) {
        // The test for `stop >= 0` has to come first: solid placements carry a negative image too,
        // and with `stop` at -1 the first of them would otherwise end the walk.
        if (stop >= 0 && p.image == stop) return result;
        if (x < p.first_column || x >= p.end_column) continue;
        // The rectangle is half open, so two placements that meet at a column do not both claim
        // it. Written as a negated condition, it also rejects a rectangle holding a NaN.
        if (!(p.dst.x <= fx && fx < p.dst.x + p.dst.w && p.dst.y <= fy && fy < p.dst.y + p.dst.h)) continue;
        if (p.image < 0) {
            result = p.colour & 0xFFFFFF;
            continue;
        }
        if (p.image >= gpu_parts::slot_count) continue;
        const part_image& image = parts->images[static_cast<size_t>(p.image)];
        if (!image.pixels) continue;
        const int sx = sample(p.src.x, p.src.w, p.dst.w, fx, p.dst.x);
        const int sy = sample(p.src.y, p.src.h, p.dst.h, fy, p.dst.y);
        // A sample outside the image leaves the pixel below as it is. The edge is not repeated
        // here, which is why shifted layers bring their own border from padded_middle.
        if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
        const uint32_t texel = image.pixels[static_cast<int64_t>(sy) * image.pitch + sx];
        if (texel == undrawn_pixel) continue;
        // Alpha 0 means opaque in these pixels, so clearing the top byte keeps the running result
        // opaque for the next blend.
        result = blend_over(texel, result) & 0xFFFFFF;
    }
    return result;
}

namespace {

// Lays one texel over an opaque output pixel as compose_pixel does.
inline void lay_texel(uint32_t& out, uint32_t texel) {
    if (texel == undrawn_pixel) return;
    // An opaque texel already has a zero top byte and can be stored unchanged, which skips the
    // blend for the common case.
    out = (texel >> 24) == 0 ? texel : blend_over(texel, out) & 0xFFFFFF;
}

using lanes8 = uint32_t __attribute__((vector_size(32)));

// Eight texels at once. Over an opaque pixel alpha 0 covers and alpha 0xFF
// (undrawn_pixel among them) shows what lies below, so a block holding no
// other alpha is a plain select; a block with a partly transparent texel
// goes pixel by pixel through blend_over.
inline void lay_block(uint32_t* out, lanes8 t) {
    const lanes8 alpha = t >> 24;
    // Adding 1 takes alpha 0 to 1 and 0xFF to 0x100, and the mask 0xFE clears both to zero. Other
    // alphas leave a bit standing: 1 gives 2, 0x80 gives 0x80, and 0xFE gives 0xFE.
    const lanes8 mixed = (alpha + 1) & 0xFE;
    uint64_t halves[4];
    // Viewing the eight lanes as four 64-bit words lets one OR chain test them all together.
    std::memcpy(halves, &mixed, sizeof halves);
    if ((halves[0] | halves[1] | halves[2] | halves[3]) == 0) {
        lanes8 below;
        std::memcpy(&below, out, sizeof below);
        // A vector comparison yields all ones in each lane where it holds and zero elsewhere, so
        // `cover` works directly as a bit mask that picks the texel or the pixel below.
        const lanes8 cover = reinterpret_cast<lanes8>(alpha == 0);
        const lanes8 result = (t & cover) | (below & ~cover);
        std::memcpy(out, &result, sizeof result);
        return;
    }
    for (int k = 0; k < 8; ++k) lay_texel(out[k], t[k]);
}

// Texels src[0, n) over out[0, n).
M1_AVX2_CLONES void lay_texels(uint32_t* out, const uint32_t* src, int n) {
    // Whole groups of eight go through lay_block and the remaining zero to seven texels through
    // lay_texel, so nothing past `n` is read or written. The copies through memcpy put no
    // alignment demand on either row.
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        lanes8 t;
        std::memcpy(&t, src + i, sizeof t);
        lay_block(out + i, t);
    }
    for (; i < n; ++i) lay_texel(out[i], src[i]);
}

// Texels texels[columns[i]] over out[i], i in [0, n).
M1_AVX2_CLONES void lay_mapped_texels(uint32_t* out, const uint32_t* texels, const int32_t* columns, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        lanes8 t;
        // The indices are not checked here. plan_columns admits a mapped run only after finding
        // each of its source columns inside the image, and this loop relies on that.
        for (int k = 0; k < 8; ++k) t[k] = texels[columns[i + k]];
        lay_block(out + i, t);
    }
    for (; i < n; ++i) lay_texel(out[i], texels[columns[i]]);
}

// How a placement's columns are laid, worked out once per composition:
// the output columns [first, end) it touches, and for an image the source
// column of each. Sampling rises with the column, so the columns that land
// inside the image are one run; `straight` marks a run that steps one
// source column per output column.
struct column_plan {
    // `skip` has two meanings, told apart by `first`: 0 means the placement shows nothing, -1
    // means the plan gave up and the row must go through lay_placement_plain.
    enum kind_t : uint8_t { skip, solid, straight, mapped } kind = skip;
    int32_t first = 0;
    int32_t end = 0;
    // Used by straight runs alone, which read the source row from this column onwards without
    // looking at `columns`.
    int32_t source_first = 0;
    std::vector<int32_t> columns;  // mapped: the source column of first + i
};

// Finds the placement's output run by applying compose_pixel's own tests column by column. Solving
// for the edges arithmetically could round differently and move an edge by one pixel. The plan
// object is reused from earlier calls, so the fields that mean "nothing to draw" are reset before
// the first return.
void plan_columns(const part_placement& p, const gpu_parts& parts, int w, column_plan& plan) {
    plan.kind = column_plan::skip;
    plan.first = 0;
    plan.columns.clear();
    const int x0 = std::max(p.first_column, 0), x1 = std::min(p.end_column, w);
    const auto inside = [&p](float fx) { return p.dst.x <= fx && fx < p.dst.x + p.dst.w; };
    int first = x0;
    while (first < x1 && !inside(static_cast<float>(first))) ++first;
    int end = first;
    while (end < x1 && inside(static_cast<float>(end))) ++end;
    if (first >= end) return;
    if (p.image < 0) {
        // A colour needs no source columns, only the run to fill.
        plan = {column_plan::solid, first, end, 0, {}};
        return;
    }
    if (p.image >= gpu_parts::slot_count) return;
    const part_image& image = parts.images[static_cast<size_t>(p.image)];
    if (!image.pixels) return;
    const auto source = [&](int x) { return sample(p.src.x, p.src.w, p.dst.w, static_cast<float>(x), p.dst.x); };
    while (first < end && (source(first) < 0 || source(first) >= image.width)) ++first;
    while (end > first && (source(end - 1) < 0 || source(end - 1) >= image.width)) --end;
    if (first >= end) return;
    plan.first = first;
    plan.end = end;
    plan.source_first = source(first);
    bool straight = true;
    // From here the run is known to be non-empty and its two ends sample inside the image; the
    // loop verifies the columns between them while recording them.
    plan.columns.resize(static_cast<size_t>(end - first));
    for (int x = first; x < end; ++x) {
        const int sx = source(x);
        // A run with a hole (which sampling that rises never gives) or a
        // column outside the image is not planned: the placement goes
        // pixel by pixel.
        if (sx < 0 || sx >= image.width) {
            plan.kind = column_plan::skip;
            plan.first = -1;
            return;
        }
        plan.columns[static_cast<size_t>(x - first)] = sx;
        // One column that breaks the step is enough to make the run mapped. An image shown at
        // twice its size samples 0, 0, 1, 1, and the second column already fails, as 0 is not 0 +
        // 1; an image shown at its own size stays straight.
        straight = straight && sx == plan.source_first + (x - first);
    }
    plan.kind = straight ? column_plan::straight : column_plan::mapped;
}

// One placement over one row, pixel by pixel with compose_pixel's arithmetic.
void lay_placement_plain(const part_placement& p, const gpu_parts& parts, uint32_t* row, int w, float fy) {
    if (!(p.dst.y <= fy && fy < p.dst.y + p.dst.h)) return;
    const int x0 = std::max(p.first_column, 0), x1 = std::min(p.end_column, w);
    const auto inside = [&p](float fx) { return p.dst.x <= fx && fx < p.dst.x + p.dst.w; };
    if (p.image < 0) {
        const uint32_t colour = p.colour & 0xFFFFFF;
        for (int x = x0; x < x1; ++x)
            if (inside(static_cast<float>(x))) row[x] = colour;
        return;
    }
    if (p.image >= gpu_parts::slot_count) return;
    const part_image& image = parts.images[static_cast<size_t>(p.image)];
    if (!image.pixels) return;
    // The source row is the same for the whole output row, so it is sampled once, outside the
    // column loop.
    const int sy = sample(p.src.y, p.src.h, p.dst.h, fy, p.dst.y);
    if (sy < 0 || sy >= image.height) return;
    const uint32_t* texels = image.pixels + static_cast<int64_t>(sy) * image.pitch;
    for (int x = x0; x < x1; ++x) {
        const float fx = static_cast<float>(x);
        if (!inside(fx)) continue;
        const int sx = sample(p.src.x, p.src.w, p.dst.w, fx, p.dst.x);
        if (sx < 0 || sx >= image.width) continue;
        lay_texel(row[x], texels[sx]);
    }
}

} // namespace

void model1::compose_cpu(const gpu_parts& parts, int w, int h, std::vector<uint32_t>& out) {
    // A negative size becomes zero before it is converted to size_t, where it would turn into an
    // enormous one.
    w = std::max(w, 0);
    h = std::max(h, 0);
    // Resizing leaves old pixels in a buffer that is reused; each row is filled with black before
    // its placements are laid.
    out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    // compose_pixel with the loops turned round: each placement is laid over
    // the whole row in turn, its columns planned once for every row. A pixel
    // still meets the placements in order and with the same arithmetic, so
    // the result is compose_pixel's.
    // Kept between calls; the workers reach the caller's through `plans`.
    thread_local std::vector<column_plan> kept_plans;
    std::vector<column_plan>& plans = kept_plans;
    const size_t count = parts.placements.size();
    // The kept vector only grows, so it may hold plans of an earlier, longer list. Loops must go
    // by `count`, not by its size.
    if (plans.size() < count) plans.resize(count);
    // All plans are finished on the calling thread before the rows are handed out, and the workers
    // only read them.
    for (size_t i = 0; i < count; ++i) plan_columns(parts.placements[i], parts, w, plans[i]);
    row_pool::get().run(
        h,
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                uint32_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
                // Black is also compose_pixel's starting value, so a pixel no placement touches
                // comes out equal in both.
                std::fill(row, row + w, 0u);
                const float fy = static_cast<float>(y);
                for (size_t i = 0; i < count; ++i) {
                    const part_placement& p = parts.placements[i];
                    const column_plan& plan = plans[i];
                    if (plan.kind == column_plan::skip) {
                        // first == -1: a placement the plan could not cover.
                        if (plan.first < 0) lay_placement_plain(p, parts, row, w, fy);
                        continue;
                    }
                    // The plan covers columns only, so the vertical test remains to be made for
                    // each row.
                    if (!(p.dst.y <= fy && fy < p.dst.y + p.dst.h)) continue;
                    if (plan.kind == column_plan::solid) {
                        std::fill(row + plan.first, row + plan.end, p.colour & 0xFFFFFF);
                        continue;
                    }
                    // The slot number and the pixel pointer need no test here: a placement failing
                    // either one was planned as `skip` with `first` 0 and has been passed over
                    // above.
                    const part_image& image = parts.images[static_cast<size_t>(p.image)];
                    const int sy = sample(p.src.y, p.src.h, p.dst.h, fy, p.dst.y);
                    if (sy < 0 || sy >= image.height) continue;
                    const uint32_t* texels = image.pixels + static_cast<int64_t>(sy) * image.pitch;
                    if (plan.kind == column_plan::straight)
                        lay_texels(row + plan.first, texels + plan.source_first, plan.end - plan.first);
                    else
                        lay_mapped_texels(row + plan.first, texels, plan.columns.data(), plan.end - plan.first);
                }
            }
        },
        1, false, "M1 compose parts");
}

// The same composition as compose_cpu, but with no plans and on the calling thread alone: each
// placement goes through lay_placement_plain row by row.
void model1::compose_cpu_plain(const gpu_parts& parts, int w, int h, std::vector<uint32_t>& out) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        uint32_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        std::fill(row, row + w, 0u);
        for (const part_placement& p : parts.placements) lay_placement_plain(p, parts, row, w, static_cast<float>(y));
    }
}

// The colour under the frame picture at one output pixel, composed from the placements pushed so
// far and ending where the frame picture is placed. Outside a picture drawn as parts,
// `parts_target` is null and the answer is 0.
uint32_t model1::parts_below(int x, int y) const { return compose_pixel(parts_target, x, y, gpu_parts::frame); }

// Judges the picture by every 97th pixel and calls it blank when no sampled channel exceeds 12:
// 0x0C0C0C passes, 0x0D0000 does not. A picture drawn as parts is composed at each sample, because
// the frame picture holds only one of its layers.
bool model1::frame_blank() const {
    const bool parts = picture_in_parts && current_parts;
    const int64_t w = frame_picture.width, h = frame_picture.height;
    // At a width of 992 the samples reach column 970 in row 0 and continue at column 75 in row 1,
    // so the tested columns wander from row to row. An empty picture never enters the loop, which
    // avoids dividing by a zero width, and counts as blank.
    for (int64_t i = 0; i < w * h; i += 97) {
        const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
        const uint32_t p = parts ? compose_pixel(current_parts, x, y, -1) : frame_picture.at(x, y);
        if ((p & 0xFF) > 12 || ((p >> 8) & 0xFF) > 12 || ((p >> 16) & 0xFF) > 12) return false;
    }
    return true;
}

// Opens a picture drawn as parts: it wipes what the previous one left in the frame, resets the
// range of drawn rows and lays the background. `parts_target` must already be set, and parts_end
// has to follow once drawing is done, since it measures the spans that the next call here clears.
void model1::parts_begin(bitmap_rgb32& frame) {
    const int w = frame.width, h = frame.height;
    // A frame of another width (a new picture shape keeps the height) holds
    // nothing the old spans describe: it is cleared whole like a stale one.
    const bool whole = spans_stale || row_spans.size() != static_cast<size_t>(h) || spans_width != w;
    if (whole) {
        row_pool::get().run(
            h, [&](int32_t begin, int32_t end) { std::fill(frame.row(begin), frame.row(begin) + size_t(end - begin) * size_t(w), undrawn_pixel); },
            1, false, "M1 parts clear");
        // The spans now cover the full width that was just cleared. The resize matters as well:
        // parts_end indexes this vector by row up to the frame's height.
        row_spans.assign(static_cast<size_t>(h), pack_span(0, w));
        spans_width = w;
    } else {
        row_pool::get().run(
            h,
            [&](int32_t begin, int32_t end) {
                for (int y = begin; y < end; ++y) {
                    // Only the columns the last picture drew in this row are reset; an empty span
                    // fills nothing.
                    const uint32_t span = row_spans[static_cast<size_t>(y)];
                    std::fill(frame.row(y) + span_first(span), frame.row(y) + span_end(span), undrawn_pixel);
                }
            },
            1, false, "M1 parts clear");
    }
    // parts_end reads this flag and then lists no rectangles, as the whole image counts as
    // changed.
    parts_target->whole_update = whole;
    // An inverted range stands for no drawn rows. Left unchanged, it makes parts_end treat each
    // row as empty without scanning it.
    drawn_rows[0] = 0x40000000;
    drawn_rows[1] = -1;
    // The generation stays 0 because changes to this slot are reported through `whole_update` and
    // `updates`.
    parts_target->images[gpu_parts::frame] = image_of(frame, 0);
    part_placement background;
    background.dst = {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
    background.colour = palette_colours[0] & 0xFFFFFF;
    // Pushed before anything else, so it lies at the bottom and covers the whole output. Its image
    // keeps the default -1, which makes it a solid colour.
    parts_target->placements.push_back(background);
}

// Measures the drawn span of each row and turns the changes into update rectangles. Rows are
// handled in bands of 32: a band's rectangle joins what the previous picture left there with what
// this one drew, and neighbouring bands are merged afterwards.
void model1::parts_end(bitmap_rgb32& frame) {
    const int w = frame.width, h = frame.height;
    // Both ends are inclusive. A row outside this range is recorded as empty without a look at its
    // pixels, so whatever draws into the frame must have widened `drawn_rows`; otherwise its
    // pixels are missing from the rectangles and from the next clearing.
    const int lo = std::max(0, drawn_rows[0]), hi = std::min(drawn_rows[1], h - 1);
    // Rounded up, so a height of 770 gives 25 bands, the last holding two rows.
    const int band_count = (h + 31) / 32;
    std::vector<part_rect> bands(static_cast<size_t>(std::max(band_count, 0)));
    row_pool::get().run(
        band_count,
        [&](int32_t begin, int32_t end) {
            for (int b = begin; b < end; ++b) {
                // The left edge starts at the width and the right edge at 0, an empty rectangle
                // that the minimum and maximum below widen. A band nothing touches stays that way
                // and is dropped later.
                part_rect r{w, 32 * b, 0, std::min(32 * b + 32, h)};
                for (int y = r.y0; y < r.y1; ++y) {
                    uint32_t& span = row_spans[static_cast<size_t>(y)];
                    // The old span counts even if nothing is drawn there now: parts_begin wiped
                    // it, and a texture kept from the previous picture still shows the old pixels.
                    if (span_end(span) > span_first(span)) {
                        r.x0 = std::min(r.x0, span_first(span));
                        r.x1 = std::max(r.x1, span_end(span));
                    }
                    int first = 0, last_end = 0;
                    if (y >= lo && y <= hi) {
                        const uint32_t* row = frame.row(y);
                        // Strides of 32, then 8, then 1 find the first drawn pixel quickly, as
                        // most of the search runs over undrawn blocks. Reaching `w` means the row
                        // is empty.
                        int x = 0;
                        while (x + 32 <= w && all_undrawn<32>(row + x)) x += 32;
                        while (x + 8 <= w && all_undrawn<8>(row + x)) x += 8;
                        while (x < w && row[x] == undrawn_pixel) ++x;
                        if (x < w) {
                            // The search from the right stops short of `x`. Since the pixel at `x`
                            // is drawn, the last single-step loop ends there at the latest and
                            // needs no bound of its own.
                            int e = w;
                            while (e - 32 > x && all_undrawn<32>(row + e - 32)) e -= 32;
                            while (e - 8 > x && all_undrawn<8>(row + e - 8)) e -= 8;
                            while (row[e - 1] == undrawn_pixel) --e;
                            first = x;
                            last_end = e;
                        }
                    }
                    // Each row belongs to one band, so the workers write to separate entries of
                    // `row_spans`. The old value is lost here, which is why it was joined into the
                    // rectangle first.
                    span = pack_span(first, last_end);
                    if (last_end > first) {
                        r.x0 = std::min(r.x0, first);
                        r.x1 = std::max(r.x1, last_end);
                    }
                }
                bands[static_cast<size_t>(b)] = r;
            }
        },
        1, false, "M1 parts spans");
    if (!parts_target->whole_update) {
        // A rectangle costs its area plus a fixed 80,000 for the upload it
        // starts: neighbours merge while one upload is cheaper than two.
        auto area = [](const part_rect& r) { return double(r.x1 - r.x0) * double(r.y1 - r.y0); };
        std::vector<part_rect>& updates = parts_target->updates;
        for (const part_rect& band : bands) {
            if (band.x1 <= band.x0) continue;
            if (!updates.empty()) {
                part_rect& last = updates.back();
                // Bands come from top to bottom, so the upper edge of `last` and the lower edge of
                // `band` enclose both, along with any empty bands between them. Two stacked 100 by
                // 32 pieces merge, 166,400 against 86,400. At opposite edges of a 1984 wide frame
                // they stay apart, 166,400 against 206,976.
                const part_rect merged{std::min(band.x0, last.x0), last.y0, std::max(band.x1, last.x1), band.y1};
                if (area(band) + 80000.0 + area(last) + 80000.0 >= area(merged) + 80000.0) {
                    last = merged;
                    continue;
                }
            }
            updates.push_back(band);
        }
    }
    spans_stale = false;
}

// Flattens several tile layers into one picture at native size, later layers over earlier ones.
// The hash decides whether any work is needed, and the generation moves only if the resulting
// pixels differ.
void model1::parts_composite(bitmap_rgb32& out, uint64_t& hash, uint64_t& generation, const std::vector<int>& layers) {
    const int n = 496 + 2 * extra_columns;
    uint64_t h = m1::change_hash_start;
    h = (h ^ static_cast<uint64_t>(static_cast<int64_t>(extra_columns))) * m1::change_hash_prime;
    h = (h ^ uint64_t{wide}) * m1::change_hash_prime;
    // cached_layer redraws an outdated layer before its count is read, so the loop below can use
    // `layer_caches` directly. Multiplying after each step makes the hash depend on the order of
    // the layers.
    for (int layer : layers) h = (h ^ cached_layer(layer, 0).redraw_count) * m1::change_hash_prime;
    if (h == hash && out.width == n) return;
    hash = h;

    // After a swap this holds the former output, possibly of another width, so its size is checked
    // and its pixels are cleared on each use.
    thread_local bitmap_rgb32 scratch;
    if (scratch.width != n || scratch.height != 384)
        scratch = bitmap_rgb32(n, 384, undrawn_pixel);
    else
        std::fill(scratch.pixels.begin(), scratch.pixels.end(), undrawn_pixel);
    const int e = extra_columns;
    for (int layer : layers) {
        if (tile_skip & (1u << layer)) continue;
        const layer_cache& cache = layer_caches[static_cast<size_t>(layer)];
        if (cache.picture.width != n || cache.picture.height < 384) continue;
        for (int y = 0; y < 384; ++y) {
            const uint32_t* src = cache.picture.row(y);
            uint32_t* dst = scratch.row(y);
            for (int x = cache.row_first[y]; x < cache.row_end[y]; ++x)
                if (src[x] != undrawn_pixel) dst[x] = blend_over(src[x], dst[x]);
            // Rows marked as curtains get their side columns from curtain_pixel, unless the layer
            // has already drawn its sides. With 64 extra columns those are 0 to 63 and 560 to 623.
            if (!cache.sides_filled && cache.curtain_rows[y] && e > 0) {
                for (int x = 0; x < e; ++x) dst[x] = curtain_pixel(cache, y, x);
                for (int x = 496 + e; x < n; ++x) dst[x] = curtain_pixel(cache, y, x);
            }
        }
    }
    // Layers may be redrawn to exactly the same pixels. The hash has then changed, but the output
    // and its generation stay, and a compositor has nothing to upload.
    if (out.width != n || out.height != 384 || out.pixels != scratch.pixels) {
        std::swap(out, scratch);
        ++generation;
    }
}

// Copies the middle 496 by 384 pixels of a layer into a 560 by 448 picture whose border repeats
// the edge pixels. The result is kept while the source generation and the number of extra columns
// stay the same.
const bitmap_rgb32& model1::padded_middle(const bitmap_rgb32& src, bitmap_rgb32& out, uint64_t& key,
                                          uint64_t& generation, uint64_t source_generation) {
    const int e = extra_columns;
    // Generation 5 with 64 extra columns gives 0x50040. The width test beside the key covers a
    // bitmap that has not been built yet.
    const uint64_t k = (source_generation << 16) | static_cast<uint64_t>(static_cast<uint32_t>(e));
    if (k == key && out.width == 560) return out;
    key = k;
    ++padded;
    if (out.width != 560 || out.height != 448) out = bitmap_rgb32(560, 448);
    // The 32 repeated edge pixels on every side let a layer slide up to 24
    // pixels (at any scale) without showing a hole at the edges.
    for (int i = 0; i < 448; ++i) {
        // Output rows 0 to 32 read source row 0, and rows 415 to 447 read row 383.
        const uint32_t* row = src.row(std::clamp(i - 32, 0, 383));
        uint32_t* o = out.row(i);
        std::fill(o, o + 32, row[e]);
        std::copy(row + e, row + e + 496, o + 32);
        std::fill(o + 528, o + 560, row[e + 495]);
    }
    ++generation;
    return out;
}

// Widens the middle 496 columns of a layer to the full output width, leaving the rows unscaled.
// Results are kept per slot under a key. `first_row` is not part of that key, so calls for one
// slot must agree on it; those in parts_layer pass 0.
const bitmap_rgb32& model1::stretched(int slot, const bitmap_rgb32& src, int first_row, int rows, float shift,
                                      bool padded_source, uint64_t source_generation) {
    keyed_bitmap& kb = stretched_layers[static_cast<size_t>(slot)];
    const int w = (496 + 2 * extra_columns) * render_scale;
    // Doubling the bits of the shift frees the lowest bit for `padded_source`. The number of rows
    // is not in the key and is compared against the bitmap's height instead.
    const uint64_t key = ((static_cast<uint64_t>(w) + source_generation * 1000003ull) * 0x9E3779B97F4A7C15ull) ^
                         (uint64_t{std::bit_cast<uint32_t>(shift)} * 2 + uint64_t{padded_source});
    if (key == kb.key && kb.bitmap.width == w && kb.bitmap.height == rows) return kb.bitmap;
    kb.key = key;
    ++kb.generation;
    if (kb.bitmap.width != w || kb.bitmap.height != rows) kb.bitmap = bitmap_rgb32(w, rows);
    stretch_map.resize(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        // With 64 extra columns at scale 2 the output is 1248 wide: column 0 maps to 0.199, so
        // game column 0, and column 1247 to 495.8, so column 495. The extra columns are then added
        // to skip the source's left side.
        const float e = (static_cast<float>(i) + 0.5f) * 496.0f / static_cast<float>(w);
        stretch_map[static_cast<size_t>(i)] = padded_source
                                                  ? std::clamp(static_cast<int>(std::floor(e + shift)), 0, 495) + 32
                                                  : static_cast<int>(e) + extra_columns;
    }
    bitmap_rgb32& out = kb.bitmap;
    row_pool::get().run(
        rows,
        [&](int32_t begin, int32_t end) {
            for (int y = begin; y < end; ++y) {
                const uint32_t* s = src.row(first_row + y);
                uint32_t* o = out.row(y);
                for (int i = 0; i < w; ++i) o[i] = s[stretch_map[static_cast<size_t>(i)]];
            }
        },
        1, false, "M1 stretch layer");
    return out;
}

// Turns a generation that counts redraws into one that counts changed pixels. An unchanged source
// and generation return at once; otherwise the pixels are compared with a private copy, needed
// because the source bitmap is redrawn in place. The first call finds the copy empty and moves the
// generation on.
uint64_t model1::kept_gen(kept_image& k, const bitmap_rgb32& bitmap, uint64_t source_generation) {
    if (k.source == &bitmap && k.source_generation == source_generation) return k.generation;
    if (k.copy != bitmap.pixels) {
        k.copy = bitmap.pixels;
        ++k.generation;
    }
    k.source = &bitmap;
    k.source_generation = source_generation;
    return k.generation;
}

// Adds one layer to the picture as an image and a placement. Unshifted layers use slots 0 and 1,
// shifted ones slots 2 and 3 with a padded border, so that both forms keep separate images and
// generations.
void model1::parts_layer(int layer, const bitmap_rgb32& bitmap, bool stretch, float shift_x, float shift_y) {
    const int s = render_scale, e = extra_columns, n = 496 + 2 * e, w = n * s;
    const int j = layer == 4 ? 1 : 0;
    const uint64_t g = layer == 4 ? backdrop.backdrop_generation : layer_caches[static_cast<size_t>(layer)].redraw_count;
    gpu_parts& parts = *parts_target;
    part_placement p;
    if (shift_x == 0.0f && shift_y == 0.0f) {
        const uint64_t kept = kept_gen(kept_layers[static_cast<size_t>(j)], bitmap, g);
        p.image = j;
        if (!stretch) {
            parts.images[static_cast<size_t>(j)] = {bitmap.pixels.data(), n, 384, n, kept};
            p.src = {0.0f, 0.0f, float(n), 384.0f};
        } else {
            // Keyed on the kept generation, so a redraw that changed no pixel does not cause
            // another stretch either.
            const bitmap_rgb32& st = stretched(j, bitmap, 0, 384, 0.0f, false, kept);
            parts.images[static_cast<size_t>(j)] = image_of(st, stretched_layers[static_cast<size_t>(j)].generation);
            p.src = {0.0f, 0.0f, float(w), 384.0f};
        }
        p.dst = {0.0f, 0.0f, float(w), float(384 * s)};
        parts.placements.push_back(p);
        return;
    }
    keyed_bitmap& pad = padded_layers[static_cast<size_t>(j)];
    const bitmap_rgb32& middle = padded_middle(bitmap, pad.bitmap, pad.key, pad.generation, g);
    // The 32 border rows lie above the frame. At scale 2 a shift of 1.5 gives -(3 + 64) = -67, and
    // output row 0 then samples padded row 33, which is row 1 of the layer. The 0.001 keeps a
    // product just under a whole number from losing a step.
    const float dy = -(std::floor(shift_y * float(s) + 0.001f) + float(32 * s));
    p.image = j + 2;
    if (!stretch) {
        parts.images[static_cast<size_t>(j + 2)] = {middle.pixels.data(), 560, 448, 560, pad.generation};
        p.src = {0.0f, 0.0f, 560.0f, 448.0f};
        // At scale 2 with 64 extra columns, a shift of 3 gives 128 - 64 - 6 = 58. Output column
        // 128 then samples padded column 35, column 3 of the game's picture, the same one
        // blit_shifted picks.
        p.dst = {float(e * s - 32 * s) - std::ceil(shift_x * float(s) - 0.001f), dy, float(560 * s), float(448 * s)};
        // The limits confine the layer to the middle columns; without them the repeated border
        // would show in the side areas.
        p.first_column = e * s;
        p.end_column = (e + 496) * s;
    } else {
        // The horizontal shift is already worked into the stretched columns, so the placement
        // below moves the image vertically only.
        const bitmap_rgb32& st = stretched(j + 2, middle, 0, 448, shift_x, true, pad.generation);
        parts.images[static_cast<size_t>(j + 2)] = image_of(st, stretched_layers[static_cast<size_t>(j + 2)].generation);
        p.src = {0.0f, 0.0f, float(w), 448.0f};
        p.dst = {0.0f, dy, float(w), float(448 * s)};
    }
    parts.placements.push_back(p);
}

// Draws the picture for time `t` and reports how to show it: 0 when nothing was drawn, 1 when
// `parts` holds it, 2 when it is complete in the frame picture. After a 1, `current_parts` keeps
// pointing at the caller's object, which must therefore outlive its use.
int32_t model1::render_parts(double t, gpu_parts& parts, bool present) {
    parts.clear();
    current_parts = nullptr;
    if (!(blending_on && (render_scale != 1 || extra_columns != 0))) return render_smooth(t, present) ? 2 : 0;
    // A non-null target is what makes drawing code such as draw_tiles emit parts, so it is set for
    // this one call only.
    parts_target = &parts;
    parts_abandoned = false;
    const bool drew = render_smooth(t, present);
    parts_target = nullptr;
    if (!drew) return 0;
    if (parts_abandoned) {
        parts.placements.clear();
        parts.updates.clear();
        parts.target_3d = -1;
        parts.host_edge = false;
        // A picture given up halfway may have left the frame picture holding only its own part. It
        // is drawn again with no target, so that all layers land in the frame.
        if (picture_in_parts) {
            redrawing = true;
            render_smooth(t, present);
            redrawing = false;
        }
        return 2;
    }
    current_parts = &parts;
    // A picture made for another use breaks the sequence the host's
    // textures follow: the next one starts with a whole update.
    if (!present) spans_stale = true;
    return 1;
}

void model1::capture_arcade_frame() {
    // The frame end runs inside the machine's frame: a drawing that throws
    // must not cut the frame short. The host's picture step hears of it.
    const auto draw = [this] {
        try {
            draw_arcade_frame();
        } catch (const std::exception&) {
            // A failed drawing must not leave a picture that looks ready, nor a pointer to
            // half-built parts. The exception itself is kept for whoever checks `picture_failure`.
            picture_ready = picture_in_parts = false;
            current_parts = nullptr;
            picture_failure = std::current_exception();
        }
    };
    // In this mode the objects are only listed and counted; a picture is drawn as well only when
    // `draw_while_counting` asks for it.
    if (count_objects_only) {
        object_count = list_objects();
        if (draw_while_counting) draw();
        return;
    }
    draw();
}

void model1::draw_arcade_frame() {
    current_parts = nullptr;
    picture_ready = picture_in_parts = false;
    const rectangle whole = rectangle::of(frame_picture);
    const bool scaled_or_wide = render_scale != 1 || extra_columns != 0;
    // Frame-end pictures go as parts only while the 3D is drawn into target
    // textures the host composes: a 3D drawn on the CPU would come back
    // through the frame picture anyway.
    if (arcade_parts && compose_parts && gpu3d_on() && gpu3d_target_mode && scaled_or_wide) {
        own_parts.clear();
        parts_target = &own_parts;
        parts_abandoned = false;
        screen_update(frame_picture, whole);
        parts_target = nullptr;
        // As in render_parts, an abandoned picture is drawn once more, now with a null target, and
        // is not announced as parts.
        if (parts_abandoned) {
            redrawing = true;
            screen_update(frame_picture, whole);
            redrawing = false;
            return;
        }
        current_parts = &own_parts;
        picture_ready = picture_in_parts = true;
        return;
    }
    screen_update(frame_picture, whole);
}

// Read from the steady clock, so a later reading is never smaller than an earlier one. Only
// differences between two readings mean anything.
uint64_t model1::trace_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
