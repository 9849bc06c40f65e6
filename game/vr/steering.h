#pragma once
// Keyboard and pad steering for Virtua Racing: a wheel position that moves at
// a speed-dependent rate while a steering key is held, an analog stick with a
// response curve, and on the course and initials screens a selector that
// moves one course or letter per tap.
#include <cstdint>

namespace game::vr {

struct steering_state {
    float position = 0;   // -1 .. +1, 0 centred
    bool keys_steering = false;
    int mode = 0;         // 0 driving, 1 course selection, 2 initials entry
    int selector_index = 0;
    int repeat_counter = 0;
    int repeat_direction = 0;
};

struct steering_inputs {
    int channel = 0;        // 0 wheel, others pedals
    bool first = false;     // first action held (steer left / pedal off)
    bool second = false;    // second action held
    uint8_t value = 128;    // the channel's analog value
    uint8_t curve = 0;      // the player's steering curve (0 off)
    int mode = 0;           // what the game shows (driving, courses, initials)
    float time_step = 0;    // seconds of machine time since the last call
    float speed = 0;        // the car's speed
};

// One machine frame of a player's steering.
inline constexpr float steering_time_step = 0.017384f;

uint8_t filter_steering(steering_state& state, const steering_inputs& in);

// The wheel value the game reads as selector index `index` (0-2 courses,
// 0-28 letters) in mode 1 or 2.
uint8_t selector_value(int mode, int index);

} // namespace game::vr
