// The palette: every write is turned at once into a cached colour that the
// tile video and the 3D pipeline draw with, and changes to the colours the
// tile layers use are counted for their caches.
#include "board/lanes.h"
#include "board/model1.h"

// Palette words hold 5-bit red, green and blue from bit 0 up; bit 15 clear
// shows the colour at half brightness.
void model1::model1_paletteram_w(unsigned index, uint16_t data, uint16_t mask) {
    index &= 0x1FFF;
    const uint16_t word = merge_lanes(palette_data[index], data, mask);
    palette_data[index] = word;
    auto channel = [word](int shift) {
        uint32_t c = (word >> shift) & 0x1F;
        c = (c << 3) | (c >> 2);
        return (word & 0x8000) ? c : c >> 1;
    };
    const uint32_t colour = channel(0) << 16 | channel(5) << 8 | channel(10);
    if (index < 4096 && palette_colours[index] != colour) ++palette_revision;
    palette_colours[index] = colour;
}
