/*
 * Builds the one table that ties the game's actions to keys, pad buttons and input bits. Labels,
 * default keys, default pad buttons and bits are parallel lists, where a position means the same
 * action in each. Moving an action therefore means changing them together, along with the
 * positions written out in pad_actions, key_aliases and analog_keys.
 */
#include "game/vr/controls.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

namespace game::vr {

namespace {

control_profile make_controls() {
    control_profile p;
    p.labels = {"Shift Up", "Shift Down", "Steer Left", "Steer Right", "Accelerator", "Brake",
                "Cycle camera", "Look back", nullptr, nullptr, nullptr, nullptr, nullptr,
                "Start", "Coin", "Menu"};
    p.setting_names[4] = "accelerator";
    p.setting_names[5] = "brake";
    p.setting_names[6] = "camera";
    p.setting_names[7] = "look_back";
    p.key_names[0] = "shift_up";
    p.key_names[1] = "shift_down";
    p.steering_curve = 1;
    // Zero is SDL's unknown scancode, so Coin and Menu (positions 14 and 15) start without a key.
    p.default_keys[0] = {SDL_SCANCODE_X, SDL_SCANCODE_Z, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
                         SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_C, SDL_SCANCODE_V,
                         0, 0, 0, 0, 0, SDL_SCANCODE_1, 0, 0};
    p.default_keys[1] = {SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L,
                         SDL_SCANCODE_U, SDL_SCANCODE_O, 0, 0,
                         0, 0, 0, 0, 0, SDL_SCANCODE_2, 0, 0};
    p.default_pads = {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST, -1, -1, -1, -1,
                      SDL_GAMEPAD_BUTTON_NORTH, -1, -1, -1, -1, -1, -1,
                      SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_BACK};
    // Shift used to sit on the arrow keys' "up"/"down" names, which now steer
    // and brake; a file from then keeps working with X and Z for shifting.
    p.key_aliases = {{0, "up", SDL_SCANCODE_UP, SDL_SCANCODE_X}, {1, "down", SDL_SCANCODE_DOWN, SDL_SCANCODE_Z}};
    p.game = "vr";
    // Steering and pedals (positions 2 to 5) have no bit here and go through analog_keys instead.
    // Look back has 0x80, the bit right_stick_down_bits also uses.
    p.bits = {0x20, 0x10, 0, 0, 0, 0, 0x40, 0x80};
    p.start_bits = {0x10, 0x10};
    p.start_follows_hold = true;
    p.right_stick_down_bits = 0x80;
    // Positions in labels; 2 to 5, the steering and pedals, are left out.
    p.pad_actions = {0, 1, 6, 7, 13, 14, 15};
    // The wheel from the steering keys (and the D-pad), the pedals from theirs.
    p.analog_keys = {{0, 2, 3, true}, {1, -1, 4, false}, {2, -1, 5, false}};
    p.help = "Change the shift, camera, look-back, start, coin and menu buttons. Hold View / Select for 1 second "
             "to restart a solo race.";
    p.pad_help = "For a pad, select and move a stick axis or squeeze a trigger. The keyboard also has separate "
                 "steering, accelerator and brake keys. On course selection and initials entry, tap the stick, "
                 "D-pad or keys Left/Right to move one course or letter (hold to repeat), and press Accelerator "
                 "(default: right trigger or Up key) to confirm.";
    return p;
}

} // namespace

// The header's extern declaration gives this const external linkage; without that include it would
// be private to this file.
const control_profile CONTROLS = make_controls();

} // namespace game::vr
