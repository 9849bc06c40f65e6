/*
 * Turns keys, pads and an optional script into one frame of machine input. apply_player_controls
 * gathers both players' pressed bits, 1 for pressed, into three bytes, lets service_step and then
 * the script add theirs, strips them for the free camera and stores them inverted. The analog
 * channels follow, worked out on a 0-255 scale that rest_value and channel_output convert from and
 * to each channel's own span. Edges and pulses live in the caller's pad_input_state and
 * service_menu_driver, so both must persist between calls, and each call uses up one frame of a
 * running pulse.
 */
#include "host/player_input.h"

#include "board/model1.h"
#include "game/registry.h"
#include "game/vr/game_host.h"
#include "host/program.h"
#include "host/input_script.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstring>

namespace {

// The arcade's own keys, whatever the bindings: Coin 1, Coin 2, Test, Service.
constexpr struct {
    int scancode;
    uint8_t bit;
} fixed_keys[] = {{SDL_SCANCODE_5, 0x01}, {SDL_SCANCODE_6, 0x02}, {SDL_SCANCODE_F2, 0x04}, {SDL_SCANCODE_9, 0x08}};

constexpr uint8_t test_bit = 0x04;
constexpr uint8_t service_bit = 0x08;
// A coin or a start reaches the game as a pulse this many frames long.
constexpr int pulse_frames = 6;
// The service menu's Test press once the machine has booted.
constexpr int service_open_frames = 10;
constexpr uint64_t restart_hold_ms = 1000;

struct keyboard {
    const bool* state;
    int size;
    // SDL's scancode 0 is no key, so an action bound to 0 reads as released; the size check keeps
    // a large code from indexing past the array.
    bool operator()(int scancode) const { return scancode > 0 && scancode < size && state[scancode]; }
};

bool offered(const control_profile& profile, int action) { return profile.labels[action] != nullptr; }

// Gives -1 when nothing matches, which callers must test before indexing. The camera lookup only
// compares it with action numbers, which start at 0, so a missing camera action matches none.
int find_action(const control_profile& profile, const char* name) {
    for (int a = 0; a < input_action_count; ++a)
        if (offered(profile, a) && std::strcmp(action_name(profile, a), name) == 0) return a;
    return -1;
}

// The game-mode byte the game profile names; 0 when it names none or the
// address lies outside the battery-backed and the work RAM.
uint8_t mode_byte_now(const model1& m) {
    if (!m.profile || !m.profile->mode_byte) return 0;
    return game_mode_byte(m, *m.profile->mode_byte);
}

// Must run after both players' bits are in, since it reads Down and the start bits from them, and
// before the inversion, since it ORs its own presses into b0.
void service_step(model1& m, service_menu_driver& s, const control_profile& profile, uint8_t& b0, uint8_t b1,
                  uint8_t b2) {
    const bool has_mode = m.profile && m.profile->mode_byte;
    const bool matches = has_mode && mode_byte_now(m) == static_cast<uint8_t>(m.profile->mode_value);
    // One frame off the mode value restarts the count, so a value that only passes through doesn't
    // count as the test menu.
    s.mode_frames = matches ? s.mode_frames + 1 : 0;
    // Needs a recent Test press as well as 30 matching frames in a row. frames_since_test starts
    // at 1000, so a matching byte alone activates nothing.
    if (!s.active && s.frames_since_test <= 179 && s.mode_frames >= 30) s.active = true;
    if (s.active) {
        if (!matches) {
            s.active = false;
            s.ended = true;
        } else {
            const bool shift_down = ((b1 | b2) & profile.bits[1]) != 0;
            const bool select = (b0 & 0x30) != 0;
            // Holding the key gives a single six-frame pulse; the next step needs a release first.
            if (shift_down && !s.shift_down_held) s.service_frames = pulse_frames;
            if (select && !s.select_held) s.test_frames = pulse_frames;
            s.shift_down_held = shift_down;
            s.select_held = select;
        }
    }
    if (s.service_frames > 0) {
        b0 |= service_bit;
        --s.service_frames;
    }
    // The request waits for the end of the boot. Test then goes down in this same call, because
    // the block that presses it comes next.
    if (s.pending && m.past_boot()) {
        s.pending = false;
        s.test_frames = service_open_frames;
    }
    if (s.test_frames > 0) {
        b0 |= test_bit;
        --s.test_frames;
    }
    // Taken after the driver's own presses are merged, so they reopen the 179-frame window just as
    // the real Test key does.
    s.frames_since_test = (b0 & test_bit) ? 0 : std::min(s.frames_since_test + 1, 1000);
}

// Channel value 0-255 for the channel's rest value in its span.
int rest_value(const game::analog_span& span, uint8_t rest) {
    const int lo = span.low, hi = span.high;
    if (lo >= hi) return 0;
    const int v = std::clamp<int>(rest, lo, hi);
    const int w = span.invert ? lo + hi - v : v;
    // Half the span is added to round to nearest. For a span of 32-224, rest 128 gives (96 * 255 +
    // 96) / 192 = 128; on an inverted channel rest 32 is first mirrored to 224 and gives 255.
    return ((w - lo) * 255 + (hi - lo) / 2) / (hi - lo);
}

// Undoes rest_value: for 32-224, t = 128 gives h = 96 and returns 128, and an inverted channel at
// 255 returns 224 - 192 = 32. t must lie in 0-255 or the result leaves the span.
uint8_t channel_output(const game::analog_span& span, int t) {
    const int lo = span.low, hi = span.high;
    const int h = ((hi - lo) * t + 127) / 255;
    return static_cast<uint8_t>(span.invert ? hi - h : lo + h);
}

} // namespace

uint8_t game_mode_byte(const model1& m, uint32_t address) {
    if (address < 0x400000) return 0;
    const bool backup = address < 0x500000;
    const std::vector<uint8_t>& ram = backup ? m.backup_ram : m.work_ram;
    // 0x500010 becomes offset 0x10 of the work RAM. The offset is then checked against the RAM's
    // real size, which may be smaller than its address range.
    const uint32_t offset = address - (backup ? 0x400000u : 0x500000u);
    return offset < ram.size() ? ram[offset] : 0;
}

const char* action_name(const control_profile& profile, int index) {
    return profile.setting_names[index] ? profile.setting_names[index] : input_action_names[index];
}

// A null pad or a negative code, an unbound action, reads as released. The trigger codes are
// caught first because SDL reports triggers as axes, not buttons.
bool read_pad_button(SDL_Gamepad* pad, int code) {
    if (!pad || code < 0) return false;
    if (code == left_trigger_button) return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > trigger_press;
    if (code == right_trigger_button) return SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > trigger_press;
    return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(code));
}

bool binding_is(const control_profile& profile, const std::array<int32_t, input_action_count>& keys, int scancode,
                const char* name) {
    const int a = find_action(profile, name);
    return a >= 0 && scancode != 0 && keys[a] == scancode;
}

bool action_state(const control_profile& profile, const player_controls& player, SDL_Gamepad* pad,
                  SDL_JoystickID pad_id, const char* name) {
    const int a = find_action(profile, name);
    if (a < 0) return false;
    int size = 0;
    // Braced initializers are evaluated left to right, so SDL has filled size before it is copied
    // into the second member.
    const keyboard key{SDL_GetKeyboardState(&size), size};
    if (key(player.keys[a])) return true;
    if (!pad) return false;
    // The pad whose id is pad_id is read through the profile's default bindings instead of the
    // player's own; an id of 0 turns this off.
    const bool defaults = pad_id != 0 && SDL_GetGamepadID(pad) == pad_id;
    return read_pad_button(pad, defaults ? profile.default_pads[a] : player.pads[a]);
}

control_action apply_player_controls(model1& m, std::array<SDL_Gamepad*, 2> pads,
                                     std::array<pad_input_state, 2>& states,
                                     const std::array<player_controls, 2>& players, const control_profile& profile,
                                     game_host& game, service_menu_driver& service, bool replay_open,
                                     input_sources sources) {
    // A caller passing its own key array must pass its size too: with size 0 every key reads as
    // up.
    if (!sources.keyboard) sources.keyboard = SDL_GetKeyboardState(&sources.keyboard_size);
    if (!sources.now_ms) sources.now_ms = SDL_GetTicks();
    const keyboard key{sources.keyboard, sources.keyboard_size};
    uint8_t bytes[3] = {0, 0, 0};
    control_action result = control_action::none;

    for (const auto& f : fixed_keys)
        if (key(f.scancode)) bytes[0] |= f.bit;

    const int camera = find_action(profile, "camera");
    for (int p = 0; p < 2; ++p) {
        const player_controls& k = players[p];
        pad_input_state& s = states[p];
        const auto& masks = p == 1 && profile.player2_bits_used ? profile.player2_bits : profile.bits;
        auto set = [&](int action) {
            if (replay_open && action == camera) return;
            // Port 0xFF stands for the player's own port, which lets one action table serve both
            // players. A port of 3 or more matches no input byte and is dropped.
            const uint8_t port = profile.ports[action] == 0xFF ? profile.player_ports[p] : profile.ports[action];
            if (port < 3) bytes[port] |= masks[action];
        };

        const bool menu_key = key(k.keys[menu_action]);
        if (menu_key && !s.menu_key_held) result = control_action::open_menu;
        s.menu_key_held = menu_key;
        for (int a = 0; a < input_action_count; ++a)
            if (key(k.keys[a])) set(a);
        const bool start_key = key(k.keys[start_action]);
        // Key and pad both ask for a start by setting start_delay to 0; the pulse block at the end
        // of this player's pass picks it up.
        if (start_key && !s.start_key_held) s.start_delay = 0;
        s.start_key_held = start_key;
        const bool coin_key = key(k.keys[coin_action]);
        if (coin_key && !s.coin_key_held && !pc_play_style) s.coin_frames = pulse_frames;
        s.coin_key_held = coin_key;

        bool start_pad = false;
        SDL_Gamepad* pad = pads[p];
        if (pad) {
            const int x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
            const int y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
            const bool view = SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_BACK);
            auto button = [&](SDL_GamepadButton b) { return SDL_GetGamepadButton(pad, b); };
            start_pad = read_pad_button(pad, k.pads[start_action]);

            const int coin_code = k.pads[coin_action];
            // Back is left out here because it doubles as the combination button; its own binding
            // acts on release, further down.
            if (coin_code != -1 && coin_code != SDL_GAMEPAD_BUTTON_BACK) {
                const bool coin = read_pad_button(pad, coin_code);
                if (coin && !s.coin_pad_held && !pc_play_style) s.coin_frames = pulse_frames;
                s.coin_pad_held = coin;
            }
            const int menu_code = k.pads[menu_action];
            if (menu_code != -1 && menu_code != SDL_GAMEPAD_BUTTON_BACK) {
                const bool menu = read_pad_button(pad, menu_code);
                // The held flag is updated even when View blocks the menu, so letting go of View
                // with this button still down doesn't open it.
                if (menu && !s.menu_pad_held && !view) result = control_action::open_menu;
                s.menu_pad_held = menu;
            }
            const bool sticks = button(SDL_GAMEPAD_BUTTON_LEFT_STICK) && button(SDL_GAMEPAD_BUTTON_RIGHT_STICK);
            if (sticks && !s.sticks_held) result = control_action::open_menu;
            s.sticks_held = sticks;
            const bool touchpad = button(SDL_GAMEPAD_BUTTON_TOUCHPAD);
            const bool touchpad_bound = std::any_of(profile.pad_actions.begin(), profile.pad_actions.end(),
                                                    [&](int a) { return k.pads[a] == SDL_GAMEPAD_BUTTON_TOUCHPAD; });
            if (touchpad && !s.touchpad_held && !touchpad_bound) result = control_action::open_menu;
            s.touchpad_held = touchpad;

            // SDL's vertical axis grows downward, so up is a negative reading. Directions still
            // reach the game while View is held, unlike the buttons in pad_actions.
            if (button(SDL_GAMEPAD_BUTTON_DPAD_UP) || (profile.stick_vertical_actions && y < -stick_press)) set(0);
            if (button(SDL_GAMEPAD_BUTTON_DPAD_DOWN) || (profile.stick_vertical_actions && y > stick_press)) set(1);
            if (button(SDL_GAMEPAD_BUTTON_DPAD_LEFT) || x < -stick_press) set(2);
            if (button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || x > stick_press) set(3);
            if (SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY) > trigger_press && profile.right_stick_down_bits &&
                profile.player_ports[p] < 3)
                bytes[profile.player_ports[p]] |= profile.right_stick_down_bits;

            const bool shoulder_left = button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
            const bool shoulder_right = button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
            const bool right_stick = button(SDL_GAMEPAD_BUTTON_RIGHT_STICK);
            // While View is held the other buttons serve combinations, so pad_actions are not
            // passed on. A combination that fires sets combo_used, which keeps the release from
            // counting as a tap.
            if (view) {
                if (start_pad && !s.start_pad_held) {
                    result = control_action::open_menu;
                    s.combo_used = true;
                }
                if (shoulder_left && !s.shoulder_left_held) {
                    result = control_action::step_render_scale;
                    s.combo_used = true;
                }
                if (shoulder_right && !s.shoulder_right_held) {
                    result = control_action::step_picture_shape;
                    s.combo_used = true;
                }
                const std::string_view id = profile.game;
                // Fires whichever of the two buttons goes down last, but not again while both stay
                // down.
                if (right_stick && (!s.right_stick_held || !s.view_held) &&
                    (id == "vr" || id == "swa" || id == "wingwar")) {
                    result = control_action::toggle_free_camera;
                    s.combo_used = true;
                }
                if (game.can_restart_race()) {
                    // With View pressed at 5000 ms, the restart fires on the first call at 6000 or
                    // later. combo_used limits it to once a hold, and an earlier combination in
                    // the same hold cancels it.
                    if (!s.view_held) s.view_pressed_at = sources.now_ms;
                    else if (!s.combo_used && sources.now_ms - s.view_pressed_at >= restart_hold_ms) {
                        s.combo_used = true;
                        result = control_action::restart_race;
                    }
                }
                s.view_held = true;
            } else {
                for (int a : profile.pad_actions)
                    if (read_pad_button(pad, k.pads[a])) set(a);
                if (start_pad && !s.start_pad_held) s.start_delay = 0;
                // Releasing View with no combination used is a tap and does what Back is bound to;
                // the menu wins if coin is bound there too.
                if (s.view_held && !s.combo_used) {
                    if (menu_code == SDL_GAMEPAD_BUTTON_BACK) result = control_action::open_menu;
                    else if (coin_code == SDL_GAMEPAD_BUTTON_BACK && !pc_play_style) s.coin_frames = pulse_frames;
                }
                s.combo_used = false;
                s.view_held = false;
            }
            // Updated during a View hold as well, so Start still down when View is released begins
            // no pulse.
            s.start_pad_held = start_pad;
            s.shoulder_left_held = shoulder_left;
            s.shoulder_right_held = shoulder_right;
            s.right_stick_held = right_stick;
        }

        if (s.coin_frames > 0) {
            bytes[0] |= p == 0 ? 0x01 : 0x02;
            --s.coin_frames;
        }
        // Comes before the countdown so the pulse starts this frame. A new press during a pulse
        // sets it back to six frames.
        if (s.start_delay == 0) {
            s.start_delay = -1;
            s.start_frames = pulse_frames;
        }
        if (s.start_frames > 0) {
            bytes[0] |= profile.start_bits[p];
            --s.start_frames;
        }
        // Keeps the start bit set beyond the pulse for as long as start is held. The pad's start
        // is ignored under View, where it opens the menu.
        if (profile.start_follows_hold && (start_key || (start_pad && !s.view_held))) bytes[0] |= profile.start_bits[p];
    }

    service_step(m, service, profile, bytes[0], bytes[1], bytes[2]);
    // Merged after service_step, so scripted presses don't affect the driver's timing or
    // selections this frame.
    if (sources.script) apply_script_frame(*sources.script, m, bytes);

    // Toggled before the mask, so the frame that turns the camera on already withholds its
    // buttons. 0xCC keeps 0x04, 0x08, 0x40 and 0x80 and drops both coin bits.
    if (result == control_action::toggle_free_camera) m.set_free_cam(!m.free_cam);
    if (m.free_cam) {
        // The free camera flies with the keys: only the cabinet's own
        // buttons (Test, Service and the top bits) reach the game.
        bytes[0] &= 0xCC;
        bytes[1] = bytes[2] = 0;
    }
    // The machine's inputs are active low: Coin 1 with Test, 0x05, is stored as 0xFA, and nothing
    // pressed as 0xFF.
    for (int i = 0; i < 3; ++i) m.input_bytes[i] = static_cast<uint8_t>(~bytes[i]);

    if (!m.io_board && !m.io_board2) return result;
    const game::io_profile& io = *game::get_io_profile(m.game_id);
    for (int i = 0; i < 8; ++i) {
        if (io.analog_names[i].empty()) continue;
        const int player = io.analog_player[i] == 1 ? 1 : 0;
        const player_controls& k = players[player];
        SDL_Gamepad* pad = pads[player];
        // The rest value stands when the free camera is on or no axis or key binding changes it.
        int t = rest_value(io.analog_range[i], io.analog_initial[i]);
        if (!m.free_cam) {
            const int axis = k.analog[i];
            if (pad && axis >= 0) {
                const int raw =
                    axis <= 5 ? SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(axis)) : 0;
                // A pedal moves from rest towards 255: from t = 0, raw 16384 gives 128. Other axes
                // ignore the rest value and map the full range, -32768 to 0, centre to 128 and
                // 32767 to 255.
                if (io.analog_pedal[i] == 1) t += ((255 - t) * std::clamp(raw, 0, 32767) + 16383) / 32767;
                else t = (raw * 255 + 8388607) / 65535;
            }
            for (const analog_key_binding& r : profile.analog_keys) {
                if (r.channel != i) continue;
                auto held = [&](int action) {
                    if (action < 0) return false;
                    if (key(k.keys[action])) return true;
                    // Actions 0 to 3 are up, down, left and right, the same order as SDL's d-pad
                    // buttons, so adding the action selects the button.
                    return r.dpad && action <= 3 && pad &&
                           SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(SDL_GAMEPAD_BUTTON_DPAD_UP + action));
                };
                // Called even with neither key held. The result replaces t, so a second binding on
                // the channel starts from the first one's output.
                t = game.filter_steering(m, i, held(r.first), held(r.second), static_cast<uint8_t>(std::clamp(t, 0, 255)),
                                         k.steering_curve ? 1 : 0);
            }
        }
        m.set_analog_input(i, channel_output(io.analog_range[i], std::clamp(t, 0, 255)));
    }
    return result;
}

void reset_machine_inputs(model1& m) {
    for (uint8_t& b : m.input_bytes) b = 0xFF;
    const game::io_profile& io = *game::get_io_profile(m.game_id);
    // The initial value is already in the channel's own units, so it skips the 0-255 conversion.
    for (int i = 0; i < 8; ++i)
        if (!io.analog_names[i].empty()) m.set_analog_input(i, io.analog_initial[i]);
}

bool refresh_gamepads(std::array<SDL_Gamepad*, 2>& pads, const std::array<player_controls, 2>& players, bool swap,
                      std::array<SDL_JoystickID, 2> pinned) {
    // Slots past the first two start out null, and only the first two are copied back.
    std::array<SDL_Gamepad*, gamepad_players> handles = {pads[0], pads[1]};
    const bool changed =
        open_gamepads(handles, {&players[0], &players[1]}, swap, {pinned[0], pinned[1]});
    pads = {handles[0], handles[1]};
    return changed;
}
