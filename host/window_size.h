#pragma once
// The window's size on a display: 1366 x 768 shrunk to 90% of the display's
// usable area, never enlarged; unchanged when the area isn't known (0 or less).
void fit_window(int usable_width, int usable_height, int& width, int& height);
