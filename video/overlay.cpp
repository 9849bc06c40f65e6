// The 3D overlay pass lies above the front tile layers but below their
// visible pixels. Drawn into one picture, those pixels are saved before the
// pass and put back after it; drawn as parts, the pass has a picture of its
// own that is cut where the front layers show and laid above them.
#include <algorithm>

#include "board/model1.h"
#include "video/row_pool.h"

namespace {

// The front composite's pixel over frame pixel (x, y) at render scale s.
uint32_t front_pixel(const bitmap_rgb32& front, int x, int y, int s) {
    const int fx = x / s, fy = y / s;
    if (fx >= front.width || fy >= front.height) return 0xFF000000u;
    return front.at(fx, fy);
}

// fn(x, y, i) for every pixel of the clip, i its index in buffers of width
// w; one job per row on the pool.
template <class Fn>
void each_clip_pixel(const rectangle& clip, int w, const char* name, Fn fn) {
    row_pool::get().run(
        clip.height(),
        [&](int32_t begin, int32_t end) {
            for (int y = clip.top + begin; y < clip.top + end; ++y)
                for (int x = clip.left; x <= clip.right; ++x)
                    fn(x, y, static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
        },
        1, false, name);
}

} // namespace

void model1::build_overlay_mask(bitmap_rgb32& frame, const rectangle& clip) {
    parts_composite(front_composite.bitmap, front_composite.key, front_composite.generation, {7, 5, 3, 1});
    const size_t size = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    if (overlay_mask.size() != size || overlay_width != frame.width) {
        overlay_width = frame.width;
        overlay_mask.assign(size, 0);
        overlay_saved.assign(size, 0);
    }
    const int s = render_scale;
    const bitmap_rgb32& front = front_composite.bitmap;
    each_clip_pixel(clip, overlay_width, "M1 overlay mask", [&](int x, int y, size_t i) {
        overlay_mask[i] = visible_front_pixel(front_pixel(front, x, y, s));
        overlay_saved[i] = frame.at(x, y);
    });
}

void model1::apply_overlay_stencil(bitmap_rgb32& frame, const rectangle& clip) {
    if (overlay_mask.empty()) return;
    each_clip_pixel(clip, overlay_width, "M1 overlay stencil", [&](int x, int y, size_t i) {
        if (overlay_mask[i]) frame.at(x, y) = overlay_saved[i];
    });
}

void model1::add_overlay_parts(const rectangle& clip) {
    bitmap_rgb32& picture = overlay_picture.bitmap;
    const rectangle r{std::max(overlay_box[0], clip.left), std::min(overlay_box[1], clip.right),
                      std::max(overlay_box[2], clip.top), std::min(overlay_box[3], clip.bottom)};
    if (!r.empty()) {
        const int s = render_scale;
        const bitmap_rgb32& front = front_composite.bitmap;
        each_clip_pixel(r, picture.width, "M1 overlay cut", [&](int x, int y, size_t) {
            if (visible_front_pixel(front_pixel(front, x, y, s))) picture.at(x, y) = 0xFF000000u;
        });
    }
    ++overlay_picture.generation;
    parts_target->images[gpu_parts::overlay] = image_of(picture, overlay_picture.generation);
    parts_target->placements.push_back(full_placement(gpu_parts::overlay, picture.width, picture.height, 1));
}
