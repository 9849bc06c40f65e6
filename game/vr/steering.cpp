/*
 * Turns a pair of keys or an analog value into the 0-255 wheel or pedal value the game reads.
 * Pedal channels leave the state alone; channel 0 goes to a stepping selector on the course and
 * initials screens and to a moving wheel position otherwise. Both keep their progress in the
 * caller's steering_state, so a player's calls need the same state, passed once per frame. The
 * selector's wheel values come from tables that invert the game's own reading of the wheel.
 */
#include "game/vr/steering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace game::vr {

namespace {

// How the game turns a wheel value into a signed deflection -127..127.
int deflection(int v) {
    // A distance of 5 from the centre also comes out as 0, so the dead zone joins the slope
    // without a jump: 6 gives (1530 - 1275) / 150 = 1, and 80 or more gives 127.
    const int i = v - 128;
    if (std::abs(i) < 5) return 0;
    const int magnitude = (std::min(std::abs(i), 80) * 255 - 1275) / 150;
    return i < 0 ? -magnitude : magnitude;
}

// The selector index the game reads from a wheel value.
int read_index(int mode, int v) {
    const int d = deflection(v);
    if (mode == 1) return d < 29 ? 0 : d < 89 ? 1 : 2;
    const int e = d + 128;
    return e < 8 ? 0 : std::min(e / 8, 29) - 1;
}

int starting_index(int mode) { return mode == 2 ? 15 : 0; }

// The middle of the wheel values read as each index, built once per mode.
std::array<uint8_t, 29> selector_table(int mode) {
    std::array<uint8_t, 29> table{};
    for (int k = 0; k < 29; ++k) {
        if (k == starting_index(mode)) {
            table[k] = 128;
            continue;
        }
        int first = -1, last = -1;
        for (int v = 0; v < 256; ++v)
            if (read_index(mode, v) == k) {
                if (first < 0) first = v;
                last = v;
            }
        // Mode 1 has just three indexes, so 3 to 28 find no wheel value and rest at the centre.
        if (first < 0) {
            table[k] = 128;
            continue;
        }
        // The end ranges run on to 0 or 255, so only their nine values nearest the centre are
        // averaged. Letter 28 is read from 195 up and gets (195 + 203) / 2 = 199.
        const int lo = first == 0 ? std::max(last - 8, 0) : first;
        const int hi = last == 255 ? std::min(lo, 247) + 8 : last;
        table[k] = uint8_t((lo + hi) / 2);
    }
    return table;
}

uint8_t pedal(const steering_inputs& in) {
    if (in.first != in.second) return in.first ? 0 : 255;
    return in.value;
}

uint8_t selector(steering_state& s, const steering_inputs& in) {
    s.position = 0;
    s.keys_steering = false;
    // The zeroed counter also makes a direction already held on entering the screen step at once.
    if (in.mode != s.mode) {
        s.mode = in.mode;
        s.selector_index = starting_index(in.mode);
        s.repeat_counter = 0;
    }
    bool left, right;
    if (in.first || in.second) {
        left = in.first;
        right = in.second;
    } else {
        left = in.value < 96;
        right = in.value >= 161;
    }
    const int direction = left == right ? 0 : right ? 1 : -1;
    if (direction != s.repeat_direction) {
        s.repeat_direction = direction;
        s.repeat_counter = 0;
    }
    if (direction != 0) {
        // A tap moves one step; a hold again on its 15th frame, then every 5th.
        if (s.repeat_counter == 0 || (s.repeat_counter >= 14 && (s.repeat_counter - 14) % 5 == 0))
            s.selector_index = std::clamp(s.selector_index + direction, 0, in.mode == 1 ? 2 : 28);
        ++s.repeat_counter;
    }
    return selector_value(in.mode, s.selector_index);
}

uint8_t drive(steering_state& s, const steering_inputs& in) {
    s.mode = 0;
    if (in.curve == 0) {
        s.position = 0;
        s.keys_steering = false;
        return pedal(in);
    }
    const float h = std::clamp(in.speed / 320.0f, 0.0f, 1.0f);
    float k, limit, target;
    if (in.first != in.second) {
        s.keys_steering = true;
        const float r = in.first ? -1.0f : 1.0f;
        // Rate and lock shrink with speed, from 6 per second and 1.0 at rest to 1.8 and 0.45 at
        // 320 or more.
        k = 6.0f - 4.2f * h;
        limit = 1.0f - 0.55f * h;
        target = limit * r;
    } else if (in.value == 128 && s.position != 0 && s.keys_steering) {
        // Keys released: the wheel comes back at the key rate.
        k = 6.0f - 4.2f * h;
        limit = 1.0f - 0.55f * h;
        target = 0;
    } else {
        s.keys_steering = false;
        const float r = in.value < 128 ? (in.value - 128) / 128.0f : (in.value - 128) / 127.0f;
        k = 8.0f - 3.0f * h;
        limit = 1.0f - 0.25f * h;
        // The curve softens small movements: half stick asks for 0.75 * 0.5 = 0.375 of the limit,
        // full stick for all of it.
        target = (0.5f * std::fabs(r) + 0.5f) * r * limit;
        if ((target > 0 && s.position < 0) || (target < 0 && s.position > 0) ||
            std::fabs(s.position) > std::fabs(target))
            k *= 2;  // back towards the centre twice as fast
    }
    const float step = k * in.time_step;
    s.position += std::clamp(target - s.position, -step, step);
    // Gaining speed lowers the limit, so a position already at full lock has to be pulled in.
    s.position = std::clamp(s.position, -limit, limit);
    // Full lock gives 208 or 48, both 80 from the centre, where deflection stops growing.
    const long n = std::lround(std::fabs(s.position) * 75.0f);
    if (n == 0) return 128;
    // A jump of 5 past the centre: the smallest steering is 6 away from 128.
    return uint8_t(s.position > 0 ? 133 + n : 123 - n);
}

} // namespace

uint8_t selector_value(int mode, int index) {
    static const std::array<uint8_t, 29> courses = selector_table(1);
    static const std::array<uint8_t, 29> letters = selector_table(2);
    if (index < 0 || index > 28) return 128;
    return mode == 1 ? courses[index] : letters[index];
}

uint8_t filter_steering(steering_state& state, const steering_inputs& in) {
    if (in.channel != 0) return pedal(in);
    if (in.mode == 1 || in.mode == 2) return selector(state, in);
    return drive(state, in);
}

} // namespace game::vr
