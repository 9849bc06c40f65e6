#pragma once
// The players' keyboard and gamepads as the machine's inputs: every machine
// frame that runs on live controls turns them, through each player's
// bindings and the game's control profile, into the three active-low input
// bytes and the analog channels; the same pass picks up the pad
// combinations that do host things, and drives the arcade's service menu
// for the player. Also which gamepad serves which player.
#include "host/gamepads.h"
#include "startup/control_profile.h"
#include "startup/settings.h"

#include <SDL3/SDL_gamepad.h>

#include <array>
#include <cstdint>
#include <string>

class game_host;
class model1;
struct input_script;

// What a pad combination asks of the host; the last one of a call wins.
enum class control_action { none = 0, open_menu, step_render_scale, step_picture_shape, toggle_free_camera, restart_race };

// One player's edge and pulse state, kept across frames.
struct pad_input_state {
    bool view_held = false;
    bool combo_used = false;  // a View combination (or the long hold) fired in this hold
    bool start_pad_held = false, menu_pad_held = false, touchpad_held = false, sticks_held = false;
    bool shoulder_left_held = false, shoulder_right_held = false, right_stick_held = false;
    bool start_key_held = false, coin_key_held = false, coin_pad_held = false, menu_key_held = false;
    int coin_frames = 0;
    int start_delay = -1;  // 0: a start pulse begins this frame
    int start_frames = 0;
    uint64_t view_pressed_at = 0;  // milliseconds
};

// Presses the arcade's Test and Service buttons for the player: once after
// the menu asks for the service menu (`pending`, at the end of the boot),
// and inside the test menu Shift Down moves (Service) and start selects (Test).
struct service_menu_driver {
    int test_frames = 0;
    int service_frames = 0;
    int frames_since_test = 1000;
    int mode_frames = 0;
    bool pending = false;
    bool ended = false;  // the test menu closed; the host acts on it
    bool shift_down_held = false;
    bool select_held = false;
    bool active = false;
};

// What one call reads besides the pads: the keyboard (indexed by scancode)
// and the clock; null and 0 read SDL's own.
struct input_sources {
    const bool* keyboard = nullptr;
    int keyboard_size = 0;
    uint64_t now_ms = 0;
    input_script* script = nullptr;  // M1_SCRIPT: its next frame is merged in; null: none
};

// The trigger reading above which a trigger is a pressed button, and the
// stick reading past which the stick presses a direction.
inline constexpr int trigger_press = 16000;
inline constexpr int stick_press = 12000;
// Binding codes of the triggers used as buttons.
inline constexpr int left_trigger_button = 100;
inline constexpr int right_trigger_button = 101;

control_action apply_player_controls(model1& machine, std::array<SDL_Gamepad*, 2> pads,
                                     std::array<pad_input_state, 2>& states,
                                     const std::array<player_controls, 2>& players, const control_profile& profile,
                                     game_host& game, service_menu_driver& service, bool replay_open,
                                     input_sources sources = {});

// Every digital input released and each named analog channel at rest.
void reset_machine_inputs(model1& machine);

bool read_pad_button(SDL_Gamepad* pad, int code);
// True when `scancode` (non-zero) is the key of the first offered action named `name`.
bool binding_is(const control_profile& profile, const std::array<int32_t, input_action_count>& keys, int scancode,
                const char* name);
// The first offered action named `name` held now, by key or by pad.
bool action_state(const control_profile& profile, const player_controls& player, SDL_Gamepad* pad,
                  SDL_JoystickID pad_id, const char* name);
// The name of action `index`: the profile's, else the default.
const char* action_name(const control_profile& profile, int index);

// The byte at V60 `address` in the battery-backed RAM (0x400000) or the
// work RAM (0x500000); 0 anywhere else.
uint8_t game_mode_byte(const model1& machine, uint32_t address);

// Which gamepad serves player 1 and player 2: `open_gamepads` for two
// players. True when either player's pad changed.
bool refresh_gamepads(std::array<SDL_Gamepad*, 2>& pads, const std::array<player_controls, 2>& players, bool swap,
                      std::array<SDL_JoystickID, 2> pinned = {});
