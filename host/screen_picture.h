#pragma once
// The machine's picture on its way to the window, the parts that need no
// renderer: the antialiasing factor, shrinking a picture drawn at a higher
// render scale to the display size, and the picture shape's numbers.
#include "common/picture.h"

#include <cstdint>
#include <string>
#include <vector>

class row_pool;

// The render scale for the `scale` and `antialiasing` settings: `scale` x the
// antialiasing factor, which is min(antialiasing, 8 / scale) and at least 1.
int render_scale_for(int scale, int antialiasing);
// The factor between the machine's picture and the display: render scale /
// max(scale, 1).
int antialias_factor(int render_scale, int scale);

// Output pixel (x, y) averages the factor x factor block whose top-left is
// (x * factor, y * factor), per channel, truncating; alpha 0. Rows go to the
// pool's workers one row at a time; `destination` holds
// (source height / factor) rows of `pitch` pixels.
void antialias_downsample_rows(const bitmap_rgb32& source, int factor, uint32_t* destination, int pitch,
                               row_pool& pool);
// The picture at display size: the source itself when the factor is 1,
// else `out` filled and returned.
const uint32_t* antialias_downsample(const bitmap_rgb32& source, int factor, std::vector<uint32_t>& out,
                                     row_pool& pool);

// Picture shapes of the `picture_shape` setting: 0 fits the window.
inline constexpr float shape_aspects[] = {0.0f, 1.3333334f, 1.6f, 1.7777778f, 2.3703704f, 3.5555556f};
// Shape 1-5: its aspect; 0: the window's width / height clamped to
// 4:3..32:9, or 16:9 for a window without height.
float picture_aspect(int shape, int window_width, int window_height);
// "auto"/"fit" for shape 0 (in the title / in the summary line), else "4:3" ...
const char* shape_name(int shape, bool summary = false);
// The logical presentation's width for an aspect: 384 units high.
int logical_width(float aspect);
// The width the window gives a picture `height` pixels high in a logical
// presentation of `aspect`: the machine's pixels are narrower than they are
// high (496 of them span a 4:3 picture's 512) and the window stretches them.
int shown_width(float aspect, int height);
// `width` x `height` pixels stretched (or squeezed) to `new_width` columns,
// each the source column under its centre, so colours stay exact.
void stretch_columns(const uint32_t* source, int width, int height, int new_width, std::vector<uint32_t>& out);
// "%s  %dx  %s", or with "  Cabinet %d" after the title for cabinet 1 or 2;
// at most 95 characters.
std::string window_title_text(const char* game_title, int cabinet, int scale, int shape);
