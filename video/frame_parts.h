#pragma once
// A picture of the board handed to the host as parts: up to ten images (tile
// layers, layer composites, sky, side art, the overlay and the frame picture
// holding the 3D) and the ordered placements that lay them into the output.
// Every compositor, the host's GPU path included, lays the placements in
// order: a solid placement replaces what lies below within its rectangle, an
// image placement samples its image nearest-neighbour at pixel centres and
// lays each texel over what lies below with blend_over, never outside
// [first_column, end_column). The result is opaque.
#include <array>
#include <cstdint>
#include <vector>

// One image slot; a slot whose `pixels` is null is empty. The pixels belong
// to the board and stay valid until it draws its next picture.
struct part_image {
    const uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t pitch = 0;  // row pitch in pixels
    // Changes only when the pixels do: a compositor that keeps a texture per
    // slot uploads again only on a new value. Slot 7 goes by `updates`.
    uint64_t generation = 0;
};

// x, y, w, h in image pixels (source) or output pixels (destination).
struct part_area {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

struct part_placement {
    static constexpr int32_t no_column_limit = 0x40000000;
    int32_t image = -1;  // slot 0-9; negative: a solid colour
    part_area src;       // ignored for a solid colour
    part_area dst;
    int32_t first_column = 0;               // first output column it may touch
    int32_t end_column = no_column_limit;   // column after the last it may touch
    uint32_t colour = 0;                    // 0x00RRGGBB of a solid placement
};

// Columns x0 to x1 - 1 of rows y0 to y1 - 1 of image 7.
struct part_rect {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

struct gpu_parts {
    // Slots: 0/1 layers 6/4 unshifted, 2/3 layers 6/4 shifted, 4 the back
    // composite (layers 2, 0), 5 the front composite (layers 7, 5, 3, 1) or
    // the replay overlay, 6 the sky, 7 the frame picture, 8 the side picture,
    // 9 the overlay.
    static constexpr int slot_count = 10;
    enum slot : int32_t {
        layer6 = 0, layer4 = 1, layer6_shifted = 2, layer4_shifted = 3, back_composite = 4,
        front_composite = 5, sky = 6, frame = 7, sides = 8, overlay = 9
    };

    std::array<part_image, slot_count> images{};
    std::vector<part_placement> placements;  // laid in order
    std::vector<part_rect> updates;          // regions of image 7 changed since the previous parts
    bool whole_update = false;               // image 7 changed everywhere (`updates` empty)
    int32_t target_3d = -1;                  // the 3D back end's target texture holding the 3D; -1: image 7
    bool host_edge = false;                  // the host's compositor smooths the 3D's edges

    // Empties the placements and updates (keeping their capacity) and every slot.
    void clear();
};

// The pixels an image slot shows of a bitmap (its width is its pitch).
template <class Bitmap>
part_image image_of(const Bitmap& b, uint64_t generation) {
    return {b.pixels.data(), b.width, b.height, b.width, generation};
}

// A placement of a whole image, `scale` output pixels to an image pixel.
part_placement full_placement(int32_t slot, int32_t width, int32_t height, int32_t scale);
