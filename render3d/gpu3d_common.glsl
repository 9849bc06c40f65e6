// Shared by the 3D kernels: the polygon and span records (the byte layout of
// render3d/gpu3d_records.h), the one-dimensional thread index and the exact
// division that keeps edge crossings bit-equal with the CPU rasteriser.

struct poly_record {
    float x[4];
    float y[4];
    int clip_left, clip_right, clip_top, clip_bottom;
    int first_row;
    int row_count;
    int span_base;
    uint colour;
    uint flags;
    int batch;
};

struct span_record {
    int poly;
    int row;
    int first;
    int last;
};

const uint flag_blend = 0x01u;
const uint flag_stipple = 0x02u;
const uint flag_shadow = 0x04u;
const uint flag_receiver = 0x08u;
const uint flag_line = 0x20u;

// One-dimensional work spread over up to 65535 x 65535 groups of 64 threads.
uint work_index() {
    return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 4194240u;
}

uint half_colour(uint c) {
    return (c >> 1) & 0x7F7F7Fu;
}

// a / b rounded to nearest even, for finite a and finite non-zero b, done in
// integers: a GPU's own division may be a few units in the last place off,
// and one unit moves a crossing across a pixel centre.
float exact_div(float a, float b) {
    uint ua = floatBitsToUint(a), ub = floatBitsToUint(b);
    uint sign = (ua ^ ub) & 0x80000000u;
    if ((ua & 0x7FFFFFFFu) == 0u) return uintBitsToFloat(sign);
    int ea = int((ua >> 23) & 0xFFu), eb = int((ub >> 23) & 0xFFu);
    uint ma = ua & 0x7FFFFFu, mb = ub & 0x7FFFFFu;
    if (ea == 0) {
        ea = 1;
        while ((ma & 0x800000u) == 0u) { ma <<= 1; ea -= 1; }
    } else {
        ma |= 0x800000u;
    }
    if (eb == 0) {
        eb = 1;
        while ((mb & 0x800000u) == 0u) { mb <<= 1; eb -= 1; }
    } else {
        mb |= 0x800000u;
    }
    int e = ea - eb + 127;
    if (ma < mb) { ma <<= 1; e -= 1; }
    // 24 quotient bits and the rounding bit; the remainder is the sticky bit.
    uint q = 0u, rem = ma;
    for (int i = 0; i < 25; ++i) {
        q <<= 1;
        if (rem >= mb) { rem -= mb; q |= 1u; }
        rem <<= 1;
    }
    bool sticky = rem != 0u;
    if (e >= 255) return uintBitsToFloat(sign | 0x7F800000u);
    if (e <= 0) {
        int sh = 1 - e;
        if (sh >= 26) {
            sticky = sticky || q != 0u;
            q = 0u;
        } else {
            sticky = sticky || (q & ((1u << uint(sh)) - 1u)) != 0u;
            q >>= uint(sh);
        }
        e = 0;
    }
    uint mant = q >> 1;
    uint bits = (uint(e) << 23) + (mant & 0x7FFFFFu);
    if ((q & 1u) != 0u && (sticky || (mant & 1u) != 0u)) bits += 1u;  // carries into the exponent
    return uintBitsToFloat(sign | bits);
}
