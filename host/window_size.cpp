/*
 * Scales both sides by one factor, the tightest limit: a 1920 x 800 area gives 0.9375, hence 1280
 * x 720 after truncation.
 */
#include "host/window_size.h"

#include <algorithm>

void fit_window(int usable_width, int usable_height, int& width, int& height) {
    width = 1366;
    height = 768;
    if (usable_width <= 0 || usable_height <= 0) return;
    const float s = std::min(0.9f * static_cast<float>(usable_height) / 768,
                             std::min(0.9f * static_cast<float>(usable_width) / 1366, 1.0f));
    width = static_cast<int>(static_cast<float>(width) * s);
    height = static_cast<int>(static_cast<float>(height) * s);
}
