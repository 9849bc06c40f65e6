// The TGP's routines done natively: arithmetic, trigonometry, a current 3×4
// matrix with a stack and numbered slots, an accumulator, distances and
// collision tests. Every function takes its operands from the input FIFO and
// pushes its results to the output FIFO, so the V60 sees the same exchange of
// words as with the TGP's own program. A missing operand reads as 0 and the
// function still pushes all its results.
//
// Results must match the TGP's to the bit: everything is single precision,
// sums are added left to right as written, and products are never fused
// (the build disables contraction).
#include <algorithm>
#include <bit>
#include <cmath>

#include "board/model1.h"

namespace {

// The current matrix and the slots: rows X (0-2), Y (3-5), Z (6-8) and the
// translation T (9-11). A point p maps to p.x·X + p.y·Y + p.z·Z + T.
constexpr int X = 0, Y = 3, Z = 6, T = 9;
constexpr uint32_t stack_size = 32;
constexpr uint32_t last_slot = 20;
constexpr uint32_t half_turn = 0xFFFF8000u, quarter_turn = 0x4000u, minus_quarter_turn = 0xFFFFC000u;

void set_identity_rows(float* m) {
    std::fill(m, m + 9, 0.0f);
    m[X] = m[Y + 1] = m[Z + 2] = 1.0f;
}

// Replaces the rows of m by b followed by m (b's rows b[0..2], b[3..5], b[6..8]).
void apply_rows(float* m, const float* b) {
    float rows[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rows[3 * i + j] = b[3 * i] * m[X + j] + b[3 * i + 1] * m[Y + j] + b[3 * i + 2] * m[Z + j];
    std::copy(rows, rows + 9, m);
}

void apply_translation(float* m, float x, float y, float z) {
    for (int j = 0; j < 3; ++j) m[T + j] = x * m[X + j] + y * m[Y + j] + z * m[Z + j] + m[T + j];
}

// The angle of a result: 65536 units a turn, as a sign-extended 16-bit value.
// A NaN angle gives 0, as the TGP program's integer conversion does.
uint32_t angle_word(float radians) {
    const double units = std::trunc(static_cast<double>(radians * 32768.0f) / 3.141592653589793);
    if (!(std::fabs(units) < 65536.0)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(static_cast<int32_t>(units))));
}

// The angle of the vector (x, y); the axes are exact (NaN is not zero here).
uint32_t vector_angle(float x, float y) {
    if (y == 0.0f) return x >= 0.0f ? 0 : half_turn;
    if (x == 0.0f) return y >= 0.0f ? quarter_turn : minus_quarter_turn;
    return angle_word(std::atan2(y, x));
}

// Truncated toward zero; NaN and values outside int32 give 0x80000000 (what
// the x86 conversion gives, and free of the host's undefined behaviour).
uint32_t float_to_int(float v) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float as_float(uint32_t w) { return std::bit_cast<float>(w); }

struct vec3 {
    float x, y, z;
};

vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross(vec3 u, vec3 v) { return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}; }

} // namespace

// RAM reads for native callers ------------------------------------------------------

uint32_t model1::ram_get_i() { return copro_ram[ram_adr++ & 0x7FFF] & 0xFFFF; }

float model1::ram_get_f() { return as_float(copro_ram[ram_adr++ & 0x7FFF]); }

// Arithmetic -------------------------------------------------------------------------
// Operands are popped into named values first: argument evaluation order is
// not the order the V60 wrote them.

void model1::fadd() {
    const float a = fifoin_pop_f();
    const float b = fifoin_pop_f();
    fifoout_push_f(a + b);
}

void model1::fsub() {
    const float a = fifoin_pop_f();
    const float b = fifoin_pop_f();
    fifoout_push_f(a - b);
}

void model1::fmul() {
    const float a = fifoin_pop_f();
    const float b = fifoin_pop_f();
    fifoout_push_f(a * b);
}

// The TGP divides through its reciprocal table: 1/b, then times a.
void model1::fdiv() {
    const float a = fifoin_pop_f();
    const float b = fifoin_pop_f();
    fifoout_push_f(b != 0.0f ? (1.0f / b) * a : 0.0f);
}

void model1::fsqrt() { fifoout_push_f(std::sqrt(fifoin_pop_f())); }

void model1::ftoi() { fifoout_push(float_to_int(fifoin_pop_f())); }

void model1::itof() { fifoout_push_f(static_cast<float>(static_cast<int32_t>(fifoin_pop()))); }

void model1::f47() {
    const float a = fifoin_pop_f();
    const float b = fifoin_pop_f();
    const float c = fifoin_pop_f();
    fifoout_push_f(a + c);
    fifoout_push_f(b + c);
}

// Trigonometry and angles ----------------------------------------------------------

namespace {
int16_t angle_operand(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
} // namespace

void model1::fcos_m1() { fifoout_push_f(tcos(angle_operand(fifoin_pop()))); }

void model1::fsin_m1() { fifoout_push_f(tsin(angle_operand(fifoin_pop()))); }

void model1::fcosm_m1() {
    const int16_t a = angle_operand(fifoin_pop());
    const float r = fifoin_pop_f();
    fifoout_push_f(tcos(a) * r);
}

void model1::fsinm_m1() {
    const int16_t a = angle_operand(fifoin_pop());
    const float r = fifoin_pop_f();
    fifoout_push_f(tsin(a) * r);
}

void model1::anglev() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    fifoout_push(vector_angle(x, y));
}

void model1::anglep() {
    const float x1 = fifoin_pop_f();
    const float y1 = fifoin_pop_f();
    const float x2 = fifoin_pop_f();
    const float y2 = fifoin_pop_f();
    fifoout_push(vector_angle(x1 - x2, y1 - y2));
}

// Distance, horizontal angle (in the x-z plane) and elevation.
void model1::xyz2rqf() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    fifoout_push_f(std::sqrt(x * x + y * y + z * z));
    fifoout_push(vector_angle(x, z));
    if (y == 0.0f) {
        fifoout_push(0);
        return;
    }
    const float h = std::sqrt(x * x + z * z);
    if (h == 0.0f) fifoout_push(y >= 0.0f ? quarter_turn : minus_quarter_turn);
    else fifoout_push(angle_word(std::atan2(y, h)));
}

// Vectors and distances ----------------------------------------------------------------

void model1::distance3() {
    const float x1 = fifoin_pop_f();
    const float y1 = fifoin_pop_f();
    const float z1 = fifoin_pop_f();
    const float x2 = fifoin_pop_f();
    const float y2 = fifoin_pop_f();
    const float z2 = fifoin_pop_f();
    const float dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    fifoout_push_f(std::sqrt(dx * dx + dy * dy + dz * dz));
}

void model1::distance() {
    const float x1 = fifoin_pop_f();
    const float y1 = fifoin_pop_f();
    const float x2 = fifoin_pop_f();
    const float y2 = fifoin_pop_f();
    const float dx = x2 - x1, dy = y2 - y1;
    fifoout_push_f(std::sqrt(dx * dx + dy * dy));
}

void model1::normalize() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    const float s = x * x + y * y + z * z;
    const float n = s / std::sqrt(s);
    fifoout_push_f(x / n);
    fifoout_push_f(y / n);
    fifoout_push_f(z / n);
}

void model1::triangle_normal() {
    vec3 p[3];
    for (vec3& each : p) {
        each.x = fifoin_pop_f();
        each.y = fifoin_pop_f();
        each.z = fifoin_pop_f();
    }
    const vec3 n = cross(p[0] - p[1], p[2] - p[1]);
    const float len = std::sqrt(dot(n, n));
    const float k = static_cast<double>(len) < 0.001 ? 0.0f : 1.0f / len;
    fifoout_push_f(n.x * k);
    fifoout_push_f(n.y * k);
    fifoout_push_f(n.z * k);
}

// Point on the Catmull-Rom spline through P1 (t = 0) and P2 (t = 1).
void model1::catmull_rom() {
    float p[4][3];
    for (auto& point : p)
        for (float& c : point) c = fifoin_pop_f();
    const float t = fifoin_pop_f();
    const float t2 = t * t, t3 = t2 * t;
    const float w0 = ((t2 + t2) - t3 - t) * 0.5f;
    const float w1 = (3.0f * t3 - 5.0f * t2 + 2.0f) * 0.5f;
    const float w2 = (-3.0f * t3 + 4.0f * t2 + t) * 0.5f;
    const float w3 = (t3 - t2) * 0.5f;
    for (int c = 0; c < 3; ++c) fifoout_push_f(w0 * p[0][c] + w1 * p[1][c] + w2 * p[2][c] + w3 * p[3][c]);
}

// Closest approach of two points A and B, each moving in a straight line from
// its start to its end over one time unit.
void model1::cpa() {
    float a0[3], a1[3], b0[3], b1[3];
    for (int c = 0; c < 3; ++c) {
        a0[c] = fifoin_pop_f();
        a1[c] = fifoin_pop_f();
        b0[c] = fifoin_pop_f();
        b1[c] = fifoin_pop_f();
    }
    float v[3], p[3];
    for (int c = 0; c < 3; ++c) {
        v[c] = (a1[c] - a0[c]) - (b1[c] - b0[c]);
        p[c] = a0[c] - b0[c];
    }
    const float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    float t = 0.0f;
    if (!(vv < 0.001f)) {
        t = -(v[0] * p[0] + v[1] * p[1] + v[2] * p[2]) / vv;
        if (!(t >= 0.0f)) t = 0.0f;  // negative or NaN
        else if (t > 1.0f) t = 1.0f;
    }
    float q[3];
    for (int c = 0; c < 3; ++c) q[c] = (a0[c] - b0[c]) * (1.0f - t) + (a1[c] - b1[c]) * t;
    fifoout_push_f(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
}

// The segment P-Q against quad list k of the data ROM. A record is 17 words:
// four corners, the plane's normal and distance, one unused word. The point
// where the segment crosses a plane is inside the quad when it lies on the
// same side of all four edges.
void model1::intercept() {
    vec3 p, q;
    p.x = fifoin_pop_f(), p.y = fifoin_pop_f(), p.z = fifoin_pop_f();
    q.x = fifoin_pop_f(), q.y = fifoin_pop_f(), q.z = fifoin_pop_f();
    const uint32_t k = fifoin_pop();
    const vec3 d = q - p;

    auto word_vec = [this](uint32_t at) {
        return vec3{as_float(tgp_data.word(at)), as_float(tgp_data.word(at + 1)), as_float(tgp_data.word(at + 2))};
    };
    auto hits = [&](uint32_t r, vec3& point) {
        const vec3 n = word_vec(r + 12);
        const float den = dot(n, d);
        if (static_cast<double>(std::fabs(den)) < 0.0001) return false;
        const float t = -(dot(n, p) + as_float(tgp_data.word(r + 15))) / den;
        if (t < 0.0f || t > 1.0f) return false;
        point = {d.x * t + p.x, d.y * t + p.y, d.z * t + p.z};
        int on_inner_side = 0;
        for (uint32_t edge = 0; edge < 4; ++edge) {
            const vec3 s = word_vec(r + 3 * edge);
            const vec3 e = word_vec(r + 3 * ((edge + 1) & 3));
            if (dot(n, cross(e - s, point - s)) >= 0.0f) ++on_inner_side;
        }
        return on_inner_side == 0 || on_inner_side == 4;
    };

    const uint32_t list = tgp_data.word(16) + 2 * k;
    uint32_t left = tgp_data.word(list);
    uint32_t r = tgp_data.word(list + 1);
    const uint32_t data_words = static_cast<uint32_t>(std::min<size_t>(tgp_data.words.size(), 0xFFFFFFFFu));
    while (left != 0) {
        vec3 point;
        if (hits(r, point)) {
            int_hit_point[0] = point.x, int_hit_point[1] = point.y, int_hit_point[2] = point.z;
            int_hit_index = r;
            fifoout_push(0);
            return;
        }
        // Records wholly past the data read as zeros, each with the answer the
        // one just tested gave, up to where the index wraps: skip them at once
        // rather than loop over a count that came from the data.
        if (r >= data_words && r <= 0xFFFFFFFFu - 16) {
            const uint32_t alike = std::min(left - 1, (0xFFFFFFFFu - 16 - r) / 17);
            r += 17 * alike;
            left -= alike;
        }
        r += 17;
        --left;
    }
    int_hit_index = r;
    fifoout_push(1);
}

void model1::int_normal() {
    for (uint32_t i = 12; i < 15; ++i) fifoout_push(tgp_data.word(int_hit_index + i));
}

void model1::int_point() {
    for (float c : int_hit_point) fifoout_push_f(c);
}

// The current matrix -------------------------------------------------------------------

void model1::matrix_push() {
    if (stack_depth < 0 || static_cast<uint32_t>(stack_depth) >= stack_size) return;
    std::copy(current_matrix, current_matrix + 12, matrix_stack[stack_depth]);
    ++stack_depth;
}

void model1::matrix_pop() {
    if (stack_depth <= 0 || static_cast<uint32_t>(stack_depth) > stack_size) return;
    --stack_depth;
    std::copy(matrix_stack[stack_depth], matrix_stack[stack_depth] + 12, current_matrix);
}

void model1::clear_stack() { stack_depth = 0; }

void model1::push_and_ident() {
    matrix_push();
    matrix_ident();
}

void model1::matrix_write() {
    for (float& e : current_matrix) e = fifoin_pop_f();
}

void model1::matrix_read() {
    for (float e : current_matrix) fifoout_push_f(e);
}

void model1::matrix_readt() {
    for (int j = 0; j < 3; ++j) fifoout_push_f(current_matrix[T + j]);
}

void model1::matrix_rtrans() { matrix_readt(); }

void model1::matrix_ident() {
    set_identity_rows(current_matrix);
    std::fill(current_matrix + T, current_matrix + 12, 0.0f);
}

void model1::matrix_unrot() { set_identity_rows(current_matrix); }

void model1::transpose() {
    std::swap(current_matrix[1], current_matrix[3]);
    std::swap(current_matrix[2], current_matrix[6]);
    std::swap(current_matrix[5], current_matrix[7]);
}

void model1::matrix_mul() {
    float a[12];
    for (float& e : a) e = fifoin_pop_f();
    float* m = current_matrix;
    // The translation first: it is made from the rows before they change.
    for (int j = 0; j < 3; ++j) m[T + j] = a[9] * m[X + j] + a[10] * m[Y + j] + a[11] * m[Z + j] + m[T + j];
    apply_rows(m, a);
}

void model1::matrix_trans() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    apply_translation(current_matrix, x, y, z);
}

void model1::matrix_scale() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    for (int j = 0; j < 3; ++j) {
        current_matrix[X + j] *= x;
        current_matrix[Y + j] *= y;
        current_matrix[Z + j] *= z;
    }
}

namespace {

// Rotates rows u and v of m: u' = c·u - s·v, v' = s·u + c·v.
void rotate_rows(float* m, int u, int v, int16_t angle) {
    const float c = model1::tcos(angle), s = model1::tsin(angle);
    for (int j = 0; j < 3; ++j) {
        const float mu = m[u + j], mv = m[v + j];
        m[u + j] = c * mu - s * mv;
        m[v + j] = s * mu + c * mv;
    }
}

// About Y with the cosine and sine given: X' = c·X + s·Z, Z' = c·Z - s·X.
void rotate_about_y(float* m, float c, float s) {
    for (int j = 0; j < 3; ++j) {
        const float mx = m[X + j], mz = m[Z + j];
        m[X + j] = c * mx + s * mz;
        m[Z + j] = c * mz - s * mx;
    }
}

} // namespace

void model1::matrix_rotx() { rotate_rows(current_matrix, Y, Z, angle_operand(fifoin_pop())); }

void model1::matrix_roty() {
    const int16_t a = angle_operand(fifoin_pop());
    rotate_about_y(current_matrix, tcos(a), tsin(a));
}

void model1::matrix_rotz() { rotate_rows(current_matrix, X, Y, angle_operand(fifoin_pop())); }

// Turns about Y towards the direction (a, c) in the x-z plane.
void model1::matrix_rdir() {
    const float a = fifoin_pop_f();
    fifoin_pop();
    const float c = fifoin_pop_f();
    const float h = std::sqrt(a * a + c * c);
    if (h == 0.0f) rotate_about_y(current_matrix, 1.0f, 0.0f);
    else rotate_about_y(current_matrix, c / h, a / h);
}

// Applies a basis built from the direction (x, y, z). Its rows are not
// orthogonal in general, and a direction along Y makes the last two NaN:
// the TGP program's own formula, kept as it is.
void model1::matrix_sdir() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    const float len = std::sqrt(x * x + y * y + z * z);
    float b[9];
    if (len == 0.0f) {
        set_identity_rows(b);
    } else {
        const float h = std::sqrt(x * x + z * z);
        const float xy = x * y, yz = y * z, xz2 = x * x + z * z;
        const float k = std::sqrt(xy * xy + (yz * yz + xz2 * xz2));
        const float rows[9] = {-z / len, y / len, x / len, -yz / k, xz2 / k, -xy / k, x / h, 0.0f / h, z / h};
        std::copy(rows, rows + 9, b);
    }
    apply_rows(current_matrix, b);
}

void model1::transform_point() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const float z = fifoin_pop_f();
    const float* m = current_matrix;
    for (int j = 0; j < 3; ++j) fifoout_push_f(x * m[X + j] + y * m[Y + j] + z * m[Z + j] + m[T + j]);
}

// The accumulator ------------------------------------------------------------------------

void model1::acc_set() { acc = fifoin_pop_f(); }
void model1::acc_seti() { acc = static_cast<float>(static_cast<int32_t>(fifoin_pop())); }
void model1::acc_get() { fifoout_push_f(acc); }
void model1::acc_geti() { fifoout_push(float_to_int(acc)); }
void model1::acc_add() { acc = acc + fifoin_pop_f(); }
void model1::acc_sub() { acc = acc - fifoin_pop_f(); }
void model1::acc_mul() { acc = acc * fifoin_pop_f(); }
void model1::acc_div() { acc = acc / fifoin_pop_f(); }

// Matrix slots ---------------------------------------------------------------------------

void model1::vmat_store() {
    const uint32_t n = fifoin_pop();
    if (n <= last_slot) std::copy(current_matrix, current_matrix + 12, vmat_slots[n]);
}

void model1::vmat_restore() {
    const uint32_t n = fifoin_pop();
    if (n <= last_slot) std::copy(vmat_slots[n], vmat_slots[n] + 12, current_matrix);
}

void model1::vmat_read() {
    const uint32_t n = fifoin_pop();
    for (int e = 0; e < 12; ++e) fifoout_push(n <= last_slot ? bits(vmat_slots[n][e]) : 0);
}

// Slot dst = slot src followed by M, element by element in place: with src =
// dst, later elements see the ones already replaced, as on the TGP.
void model1::vmat_mul() {
    const uint32_t src = fifoin_pop();
    const uint32_t dst = fifoin_pop();
    if (src > last_slot || dst > last_slot) return;
    const float* s = vmat_slots[src];
    float* out = vmat_slots[dst];
    const float* m = current_matrix;
    for (int e = 0; e < 12; ++e) {
        const int row = e / 3 * 3, j = e % 3;
        float v = s[row] * m[X + j] + s[row + 1] * m[Y + j] + s[row + 2] * m[Z + j];
        if (row == T) v = v + m[T + j];
        out[e] = v;
    }
}

// Slots 0-15 with each row's y component dropped, then followed by M. The
// product with 0.0 is still formed: an infinite Y element makes NaN.
void model1::vmat_flatten() {
    const float* m = current_matrix;
    for (int slot = 0; slot < 16; ++slot) {
        float* s = vmat_slots[slot];
        float flat[12];
        for (int e = 0; e < 12; ++e) {
            const int row = e / 3 * 3, j = e % 3;
            float v = s[row] * m[X + j] + 0.0f * m[Y + j] + s[row + 2] * m[Z + j];
            if (row == T) v = v + m[T + j];
            flat[e] = v;
        }
        std::copy(flat, flat + 12, s);
    }
}

// Slots 0-15 to and from the RAM, sixteen words apart. The address comes from
// the game: every word index wraps within the RAM like its other accesses.
void model1::vmat_save() {
    const uint32_t adr = fifoin_pop();
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t e = 0; e < 12; ++e) copro_ram[(adr + 16 * i + e) & 0x7FFF] = bits(vmat_slots[i][e]);
}

void model1::vmat_load() {
    const uint32_t adr = fifoin_pop();
    for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t e = 0; e < 12; ++e) vmat_slots[i][e] = as_float(copro_ram[(adr + 16 * i + e) & 0x7FFF]);
}

void model1::vmat_load1() {
    const uint32_t adr = fifoin_pop();
    for (uint32_t e = 0; e < 12; ++e) current_matrix[e] = as_float(copro_ram[(adr + e) & 0x7FFF]);
}

// RAM pointer ----------------------------------------------------------------------------

void model1::ram_setadr() { ram_adr = static_cast<uint16_t>((fifoin_pop() & 0xFFFF) ^ 0x8000); }

void model1::f103() { ram_adr = static_cast<uint16_t>((fifoin_pop() & 0xFFFF) - 0x7FFF); }

void model1::ram_trans() {
    const float x = as_float(copro_ram[ram_adr & 0x7FFF]);
    const float y = as_float(copro_ram[(ram_adr + 1) & 0x7FFF]);
    const float z = as_float(copro_ram[(ram_adr + 2) & 0x7FFF]);
    ram_adr = static_cast<uint16_t>(ram_adr + 3);
    apply_translation(current_matrix, x, y, z);
}

// The translation, then the third operand and the five words after it back
// unchanged.
void model1::f102() {
    const float x = fifoin_pop_f();
    const float y = fifoin_pop_f();
    const uint32_t z = fifoin_pop();
    uint32_t w[5];
    for (uint32_t& each : w) each = fifoin_pop();
    ++f102_calls;
    apply_translation(current_matrix, x, y, as_float(z));
    fifoout_push(z);
    for (uint32_t each : w) fifoout_push(each);
}

// Placeholders of the TGP program: operands taken, zeros (or nothing) back --------------

namespace {
void discard(model1& m, int count) {
    for (int i = 0; i < count; ++i) m.fifoin_pop();
}
void zeros(model1& m, int count) {
    for (int i = 0; i < count; ++i) m.fifoout_push(0);
}
} // namespace

void model1::f42() {
    discard(*this, 3);
    zeros(*this, 6);
}

void model1::f43() {
    discard(*this, 6);
    zeros(*this, 4);
}

void model1::f56() {
    discard(*this, 7);
    zeros(*this, 1);
}

void model1::f92() { discard(*this, 4); }
void model1::f93() { discard(*this, 1); }
void model1::f94() { discard(*this, 1); }
void model1::f52() {}
void model1::f80() {}
void model1::f99() {}
