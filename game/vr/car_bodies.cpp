/*
 * Builds the cockpit and wheels shown for the car a replay camera follows, and swaps body models
 * at draw time: the player's own in the rear view, and rivals onto player models in their own
 * paint. Poses are frames of three axes and a position, turned step by step and appended as render
 * objects; one bad address or car value drops the whole set. For paint, both bodies are decoded
 * from polygon ROM and their faces matched by direction and distance into a table of colour
 * indices, cached for each pair of bodies.
 */
#include "game/vr/car_bodies.h"

#include "board/model1.h"
#include "game/vr/video_effects.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace game::vr::car_body {

namespace {

// Game angles: 65536 units a turn, in single precision as the game has them.
constexpr float angle_unit = 9.58738e-5f;
constexpr uint32_t first_car = 0x400D00;
constexpr uint32_t rear_view_word = 0x501A28;
constexpr uint32_t player_steering_word = 0x501060;
constexpr uint32_t driven_slots_byte = 0x40D833;
constexpr uint32_t wheel_offsets = 0xFD3856;  // four (x, y, z) float triples
// The z floats of wheels 0 and 2 in the table above: 8 and 2 * 12 + 8 = 32 bytes in. Their
// difference is the wheelbase.
constexpr uint32_t front_axle_z = 0xFD385E, rear_axle_z = 0xFD3876;
constexpr uint32_t gear_ratios = 0xFD37BA, gear_limits = 0xFD37F2;
constexpr uint32_t hand_models = 0xFD49C1;
constexpr uint32_t player_models = 0xFCD235;
constexpr uint32_t rival_rows = 0xFCD3C1;

constexpr uint32_t steering_wheel = 0x2E0740, wrist = 0x2E91A0, arm = 0x2E07F0;
constexpr uint32_t gauge_left = 0x2E0780, gauge_right = 0x2E0790, needle = 0x2E07B0;
constexpr uint32_t wheel_models[4] = {0x2E05D0, 0x2E05F0, 0x2E05C0, 0x2E05E0};

// The upper bound leaves room for both words of an entry, polygon and texture: 0x2FFFF8 + 7 is
// 0x2FFFFF.
bool model_entry(uint32_t e) { return e >= 0x200000 && e <= 0x2FFFF8; }

// A pose: three axes and a position in the car's own model space.
struct frame {
    vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    vec3 position{};
};

vec3 operator*(float s, const vec3& v) { return {s * v[0], s * v[1], s * v[2]}; }
vec3 operator+(const vec3& a, const vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3 operator-(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Turns the frame about its own axis 0 (x), 1 (y) or 2 (z); the two other
// axes in the cyclic order after it rotate.
frame turned(frame f, int axis, int32_t angle) {
    // The cast wraps the angle into half a turn either way, so callers may pass sums outside 16
    // bits. With 16384, a quarter turn, about axis 2, x becomes minus the old y and y the old x.
    // The position is left alone.
    const float theta = static_cast<float>(static_cast<int16_t>(angle)) * angle_unit;
    const float c = std::cos(theta), s = std::sin(theta);
    vec3* axes[3] = {&f.x, &f.y, &f.z};
    vec3& b = *axes[(axis + 1) % 3];
    vec3& d = *axes[(axis + 2) % 3];
    const vec3 b0 = b, d0 = d;
    b = c * b0 - s * d0;
    d = s * b0 + c * d0;
    return f;
}

float rom_float(model1& m, uint32_t address) { return peek_float(m, address); }
int16_t word16(model1& m, uint32_t address) { return static_cast<int16_t>(peek16(m, address)); }

// Appends one object; false (and the message) when the entry's words leave
// the program ROM window.
bool push_cockpit_part(std::vector<game::render_object>& out, model1& m, uint32_t record, uint32_t entry,
                       const frame& f) {
    // Both words are checked before either is read, so a refused entry appends nothing.
    if (!in_rom_window(entry + 4, 4)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", entry + 4);
        return false;
    }
    if (!in_rom_window(entry, 4)) {
        report_once(m, "VR draw distance: invalid scenery ROM address %08x", entry);
        return false;
    }
    game::render_object o;
    o.polygon = peek32(m, entry);
    o.texture = peek32(m, entry + 4);
    o.size = 0;
    o.record = record;
    o.matrix = {f.x[0], f.x[1], f.x[2], f.y[0], f.y[1], f.y[2], f.z[0], f.z[1], f.z[2],
                f.position[0], f.position[1], f.position[2]};
    o.has_matrix = true;
    out.push_back(o);
    return true;
}

bool driven(model1& m, uint32_t record, uint32_t player) {
    if (record == player) return true;
    // The bound keeps the shift inside the byte of slot bits; a car with a slot of 8 or more
    // counts as not driven.
    const uint8_t slot = peek8(m, record + 0x04);
    return slot < 8 && ((peek8(m, driven_slots_byte) >> slot) & 1);
}

std::optional<int16_t> steering_angle(model1& m, uint32_t record, uint32_t player) {
    if (record == player) return static_cast<int16_t>(peek32(m, player_steering_word) << 7);
    if (driven(m, record, player)) {
        // Clearing the low seven bits gives steps of 128, the same grain as the player's shift by
        // 7: a word of 1001 halves to 500 and becomes 384, and -1 becomes -128.
        const int32_t half = word16(m, record + 0x10D) >> 1;  // halved rounding down
        return static_cast<int16_t>(half & ~0x7F);
    }
    const float v = rom_float(m, record + 0x44);
    if (!std::isfinite(v)) {
        report_once(m, "VR replay cockpit: non-finite AI speed for car %06x", record);
        return std::nullopt;
    }
    // A standing car gets straight steering, which also keeps the division below away from zero.
    if (v == 0.0f) return int16_t{0};
    // The sum is cut to a signed 16-bit angle, so a difference across the wrap stays small: 10 -
    // 65530 gives 16, not -65520.
    const auto r = static_cast<int16_t>(peek16(m, record + 0xE7) + peek16(m, record + 0x2C) - peek16(m, record + 0x4E));
    const float wheelbase = rom_float(m, front_axle_z) - rom_float(m, rear_axle_z);
    float x = std::atan(wheelbase * (static_cast<float>(r) * angle_unit) / v) * -4.0f / angle_unit;
    // The arctangent reaches a quarter turn, 16384 units, and the factor 4 makes that 65536. The
    // clamp must come before the cast, because such a value does not fit in int16_t.
    x = std::clamp(x, -16384.0f, 16256.0f);
    return static_cast<int16_t>(std::round(x));
}

std::optional<int32_t> revolutions(model1& m, uint32_t record, uint32_t player) {
    if (driven(m, record, player)) return static_cast<int32_t>(peek32(m, record + 0x15E));
    const float speed = rom_float(m, record + 0x44);
    if (!std::isfinite(speed)) {
        report_once(m, "VR replay cockpit: non-finite AI speed for car %06x", record);
        return std::nullopt;
    }
    const float v = std::abs(speed);
    // The seventh ratio is the fallback for a speed that exceeds the limit of all six gears tried
    // below; otherwise the lowest gear whose limit is not exceeded wins.
    float u = rom_float(m, gear_ratios + 24) * v * 954.93f;
    for (uint32_t g = 0; g < 6; ++g) {
        const float geared = rom_float(m, gear_ratios + 4 * g) * v * 954.93f;
        if (static_cast<float>(static_cast<int32_t>(peek32(m, gear_limits + 4 * g))) >= geared) {
            u = geared;
            break;
        }
    }
    // Capped while still a float, so a huge speed cannot overflow the conversion to an integer.
    return u < 0.0f ? 0 : static_cast<int32_t>(std::min(u, 18000.0f));
}

// On failure the parts pushed so far stay in the list, so the caller has to discard it.
bool push_cockpit(std::vector<game::render_object>& out, model1& m, uint32_t record, uint32_t player) {
    const std::optional<int16_t> steering = steering_angle(m, record, player);
    if (!steering) return false;
    const int16_t a = *steering;
    // Poses 0 to 12 are accepted; the bound also limits the index into the hand model table
    // further down.
    const uint32_t pose = peek8(m, record + 0x1AC);
    if (pose >= 13) {
        report_once(m, "VR replay cockpit: invalid hand pose %u for car %06x", pose, record);
        return false;
    }
    frame w = turned(frame{}, 2, a);
    w.position = {0.0f, 0.39f, 0.9f};
    if (!push_cockpit_part(out, m, record, steering_wheel, w)) return false;
    // Pose 6 is the middle one with no extra turn; pose 0 gives 2016 units and pose 12 gives
    // -2016. The turn is about the y axis of the already steered wheel.
    frame hand_turn = turned(w, 1, 2016 - 336 * static_cast<int32_t>(pose));
    hand_turn.position = w.position - 0.015f * w.y + 0.02f * w.z;
    if (!push_cockpit_part(out, m, record, wrist, hand_turn)) return false;
    const int32_t q = a / 4;  // toward zero
    for (uint32_t side = 0; side < 2; ++side) {
        const float dx = side == 0 ? 0.1f : -0.1f;
        frame hand = w;
        // The offsets run along the steered axes, not the car's, so the hands travel round with
        // the wheel.
        hand.position = w.position + dx * w.x - 0.03f * w.z;
        // Models lie in pairs, one for each side, and an odd pose shares the pair of the even one
        // below it: pose 5 reads entries 4 and 5.
        if (!push_cockpit_part(out, m, record, peek32(m, hand_models + 4 * ((pose & 0xE) | side)), hand)) return false;
        // The arms take only a quarter of the steering. The three turns are each about the axes
        // left by the one before, so their order cannot be changed.
        frame arm_frame = turned(w, 1, side == 0 ? q + 0x800 : q - 0x800);
        arm_frame = turned(arm_frame, 0, 23040);
        arm_frame = turned(arm_frame, 2, q);
        arm_frame.position = w.position + dx * w.x;
        if (!push_cockpit_part(out, m, record, arm, arm_frame)) return false;
    }
    frame tilt = turned(frame{}, 0, -2000);
    tilt.position = {0.0f, 0.397f, 0.97f};
    if (!push_cockpit_part(out, m, record, gauge_left, tilt)) return false;
    tilt.position = {0.0f, 0.402f, 0.96f};
    if (!push_cockpit_part(out, m, record, gauge_right, tilt)) return false;
    const std::optional<int32_t> n = revolutions(m, record, player);
    if (!n) return false;
    // The needle is swung about z first and then tilted by the same -2000 units as the gauges,
    // about 11 degrees.
    frame pointer = turned(turned(frame{}, 2, needle_angle(*n)), 0, -2000);
    pointer.position = {0.0f, 0.4f, 0.95f};
    return push_cockpit_part(out, m, record, needle, pointer);
}

bool push_wheels(std::vector<game::render_object>& out, model1& m, uint32_t record) {
    // Pitching and rolling the axes first lets the wheel offsets below be laid along the leaning
    // body.
    const frame body = turned(turned(frame{}, 0, -word16(m, record + 0xE5)), 2, -word16(m, record + 0xE9));
    const frame front = turned(body, 1, -2 * word16(m, record + 0x162));
    const bool wheel_switch = peek16(m, record + 0x191) != 0;
    const uint32_t flags = peek32(m, record);
    for (uint32_t i = 0; i < 4; ++i) {
        // With the switch set, flag bits 20 down to 17 leave out wheels 0 to 3: bit 18 drops wheel
        // 2.
        if (wheel_switch && ((flags >> (20 - i)) & 1)) continue;
        const uint32_t o = wheel_offsets + 12 * i;
        frame wheel = turned(i < 2 ? front : body, 0, word16(m, record + 0xB4));
        // The offset uses the body's axes even for the front pair, so steering turns a wheel in
        // place without moving its centre.
        wheel.position = rom_float(m, o) * body.x + rom_float(m, o + 4) * body.y + rom_float(m, o + 8) * body.z;
        // Without the switch the game draws its own rear tyres wider.
        if (!wheel_switch && i >= 2) wheel.x = 1.2f * wheel.x;
        if (!push_cockpit_part(out, m, record, wheel_models[i], wheel)) return false;
    }
    return true;
}

// The colour number (low 10 bits of the colour table) of a colour index.
uint16_t colour_number(model1& m, uint32_t index) {
    const std::vector<uint16_t>& table = m.render_memories.texture_ram;
    // Masked numbers end at 0x3FF, so 0xFFFF for an index outside the table cannot be mistaken for
    // a real one.
    return index < table.size() ? table[index] & 0x3FF : 0xFFFF;
}

// Returns the squared distance, which is enough for comparing. The clamp holds the nearest point
// on the segment: for p (0, 2, 0) and a segment from (1, 0, 0) to (3, 0, 0), u is -0.5, becomes 0,
// and the result is 1 + 4 = 5. A segment of no length counts as its start point.
float segment_distance(const vec3& p, const vec3& s, const vec3& e) {
    const vec3 d = e - s;
    const float length = dot(d, d);
    const float u = length > 0.0f ? std::clamp(dot(p - s, d) / length, 0.0f, 1.0f) : 0.0f;
    const vec3 q = s + u * d;
    return dot(p - q, p - q);
}

} // namespace

// The dial rests at 6000 and below: h is 0, k is -32768, and -131072 + 16384 wraps to 16384. The
// needle then turns 3.5 units for each unit of k, about 269 degrees in all, until k stops at
// -18773 near 16253 revolutions. At 18000 the sum -75092 + 9386 wraps to -170.
int16_t needle_angle(int32_t revolutions) {
    const int32_t m = std::max(revolutions, 6000);
    const auto h = static_cast<int16_t>(static_cast<int32_t>(std::trunc((m - 6000) * 1.365)));
    auto k = static_cast<int16_t>(h >= 0 ? h - 32768 : h + 32768);
    k = std::min<int16_t>(k, -18773);
    const int32_t half = (-static_cast<int32_t>(k)) >> 1;  // rounding down
    return static_cast<int16_t>(4 * static_cast<int32_t>(k) + half);
}

// Also a squared distance. If p projects inside the triangle, the distance to its plane counts,
// otherwise that to the nearest edge. A triangle without area has no normal and goes straight to
// the edges; the second half of a three-cornered face is such a case.
float point_triangle_distance(const vec3& p, const vec3& a, const vec3& b, const vec3& c) {
    const vec3 n = cross(b - a, c - a);
    const float n2 = dot(n, n);
    if (n2 > 0.0f) {
        const float t = dot(p - a, n) / n2;
        const vec3 q = p - t * n;
        if (dot(cross(b - a, q - a), n) >= 0.0f && dot(cross(c - b, q - b), n) >= 0.0f &&
            dot(cross(a - c, q - c), n) >= 0.0f)
            return dot(p - q, p - q);
    }
    return std::min({segment_distance(p, c, a), segment_distance(p, a, b), segment_distance(p, b, c)});
}

vec3 face_centre(const body_face& f) {
    // A triangle is stored with its third corner twice; averaging all four would pull the centre
    // towards that corner.
    if (f.c3 == f.c2) return (1.0f / 3.0f) * (f.c0 + f.c1 + f.c2);
    return 0.25f * (f.c0 + f.c1 + f.c2 + f.c3);
}

// Decodes a strip: six words hold the first edge, then each face takes ten words (flags, normal,
// two corners) and shares an edge with the face before it. A flag word with its low two bits clear
// ends the strip. Any bad word refuses the whole model, so callers never get part of a body.
std::optional<std::vector<body_face>> read_body_faces(model1& m, uint32_t entry) {
    const auto refuse = [&m]() -> std::optional<std::vector<body_face>> {
        report_once(m, "VR rival paint: invalid or unterminated body geometry");
        return std::nullopt;
    };
    const std::vector<uint8_t>& rom = m.rom_regions[model1::regions::polygons];
    const uint64_t n = rom.size() / 4;
    // Indices come from ROM: 64-bit sums, so that an index near 2^32 cannot
    // wrap into a valid one.
    auto word = [&rom](uint64_t i) {
        uint32_t w = 0;
        // Assembles the word from its highest byte down, as the ROM is little-endian.
        for (int b = 3; b >= 0; --b) w = w << 8 | rom[4 * i + static_cast<uint64_t>(b)];
        return w;
    };
    bool finite = true;
    auto point = [&](uint64_t i) {
        const vec3 v{std::bit_cast<float>(word(i)), std::bit_cast<float>(word(i + 1)), std::bit_cast<float>(word(i + 2))};
        // Once false this stays false, so one test after several points covers them all.
        finite = finite && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
        return v;
    };
    const uint64_t start = peek32(m, entry);
    uint32_t d = peek32(m, entry + 4);
    if (start + 6 > n) return refuse();
    vec3 c0 = point(start + 3), c1 = point(start);
    if (!finite) return refuse();
    std::vector<body_face> faces;
    for (uint64_t cursor = start + 6;; cursor += 10) {
        // The end marker may be the last word of the ROM, so one word is checked first and the
        // full ten only once a face is known to follow.
        if (cursor >= n) return refuse();
        const uint32_t f = word(cursor);
        if ((f & 3) == 0) break;
        if (cursor + 10 > n) return refuse();
        // The colour address advances before this face uses it, and holds for later faces until
        // another flag moves it.
        if (f & 0x1000) ++d;
        if (d < 0x40000 || d > 0xFFFFF) return refuse();
        body_face face;
        face.normal = point(cursor + 1);
        face.c0 = c0;
        face.c1 = c1;
        face.c2 = point(cursor + 4);
        // A triangle's last three words are never read, so their contents cannot refuse the model.
        face.c3 = (f & 3) == 2 ? face.c2 : point(cursor + 7);
        if (!finite) return refuse();
        // Unit length turns the dot product in the matching into a cosine. A zero normal is kept
        // as it is and fails the direction test there.
        if (const float length = std::sqrt(dot(face.normal, face.normal)); length > 0.0f)
            face.normal = (1.0f / length) * face.normal;
        face.colour = d - 0x40000;
        const uint16_t number = colour_number(m, face.colour);
        face.painted = ((f >> 8) & 3) != 0 && !(f & 0x2000) && (car_paint(number, 0xFFFF, true) || number == 486);
        // Picks the edge the next face starts from. This has to follow the copying of c0 and c1
        // into the current face.
        switch ((f >> 8) & 3) {
        case 1: c0 = face.c2; break;                     // (c2, old c1)
        case 3: c1 = face.c3; break;                     // (old c0, c3)
        default: c0 = face.c3, c1 = face.c2; break;      // (c3, c2)
        }
        faces.push_back(face);
    }
    return faces;
}

std::optional<std::vector<int32_t>> build_paint_mapping(model1& m, uint32_t rival_entry, uint32_t player_entry) {
    const std::optional<std::vector<body_face>> rival = read_body_faces(m, rival_entry);
    if (!rival) return std::nullopt;
    const std::optional<std::vector<body_face>> player = read_body_faces(m, player_entry);
    if (!player) return std::nullopt;
    // One entry for each player face, in strip order; faces that take no rival colour keep -1.
    std::vector<int32_t> table(player->size(), -1);
    for (std::size_t i = 0; i < player->size(); ++i) {
        const body_face& face = (*player)[i];
        const uint16_t number = colour_number(m, face.colour);
        if (!face.painted || (number != 19 && number != 31 && number != 486)) continue;
        const vec3 o = face_centre(face);
        bool chosen = false;
        // Faces turned the same way first: a door takes the door's colour
        // rather than the roof's, however near the roof is.
        for (int pass = 0; pass < 2 && !chosen; ++pass) {
            // The first pass admits only rival faces within about 75 degrees (cosine 0.25); the
            // second takes any painted one and runs only if the first found nothing. On equal
            // distances the earlier rival face stays.
            float best = std::numeric_limits<float>::max();
            for (const body_face& r : *rival) {
                if (!r.painted || (pass == 0 && dot(r.normal, face.normal) < 0.25f)) continue;
                // A four-cornered face is measured as two triangles split along c0 to c2.
                const float distance = std::min(point_triangle_distance(o, r.c0, r.c1, r.c2),
                                                point_triangle_distance(o, r.c0, r.c2, r.c3));
                if (distance < best) {
                    best = distance;
                    table[i] = static_cast<int32_t>(r.colour);
                    chosen = true;
                }
            }
        }
        if (!chosen) {
            report_once(m, "VR rival paint: no painted surface for player face %zu", i);
            return std::nullopt;
        }
    }
    return table;
}

void vr_rear_view_body(model1& m, uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size) {
    // The subtraction is unsigned, so an address below the first car wraps to a huge value and one
    // comparison rejects both sides. 9600 is 15 * 640, the last of 16 records.
    if (record - first_car > 9600 || peek32(m, rear_view_word) != 2 || record != peek32(m, player_record_address))
        return;
    const uint32_t e1 = peek32(m, record + 0xA2);
    // Only the object showing the model at 0xA2 is replaced, by the one at 0x18; the car's other
    // objects pass through unchanged.
    if (!model_entry(e1) || polygon != peek32(m, e1)) return;
    const uint32_t e2 = peek32(m, record + 0x18);
    if (!model_entry(e2)) {
        report_once(m, "VR rear view: invalid player body descriptor %08x", e2);
        return;
    }
    polygon = peek32(m, e2);
    texture = peek32(m, e2 + 4);
    size = 0;
}

std::vector<game::render_object> vr_replay_cockpit(model1& m, const gameplay_state& state,
                                                   const std::function<bool(uint32_t, uint32_t)>& is_replay_target,
                                                   uint32_t record, uint32_t polygon) {
    if (!m.replay_camera_override) return {};
    const model1::replay_camera& camera = *m.replay_camera_override;
    const uint32_t player = peek32(m, player_record_address);
    // A target of 0 stands for the player's car.
    const uint32_t followed = camera.target ? camera.target : player;
    if (followed != record || (record != player && !state.player_model_rivals)) return {};
    if (!m.replay_view_active || !is_replay_target || !is_replay_target(record, polygon)) return {};
    std::vector<game::render_object> out;
    // A failure returns an empty list instead of the parts already built, so no half cockpit is
    // drawn. The wheels are for followed rivals only, whether or not the camera sits in the car.
    if (camera.follow && !push_cockpit(out, m, record, player)) return {};
    if (record != player && !push_wheels(out, m, record)) return {};
    return out;
}

void vr_rival_paint(model1& m, const gameplay_state& state, rival_paint_mapping& paint, uint32_t record,
                    uint32_t& texture, uint32_t& polygon, uint32_t& size) {
    // Cleared before any test, so a mapping left by the previous object cannot apply to this one;
    // it is set again only after a complete swap.
    paint.record = 0;
    if (record - first_car > 9600 || (record - first_car) % 640 != 0 || !state.player_model_rivals ||
        record == peek32(m, player_record_address))
        return;
    int row = 0;
    uint32_t offset = 0;
    for (int r = 1; r <= 15 && !row; ++r) {
        const uint32_t t = rival_rows + 32 * static_cast<uint32_t>(r - 1);
        for (uint32_t o : {12u, 8u, 0u}) {
            // The offsets are subtracted, so row 1 also reads the 12 bytes before the table
            // address. The first entry whose polygon matches the drawn one fixes both the row and
            // the kind of model.
            const uint32_t e = peek32(m, t - o);
            if (model_entry(e) && peek32(m, e) == polygon) {
                row = r;
                offset = o;
                break;
            }
        }
    }
    if (!row) return;
    const uint32_t t = rival_rows + 32 * static_cast<uint32_t>(row - 1);
    const bool followed = m.replay_camera_override && m.replay_camera_override->target == record;
    // A followed car takes the entry at 8 with the follow camera and at 4 without. For other cars
    // a match at offset 0 takes the one at 12, and the rest the one at 4.
    const uint32_t k = followed ? 4 + 4 * (m.replay_camera_override->follow ? 1 : 0) : offset == 0 ? 12 : 4;
    const uint32_t player_entry = peek32(m, player_models + k);
    // Paint is read from the entry 8 bytes back whichever of the three matched, so all of a
    // rival's models share one source of colours.
    const uint32_t rival_entry = peek32(m, t - 8);
    if (!model_entry(player_entry) || !model_entry(rival_entry)) {
        report_once(m, "VR rival paint: invalid body descriptor in row %d", row);
        return;
    }
    // The lookup inserts an empty slot for a new pair. If the build fails the slot is erased, so a
    // later draw tries again, and the reference must not be used after that.
    auto& cached = paint.cache[{rival_entry, player_entry}];
    if (!cached) {
        std::optional<std::vector<int32_t>> table = build_paint_mapping(m, rival_entry, player_entry);
        if (!table) {
            paint.cache.erase({rival_entry, player_entry});
            return;
        }
        cached = std::make_shared<const std::vector<int32_t>>(std::move(*table));
    }
    polygon = peek32(m, player_entry);
    texture = peek32(m, player_entry + 4);
    size = 0;
    paint.record = record;
    paint.polygon = polygon;
    paint.mapping = cached;
}

} // namespace game::vr::car_body
