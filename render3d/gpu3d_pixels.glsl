// The read-back resolve shared by the pixels kernels: a colour per pixel of
// the drawn rows and, per four pixels, a word of kinds (0 nothing, 1 drawn,
// 2 translucent over nothing). The including kernel declares polys, owner,
// shade, res, kind, the uniform words `u` (width, first row, rows) and
// drawn_colour(owner, x, y), the colour its owner gives a pixel.

void resolve_pixels() {
    uint width = u.x;
    uint groups = (width + 3u) >> 2;
    uint gx = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
    if (gx >= groups || y >= u.z) return;
    uint kinds = 0u;
    for (uint k = 0u; k < 4u; ++k) {
        uint x = gx * 4u + k;
        if (x >= width) break;
        uint at = (u.y + y) * width + x;
        uint o = owner[at], s = shade[at];
        uint out_at = y * width + x;
        if (o == 0u && s == 0xFFFFFFFFu) continue;
        // One call site: the traced colour is a large function.
        uint c = o != 0u ? drawn_colour(o, x, u.y + y) : 0u;
        if (s == 0xFFFFFFFFu) {
            res[out_at] = c;
            kinds |= 1u << (8u * k);
        } else {
            uint sh = half_colour(polys[s].colour);
            if (o != 0u) {
                res[out_at] = 0x1000000u | (half_colour(c) + sh);
                kinds |= 1u << (8u * k);
            } else {
                res[out_at] = sh;
                kinds |= 2u << (8u * k);
            }
        }
    }
    kind[y * groups + gx] = kinds;
}
