/*
 * Decides what a key or gamepad button means in the session's present state, and carries out the
 * key choices. handle_session_event asks session_key_action and hands the choice to
 * run_session_key; gamepad choices are carried out by the event code itself. Deciding on a key
 * only reads the session, but deciding on a button also writes the View hold in the presser's
 * input state, which the release of View reads later. The tests run in order of precedence, so
 * moving one changes which action wins. run_session_key returns an exit code, where 0 lets the
 * session go on.
 */
#include "link/session_keys.h"

#include "host/player_input.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/session_menu.h"
#include "link/session_replay.h"
#include "link/session_players.h"
#include "link/session_status.h"
#include "startup/control_profile.h"

#include <cstdio>

namespace {


bool menu_open(const session_state& s) { return s.menu && s.menu->is_open; }
bool menu_usable(const session_state& s) { return s.menu && s.menu->ready(); }
bool in_lan_room(const session_state& s) { return lan_role_of(s.lan.context) != 0; }
bool lan_linked(const session_state& s) { return s.lan_link.own_cabinet != 0; }

int running_players(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// Takes the -1 that pressing_player gives for an unknown pad and answers null. A slot past the
// running players is null too, even when a cabinet such as the live monitor stands there.
session_cabinet* player_cabinet(const session_state& s, int slot) {
    return slot >= 0 && slot < running_players(s) ? s.cabinets[static_cast<size_t>(slot)].get() : nullptr;
}

// One player outside the LAN while the game keeps replays and races: the
// View button and Start then lead to the menu and the race replays.
bool solo_racing(const session_state& s) {
    session_cabinet* first = player_cabinet(s, 0);
    return s.player_count == 1 && !in_lan_room(s) && first && first->host && first->host->replay() &&
           first->host->racing();
}

// The running player whose gamepad sent the event; -1 none.
int pressing_player(const session_state& s, SDL_JoystickID which) {
    for (int slot = 0; slot < running_players(s); ++slot) {
        SDL_Gamepad* g = s.players[static_cast<size_t>(slot)].gamepad;
        if (g && SDL_GetGamepadID(g) == which) return slot;
    }
    return -1;
}

// The pointer refers to what cabinet 1's host returns, so ask again for each key instead of
// keeping it across a reset.
const control_profile* controls_of(const session_state& s) {
    session_cabinet* first = player_cabinet(s, 0);
    return first && first->host ? &first->host->controls() : nullptr;
}

} // namespace

// One open replay is enough to switch the whole keyboard to the replay keys, whichever player
// opened it.
bool any_replay_open(const session_state& s) {
    for (int slot = 0; slot < running_players(s); ++slot)
        if (session_cabinet* c = player_cabinet(s, slot); c && c->replay_open) return true;
    return false;
}

key_choice session_key_action(const session_state& s, const SDL_KeyboardEvent& key) {
    // Releases and repeats choose nothing, so a key held down acts once. The release that ends
    // fast forward is handled with the events.
    if (!key.down || key.repeat) return {};
    const SDL_Scancode code = key.scancode;
    const bool shift = (key.mod & SDL_KMOD_SHIFT) != 0;
    const bool closed = !menu_open(s);
    if (code == SDL_SCANCODE_ESCAPE && closed) return {session_key::open_menu};

    // Keys the replay doesn't use fall through to the ordinary ones below: F12 still takes a
    // screenshot and P still reaches the pause.
    if (any_replay_open(s)) {
        // Each player's own camera key is tried before the fixed keys. If a player has bound it to
        // L, L changes that player's camera and doesn't reach the live camera case.
        if (const control_profile* profile = controls_of(s); profile && closed)
            for (int slot = 0; slot < running_players(s); ++slot) {
                session_cabinet* c = player_cabinet(s, slot);
                if (c && c->replay_open &&
                    binding_is(*profile, s.players[static_cast<size_t>(slot)].controls.keys, code, "camera"))
                    return {session_key::replay_camera, slot};
            }
        switch (code) {
        case SDL_SCANCODE_HOME: return {session_key::replay_jump};
        case SDL_SCANCODE_RETURN:
            if (!shift) return {session_key::replay_toggle_play};
            break;
        case SDL_SCANCODE_L: return {session_key::replay_live_camera};
        case SDL_SCANCODE_R: return {session_key::replay_speed_reset};
        case SDL_SCANCODE_SPACE: return {session_key::replay_toggle_play};
        case SDL_SCANCODE_RIGHT: return {session_key::replay_step_forward};
        case SDL_SCANCODE_LEFT: return {session_key::replay_backwards};
        case SDL_SCANCODE_UP: return {session_key::replay_faster};
        case SDL_SCANCODE_DOWN: return {session_key::replay_slower};
        default: break;
        }
    }

    if (code == SDL_SCANCODE_F4 && closed) return {session_key::free_camera};
    // Player 2's start key asks to join while player 2 doesn't play; once
    // playing it is a running player's start key like any other.
    if (s.on_demand && s.player_count < 2 && !in_lan_room(s) && code == s.players[1].controls.keys[start_action] &&
        code != 0)
        return {session_key::join, 1};
    // A start action without a key holds scancode 0, which is also SDL's unknown key. Without the
    // test for 0, a key SDL can't name would press Start for a player with no binding.
    for (int slot = 0; slot < running_players(s); ++slot)
        if (code != 0 && code == s.players[static_cast<size_t>(slot)].controls.keys[start_action])
            return {session_key::start_press, slot};
    // Shift+F3 restarts the race when the host can; otherwise it acts like F3 alone. In a linked
    // game that gives the refusal, which run_session_key shows as a message.
    if (code == SDL_SCANCODE_F3) {
        session_cabinet* first = player_cabinet(s, 0);
        if (shift && first && first->host && first->host->can_restart_race()) return {session_key::restart_race};
        return {lan_linked(s) ? session_key::lan_reset_refused : session_key::reset};
    }
    switch (code) {
    case SDL_SCANCODE_TAB:
        if (!lan_linked(s)) return {session_key::fast_forward};
        return {};
    case SDL_SCANCODE_F5: return {session_key::render_scale};
    case SDL_SCANCODE_F6: return {session_key::picture_shape};
    case SDL_SCANCODE_F9: return {session_key::frame_timings};
    case SDL_SCANCODE_F12: return {session_key::screenshot};
    case SDL_SCANCODE_F7: return {session_key::layout};
    default: break;
    }
    // Only for a closed menu; with the menu open, handle_session_event has already dealt with F11
    // and Alt+Return.
    if (closed && is_fullscreen_key(s, key)) return {session_key::fullscreen};
    if (code == SDL_SCANCODE_P) return {session_key::pause};
    return {};
}

// Reads nothing from the session, so the caller passes in whether View is held. View turns off
// Start and the shoulders here, while the face buttons and the D-pad work either way.
replay_button replay_button_action(SDL_Gamepad* gamepad, SDL_GamepadButton button, bool view_held) {
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
    case SDL_GAMEPAD_BUTTON_NORTH:
    case SDL_GAMEPAD_BUTTON_EAST:
    case SDL_GAMEPAD_BUTTON_WEST: {
        // The face buttons go by their label: A and Cross play, Y and
        // Triangle go back to the start, wherever the pad has them.
        const SDL_GamepadButtonLabel label =
            gamepad ? SDL_GetGamepadButtonLabel(gamepad, button) : SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
        switch (label) {
        case SDL_GAMEPAD_BUTTON_LABEL_A:
        case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return replay_button::toggle_play;
        case SDL_GAMEPAD_BUTTON_LABEL_Y:
        case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return replay_button::jump;
        // With no gamepad or no known label the position decides: South plays, North goes back to
        // the start, and East and West do nothing.
        case SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN:
            if (button == SDL_GAMEPAD_BUTTON_SOUTH) return replay_button::toggle_play;
            if (button == SDL_GAMEPAD_BUTTON_NORTH) return replay_button::jump;
            return replay_button::none;
        default: return replay_button::none;
        }
    }
    case SDL_GAMEPAD_BUTTON_START: return view_held ? replay_button::none : replay_button::close;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return view_held ? replay_button::none : replay_button::slower;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return view_held ? replay_button::none : replay_button::faster;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return replay_button::previous_car;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return replay_button::next_car;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return replay_button::backwards;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return replay_button::step_forward;
    default: return replay_button::none;
    }
}

button_choice session_button_action(session_state& s, const SDL_GamepadButtonEvent& event, uint64_t now_ms) {
    const int button = event.button;
    if (any_replay_open(s)) {
        // These two are tested before the presser is looked up, so they work from a pad that
        // belongs to no running player.
        if (button == SDL_GAMEPAD_BUTTON_MISC2) return {session_button::replay_toggle_play};
        if (button == SDL_GAMEPAD_BUTTON_MISC5) return {session_button::replay_speed_reset};
    }
    const int slot = pressing_player(s, event.which);
    session_cabinet* presser = player_cabinet(s, slot);
    const bool closed = !menu_open(s);
    if (presser && presser->replay_open) {
        cabinet_input_state& in = presser->input_state;
        // Whether Start may resume the race is the replay's to say: the
        // caller asks it for this choice.
        if (button == SDL_GAMEPAD_BUTTON_START && closed && in.view_held) {
            // Marks the hold as used; otherwise letting go of View afterwards would ask for the
            // menu a second time.
            in.view_hold_consumed = true;
            return {session_button::open_menu, slot};
        }
        return {session_button::replay_action, slot};
    }
    // View alone only starts a hold. Whether it was a plain press is known on release, once no
    // other button has consumed it.
    if (presser && closed && button == SDL_GAMEPAD_BUTTON_BACK) {
        presser->input_state.view_held = true;
        presser->input_state.view_hold_consumed = false;
        presser->input_state.view_hold_start_ms = now_ms;
        return {session_button::view_held, slot};
    }
    button_choice choice;
    // An empty pad slot gives 0, which SDL never uses for a real device, so it can't match the
    // event's pad.
    const auto id_of = [&](int p) {
        SDL_Gamepad* g = s.players[static_cast<size_t>(p)].gamepad;
        return g ? SDL_GetGamepadID(g) : 0;
    };
    // A pad that neither of the first two players holds asks for a rescan, unless a rule below
    // returns something else first.
    if (event.which != id_of(0) && event.which != id_of(1)) choice = {session_button::rescan};
    const bool solo = closed && !any_replay_open(s) && solo_racing(s);
    // Must come before the Start rule below, or View + Start in a solo race would open the menu.
    // Solo implies that cabinet 1 exists, so presser isn't null for slot 0.
    if (solo && slot == 0 && presser->input_state.view_held &&
        (button == SDL_GAMEPAD_BUTTON_START || button == SDL_GAMEPAD_BUTTON_RIGHT_STICK ||
         button == SDL_GAMEPAD_BUTTON_LEFT_SHOULDER || button == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER)) {
        presser->input_state.view_hold_consumed = true;
        return {session_button::hold_consumed, 0};
    }
    if (solo && menu_usable(s) && slot == 0 && button == SDL_GAMEPAD_BUTTON_START)
        return {session_button::open_menu, 0};
    if (presser && closed && menu_usable(s) && button != SDL_GAMEPAD_BUTTON_BACK &&
        button == s.players[static_cast<size_t>(slot)].controls.pads[menu_action])
        return {session_button::open_menu, slot};
    // Goes over all player entries, not just the running ones. In solo play, Start on the pad held
    // for player 2 matches no running player, yet gives a claim with slot 1 here.
    for (int p = 0; p < static_cast<int>(s.players.size()); ++p)
        if (button == SDL_GAMEPAD_BUTTON_START && s.players[static_cast<size_t>(p)].gamepad &&
            event.which == id_of(p))
            return {session_button::claim, p};
    return choice;
}

// ---- The session's own actions ----

void set_free_camera_all(session_state& s, bool on) {
    // The cabinets switch together because session_free_camera asks only cabinet 1's flag and then
    // moves them all.
    for (int view = 0; view < s.view_count(); ++view)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get()) c->set_free_cam(on);
    s.view_deadlines = {};
}

namespace {

// The message is dropped when the menu isn't ready to show it; the key's action doesn't depend on
// it.
void key_toast(session_state& s, const char* text) {
    if (menu_usable(s)) s.menu->toast(text, 4.0, game_menu::toast_side::standard);
}

void key_clear_stream(session_state& s) {
    if (s.audio) SDL_ClearAudioStream(s.audio);
}

} // namespace

int run_session_key(session_state& s, key_choice choice, uint64_t now_ns) {
    session_cabinet* first = player_cabinet(s, 0);
    // Cabinet 1 supplies the current values for many cases below, so without it no key does
    // anything, and the session goes on.
    if (!first) return 0;
    switch (choice.action) {
    case session_key::open_menu:
        open_session_menu(s);
        return 0;
    case session_key::free_camera: {
        // The new state comes from cabinet 1 alone and goes to every cabinet, so one that was out
        // of step falls in line.
        const bool on = !first->free_cam;
        set_free_camera_all(s, on);
        std::fprintf(stderr, "two cabinets: free camera %s\n", on ? "on" : "off");
        key_toast(s, on ? "Free camera on" : "Free camera off");
        s.view_deadlines = {};
        return 0;
    }
    case session_key::join:
        request_player_join(s, 0);
        return 0;
    case session_key::start_press:
        // Only notes the press in the player's input state and doesn't start anything itself.
        if (session_cabinet* c = player_cabinet(s, choice.slot)) c->input_state.pending_press = start_action;
        return 0;
    case session_key::restart_race:
        restart_solo_race(s, true);
        return 0;
    case session_key::lan_reset_refused:
        key_toast(s, "Leave the LAN room before resetting.");
        return 0;
    case session_key::reset:
        return reset_session(s, true) ? 0 : 1;
    case session_key::fast_forward:
        s.fast_forward = true;
        key_clear_stream(s);
        return 0;
    case session_key::render_scale: {
        // Steps through 1 to 6 and round again: 5 % 6 + 1 = 6, then 6 % 6 + 1 = 1. The picture
        // shape below counts from 0 instead, so its 5 goes to (5 + 1) % 6 = 0.
        const int scale = first->settings.scale % 6 + 1;
        for (int slot = 0; slot < running_players(s); ++slot)
            if (session_cabinet* c = player_cabinet(s, slot)) {
                // Each running cabinet gets the same value before apply_render_scale is called
                // once for the session. The changed flag has it saved when the menu next closes.
                c->settings.scale = scale;
                c->settings_changed = true;
            }
        apply_render_scale(s);
        return 0;
    }
    case session_key::picture_shape:
        set_picture_shape_all(s, (first->settings.picture_shape + 1) % 6);
        return 0;
    case session_key::frame_timings:
        s.frame_timings = !s.frame_timings;
        for (int slot = 0; slot < running_players(s); ++slot)
            if (session_cabinet* c = player_cabinet(s, slot)) {
                c->settings.frame_timings = s.frame_timings;
                c->settings_changed = true;
            }
        // The window titles are put back when the timings go off, and a failure there ends the
        // session with code 1.
        if (!s.frame_timings && !restore_window_titles(s)) return 1;
        // Switched on, the statistics start now; off, they are left alone.
        reset_frame_stats(s.stats, s.frame_timings, now_ns);
        return 0;
    case session_key::screenshot:
        s.screenshot_requested = true;
        s.view_deadlines = {};
        return 0;
    case session_key::layout:
        // The layout belongs to the session and not to a cabinet's settings, so no changed flag is
        // set for it.
        s.layout = s.layout == cabinet_layout::side_by_side ? cabinet_layout::top_bottom : cabinet_layout::side_by_side;
        s.view_deadlines = {};
        std::fprintf(stderr, "two cabinets: layout %s\n",
                     s.layout == cabinet_layout::side_by_side ? "side-by-side" : "top-bottom");
        return 0;
    case session_key::fullscreen: {
        // Without a window this is false, so the request is then for windowed mode.
        const bool on = first->display && first->display->window &&
                        !(SDL_GetWindowFlags(first->display->window) & SDL_WINDOW_FULLSCREEN);
        return toggle_fullscreen(s, on) ? 0 : 1;
    }
    // The first branch that fits decides: linked game, open replay, solo race, plain pause, race
    // replay. With two players and no replay open, P just flips the pause. With one player outside
    // a race, not paused and with the free camera off, it opens the race replay if there is one.
    case session_key::pause: {
        // In a linked game only the host pauses, for every computer.
        if (lan_linked(s) && !any_replay_open(s)) {
            // A null answer means the key was taken; otherwise the text says why not and is shown.
            // The division turns nanoseconds into the milliseconds the link expects.
            if (const char* refused = lan_pause_key(s.lan_link, now_ns / 1'000'000)) key_toast(s, refused);
            return 0;
        }
        if (any_replay_open(s)) {
            // When an interrupted race can resume, the menu opens and the replay stays; otherwise
            // the replay closes and play goes on at once.
            if (replay_can_resume_race(s)) {
                open_session_menu(s);
            } else {
                close_replays(s);
                s.paused = false;
            }
        } else if (solo_racing(s) && menu_usable(s)) {
            // In a race P is the menu's key, which pauses at once.
            open_session_menu(s);
            // session_menu_change would set this only later in the pass, but the message printed
            // below already reads it. If the menu didn't open, the game isn't paused.
            s.paused = s.menu->is_open && !s.menu_over_attract;
        } else if (s.paused || s.player_count > 1 || first->free_cam) {
            // With the free camera on, P has to stay a plain pause, so that the camera can fly
            // through a stopped game instead of a replay opening.
            s.paused = !s.paused;
        } else if (replay_support* r = first->host->replay(); r && r->replay_available()) {
            open_race_replay(s, true, false);
            s.paused = true;
        } else {
            s.paused = !s.paused;
        }
        std::fprintf(stderr,
                     "local session: %s at frame %d (player cabinets=%d, live monitor=%s, retired cabinets=%zu)\n",
                     s.paused ? "paused" : "resumed", s.frames, s.player_count,
                     s.cabinets[live_monitor_slot] ? "on" : "off", s.retired_cabinets.size());
        // Runs for pausing and resuming alike, so sound queued before the key isn't heard after
        // it.
        key_clear_stream(s);
        return 0;
    }
    case session_key::replay_camera: replay_set_option(s, choice.slot, 2); return 0;
    case session_key::replay_jump: replay_jump(s); return 0;
    case session_key::replay_toggle_play: replay_toggle_play(s); return 0;
    case session_key::replay_live_camera:
        // The live camera key carries no slot and so goes to each running player, unlike the
        // camera key above, which changes only the player who owns it.
        for (int slot = 0; slot < running_players(s); ++slot) replay_set_option(s, slot, 1);
        return 0;
    case session_key::replay_speed_reset: replay_change_speed(s, 0); return 0;
    // The keyboard has no presser, so the step goes to player 1; a gamepad passes its own player's
    // slot instead.
    case session_key::replay_step_forward: replay_step_forward(s, 0); return 0;
    case session_key::replay_backwards: replay_set_direction(s, -1); return 0;
    case session_key::replay_faster: replay_change_speed(s, 1); return 0;
    case session_key::replay_slower: replay_change_speed(s, -1); return 0;
    default:
        return 0;
    }
}
