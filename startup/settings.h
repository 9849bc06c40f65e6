#pragma once
// The program settings and their reader. "settings.ini" holds one
// "key = value" per line; the reader fills an app_settings record in place
// (keys that are absent keep what the record had) and hands the same key map
// to the game host for the game's own keys.
#include "startup/control_profile.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

class game_host;
namespace game {
struct video_profile;
}

using settings_map = std::map<std::string, std::string>;

// Pad buttons beyond SDL's own: the analog triggers used as buttons.
inline constexpr int32_t pad_left_trigger = 100;
inline constexpr int32_t pad_right_trigger = 101;

struct player_controls {
    std::array<int32_t, input_action_count> keys{};  // SDL scancode, 0 = none
    std::array<int32_t, input_action_count> pads{};  // SDL gamepad button, -1 = none
    std::array<int8_t, 8> analog{};                   // gamepad axis per analog channel, -1 = none
    std::string pad = "auto";                         // gamepad choice
    bool steering_curve = false;                      // true = curved ("standard") response
};

// The bindings a player starts with before "settings.ini" is read.
player_controls default_player_controls(const control_profile& profile, int player,
                                        const std::array<int8_t, 8>& analog_axes);

struct app_settings {
    int32_t scale = 2;
    int32_t picture_shape = 0;
    int32_t volume = 100;
    int32_t music_volume = 100;
    int32_t effects_volume = 100;
    int32_t antialiasing = 1;
    int32_t screen_filter = 0;
    int32_t crt_colours = 0;
    int32_t brightness = 100;
    int32_t gamma = 100;
    int32_t renderer_3d = 2;
    int32_t graphics = 0;
    int32_t fps = 120;  // the game's default frame rate replaces this before the run's read
    int32_t live_monitor = 0;
    std::string auto_3d;
    std::string roms_folder;
    std::string lan_name;
    bool fullscreen = false;
    bool frame_timings = false;
    bool arcade_mode = false;
    bool background_filter = false;
    bool show_fps = false;
    std::array<player_controls, 2> players;
};

// The "fps" a run starts from before "settings.ini" is read: the game's own
// default frame rate, or 120 when the profile names none of 30, 60 and 120.
int32_t default_fps(const game::video_profile& video);

// Fills `settings` from the file at `path`. A file that can't be opened
// changes nothing and the host isn't called. `host` may be null.
void read_settings_file(app_settings& settings, const std::string& path, const control_profile& profile,
                        game_host* host);

// The key/value pairs of a settings file (last line of a key wins); false when
// the file can't be opened.
bool read_settings_map(const std::string& path, settings_map& map);

// Decimal text to int as atoi reads it (leading blanks, sign, digits up to the
// first other character; no number reads as 0), except that values beyond the
// int range saturate instead of being undefined.
int32_t settings_parse_int(const std::string& text);

void settings_read_int(const settings_map& map, const char* key, int32_t& field, int32_t low, int32_t high);
bool settings_has_key(const settings_map& map, const std::string& key);
void read_player_controls(player_controls& player, const settings_map& map, int index,
                          const control_profile& profile);
int axis_from_name(const std::string& name);
bool valid_lan_name(const std::string& name);
