#pragma once
// A game's constant description of its controls: which of the 16 input
// actions it uses, the names their bindings carry in "settings.ini", the
// default bindings and the older key names that are still understood.
#include <array>
#include <cstdint>
#include <vector>

inline constexpr int input_action_count = 16;
inline constexpr int start_action = 13;
inline constexpr int coin_action = 14;
inline constexpr int menu_action = 15;

// Default names of the actions inside settings keys, in action order.
inline constexpr std::array<const char*, input_action_count> input_action_names = {
    "up", "down", "left", "right", "button_1", "button_2", "button_3", "button_4",
    "button_5", "button_6", "button_7", "button_8", "button_9", "start", "coin", "menu"};

// An older "key_" name of an action. A file that still binds the older
// default key under the old name gets the replacement key instead.
struct key_alias {
    uint32_t action;
    const char* old_name;
    int32_t old_default;
    int32_t replacement;
};

// Keys that drive an analog channel: the first and the second action (-1
// none); with `dpad`, actions 0-3 also read the pad's D-pad.
struct analog_key_binding {
    int32_t channel;
    int32_t first;
    int32_t second;
    bool dpad;
};

constexpr std::array<uint8_t, input_action_count> all_actions(uint8_t v) {
    std::array<uint8_t, input_action_count> a{};
    a.fill(v);
    return a;
}

struct control_profile {
    const char* game = "";  // the game id the profile belongs to
    // Display label per action; null = the game doesn't use the action.
    std::array<const char*, input_action_count> labels{};
    // Name inside "key_"/"pad_" keys; null = input_action_names.
    std::array<const char*, input_action_count> setting_names{};
    // Different name for "key_" keys only; null = the settings name.
    std::array<const char*, input_action_count> key_names{};
    // 1: the game offers the steering-curve choice, on by default.
    uint8_t steering_curve = 0;
    // SDL scancodes of player 1 and player 2 (0 = none).
    std::array<std::array<int32_t, input_action_count>, 2> default_keys{};
    // SDL gamepad buttons of both players (-1 = none).
    std::array<int32_t, input_action_count> default_pads{};
    std::vector<key_alias> key_aliases;

    // How the actions reach the machine's three active-low input bytes: the
    // mask each action sets, in byte `ports` (0xFF: the player's own byte,
    // `player_ports`); player 2 may use masks of its own.
    std::array<uint8_t, input_action_count> bits{};
    std::array<uint8_t, input_action_count> ports = all_actions(0xFF);
    std::array<uint8_t, 2> player_ports{1, 2};
    std::array<uint8_t, input_action_count> player2_bits{};
    bool player2_bits_used = false;
    std::array<uint8_t, 2> start_bits{};  // in byte 0
    bool start_follows_hold = false;      // start also set while its key or button is held
    bool stick_vertical_actions = false;  // left stick up/down act as actions 0/1
    uint8_t right_stick_down_bits = 0;    // set in the player's byte while the right stick is down
    std::vector<int32_t> pad_actions;     // actions whose pad button the player may rebind, in page order
    std::vector<analog_key_binding> analog_keys;
    // A second player at the same cabinet, with actions only player 1 has.
    bool two_players = false;
    std::array<bool, input_action_count> player_one_only{};
    // Help texts of the controls pages: the "Pad buttons" row, the analog
    // rows, and what every pad-button row's help ends with.
    const char* help = "";
    const char* pad_help = "";
    const char* pad_row_help = "";
};
