/*
 * Turns the car records of a replay machine into camera rigs and decides which models are drawn
 * for the camera in use. vr_replay_camera_rigs fills twelve view slots for a car: 0-3 for the
 * game's views, 4-5 for the broadcast cameras, and the same six looking back in 6-11.
 * vr_replay_camera_target matches a drawn model to a car record. vr_car_model_choice then reads
 * the machine's camera override to keep, swap or hide a model. Car records, ROM tables and the
 * override are only read here; the results go out through return values and reference arguments.
 */
#include "game/vr/replay_hooks.h"

#include "board/model1.h"
#include "game/vr/draw_distance.h"
#include "game/vr/scenery_internal.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace game::vr {

namespace {

using scenery::rotation;
using scenery::vec3;
using scenery::operator*;

// Any of these race status bits drops the extra pitch term from the game's views.
constexpr uint32_t status_mask = 0x40000A8;
constexpr uint32_t sky_height_word = 0x50140A;
constexpr uint32_t view_matrix = 0x501B00;
constexpr uint32_t game_mode_word = 0x501A28;
constexpr uint32_t narrow_lens_byte = 0x40DC8B;
constexpr uint32_t view_offsets = 0xFF15C6;
constexpr uint32_t lens_scale = 0xFF9E26;
constexpr uint32_t shadow_entry = 0x2E06A0;
constexpr uint32_t in_car_hidden = 0xFD4A19;
constexpr uint32_t rival_hidden = 0xFF13B9;
// Game angle units to radians and back, as the game's single precision has them.
constexpr float units_per_radian = 10430.378f;

float rad(int32_t angle) { return scenery::radians(angle); }
int16_t s16(uint32_t v) { return static_cast<int16_t>(v); }

// Takes a ready sine and cosine, so that a spin can be combined with the heading before the matrix
// is made.
rotation ry_sc(float s, float c) { return {c, 0, s, 0, 1, 0, -s, 0, c}; }

// M^T v: component j is the sum over k of M[k][j] v[k].
vec3 transposed_times(const rotation& m, vec3 v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}
vec3 rotated(const rotation& m, vec3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
// Looking back: rows 0 and 2 negated (a half turn about the vertical).
rotation turned(const rotation& m) { return {-m[0], -m[1], -m[2], m[3], m[4], m[5], -m[6], -m[7], -m[8]}; }

vec3 floats3(model1& m, uint32_t at) { return {peek_float(m, at), peek_float(m, at + 4), peek_float(m, at + 8)}; }

// Stores both the product with the car's rotation q and the bare view rotation r. The translation
// goes after the nine rotation numbers, in elements 9-11.
void set_slot(game::replay_camera_rig& rig, int slot, const rotation& q, const rotation& r, vec3 t) {
    const rotation cam = q * r;
    std::copy(cam.begin(), cam.end(), rig.view_cameras[slot].begin());
    rig.view_cameras[slot][9] = t.x;
    rig.view_cameras[slot][10] = t.y;
    rig.view_cameras[slot][11] = t.z;
    std::copy(r.begin(), r.end(), rig.view_rotations[slot].begin());
}

// A ROM address the hooks may read `bytes` from; reported once when not.
bool rom_readable(model1& m, uint32_t address, uint32_t bytes) {
    if (in_rom_window(address, bytes)) return true;
    report_once(m, "VR draw distance: invalid scenery ROM address %08x", address);
    return false;
}

// The trackside camera place whose segment range holds the car's segment; 0 for none.
uint32_t trackside_place(model1& m, uint32_t r) {
    const uint32_t c = peek8(m, course_address);
    const uint32_t table = trackside_table_pointers + 4 * c;
    if (!rom_readable(m, table, 4)) return 0;
    const uint32_t l = peek32(m, table);
    if (!rom_readable(m, l, 1)) return 0;
    const uint32_t n = peek8(m, l);
    // An entry is a position in three floats, then the first and last segment as signed 16-bit
    // values, both inclusive. The first match wins, and its address doubles as the place's
    // identity for the caption lookup.
    const int16_t segment = s16(peek16(m, r + 0xA6));
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t entry = l + 1 + 16 * k;
        if (!rom_readable(m, entry, 16)) return 0;
        if (s16(peek16(m, entry + 12)) <= segment && segment <= s16(peek16(m, entry + 14))) return entry;
    }
    return 0;
}

// The upper limit leaves room for the descriptor's two words, the model at +0 and the texture at
// +4, below 0x300000.
bool usable_descriptor(uint32_t g) { return g >= 0x200000 && g <= 0x2FFFF8; }

} // namespace

std::vector<game::replay_camera_rig> vr_replay_camera_rigs(model1& m) {
    std::vector<game::replay_camera_rig> rigs;
    const uint32_t player_record = peek32(m, player_record_address);
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t r = first_car + car_stride * k;
        // A record is in use when the top bit of its first word is set, so one that reads as
        // non-negative is skipped.
        if (static_cast<int32_t>(peek32(m, r)) >= 0) continue;
        const bool player = r == player_record;
        const float lift = peek_float(m, r + 0x52);
        // A rival's extra turn at 0x6E is added at once, while the player's is handled below. The
        // sum wraps to 16 bits: 0x7000 + 0x2000 becomes -28672.
        const int32_t theta0 = s16(peek16(m, r + 0x4E) + (player ? 0 : peek16(m, r + 0x6E)));
        const int32_t theta1 = s16(peek16(m, r + 0x4C)), theta2 = s16(peek16(m, r + 0x50));

        float ys = std::sin(rad(theta0)), yc = std::cos(rad(theta0));
        vec3 o{};
        if (player && peek8(m, r + 0x6C) != 0) {
            // A spinning player's car turns about a point ahead of its reference.
            const float ps = std::sin(rad(s16(peek16(m, r + 0x6E)))), pc = std::cos(rad(s16(peek16(m, r + 0x6E))));
            // The angle-sum formulas give the sine and cosine of heading plus spin. The offset o
            // is the shift this causes 0.7 units from the reference, and it is zero when the spin
            // angle is.
            const float s = ys * pc + yc * ps, c = yc * pc - ys * ps;
            o = {0.7f * (s - ys), 0.0f, 0.7f * (yc - c)};
            ys = s;
            yc = c;
        }
        const rotation q = scenery::rot_z(theta2) * scenery::rot_x(theta1) * ry_sc(ys, yc);

        game::replay_camera_rig rig{};
        rig.id = r;
        rig.has_rotations = true;
        if (!player) {
            const uint32_t entry = peek32(m, r + 0xA8);
            // A rival with an unreadable model descriptor gets no rig at all.
            if (!rom_readable(m, entry, 8)) continue;
            // The car matrix is the pose times the game's view matrix, both as three rotation rows
            // and a translation row. Only the last row adds the view's own translation. Without a
            // pose the rig is still added, just without this matrix.
            if (const auto pose = vr_record_pose(m, r, {theta0, theta1, theta2}, lift, 0.0f)) {
                float v[12];
                for (int i = 0; i < 12; ++i) v[i] = peek_float(m, view_matrix + 4 * i);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        rig.car_matrix[3 * i + j] =
                            (*pose)[3 * i] * v[j] + (*pose)[3 * i + 1] * v[3 + j] + (*pose)[3 * i + 2] * v[6 + j];
                for (int j = 0; j < 3; ++j)
                    rig.car_matrix[9 + j] =
                        (*pose)[9] * v[j] + (*pose)[10] * v[3 + j] + (*pose)[11] * v[6 + j] + v[9 + j];
                rig.has_car_matrix = true;
            }
            rig.texture = peek32(m, entry + 4);
            rig.model = peek32(m, entry);
        }

        // The game's own views 0-3 and the same views looking back (6-9).
        const vec3 raise = o + vec3{0.0f, lift, 0.0f};
        const bool still = (peek32(m, race_status_address) & status_mask) != 0;
        // The float is scaled so that 1.0 is a quarter turn: 0.25 gives 4096 units, or 22.5
        // degrees.
        const int32_t n = still ? 0 : static_cast<int32_t>(peek_float(m, r + 0x40) * 16384.0f);
        float player_height = 0.0f;
        if (player) {
            // The low ten bits are a signed number: 0x3FF means -1 and 0x200 means -512.
            const int32_t v = peek16(m, sky_height_word) & 0x3FF;
            player_height = static_cast<float>(v >= 0x200 ? v - 0x400 : v);
        }
        const int32_t sky_angle = peek8(m, r + 0x56) != 0 ? peek16(m, r + 0x2A) : peek16(m, r + 0x4C);
        // The game's sky height word serves the player's car; a rival's height is derived from its
        // own pitch.
        const float height = player ? player_height : -384.0f * std::sin(rad(sky_angle));
        for (int i = 0; i < 4; ++i) {
            // View 1 takes its heading from the body angles at 0x4E and 0x6E, the other views from
            // 0x2C and 0x1B8.
            const uint32_t a = i == 1 ? (peek16(m, r + 0x4E) + peek16(m, r + 0x6E)) & 0xFFFF
                                      : (peek16(m, r + 0x2C) + peek16(m, r + 0x1B8)) & 0xFFFF;
            // The unsigned arithmetic wraps cleanly to 16 bits. The constant 2048 tilts the view
            // by 11.25 degrees.
            const int32_t t3 = s16(2048 - peek16(m, r + 0x2A) - static_cast<uint32_t>(n));
            const int32_t t4 = s16(0u - peek16(m, r + 0x2E));
            const int32_t t5 = s16(0u - a);
            const rotation ri = scenery::rot_y(t5) * scenery::rot_z(t4) * scenery::rot_x(t3);
            // A view has a 12-byte row, of which the first float goes into the y offset and the
            // second into z.
            const float xi = peek_float(m, view_offsets + 12 * i), yi = peek_float(m, view_offsets + 4 + 12 * i);
            const vec3 ti = transposed_times(ri, raise) + vec3{0.0f, xi - 0.6f - lift, yi + 4.4f};
            set_slot(rig, i, q, ri, ti);
            const rotation back = turned(ri);
            // Keeping the translation while the rotation turns carries the eye round to the
            // opposite side of the car, which suits the views other than the in-car one.
            vec3 back_t = ti;
            if (i == 1) {
                // The in-car eye stays where it is and the view turns round.
                back_t = transposed_times(back, rotated(ri, ti));
            }
            set_slot(rig, i + 6, q, back, back_t);
            // A full turn of 65536 units is 2048 in sky shift. An angle of 0x4000 gives 512, and
            // looking back flips the top bit to 0xC000, which gives 1536.
            rig.sky_shifts[i] = {static_cast<float>(a) / 32.0f, height};
            rig.sky_shifts[i + 6] = {static_cast<float>((a ^ 0x8000) & 0xFFFF) / 32.0f, height};
        }

        // The broadcast cameras: 4 above the car, 5 at the trackside place.
        const vec3 pc = floats3(m, r + 0x1E);
        const uint32_t place = trackside_place(m, r);
        const float f_lens = peek_float(m, lens_scale);
        const float narrow = peek8(m, narrow_lens_byte) == 1 ? 0.75f : 1.0f;
        const int32_t a_angle = s16(peek16(m, r + 0x2A)), b_angle = s16(peek16(m, r + 0x2C)),
                      e_angle = s16(peek16(m, r + 0x2E));
        for (int view = 4; view <= 5; ++view) {
            // With no trackside place for the car, view 5 falls back to the camera above it.
            const bool placed = view == 5 && place != 0;
            float zoom = 1.0f;
            vec3 k{pc.x, pc.y + 32.0f, pc.z};
            if (placed) {
                const vec3 e = floats3(m, place);
                const float dx = pc.x - e.x, dy = pc.y - e.y, dz = pc.z - e.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                // Zoom grows with distance to hold the car's size: 100 units give 9, and the limit
                // of 20 is reached at about 222.
                zoom = std::clamp(0.09f * d, 0.1f, 20.0f);
                // The eye is raised with distance too, by 3.33 at 100 units and by 5 from 150 on.
                k = {e.x, e.y + std::min(d / 30.0f, 5.0f), e.z};
            }
            for (int back = 0; back < 2; ++back) {
                // Looking back mirrors the eye through the car at the same height. Above the car
                // this gives the same point, so the bearing w adds the half turn instead.
                const vec3 kk = back ? vec3{2.0f * pc.x - k.x, k.y, 2.0f * pc.z - k.z} : k;
                const float h = std::hypot(pc.x - kk.x, pc.z - kk.z);
                const int32_t w = placed ? static_cast<int32_t>(std::atan2(pc.x - kk.x, pc.z - kk.z) * units_per_radian)
                                         : (back ? 32768 : 0);
                // Above the car h is 0, so the pitch comes out at about 16384, a quarter turn
                // straight down.
                const int32_t p = s16(static_cast<uint32_t>(static_cast<int32_t>(std::atan2(kk.y - pc.y, h) * units_per_radian)));
                rotation rr;
                vec3 t;
                if (placed) {
                    // A trackside view depends on the bearing and pitch to the car alone, and t is
                    // the raised car position relative to the eye, in view axes.
                    rr = scenery::rot_y(s16(static_cast<uint32_t>(w))) * scenery::rot_x(p);
                    t = transposed_times(rr, pc + raise + vec3{-kk.x, -kk.y, -kk.z});
                } else {
                    // The camera above the car starts from the car's own angles, so it turns and
                    // tilts along with it.
                    rr = scenery::rot_y(-b_angle) * scenery::rot_z(-e_angle) * scenery::rot_x(-a_angle) *
                         scenery::rot_y(s16(static_cast<uint32_t>(w))) * scenery::rot_x(p);
                    t = transposed_times(rr, raise) + vec3{0.0f, -32.0f * std::cos(rad(p)), 32.0f * std::sin(rad(p))};
                }
                const int slot = view + 6 * back;
                set_slot(rig, slot, q, rr, t);
                const uint32_t u = placed ? 0u - static_cast<uint32_t>(w)
                                          : peek16(m, r + 0x2C) + 32768u * static_cast<uint32_t>(back);
                rig.sky_shifts[slot] = {static_cast<float>(u & 0xFFFF) / 32.0f,
                                        -256.0f * std::sin(static_cast<float>(2048 - p) / units_per_radian)};
                // The pair holds the zoom with and without the narrow-lens factor.
                rig.zooms[slot] = {narrow * f_lens * zoom, f_lens * zoom};
                rig.view_identities[slot] = static_cast<int32_t>(placed ? place : 0);
            }
        }
        rigs.push_back(rig);
    }
    return rigs;
}

std::optional<game::replay_sky_inputs> vr_replay_sky_inputs(const gameplay_state& s) {
    // Until a sky view has been recorded there is nothing to pass on.
    if (!s.sky_view_valid) return std::nullopt;
    return game::replay_sky_inputs{s.sky_view, s.previous_sky_view};
}

bool vr_replay_camera_target(model1& m, uint32_t record, uint32_t model) {
    if (car_index(record) < 0) return false;
    if (static_cast<int32_t>(peek32(m, record)) >= 0) return false;
    // The return value says whether the descriptor was usable, and `result` whether its model
    // matches. A match returns before later descriptors are read, so a bad one after it goes
    // unreported.
    auto check = [&](uint32_t offset, bool& result) {
        const uint32_t g = peek32(m, record + offset);
        if (!usable_descriptor(g)) {
            std::fprintf(stderr, "VR replay camera: invalid car model descriptor %08x\n", g);
            result = false;
            return false;
        }
        result = model == peek32(m, g);
        return true;
    };
    bool same = false;
    if (!check(0x18, same)) return false;
    if (same) return true;
    if (!check(0xA8, same)) return false;
    if (same) return true;
    // Only the player's record has a third model, the cockpit one at 0xA2.
    if (record != peek32(m, player_record_address)) return false;
    if (!check(0xA2, same)) return false;
    return same;
}

bool vr_car_model_choice(model1& m, const gameplay_state& s, uint32_t record, uint32_t& texture, uint32_t& polygon,
                         uint32_t& size) {
    // False means the part is not drawn. Records outside the car range, and a machine without an
    // override, keep the game's choice.
    if (record < first_car || record > last_car_end || !m.replay_camera_override) return true;
    const model1::replay_camera& camera = *m.replay_camera_override;
    if (record == peek32(m, player_record_address)) {
        const uint32_t a = peek32(m, record + 0xA2), b = peek32(m, record + 0x18);
        if (!usable_descriptor(a) || !usable_descriptor(b)) {
            report_once(m, "VR replay camera: invalid player model descriptors");
            return true;
        }
        const uint32_t pa = peek32(m, a), pb = peek32(m, b);
        // Target 0 and the player's own record address both mean the player's car.
        const bool in_car = camera.view == 1 && (camera.target == 0 || camera.target == record);
        if (in_car) {
            // The cockpit view hides the car's shadow and its outside parts.
            if (polygon == peek32(m, shadow_entry)) return false;
            for (uint32_t j = 0; j < 8; ++j)
                if (polygon == peek32(m, peek32(m, in_car_hidden + 4 * j))) return false;
            // The outside body at 0x18 is swapped for the cockpit model at 0xA2, with its texture.
            // Outside the cockpit the opposite swap is made below.
            if (polygon == pb) {
                polygon = pa;
                texture = peek32(m, a + 4);
                size = 0;
            }
            return true;
        }
        // In game mode 2, a part that is neither body model is hidden unless it is one of the four
        // listed here.
        if (peek32(m, game_mode_word) == 2 && polygon != pa && polygon != pb) {
            for (uint32_t e : {0x2E05D0u, 0x2E05F0u, 0x2E05C0u, 0x2E05E0u})
                if (polygon == peek32(m, e)) return true;
            return false;
        }
        if (polygon == pa) {
            polygon = pb;
            texture = peek32(m, b + 4);
            size = 0;
        }
        return true;
    }
    // The followed rival loses the listed parts whatever the view, since camera.view is not
    // tested. An unreadable list entry ends the search and leaves the part drawn.
    if (s.player_model_rivals && camera.target == record && m.replay_view_active) {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t e = peek32(m, rival_hidden + 4 * j);
            if (!rom_readable(m, e, 8)) return true;
            if (polygon == peek32(m, e)) return false;
        }
    }
    return true;
}

} // namespace game::vr
