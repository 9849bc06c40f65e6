/*
 * Recovers the game's camera for display lists 0 and 1, and reshapes the horizon and ground for a
 * widened picture. capture_camera reads V60 registers and display-list memory at two program
 * points and leaves a matrix, a valid flag and a frame number in the state's list_views.
 * view_override hands that matrix out while it is fresh. object_effects_for recognises a few
 * polygon objects and returns a vertex change for them; for the ground it works from the camera in
 * m.view. Values outside an expected range go to stop, while a camera that merely can't be had
 * leaves the view invalid.
 */
#include "game/wingwar/cameras.h"

#include "board/model1.h"
#include "game/wingwar/wingwar_game.h"
#include "game/wingwar/wingwar_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace game::wingwar {

namespace {

// The first float starts 46 bytes before byte 2 * w, so w = 23 is the lowest position whose matrix
// starts at or after offset 0; a smaller w would wrap below the list.
constexpr uint32_t first_camera_word = 23;  // the 12 floats before the position

// The byte address of the float that ends `back` bytes before list position w.
uint32_t list_float(uint32_t cursor, uint32_t w, uint32_t back) { return (cursor & 0x610000) + 2 * w - back; }

// Cofactor expansion in double, since the callers compare the result with 1 or with nearly 0 and
// float rounding would blur that. A proper rotation gives +1 and a mirrored one -1.
double determinant(const float* r) {
    // Columns (r0 r1 r2), (r3 r4 r5), (r6 r7 r8).
    return double(r[0]) * (double(r[4]) * r[8] - double(r[7]) * r[5]) -
           double(r[3]) * (double(r[1]) * r[8] - double(r[7]) * r[2]) +
           double(r[6]) * (double(r[1]) * r[5] - double(r[4]) * r[2]);
}

bool all_finite(const float* v, int n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
}

// Expects the matrix to be complete in the list, its last float ending with word w. The frame is
// stamped and valid cleared before the matrix is looked at, so an early return can't leave an
// older camera in use.
void capture_in_play(model1& m, gameplay_state& s, uint32_t w) {
    const uint32_t cursor = m.cpu.reg[14];
    if (!within(cursor, list_cursor_first, list_cursor_last) || w < first_camera_word)
        stop("Wing War interpolation: invalid camera matrix cursor %08x/%04x\n", cursor, w);
    list_view& view = s.list_views[size_t(list_of_cursor(cursor))];
    view.frame = m.frame_number;
    view.valid = false;
    // The word 6 bytes below the node in R21 points to the scenery record, whose first three
    // floats are its position; the range leaves room for those 12 bytes.
    const uint32_t record = m.read32(m.cpu.reg[21] - 6);
    if (!within(record, rom_window_first, rom_window_end - 12))
        stop("Wing War draw distance: invalid scenery ROM address %08x\n", record);
    float c[12];
    // With w = 23 the offsets 46, 42, ... 2 give bytes 0, 4, ... 44 of the list: nine rotation
    // floats, then three of translation.
    for (uint32_t i = 0; i < 12; ++i) c[i] = read_float(m, list_float(cursor, w, 46 - 4 * i));
    // This has to come before the determinant test, which would stop on an all-zero rotation.
    if (std::all_of(c, c + 9, [](float x) { return x == 0.0f; })) return;  // no camera this frame
    const double det = determinant(c);
    if (!std::isfinite(det) || std::fabs(det - 1.0) > 0.01)
        stop("Wing War interpolation: invalid scenery camera rotation for record %08x\n", record);
    // The game's matrix places the record; the camera is the one that places
    // the world origin.
    const float p[3] = {read_float(m, record), read_float(m, record + 4), read_float(m, record + 8)};
    // The list holds t = R p + camera translation, so R p is taken off again. With an identity
    // rotation, p = (100, 0, 0) and t = (150, 0, -20) the camera's translation is (50, 0, -20).
    for (int k = 0; k < 3; ++k) c[9 + k] -= c[k] * p[0] + c[3 + k] * p[1] + c[6 + k] * p[2];
    if (!all_finite(c, 12)) stop("Wing War interpolation: non-finite camera for record %08x\n", record);
    std::copy(c, c + 12, view.matrix.begin());
    view.valid = true;
}

// Gathers one point pair per call and refits over all pairs of the frame so far. The latest fit
// decides: a pair that doesn't agree with the others makes the list's view invalid again.
void capture_in_credits(model1& m, gameplay_state& s, uint32_t w) {
    const uint32_t cursor = m.cpu.reg[11];
    if (!within(cursor, list_cursor_first, list_cursor_last) || w < first_camera_word)
        stop("Wing War interpolation: invalid credits matrix cursor %08x/%04x\n", cursor, w);
    const size_t list = size_t(list_of_cursor(cursor));
    credit_frame& samples = s.credit_samples[list];
    // Pairs from different frames belong to different cameras, so the first call of a new frame
    // drops the old ones.
    if (samples.frame != m.frame_number) {
        samples.samples.clear();
        samples.frame = m.frame_number;
    }
    const uint32_t object = m.cpu.reg[24];
    // Offsets 10, 6 and 2 are the last three floats of the matrix, its translation, which is where
    // the object's position ended up.
    samples.samples.push_back({read_float(m, object + 8), read_float(m, object + 12), read_float(m, object + 16),
                               read_float(m, list_float(cursor, w, 10)), read_float(m, list_float(cursor, w, 6)),
                               read_float(m, list_float(cursor, w, 2))});
    list_view& view = s.list_views[list];
    view.frame = m.frame_number;
    view.valid = false;
    if (samples.samples.size() < 3) return;
    if (const std::optional<std::array<float, 12>> camera = fit_credits_camera(samples.samples)) {
        view.matrix = *camera;
        view.valid = true;
    }
}

// Picture geometry the horizon and the ground are fitted to.
constexpr double half_width = 248.0, half_height = 192.0;

struct ground_box {
    float x_lo, x_hi, z_lo, z_hi, height;
};

// The ground objects by texture word, model and polygon count (all in the
// polygon ROM), with the box their edge vertices lie on.
struct ground_object {
    uint32_t texture, polygon, count;
    ground_box box;
};
constexpr ground_object ground_objects[] = {
    {0x46A75, 0xC6E0F, 8, {-5120.0f, 12800.0f, -3072.0f, 23040.0f, -2.0f}},
    {0x46A68, 0xC6D4D, 5, {-12800.0f, 5120.0f, -2560.0f, 20480.0f, -2.0f}},
    {0x46AAB, 0xC7CA2, 0x14, {-8192.0f, 10240.0f, -8192.0f, 10240.0f, 0.0f}},
};
// The horizon, in polygon RAM.
constexpr uint32_t horizon_texture = 0x5B471, horizon_polygon = 0xA7, horizon_count = 10;

// The box's edges pushed out to the distance the widened view reaches from
// the camera, so that the ground fills the picture's new sides.
game::object_effects ground_effects(const model1& m, const ground_box& box, int extra) {
    const float* c = m.view->matrix.data();
    const double det = determinant(c);
    if (!std::isfinite(det) || std::fabs(det) < 1e-6) stop("Wing War horizon: invalid ground camera rotation\n");
    // P = -R^-1 t through the adjugate.
    const double t[3] = {c[9], c[10], c[11]};
    auto col = [&](int j, int k) { return double(c[3 * j + k]); };
    double inverse[3][3];
    // Taking the indices cyclically gives each cofactor its right sign without a separate table of
    // plus and minus.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            // Row i, column k of R^-1: the cofactor of R's element (k, i).
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            inverse[i][k] = (col(c1, r1) * col(c2, r2) - col(c2, r1) * col(c1, r2)) / det;
        }
    double p[3];
    // p is the camera's place in the world, the point that R p + t sends to zero.
    for (int i = 0; i < 3; ++i) p[i] = -(inverse[i][0] * t[0] + inverse[i][1] * t[1] + inverse[i][2] * t[2]);
    const double lens = std::max(std::fabs(double(m.view->zoom_x)), std::fabs(double(m.view->zoom_y)));
    // The reach grows with the camera's height over the ground, the render scale, the larger zoom
    // and the half diagonal of the widened picture. At ground height it is 0, and the box then
    // grows only as far as needed to include the camera.
    const double d = 8.0 * std::fabs(p[1] - box.height) * m.render_scale *
                     std::hypot(lens, std::hypot(extra + half_width, half_height));
    if (!std::isfinite(p[0]) || !std::isfinite(p[2]) || !std::isfinite(d))
        stop("Wing War horizon: non-finite ground camera or projection\n");
    // Taking min and max against the original box means the ground can grow but never shrink.
    const float x_lo = std::min(box.x_lo, float(p[0] - d)), x_hi = std::max(box.x_hi, float(p[0] + d));
    const float z_lo = std::min(box.z_lo, float(p[2] - d)), z_hi = std::max(box.z_hi, float(p[2] + d));
    game::object_effects effects;
    // Edges are found by exact float comparison, so vertices inside the box stay put and a corner
    // moves in both x and z. With p[0] = 0 and d = 20000, x = -5120 of the first box becomes
    // -20000, 12800 becomes 20000 and 0 stays 0.
    effects.vertex = [box, x_lo, x_hi, z_lo, z_hi](float& x, float&, float& z) {
        if (x == box.x_lo) x = x_lo;
        else if (x == box.x_hi) x = x_hi;
        if (z == box.z_lo) z = z_lo;
        else if (z == box.z_hi) z = z_hi;
    };
    return effects;
}

} // namespace

// Half the widened picture's diagonal over the normal half width, so the horizon still spans the
// picture when it is rolled. For extra = 8 that is hypot(256, 192) / 248 = 320 / 248, about 1.29.
// At extra = 0 the factor is still above 1, so callers must leave an unwidened picture alone
// themselves.
float horizon_factor(int extra) { return float(std::hypot(extra + half_width, half_height) / half_width); }

// The credits' program counter counts only when the word on top of the stack is the expected
// return address, so other callers of that routine are passed over. Elsewhere nothing changes.
void capture_camera(model1& m, gameplay_state& s, uint32_t position) {
    const uint32_t pc = m.cpu.reg[v60_device::R_PC];
    if (pc == play_camera_pc)
        capture_in_play(m, s, position);
    else if (pc == credits_camera_pc && m.read32(m.cpu.reg[v60_device::R_SP]) == credits_camera_caller)
        capture_in_credits(m, s, position);
}

// Fits the x and z columns and an offset by least squares, builds the y column from them, then
// tests the result against every sample. Height is left out of the fit, so samples at clearly
// different heights tend to fail the last test.
std::optional<std::array<float, 12>> fit_credits_camera(const std::vector<std::array<float, 6>>& samples) {
    if (samples.size() < 3) return std::nullopt;
    // Least squares of q = a px + c pz + b for each component of q.
    double sxx = 0, sxz = 0, szz = 0, sx = 0, sz = 0;
    double rx[3] = {}, rz[3] = {}, r1[3] = {};
    for (const auto& s : samples) {
        const double px = s[0], pz = s[2];
        sxx += px * px, sxz += px * pz, szz += pz * pz, sx += px, sz += pz;
        for (int k = 0; k < 3; ++k) rx[k] += px * s[3 + k], rz[k] += pz * s[3 + k], r1[k] += s[3 + k];
    }
    const double n = double(samples.size());
    const double normal[3][3] = {{sxx, sxz, sx}, {sxz, szz, sz}, {sx, sz, n}};
    auto det3 = [](const double (&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(normal);
    // The determinant nears zero when the points lie on one line seen from above, which leaves the
    // rotation open. The negated comparison turns away NaN as well.
    if (!(std::fabs(det) >= 1e-6)) return std::nullopt;
    double a[3], c[3], b[3];
    for (int k = 0; k < 3; ++k) {
        const double rhs[3] = {rx[k], rz[k], r1[k]};
        double solution[3];
        for (int u = 0; u < 3; ++u) {  // Cramer's rule: column u replaced by the right-hand side
            double replaced[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) replaced[i][j] = j == u ? rhs[i] : normal[i][j];
            solution[u] = det3(replaced) / det;
        }
        a[k] = solution[0], c[k] = solution[1], b[k] = solution[2];
    }
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // A rigid transform needs unit columns at right angles; scale or shear beyond 0.01 gives no
    // camera.
    if (std::fabs(std::sqrt(dot(a, a)) - 1.0) > 0.01 || std::fabs(std::sqrt(dot(c, c)) - 1.0) > 0.01 ||
        std::fabs(dot(a, c)) > 0.01)
        return std::nullopt;
    // The y column is c x a, in that order: for a = (1, 0, 0) and c = (0, 0, 1) it gives (0, 1,
    // 0), while a x c would mirror the world.
    const double u[3] = {c[1] * a[2] - c[2] * a[1], c[2] * a[0] - c[0] * a[2], c[0] * a[1] - c[1] * a[0]};
    const double py0 = samples.front()[1];
    // The fitted offset b already contains the samples' height times the y column, so the first
    // sample's share is taken out.
    const double t[3] = {b[0] - py0 * u[0], b[1] - py0 * u[1], b[2] - py0 * u[2]};
    for (const auto& s : samples) {
        double seen[3], miss[3];
        for (int k = 0; k < 3; ++k) {
            seen[k] = a[k] * s[0] + u[k] * s[1] + c[k] * s[2] + t[k];
            miss[k] = seen[k] - s[3 + k];
        }
        // The miss may be 5% of the seen distance, with the distance taken as at least 1: 10 units
        // at 200, and 0.05 close to the camera. NaN fails here too.
        if (!(std::sqrt(dot(miss, miss)) <= 0.05 * std::max(std::sqrt(dot(seen, seen)), 1.0))) return std::nullopt;
    }
    std::array<float, 12> camera{};
    for (int k = 0; k < 3; ++k) {
        camera[k] = float(a[k]);
        camera[3 + k] = float(u[k]);
        camera[6 + k] = float(c[k]);
        camera[9 + k] = float(t[k]);
    }
    return camera;
}

std::optional<std::array<float, 12>> view_override(const model1& m, const gameplay_state& s, int list) {
    if (list < 0 || list > 1) return std::nullopt;
    const list_view& view = s.list_views[size_t(list)];
    // The first test keeps the unsigned subtraction from wrapping when the stored frame is ahead
    // of the machine's. A camera taken in frame 12 serves frames 12 to 14.
    if (m.frame_number < view.frame || m.frame_number - view.frame > 2 || !view.valid) return std::nullopt;
    return view.matrix;
}

// The data pointer is compared too, because the same polygon number can mean one object in polygon
// RAM and another in ROM. An object that doesn't match in every field gets empty effects.
game::object_effects object_effects_for(const model1& m, uint32_t texture, uint32_t polygon, uint32_t count,
                                        const float* polygon_data) {
    const int extra = m.extra_columns;
    if (!m.wide || extra <= 0) return {};
    const auto* ram = reinterpret_cast<const float*>(m.render_memories.polygon_ram.data());
    const auto* rom = reinterpret_cast<const float*>(m.rom_regions[model1::regions::polygons].data());
    if (texture == horizon_texture && polygon == horizon_polygon && count == horizon_count && polygon_data == ram) {
        game::object_effects effects;
        effects.vertex = [factor = horizon_factor(extra)](float& x, float&, float&) { x *= factor; };
        return effects;
    }
    if (polygon_data != rom) return {};
    for (const ground_object& g : ground_objects)
        if (texture == g.texture && polygon == g.polygon && count == g.count) return ground_effects(m, g.box, extra);
    return {};
}

} // namespace game::wingwar
