/*
 * Turns the state of a running session into text: status and trace lines for the error stream, one
 * input line handed back as a string, and window titles. Facts about a machine come through small
 * readers that answer with zero or a default value when the profile or the host is absent, so a
 * partly set up cabinet can still be reported. The attract trace remembers what it last printed,
 * and the timing report restarts the statistics it has used. Titles go through a list of distinct
 * player windows, since cabinets may share a display.
 */
#include "link/session_status.h"

#include "host/player_input.h"
#include "host/program.h"
#include "link/lan/lan.h"
#include "startup/control_profile.h"

#include <cstdio>
#include <vector>

namespace {

// The byte at the game profile's game-mode address; 0 when it names none.
unsigned game_mode_of(const model1& m) {
    return m.profile && m.profile->mode_byte ? game_mode_byte(m, *m.profile->mode_byte) : 0u;
}

// The 32-bit word at the profile's boot-word offset in work RAM; 0 when it
// names none.
uint32_t boot_word_of(const model1& m) {
    if (!m.profile || !m.profile->boot_word) return 0;
    const uint32_t at = *m.profile->boot_word;
    // The size is tested first because the subtraction is unsigned and would wrap on a RAM of
    // under four bytes. The last offset accepted is the one whose word ends exactly at the end:
    // 0xfffc in 0x10000 bytes.
    if (m.work_ram.size() < 4 || at > m.work_ram.size() - 4) return 0;
    uint32_t word = 0;
    // The word is stored low byte first, so the loop runs from the highest address down: bytes 78
    // 56 34 12 give 0x12345678.
    for (int i = 3; i >= 0; --i) word = (word << 8) | m.work_ram[at + static_cast<uint32_t>(i)];
    return word;
}

race_phase_info phase_of(session_cabinet& c) { return c.host ? c.host->race_phase(c) : race_phase_info{}; }

// Sharing means holding the same display object. A monitor without a display doesn't count, even
// when the first cabinet has none either, because the null test comes before the comparison.
bool monitor_shares_window(const session_state& s) {
    const auto& m = s.cabinets[live_monitor_slot];
    return m && s.cabinets[0] && m->display && m->display == s.cabinets[0]->display;
}

// The windows of the running cabinets, each once.
std::vector<SDL_Window*> player_windows(const session_state& s) {
    std::vector<SDL_Window*> windows;
    // The second bound keeps the monitor's slot out of the list, whatever the player count says.
    for (int slot = 0; slot < s.player_count && slot < live_monitor_slot; ++slot) {
        const auto& c = s.cabinets[static_cast<size_t>(slot)];
        if (!c || !c->display || !c->display->window) continue;
        // Two cabinets in one split window have the same SDL window, which must be listed once so
        // that its title is set once.
        bool seen = false;
        for (SDL_Window* w : windows) seen = seen || w == c->display->window;
        if (!seen) windows.push_back(c->display->window);
    }
    return windows;
}

} // namespace

void print_session_status(const session_state& s) {
    session_cabinet* first = s.cabinets[0].get();
    // The first cabinet supplies the session line's facts, so without it nothing is printed, not
    // even the lines of the other slots.
    if (!first) return;
    const race_phase_info p = phase_of(*first);
    // Only a session in a LAN room gets this extra line. Its tick count is the first cabinet's
    // link exchanges, or 0 when that cabinet has no link.
    if (lan_connection_in_room(s.lan)) {
        lan_status_facts facts;
        facts.ticks = first->link ? first->link->exchange_count : 0;
        facts.phase = p.phase;
        facts.menu_open = s.menu && s.menu->is_open;
        facts.frames = s.frames;
        facts.ready = first->host && first->host->joinable_phase();
        std::fputs(lan_status_line(s.lan_link, s.lan, facts).c_str(), stderr);
    }
    const SDL_Window* window = first->display ? first->display->window : nullptr;
    // SDL takes a non-const window even for reading flags, hence the cast. Without a window the
    // test stops early and fullscreen prints as 0.
    const bool fullscreen =
        window && (SDL_GetWindowFlags(const_cast<SDL_Window*>(window)) & SDL_WINDOW_FULLSCREEN) != 0;
    std::fprintf(stderr,
                 "two cabinets: status frame=%d cabinets=%d mode=%u phase=%02x join=%d role=%u fullscreen=%d "
                 "arcade=%d icon=%d free_camera=%d menu=%d\n",
                 s.frames, s.player_count, game_mode_of(*first), p.phase, s.join_requested ? 1 : 0, p.role,
                 fullscreen ? 1 : 0, s.pc_play_style ? 0 : 1, first->display && first->display->icon_set ? 1 : 0,
                 first->free_cam ? 1 : 0, s.menu && s.menu->is_open ? 1 : 0);
    // With no audio stream both fields print -1, which keeps that case apart from an open stream
    // with an empty queue, where queued is 0.
    if (s.audio)
        std::fprintf(stderr, "two cabinets: audio paused=%d queued=%d\n", SDL_AudioStreamDevicePaused(s.audio) ? 1 : 0,
                     SDL_GetAudioStreamQueued(s.audio));
    else
        std::fprintf(stderr, "two cabinets: audio paused=-1 queued=-1\n");
    for (int slot = 0; slot < s.player_count && slot < live_monitor_slot; ++slot) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
        if (!c) continue;
        const race_phase_info q = phase_of(*c);
        std::fprintf(stderr, "two cabinets: player=%d phase=%02x subphase=%02x role=%u participants=%u machine_frame=%llu\n",
                     slot + 1, q.phase, q.subphase, q.role, q.participants,
                     static_cast<unsigned long long>(c->frame_number));
        std::fprintf(stderr, "two cabinets: picture player=%d aspect=%.6f picture_shape=%d\n", slot + 1,
                     static_cast<double>(c->aspect), c->settings.picture_shape);
    }
    // The monitor lies outside the player loop and has a line of its own. Without a local link its
    // id, racers and ticks come from a default status, while the role still comes from its own
    // machine.
    if (session_cabinet* m = s.cabinets[live_monitor_slot].get()) {
        const race_phase_info q = phase_of(*m);
        const cabinet_link_status link = s.local_link ? s.local_link->cabinet_status(live_monitor_slot) : cabinet_link_status{};
        std::fprintf(stderr,
                     "Live Monitor: status role=%u id=%u racers=%u inputs=%02x/%02x/%02x ticks=%llu layout=%s "
                     "audio=muted frame=%llu aspect=%.6f picture_shape=%d\n",
                     q.role, link.id, link.racers, m->input_bytes[0], m->input_bytes[1], m->input_bytes[2],
                     static_cast<unsigned long long>(link.exchanges), monitor_shares_window(s) ? "above" : "window",
                     static_cast<unsigned long long>(m->frame_number), static_cast<double>(m->aspect),
                     m->settings.picture_shape);
    }
}

void trace_attract(session_state& s) {
    if (!s.attract_trace) return;
    for (int view = 0; view < s.view_count(); ++view) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        if (!c) continue;
        const int phase = static_cast<int>(phase_of(*c).phase);
        // What the line calls the camera is the profile's boot word. If the profile names none it
        // stays 0, and then only phase changes produce lines.
        const uint32_t camera = boot_word_of(*c);
        auto& last_phase = s.trace_phase[static_cast<size_t>(view)];
        auto& last_camera = s.trace_camera[static_cast<size_t>(view)];
        // One of the two values changing is enough for a line: the same phase with a new camera
        // word prints, while an identical pair on the next frame stays silent.
        if (phase == last_phase && camera == last_camera) continue;
        last_phase = phase;
        last_camera = camera;
        std::fprintf(stderr, "attract trace: frame=%llu cabinet=%d phase=%02x mode=%u camera=%08x\n",
                     static_cast<unsigned long long>(c->frame_number), view + 1, static_cast<unsigned>(phase),
                     game_mode_of(*c), camera);
    }
}

std::string input_trace_line(const session_state& s, const SDL_GamepadButtonEvent& button, uint64_t now_ms) {
    // SDL may have no name for a button number. The null is replaced before printing, because %s
    // must not be given a null pointer.
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button.button));
    // Id 0 stands for a player without a gamepad; SDL never gives that id to a real device.
    auto pad_id = [&](int player) {
        SDL_Gamepad* g = s.players[static_cast<size_t>(player)].gamepad;
        return g ? static_cast<unsigned>(SDL_GetGamepadID(g)) : 0u;
    };
    auto start = [&](int player) { return s.players[static_cast<size_t>(player)].controls.pads[start_action]; };
    session_cabinet* first = s.cabinets[0].get();
    const bool can_join = first && first->host && first->host->joinable_phase();
    char line[512];
    std::snprintf(line, sizeof line,
                  "input: time=%llu controller=%u button=%s %s player1=%u player2=%u start1=%d start2=%d menu=%d "
                  "cabinets=%d join=%d can_join=%d\n",
                  static_cast<unsigned long long>(now_ms), static_cast<unsigned>(button.which), name ? name : "unknown",
                  button.down ? "down" : "up", pad_id(0), pad_id(1), start(0), start(1),
                  s.menu && s.menu->is_open ? 1 : 0, s.player_count, s.join_requested ? 1 : 0, can_join ? 1 : 0);
    return line;
}

bool report_frame_stats(session_state& s, uint64_t now_ns) {
    // Timings switched off or too few frames gathered is the normal case, not a failure, so the
    // caller gets true.
    if (!s.frame_timings || !frame_stats_due(s.stats)) return true;
    const frame_stats_summary sum = summarise_frame_stats(s.stats, window_title(), s.player_count, now_ns);
    for (SDL_Window* w : player_windows(s))
        if (!SDL_SetWindowTitle(w, sum.title.c_str())) {
            // Leaving here skips both the perf line and the reset, so the gathered statistics stay
            // as they were. Windows earlier in the list already carry the new title.
            std::fprintf(stderr, "two cabinets: timing title: %s\n", SDL_GetError());
            return false;
        }
    std::fputs(sum.line.c_str(), stderr);
    // This must come after the summary, which is computed from the statistics that are cleared
    // here.
    reset_frame_stats(s.stats, s.frame_timings, now_ns);
    return true;
}

bool restore_window_titles(session_state& s) {
    for (SDL_Window* w : player_windows(s))
        if (!SDL_SetWindowTitle(w, window_title())) {
            std::fprintf(stderr, "two cabinets: window title: %s\n", SDL_GetError());
            return false;
        }
    return true;
}
