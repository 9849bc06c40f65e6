/*
 * Turns SDL events into session changes, carries out what the menu asked for once it closes, and
 * flies the free camera from held keys. An event passes the display log and the button trace, then
 * the fullscreen keys of an open menu, then the menu itself; only what the menu leaves reaches the
 * switch. Keys and buttons are first made into a choice by session_key_action and
 * session_button_action, then run. Session state changes in place, while exit codes and pace
 * resets go back through pass_requests. session_menu_change compares the menu with the flag from
 * its last call, so it must run after the events.
 */
#include "link/session_events.h"

#include "host/presentation.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/session_keys.h"
#include "link/session_menu.h"
#include "link/session_replay.h"
#include "link/session_players.h"
#include "link/session_status.h"
#include "link/session_test_timeline.h"
#include "startup/control_profile.h"

#include <algorithm>
#include <cstdio>

namespace {

bool session_menu_open(const session_state& s) { return s.menu && s.menu->is_open; }

// The live monitor has its own slot in the cabinets, so the cap keeps player loops from treating
// it as a player.
int running_count(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// The running player whose gamepad has this identity; -1 none.
int player_of_pad(const session_state& s, SDL_JoystickID id) {
    for (int slot = 0; slot < running_count(s); ++slot) {
        SDL_Gamepad* g = s.players[static_cast<size_t>(slot)].gamepad;
        if (g && SDL_GetGamepadID(g) == id) return slot;
    }
    return -1;
}

// True only when the monitor has a display of its own. If it shares cabinet 1's display, the
// window is the main one, and closing that must end the session rather than switch the monitor
// off.
bool live_monitor_window(const session_state& s, SDL_WindowID id) {
    const session_cabinet* m = s.cabinets[live_monitor_slot].get();
    return m && m->display && m->display->window && s.cabinets[0] && m->display != s.cabinets[0]->display &&
           SDL_GetWindowID(m->display->window) == id;
}

// View released: the session menu, when the hold was a plain press.
void view_released(session_state& s, int slot) {
    session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
    if (!c) return;
    cabinet_input_state& in = c->input_state;
    // When a solo racer's menu action sits on View, the press can't open the menu at once, because
    // it may begin a View combination. session_button_action only records the hold, and the menu
    // opens here on release.
    const bool solo_menu_button = s.player_count == 1 && lan_role_of(s.lan.context) == 0 && c->host &&
                                  c->host->replay() && c->host->racing() &&
                                  s.players[static_cast<size_t>(slot)].controls.pads[menu_action] ==
                                      SDL_GAMEPAD_BUTTON_BACK;
    // A combination such as View + left shoulder has marked the hold consumed by now, so letting
    // go of View doesn't open the menu as well.
    if ((s.paused || c->replay_open || solo_menu_button) && in.view_held && !in.view_hold_consumed)
        open_session_menu(s);
    in.view_held = false;
    in.view_hold_consumed = false;
}

void controllers_changed(session_state& s, const SDL_Event& event) {
    const bool removed = event.type == SDL_EVENT_GAMEPAD_REMOVED || event.type == SDL_EVENT_JOYSTICK_REMOVED;
    const SDL_JoystickID id = event.type == SDL_EVENT_JOYSTICK_REMOVED || event.type == SDL_EVENT_JOYSTICK_ADDED
                                  ? event.jdevice.which
                                  : event.gdevice.which;
    // Looked up before the rescan, since the lookup compares the gamepad handles the players hold
    // now and the rescan may replace them.
    const int player = removed ? player_of_pad(s, id) : -1;
    rescan_session_gamepads(s);
    // SDL reports a lost gamepad as a joystick too. Stopping here for the joystick event leaves
    // only the gamepad event to cancel a join or retire a player; added and remapped controllers
    // need no more than the rescan.
    if (!removed || event.type == SDL_EVENT_JOYSTICK_REMOVED) return;
    // A pad waiting to join may belong to no running player yet, so it is tested before the check
    // that returns for player -1.
    if (s.join_requested && s.joining_pad == static_cast<int>(id)) {
        cancel_queued_join(s);
        return;
    }
    if (player < 0 || s.player_count < 2) return;
    // A refused retirement keeps the player in the game: the session goes on.
    if (s.profile && s.profile->retire_disconnected)
        retire_player(s, player);
    else
        std::fprintf(stderr, "two cabinets: player %d controller disconnected; keeping split-screen session\n",
                     player + 1);
}

// A button on the presser's open replay, by the replay button map.
void replay_pad_button(session_state& s, int slot, const SDL_GamepadButtonEvent& button) {
    session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
    if (!c) return;
    const auto pressed = static_cast<SDL_GamepadButton>(button.button);
    // Start may hand back to the race the replay interrupted.
    if (pressed == SDL_GAMEPAD_BUTTON_START && replay_can_resume_race(s)) {
        // Tested ahead of the button map, where Start would close the replay.
        open_session_menu(s);
        return;
    }
    switch (replay_button_action(s.players[static_cast<size_t>(slot)].gamepad, pressed, c->input_state.view_held)) {
    case replay_button::toggle_play: replay_toggle_play(s); break;
    case replay_button::jump: replay_jump(s); break;
    case replay_button::close:
        close_replays(s);
        if (s.menu && s.menu->ready())
            s.menu->toast("Replay closed; live race restored", 4.0, game_menu::toast_side::standard);
        break;
    case replay_button::slower: replay_change_speed(s, -1); break;
    case replay_button::faster: replay_change_speed(s, 1); break;
    case replay_button::previous_car: replay_command(s, slot, -1); break;
    case replay_button::next_car: replay_command(s, slot, 1); break;
    case replay_button::backwards: replay_set_direction(s, -1); break;
    case replay_button::step_forward: replay_step_forward(s, slot); break;
    case replay_button::none: break;
    }
}

void gamepad_button(session_state& s, const SDL_GamepadButtonEvent& button, uint64_t now_ms) {
    const button_choice choice = session_button_action(s, button, now_ms);
    switch (choice.action) {
    case session_button::open_menu: open_session_menu(s); break;
    case session_button::rescan: rescan_session_gamepads(s); break;
    case session_button::replay_toggle_play: replay_toggle_play(s); break;
    case session_button::replay_speed_reset: replay_change_speed(s, 0); break;
    case session_button::replay_action: replay_pad_button(s, choice.slot, button); break;
    case session_button::claim: claim_player_one(s, choice.slot); break;
    // view_held and hold_consumed land here: session_button_action has already noted them in the
    // cabinet's input state, so nothing is left to do.
    default:
        break;
    }
}

} // namespace

void handle_session_event(session_state& s, session_picture_state& p, const SDL_Event& event, bool input_trace,
                          uint64_t now_ms, pass_requests& out) {
    const local_display* first = s.cabinets[0] ? s.cabinets[0]->display.get() : nullptr;
    if (first && log_display_event(event, first->window, first->renderer)) s.traced_redraws = 3;
    if (input_trace && (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || event.type == SDL_EVENT_GAMEPAD_BUTTON_UP))
        std::fputs(input_trace_line(s, event.gbutton, now_ms).c_str(), stderr);

    // Handled before the menu sees the event. If the menu took the release of Tab, fast forward
    // would stay on.
    if (event.type == SDL_EVENT_KEY_UP && event.key.scancode == SDL_SCANCODE_TAB) s.fast_forward = false;
    // While the menu is open these keys would go to it first, so they are caught here; with it
    // closed, session_key_action finds them. A menu with a capture handler set still gets them as
    // ordinary keys.
    if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat && session_menu_open(s) && !s.menu->capture_handler &&
        (event.key.scancode == SDL_SCANCODE_F11 ||
         (event.key.scancode == SDL_SCANCODE_RETURN && (event.key.mod & SDL_KMOD_ALT)))) {
        const bool on = !(SDL_GetWindowFlags(first->window) & SDL_WINDOW_FULLSCREEN);
        if (!toggle_fullscreen(s, on)) out.exit_code = 1;
        s.menu->refresh();
        return;
    }
    if (s.menu && s.menu->handle_event(event)) return;

    switch (event.type) {
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_BACK)
            if (const int slot = player_of_pad(s, event.gbutton.which); slot >= 0) view_released(s, slot);
        break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        if (live_monitor_window(s, event.window.windowID)) {
            // Closing the monitor's window counts as switching the setting off. The changed flag
            // marks it for saving, and the reset brings the session into line with it.
            session_cabinet& c = *s.cabinets[0];
            c.settings.live_monitor = 0;
            c.settings_changed = true;
            if (!reset_session(s, false)) out.exit_code = 1;
        } else {
            s.running = false;
        }
        break;
    case SDL_EVENT_QUIT: s.running = false; break;
    case SDL_EVENT_DID_ENTER_FOREGROUND:
        out.foreground = true;
        out.reset_pace = true;
        break;
    case SDL_EVENT_KEY_DOWN:
        // The exit code is written only when it isn't zero, so a later key that succeeds can't
        // wipe out a failure from earlier in the same pass.
        if (const key_choice choice = session_key_action(s, event.key); choice.action != session_key::none)
            if (const int code = run_session_key(s, choice, SDL_GetTicksNS())) out.exit_code = code;
        break;
    case SDL_EVENT_GAMEPAD_ADDED:
    case SDL_EVENT_GAMEPAD_REMOVED:
    case SDL_EVENT_GAMEPAD_REMAPPED:
    case SDL_EVENT_JOYSTICK_ADDED:
    case SDL_EVENT_JOYSTICK_REMOVED: controllers_changed(s, event); break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: gamepad_button(s, event.gbutton, now_ms); break;
    case SDL_EVENT_RENDER_DEVICE_RESET: forget_render_device(s, p); break;
    default: break;
    }
}

// Acts only on a change: a menu that stays open or stays closed returns at once. Opening ends
// after the pause and the sound. Closing goes on through the monitor, the play style, the machine
// settings and the save, and each step that needs a reset only notes it, so one reset serves them
// all.
void session_menu_change(session_state& s, bool& menu_was_open, pass_requests& out) {
    const bool open = session_menu_open(s);
    if (open == menu_was_open) return;
    menu_was_open = open;
    // Cleared before the sound is decided; left set, it would keep the audio paused after the menu
    // closed.
    if (!open) s.menu_over_attract = false;
    const bool linked = s.lan_link.own_cabinet != 0;
    // The host's closed menu lets the linked game count down and resume.
    if (linked && !open) lan_pause_closed(s.lan_link);
    // A replay keeps the game paused after the menu closes, and a linked game is not paused from
    // here. A menu over the attract mode leaves s.paused false with no replay open, yet the sound
    // below still stops.
    s.paused = ((open && !s.menu_over_attract) || s.replay_mode) && !linked;
    if (s.audio) {
        if (open && s.menu_over_attract && !SDL_ClearAudioStream(s.audio))
            std::fprintf(stderr, "two cabinets: cannot clear audio for the menu: %s\n", SDL_GetError());
        if (s.paused || s.menu_over_attract)
            SDL_PauseAudioStreamDevice(s.audio);
        else
            SDL_ResumeAudioStreamDevice(s.audio);
    }
    if (open) return;

    bool reset = false;
    if (s.monitor_change_requested) {
        // With live_monitor at 1 and no monitor cabinet, wanted is true and the slot is empty, so
        // only a reset can bring them together. When both agree, reopening the monitor is enough.
        const bool wanted = s.cabinets[0] && s.cabinets[0]->settings.live_monitor != 0;
        if (wanted != static_cast<bool>(s.cabinets[live_monitor_slot]))
            reset = true;
        else if (!open_live_monitor(s)) {
            out.exit_code = 1;
            return;
        }
        s.monitor_change_requested = false;
    }
    if (s.play_style_changed) {
        for (int view = 0; view < s.view_count(); ++view)
            if (session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get(); c && c->host) c->host->on_reset();
        s.play_style_changed = false;
    }
    // The call stands left of || so that it runs for each player. The other way round, the first
    // cabinet to need a reset would keep the later ones from applying their settings.
    for (int slot = 0; slot < running_count(s); ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get(); c && c->host)
            reset = c->host->apply_machine_settings() != 0 || reset;
    // Starts at 1 because cabinet 1, index 0, is the source. It follows the loop above, so cabinet
    // 1 has applied its own settings before they are shared.
    for (int view = 1; view < s.view_count(); ++view)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get(); c && c->host && s.cabinets[0])
            reset = c->host->sync_shared_settings(*s.cabinets[0]) || reset;
    bool changed = false;
    for (int view = 0; view < s.view_count(); ++view)
        if (const session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get()) changed = changed || c->settings_changed;
    // A run with quit_after at zero or more doesn't save here. After a failed save the changed
    // flags stay set, as they are cleared only further down.
    if (changed && s.quit_after < 0 && !save_cabinet_files(s)) {
        out.exit_code = 1;
        return;
    }
    // The remove request stays set until the reset succeeds, because it is both the reset's
    // argument and the test for the message below.
    if (reset || s.reset_requested || s.remove_player_requested || s.reset_needed) {
        s.reset_requested = false;
        s.reset_needed = false;
        // Removing player 2 from the menu goes back to one player.
        if (!reset_session(s, s.remove_player_requested)) {
            out.exit_code = 1;
            return;
        }
        if (s.remove_player_requested) {
            s.remove_player_requested = false;
            s.join_button_held = true;
            std::fprintf(stderr, "two cabinets: player 2 removed from menu; returned to solo play\n");
        }
    }
    // Comes after the reset, so it reaches the cabinets that will run next. The fresh input state
    // also drops a pending press or View hold from before.
    for (int slot = 0; slot < running_count(s); ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) {
            c->settings_changed = false;
            // Buttons still held from the menu do nothing until released.
            c->input_state = {};
            for (pad_input_state& pad : c->input_state.pads) {
                pad.start_pad_held = pad.menu_pad_held = pad.touchpad_held = pad.sticks_held = true;
                pad.shoulder_left_held = pad.shoulder_right_held = pad.right_stick_held = true;
                pad.start_key_held = pad.coin_key_held = pad.coin_pad_held = pad.menu_key_held = true;
                pad.combo_used = true;
            }
        }
    serve_service_request(s);
    s.view_deadlines = {};
    out.reset_pace = true;
}

void session_free_camera(session_state& s, const bool* keys, double seconds) {
    session_cabinet* first = s.cabinets[0].get();
    if (!first || !first->free_cam || session_menu_open(s) || !keys) return;
    // A long pass is cut to 0.1 s and a negative one to 0. After a pass of 0.25 s, W moves 35 *
    // 0.1 = 3.5 units, or 14 with Shift.
    const float dt = static_cast<float>(std::min(0.1, std::max(0.0, seconds)));
    auto held = [keys](SDL_Scancode k) { return keys[k] ? 1.0f : 0.0f; };
    const float fast = keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT] ? 4.0f : 1.0f;
    // Opposite keys cancel: W and S together give 0. Shift speeds up the three moves but not the
    // turning or tilting below.
    const float forward = (held(SDL_SCANCODE_W) - held(SDL_SCANCODE_S)) * 35.0f * fast * dt;
    const float sideways = (held(SDL_SCANCODE_D) - held(SDL_SCANCODE_A)) * 35.0f * fast * dt;
    const float up = (held(SDL_SCANCODE_E) - held(SDL_SCANCODE_Q)) * 35.0f * fast * dt;
    const float turn = (held(SDL_SCANCODE_RIGHT) - held(SDL_SCANCODE_LEFT)) * 1.5f * dt;
    const float pitch = (held(SDL_SCANCODE_UP) - held(SDL_SCANCODE_DOWN)) * 1.5f * dt;
    // Without movement the view deadlines must stay as they are, so an idle camera leaves before
    // they are cleared.
    if (forward == 0 && sideways == 0 && up == 0 && turn == 0 && pitch == 0) return;
    for (int view = 0; view < s.view_count(); ++view)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get()) c->free_cam_move(forward, sideways, up, turn, pitch);
    s.view_deadlines = {};
}
