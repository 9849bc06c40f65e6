/*
 * Writes the settings record as "key = value" lines that the settings reader can take back. The
 * lines go to a temporary file beside the target, which is flushed, synced and then renamed over
 * the old file, so a failed save leaves the previous settings in place. The game host adds its own
 * lines in the middle, and each player's controls close the file. Every failed save returns false,
 * but only the first in a run is printed.
 */
#include "startup/settings_writer.h"

#include "common/log.h"
#include "game/vr/game_host.h"
#include "link/build_identity.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// Set by every failure, never cleared: the player is told once per run.
bool failure_reported = false;

// Indexed by the axis code the reader stores, so the order must stay the same as in its table.
constexpr const char* analog_names[] = {"left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"};

// The reader takes a value up to the end of its line, so a line break inside
// a value would start a line of its own: a dialog's folder name could then
// set any key. Such a value is left out (the reader keeps its default) rather
// than cut, which could name another folder.
bool writable_value(const std::string& key, const std::string& value) {
    if (value.find_first_of("\r\n") == std::string::npos) return true;
    static m1::log_limited once;
    if (once.allow()) m1::log_line("settings: %s left out of the file: its value holds a line break\n", key.c_str());
    return false;
}

void write_text(std::FILE* f, const char* key, const std::string& value) {
    if (writable_value(key, value)) std::fprintf(f, "%s = %s\n", key, value.c_str());
}

// Uses SDL's own scancode names, which the reader hands back to SDL. A scancode without a name is
// saved as "none" and comes back unbound.
const char* key_name(int32_t scancode) {
    if (scancode == 0) return "none";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    return name && *name ? name : "none";
}

// The reason may be null, and the message then names just the path.
void report(const std::string& path, const char* reason) {
    if (!failure_reported) {
        if (reason)
            std::fprintf(stderr, "couldn't save the settings to %s: %s\n", path.c_str(), reason);
        else
            std::fprintf(stderr, "couldn't save the settings to %s\n", path.c_str());
    }
    failure_reported = true;
}

void write_lines(const app_settings& s, std::FILE* f, const game_host& host) {
    std::fputs("# Game settings (the in-game menu writes these)\n", f);
    const std::pair<const char*, int32_t> numbers[] = {
        {"scale", s.scale},
        {"picture_shape", s.picture_shape},
        {"fullscreen", s.fullscreen},
        {"frame_timings", s.frame_timings},
        {"volume", s.volume},
        {"arcade_mode", s.arcade_mode},
        {"background_filter", s.background_filter},
        {"music_volume", s.music_volume},
        {"effects_volume", s.effects_volume},
        {"antialiasing", s.antialiasing},
        {"show_fps", s.show_fps},
        {"screen_filter", s.screen_filter},
        {"renderer_3d", s.renderer_3d},
        {"fps", s.fps},
        {"live_monitor", s.live_monitor},
    };
    // The switches were widened to integers in the table, so they are written as 0 or 1, the form
    // the reader expects.
    for (const auto& [key, value] : numbers) std::fprintf(f, "%s = %d\n", key, value);
    // Written only when it differs from the record's default of 0.
    if (s.graphics != 0) std::fprintf(f, "graphics = %d\n", s.graphics);
    // The reader keeps the last line of a key, so a host line would override a number above with
    // the same key, while the lines below would override the host's.
    host.write_settings(f);
    std::fprintf(f, "crt_colours = %d\nbrightness = %d\ngamma = %d\n", s.crt_colours, s.brightness, s.gamma);
    // The finding and the build that made it go together or not at all.
    if (!s.auto_3d.empty() && writable_value("auto_3d", s.auto_3d)) {
        // The reader forgets a finding whose build line is absent or names another build.
        std::fprintf(f, "auto_3d = %s\n", s.auto_3d.c_str());
        std::fprintf(f, "auto_3d_build = %.*s\n", int(build::identity().size()), build::identity().data());
    }
    // An empty value would make a line the reader rejects, so it is left out.
    if (!s.roms_folder.empty()) write_text(f, "roms_folder", s.roms_folder);
    if (!s.lan_name.empty()) write_text(f, "lan_name", s.lan_name);
    write_player_controls(s.players[0], f, 0, host.controls());
    write_player_controls(s.players[1], f, 1, host.controls());
}

} // namespace

// The reverse of the reader's pad names. The codes for "none" and the two triggers aren't SDL
// buttons and must be caught before the cast.
std::string control_name(int32_t code) {
    if (code == -1) return "none";
    if (code == pad_left_trigger) return "lefttrigger";
    if (code == pad_right_trigger) return "righttrigger";
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    return name ? name : "none";
}

void write_player_controls(const player_controls& player, std::FILE* f, int index, const control_profile& profile) {
    const char* prefix = index == 0 ? "p1_" : "p2_";
    write_text(f, (std::string(prefix) + "pad").c_str(), player.pad);
    if (profile.steering_curve == 1)
        std::fprintf(f, "%ssteering_curve = %s\n", prefix, player.steering_curve ? "standard" : "arcade");
    for (int a = 0; a < input_action_count; ++a) {
        // The reader skips the same unlabelled actions and picks names by the same fallbacks; if
        // the two differed, saved bindings would not be found again. Old alias names aren't
        // written, so saving moves a binding to its current name.
        if (!profile.labels[a]) continue;
        const char* name = profile.setting_names[a] ? profile.setting_names[a] : input_action_names[a];
        const char* key = profile.key_names[a] ? profile.key_names[a] : name;
        std::fprintf(f, "%skey_%s = %s\n", prefix, key, key_name(player.keys[a]));
    }
    for (int a = 0; a < input_action_count; ++a) {
        if (!profile.labels[a]) continue;
        const char* name = profile.setting_names[a] ? profile.setting_names[a] : input_action_names[a];
        std::fprintf(f, "%spad_%s = %s\n", prefix, name, control_name(player.pads[a]).c_str());
    }
    for (std::size_t i = 0; i < player.analog.size(); ++i) {
        // The record keeps -1 for "none"; as an unsigned byte any value past 5 is unassigned.
        const auto axis = static_cast<uint8_t>(player.analog[i]);
        std::fprintf(f, "%sanalog_%zu = %s\n", prefix, i, axis < 6 ? analog_names[axis] : "none");
    }
}

bool write_settings_file(const app_settings& settings, const std::string& path, const game_host& host) {
    // The temporary file shares the target's directory, so the rename stays within one file system
    // and replaces the old file in a single step.
    const std::string temporary = path + ".tmp";
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // An error here is ignored because opening the file then fails and gets reported.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) {
        report(path, std::strerror(errno));
        return false;
    }
    write_lines(settings, f, host);
    // The results of the single prints aren't checked; the stream's error flag remembers a failure
    // among them.
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (ok) ok = ::fsync(::fileno(f)) == 0;
    // fclose() stands first in the expression so that the file is closed even after an earlier
    // failure.
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // Reached when either the writing or the rename failed. The cleanup can change errno, so no
    // reason is passed on.
    std::remove(temporary.c_str());
    report(path, nullptr);
    return false;
}
