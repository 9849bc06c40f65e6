/*
 * Reads "settings.ini" into a key map and applies that map to a settings record. The record must
 * already hold its defaults, because an absent key leaves its field alone. Numbers are clamped to
 * their ranges, names are translated to SDL codes, and both players' controls are read from the
 * same map before it goes to the game host. The arcade coin rule comes last, since it looks at the
 * bindings the file has produced.
 */
#include "startup/settings.h"

#include "common/log.h"
#include "game/video_profile.h"
#include "game/vr/game_host.h"
#include "link/build_identity.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The longest key and value take 63 + 1023 = 1086 characters, which leaves 13 for the "=", the
// blanks and the line end.
constexpr std::size_t line_buffer = 1100;  // a line holds at most 1099 characters
constexpr std::size_t max_key = 63;
constexpr std::size_t max_value = 1023;

// The set is spelled out, so the result doesn't depend on the locale and bytes above 127 need no
// cast.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// " key = value": optional blanks, a key of 1-63 characters from a-z, 0-9 and
// "_", optional blanks, "=", optional blanks and a value running to the end of
// the line (trailing blanks stay; at most 1023 characters are kept). A longer
// key can't be followed by "=" and so fails, as does an empty value.
bool parse_line(const char* p, std::string& key, std::string& value) {
    while (*p && is_blank(*p)) ++p;
    const char* k = p;
    while (*p && is_key_char(*p) && std::size_t(p - k) < max_key) ++p;
    // Empty lines, "#" lines and lines starting with a capital letter end here, as none of them
    // begins with a key character.
    if (p == k) return false;
    // The key is overwritten before the rest of the line is checked, so the outputs count only
    // when the function returns true.
    key.assign(k, p);
    while (*p && is_blank(*p)) ++p;
    if (*p != '=') return false;
    ++p;
    while (*p && is_blank(*p)) ++p;
    // A "#" has no meaning inside a value: "scale = 2 # big" gives "2 # big", which the integer
    // parser still reads as 2.
    const char* v = p;
    while (*p && *p != '\r' && *p != '\n' && std::size_t(p - v) < max_value) ++p;
    if (p == v) return false;
    value.assign(v, p);
    return true;
}

// The pointer leads into the map and holds as long as the entry stays there; null means the key is
// absent.
const std::string* find_value(const settings_map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// A name SDL doesn't know gives 0, the same as "none", so a misspelt key unbinds the action
// instead of keeping its default.
int32_t key_from_name(const std::string& value) {
    if (value == "none") return 0;
    return static_cast<int32_t>(SDL_GetScancodeFromName(value.c_str()));  // SDL_SCANCODE_UNKNOWN is 0
}

// The triggers are axes to SDL and have no button code, so their names are matched before SDL is
// asked. An unknown name unbinds, as with keys.
int32_t pad_from_name(const std::string& value) {
    if (value == "lefttrigger") return pad_left_trigger;
    if (value == "righttrigger") return pad_right_trigger;
    if (value == "none") return -1;
    return static_cast<int32_t>(SDL_GetGamepadButtonFromString(value.c_str()));  // INVALID is -1
}

// Goes through the clamped integer reader: "5" turns the switch on, while "-1" and a word such as
// "yes" (which parses as 0) turn it off.
void read_switch(const settings_map& map, const char* key, bool& field) {
    int32_t v = field ? 1 : 0;
    settings_read_int(map, key, v, 0, 1);
    field = v != 0;
}

} // namespace

// Player 0 gets the first default key set and any other index the second; the pad defaults are the
// same for both. The gamepad choice stays "auto".
player_controls default_player_controls(const control_profile& profile, int player,
                                        const std::array<int8_t, 8>& analog_axes) {
    player_controls p;
    p.keys = profile.default_keys[player == 0 ? 0 : 1];
    p.pads = profile.default_pads;
    p.analog = analog_axes;
    p.steering_curve = profile.steering_curve == 1;
    return p;
}

int32_t settings_parse_int(const std::string& text) {
    const char* p = text.c_str();
    while (*p && is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // The cap is 2147483648, one past INT32_MAX, so that a negated value can still reach
        // INT32_MIN exactly; a positive one is brought down to INT32_MAX below. Capping at every
        // digit also keeps the 64-bit product from overflowing.
        if (v > int64_t(INT32_MAX) + 1) {  // saturated: more digits can't bring it back
            v = int64_t(INT32_MAX) + 1;
        }
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Values out of range are clamped and not refused: with the range 1 to 6, "9" gives 6, and "big"
// parses as 0 and gives 1.
void settings_read_int(const settings_map& map, const char* key, int32_t& field, int32_t low, int32_t high) {
    const std::string* value = find_value(map, key);
    if (!value) return;
    const int32_t v = settings_parse_int(*value);
    field = v < low ? low : v > high ? high : v;
}

bool settings_has_key(const settings_map& map, const std::string& key) { return map.count(key) != 0; }

// The index is the stored axis code, so the order must match the name table the settings writer
// uses. An unknown name gives -1, unassigned.
int axis_from_name(const std::string& name) {
    static constexpr const char* axes[] = {"left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"};
    for (int i = 0; i < 6; ++i)
        if (name == axes[i]) return i;
    return -1;
}

// Accepts 1 to 10 characters from capitals, digits, space, "-" and ".", with no space at either
// end: "CAR 1" passes, "car1" and "CAR " don't.
bool valid_lan_name(const std::string& name) {
    if (name.empty() || name.size() > 10 || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.')) return false;
    return true;
}

// One line of at most line_buffer - 1 bytes, its '\n' included, as a C string;
// false at the end of the file. The rest of a longer line is skipped, so the
// tail of a long value can never pass for a setting of its own. Bytes are
// counted as they are read: a NUL inside the line must not make it look short.
static bool read_line(std::FILE* f, char (&buffer)[line_buffer]) {
    std::size_t length = 0;
    int c = 0;
    while (length < line_buffer - 1 && (c = std::fgetc(f)) != EOF) {
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // Nothing read means the end of the file; an empty line still has its '\n' and so a length of
    // 1. A last line without '\n' is returned first, and the next call gives false.
    if (length == 0) return false;
    buffer[length] = '\0';
    // A full buffer without '\n' means the line goes on. If it held exactly 1099 characters, the
    // loop takes just the pending '\n'.
    if (length == line_buffer - 1 && buffer[length - 1] != '\n') {
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// The map isn't cleared first: pairs already in it stay unless the file names the same key.
bool read_settings_map(const std::string& path, settings_map& map) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buffer[line_buffer];
    std::string key, value;
    while (read_line(f, buffer))
        if (parse_line(buffer, key, value)) map[key] = value;
    std::fclose(f);
    return true;
}

void read_player_controls(player_controls& player, const settings_map& map, int index,
                          const control_profile& profile) {
    const std::string prefix = index == 0 ? "p1_" : "p2_";
    for (int a = 0; a < input_action_count; ++a) {
        // An action without a label isn't used by this game, so its bindings keep their defaults
        // whatever the file says.
        if (!profile.labels[a]) continue;
        const std::string name = profile.setting_names[a] ? profile.setting_names[a] : input_action_names[a];
        // Key and pad settings of one action can have different names; each falls back to the
        // general setting name and then to the built-in action name.
        const std::string key_name = profile.key_names[a] ? profile.key_names[a] : name;

        const std::string* key_value = find_value(map, prefix + "key_" + key_name);
        const key_alias* via = nullptr;
        if (!key_value) {
            // Old names count only when the current one is absent, and the first alias with an
            // entry in the file wins.
            for (const key_alias& alias : profile.key_aliases) {
                if (alias.action != uint32_t(a)) continue;
                if ((key_value = find_value(map, prefix + "key_" + alias.old_name))) {
                    via = &alias;
                    break;
                }
            }
        }
        if (key_value) {
            int32_t code = key_from_name(*key_value);
            // An old entry that still holds the old default moves to the new one; a key the player
            // had chosen is kept as it is.
            if (via && code == via->old_default) code = via->replacement;
            player.keys[a] = code;
        }
        if (const std::string* pad = find_value(map, prefix + "pad_" + name)) player.pads[a] = pad_from_name(*pad);
    }
    for (int i = 0; i < 8; ++i)
        if (const std::string* v = find_value(map, prefix + "analog_" + std::to_string(i)))
            player.analog[i] = static_cast<int8_t>(axis_from_name(*v));
    if (const std::string* v = find_value(map, prefix + "pad")) player.pad = *v;
    // Each response has two accepted spellings. Any other text is logged and leaves the current
    // choice.
    if (profile.steering_curve == 1) {
        if (const std::string* v = find_value(map, prefix + "steering_curve")) {
            if (*v == "exponential" || *v == "standard")
                player.steering_curve = true;
            else if (*v == "arcade" || *v == "linear")
                player.steering_curve = false;
            else
                m1::log_line("controls: invalid %ssteering_curve '%s'; expected arcade or standard\n",
                             prefix.c_str(), v->c_str());
        }
    }
}

// A profile that names 50, for example, gives 120.
int32_t default_fps(const game::video_profile& video) {
    const uint32_t fps = video.default_fps;
    return fps == 30 || fps == 60 || fps == 120 ? static_cast<int32_t>(fps) : 120;
}

void read_settings_file(app_settings& s, const std::string& path, const control_profile& profile,
                        game_host* host) {
    settings_map map;
    if (!read_settings_map(path, map)) return;

    settings_read_int(map, "scale", s.scale, 1, 6);
    settings_read_int(map, "picture_shape", s.picture_shape, 0, 5);
    settings_read_int(map, "volume", s.volume, 0, 100);
    settings_read_int(map, "antialiasing", s.antialiasing, 0, 3);
    settings_read_int(map, "music_volume", s.music_volume, 0, 100);
    settings_read_int(map, "effects_volume", s.effects_volume, 0, 100);
    settings_read_int(map, "screen_filter", s.screen_filter, 0, 2);
    settings_read_int(map, "crt_colours", s.crt_colours, 0, 5);
    settings_read_int(map, "brightness", s.brightness, 50, 150);
    settings_read_int(map, "gamma", s.gamma, 50, 200);
    read_switch(map, "fullscreen", s.fullscreen);
    read_switch(map, "frame_timings", s.frame_timings);
    read_switch(map, "arcade_mode", s.arcade_mode);
    read_switch(map, "background_filter", s.background_filter);
    read_switch(map, "show_fps", s.show_fps);
    settings_read_int(map, "renderer_3d", s.renderer_3d, 0, 2);
    settings_read_int(map, "graphics", s.graphics, 0, 1);
    settings_read_int(map, "live_monitor", s.live_monitor, 0, 2);

    // The text must match exactly, so "060" or "60" with a trailing blank is refused. This also
    // means std::stoi below can't throw.
    if (const std::string* fps = find_value(map, "fps")) {
        if (*fps == "30" || *fps == "60" || *fps == "120")
            s.fps = std::stoi(*fps);
        else
            m1::log_line("Invalid fps '%s'; expected 30, 60 or 120 (keeping %d)\n", fps->c_str(), s.fps);
    }
    if (const std::string* v = find_value(map, "auto_3d")) s.auto_3d = *v;
    // A finding already in the record is tested as well, so it is cleared unless the file names
    // this very build.
    if (!s.auto_3d.empty()) {
        const std::string* stored = find_value(map, "auto_3d_build");
        if (!stored || *stored != build::identity()) {
            m1::log_line("settings: Auto's findings (%s) by %s forgotten: this build looks again\n",
                         s.auto_3d.c_str(), stored ? stored->c_str() : "an older build");
            s.auto_3d.clear();
        }
    }
    if (const std::string* v = find_value(map, "roms_folder")) s.roms_folder = *v;
    if (const std::string* v = find_value(map, "lan_name")) {
        if (valid_lan_name(*v))
            s.lan_name = *v;
        else
            m1::log_line("settings: invalid LAN name; a new name will be generated\n");
    }
    read_player_controls(s.players[0], map, 0, profile);
    read_player_controls(s.players[1], map, 1, profile);
    if (host) host->load_settings(map);

    // Arcade play: the Back button inserts coins unless the player has
    // bound the menu explicitly (the one key decides for both players).
    if (s.arcade_mode && !settings_has_key(map, "p1_pad_menu")) {
        for (player_controls& p : s.players) {
            // The Back button moves only while it still opens the menu and the coin action is
            // unbound, so a coin button the player has chosen stays.
            if (p.pads[coin_action] == -1 && p.pads[menu_action] == SDL_GAMEPAD_BUTTON_BACK) {
                p.pads[coin_action] = SDL_GAMEPAD_BUTTON_BACK;
                p.pads[menu_action] = -1;
            }
        }
    }
}
