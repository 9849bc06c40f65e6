/*
 * Builds the session's sound, controls and game pages and applies the changes made on them. The
 * bindings in s.players are the master copy: a callback edits them, then sync_player_controls
 * copies them to the player's running cabinet, reassigns the gamepads and refreshes the menu.
 * Binding rows start a menu capture that hands events to a session_take function, which returns
 * true to end the capture and false to go on listening. Rows hold a session pointer and a player
 * index and look the player up when used, so the session must outlive the pages.
 */
#include "link/session_pages.h"

#include "game/registry.h"
#include "host/controls_pages.h"
#include "host/gamepads.h"
#include "host/program.h"
#include "link/lan/lan.h"
#include "menu/binding_labels.h"
#include "menu/game_menu.h"
#include "startup/control_profile.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Counts running players, stopping before live_monitor_slot. The controls pages use
// session_most_players instead, which can be larger, so a player index there may have no running
// cabinet.
int sp_playing(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// Null for a player who isn't running, which lets pages and callbacks take an index that has gone
// stale since the row was built.
session_cabinet* sp_playing_cabinet(const session_state& s, int slot) {
    return slot >= 0 && slot < sp_playing(s) ? s.cabinets[static_cast<size_t>(slot)].get() : nullptr;
}

// Cabinet 0's host describes the controls for every player, including those without a cabinet, so
// cabinet 0 must exist.
const control_profile& sp_game_controls(const session_state& s) { return s.cabinets[0]->host->controls(); }

// Callers test the result for null before reading channel names or default axes.
const game::io_profile* sp_game_io(const session_state& s) { return game::get_io_profile(s.regions.game_id); }

// A reference into the master copy with no range test: player must be a valid index into
// s.players. A write here reaches the cabinet only once sync_player_controls has run.
player_controls& sp_controls_of(session_state& s, int player) { return s.players[static_cast<size_t>(player)].controls; }

std::string sp_player_name(int player) { return "Player " + std::to_string(player + 1); }

menu_item sp_row(std::string label, std::string help, std::function<void()> activate) {
    menu_item r;
    r.label = std::move(label);
    r.help = std::move(help);
    r.activate = std::move(activate);
    return r;
}

void sp_push(session_state& s, menu_page page) {
    if (s.menu) s.menu->push(std::move(page));
}

// ---- Sound ----

// One volume for every player cabinet, stepped by ten from cabinet 1's.
menu_item sp_volume_row(session_state& s, const char* label, const char* help, int32_t app_settings::*field) {
    session_state* ss = &s;
    menu_item r;
    r.label = label;
    r.help = help;
    // The member pointer picks the volume, so one function serves all three rows. Cabinet 0's
    // number stands for everyone.
    r.value = [ss, field] { return std::to_string(ss->cabinets[0]->settings.*field) + "%"; };
    r.change = [ss, field](int step) {
        // Clamped to 0 to 100: from 95 a step up gives 105, which becomes 100, and the next step
        // down gives 90. From 35 a step up gives 45, as values aren't rounded to tens.
        const int32_t next = std::clamp(ss->cabinets[0]->settings.*field + 10 * step, 0, 100);
        // The same number goes to each running cabinet, so volumes that differed become equal at
        // the first step.
        for (int slot = 0; slot < sp_playing(*ss); ++slot)
            if (session_cabinet* c = sp_playing_cabinet(*ss, slot)) c->settings.*field = next;
        apply_render_scale(*ss);
    };
    return r;
}

// ---- Bindings ----

// Keys the session keeps for itself: a key capture refuses them and goes on.
bool sp_refused_session_key(SDL_Scancode code) {
    // Scancodes name physical key positions, so the refusal doesn't depend on the keyboard layout.
    switch (code) {
    case SDL_SCANCODE_P: case SDL_SCANCODE_5: case SDL_SCANCODE_6: case SDL_SCANCODE_9: case SDL_SCANCODE_TAB:
    case SDL_SCANCODE_SPACE: case SDL_SCANCODE_F2: case SDL_SCANCODE_F3: case SDL_SCANCODE_F4: case SDL_SCANCODE_F5:
    case SDL_SCANCODE_F6: case SDL_SCANCODE_F7: case SDL_SCANCODE_F9: case SDL_SCANCODE_F11: case SDL_SCANCODE_F12:
        return true;
    default:
        return false;
    }
}

// The event type is tested first because SDL_Event is a union: the key fields mean something only
// for a key event.
bool sp_deletes(const SDL_Event& e) {
    return e.type == SDL_EVENT_KEY_DOWN &&
           (e.key.scancode == SDL_SCANCODE_DELETE || e.key.scancode == SDL_SCANCODE_BACKSPACE);
}

// For edits that can take a key away from other players, whose cabinets would otherwise keep the
// old binding.
void sp_sync_every_player(session_state& s) {
    for (int p = 0; p < session_most_players(s); ++p) sync_player_controls(s, p);
}

// Ends a prompt with the player's number counted from one: "Press X" for player 1 becomes "Press X
// (Player 2).".
std::string sp_with_player(const char* text, int player) { return text + std::string(" (") + sp_player_name(player) + ")."; }

// ---- Game ----

bool sp_in_lan_room(const session_state& s) {
    // Roles 3 and 4 count as being in a room; role 0, the idle one, and other values don't.
    const int role = lan_role_of(s.lan.context);
    return role == 3 || role == 4;
}

} // namespace

menu_item session_back_item(session_state& s) {
    session_state* ss = &s;
    // The menu may be gone by the time a row runs, so the pointer is tested in the callback and
    // not when the page is built.
    return sp_row("Back", "Return to the previous menu.", [ss] {
        if (ss->menu) ss->menu->pop();
    });
}

// One player without a profile. The clamp keeps the result from 1 to gamepad_players, so loops up
// to it stay inside arrays of that size; a profile value of 0 gives 1.
int session_most_players(const session_state& s) {
    const int most = s.profile ? s.profile->most_players : 1;
    return std::clamp(most, 1, gamepad_players);
}

// Copies one player's bindings to that player's cabinet but works out the gamepads for all players
// together, since a changed choice can free or take a controller that another player uses. Call it
// after each edit of a player's controls; for a player without a cabinet the copy is skipped and
// the gamepads are still assigned.
void sync_player_controls(session_state& s, int player) {
    if (player < sp_playing(s))
        if (session_cabinet* c = sp_playing_cabinet(s, player)) {
            // A cabinet keeps its own player at index 0: session player 2's bindings go to
            // settings.players[0] of the third cabinet.
            c->settings.players[0] = sp_controls_of(s, player);
            c->settings_changed = true;
        }
    std::array<SDL_Gamepad*, gamepad_players> handles{};
    std::array<const player_controls*, gamepad_players> players{};
    std::array<SDL_JoystickID, gamepad_players> pinned{};
    for (int p = 0; p < gamepad_players; ++p) {
        const auto i = static_cast<size_t>(p);
        handles[i] = s.players[i].gamepad;
        // Players beyond the game's limit keep a null entry, though their open handle and pinned
        // id are still passed on.
        if (p < session_most_players(s)) players[i] = &s.players[i].controls;
        pinned[i] = static_cast<SDL_JoystickID>(s.players[i].joined_pad);
    }
    // A true result clears the recorded pad state of the running cabinets, so input from the
    // previous assignment doesn't carry over to the new one.
    if (open_gamepads(handles, players, false, pinned))
        for (int slot = 0; slot < sp_playing(s); ++slot)
            if (session_cabinet* c = sp_playing_cabinet(s, slot)) c->input_state.pads = {};
    // open_gamepads works on the local array, so its handles are stored back for every slot,
    // including slots without a player.
    for (size_t i = 0; i < handles.size(); ++i) s.players[i].gamepad = handles[i];
    if (s.menu) s.menu->refresh();
}

// ---- Sound ----

menu_page build_session_sound_page(session_state& s) {
    session_state* ss = &s;
    menu_page page;
    page.title = "Sound";
    if (s.profile && s.profile->version == 1) page.help = "Live Monitor is always muted. Only player audio is mixed.";
    page.items.push_back(sp_volume_row(s, "Volume", "Overall game volume.", &app_settings::volume));
    page.items.push_back(
        sp_volume_row(s, "Music", "Music volume; only one cabinet supplies music.", &app_settings::music_volume));
    page.items.push_back(sp_volume_row(s, "Effects and voices", "Volume for effects and voices from all players.",
                                    &app_settings::effects_volume));
    // A single player's host rows go directly on this page. With several players, each one whose
    // host has sound rows gets a row leading to a page of their own.
    if (sp_playing(s) <= 1) {
        for (menu_item& r : s.cabinets[0]->host->sound_menu_items()) page.items.push_back(std::move(r));
    } else {
        for (int p = 0; p < sp_playing(s); ++p)
            if (session_cabinet* c = sp_playing_cabinet(s, p); c && !c->host->sound_menu_items().empty())
                page.items.push_back(sp_row(sp_player_name(p), "This player's sound settings.",
                                         [ss, p] { sp_push(*ss, build_session_player_sound_page(*ss, p)); }));
    }
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_player_sound_page(session_state& s, int player) {
    menu_page page;
    page.title = sp_player_name(player) + " sound";
    // A player who has stopped running gets a page with just the Back row.
    if (session_cabinet* c = sp_playing_cabinet(s, player))
        page.items = c->host->sound_menu_items();
    page.items.push_back(session_back_item(s));
    return page;
}

// ---- Controls ----

menu_page build_session_controls_page(session_state& s) {
    session_state* ss = &s;
    menu_page page;
    page.title = "Controls";
    // Goes up to the game's player limit, not the running count, so controls can be set up before
    // a player joins.
    for (int p = 0; p < session_most_players(s); ++p) {
        menu_item r = sp_row(sp_player_name(p), "This player's controller, keys, buttons and axes.",
                          [ss, p] { sp_push(*ss, build_session_player_controls_page(*ss, p)); });
        // Asked for again when the menu shows the row, so the label follows a controller being
        // connected, swapped or removed.
        r.value = [ss, p] { return session_controller_label(*ss, p); };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(sp_row("Swap controllers", "Swap Player 1 and Player 2's connected controllers.",
                             [ss] { swap_session_controllers(*ss); }));
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_player_controls_page(session_state& s, int player) {
    session_state* ss = &s;
    menu_page page;
    page.title = sp_player_name(player);
    menu_item controller;
    controller.label = "Controller";
    controller.help = "Choose any free controller, a specific controller, or none.";
    controller.value = [ss, player] { return session_controller_label(*ss, player); };
    controller.change = [ss, player](int step) { change_session_controller(*ss, player, step); };
    page.items.push_back(std::move(controller));
    page.items.push_back(sp_row("Keyboard", "Change this player's keyboard bindings.",
                             [ss, player] { sp_push(*ss, build_session_keyboard_page(*ss, player)); }));
    page.items.push_back(sp_row("Pad buttons", "Change this player's controller buttons.",
                             [ss, player] { sp_push(*ss, build_session_pad_buttons_page(*ss, player)); }));
    const game::io_profile* io = sp_game_io(s);
    bool analog = false;
    // True when at least one of the eight channels has a name. io is tested in the loop condition,
    // so a game without a profile runs no pass and gets no axes row.
    for (int c = 0; io && c < 8; ++c) analog = analog || !io->analog_names[static_cast<size_t>(c)].empty();
    if (analog)
        page.items.push_back(sp_row("Analog axes", s.profile ? s.profile->axes_help : "",
                                 [ss, player] { sp_push(*ss, build_session_analog_axes_page(*ss, player)); }));
    // Takes effect at once; sync_player_controls refreshes the open menu.
    page.items.push_back(sp_row("Reset to defaults", "Restore this player's original controller and keyboard bindings.",
                             [ss, player] { reset_session_player_controls(*ss, player); }));
    page.items.push_back(session_back_item(s));
    return page;
}

// The stored choice is "none", "auto" or a controller's GUID, tested in that order, so "none" wins
// even while a handle is open. For a GUID the open gamepad must match it: if player 1 chose one
// model and holds another, the label says the chosen pad isn't connected.
std::string session_controller_label(const session_state& s, int player) {
    const player_slot& p = s.players[static_cast<size_t>(player)];
    // The name stays null without an open gamepad, and SDL can also return null for an open one,
    // so both the pointer and the first character are tested.
    const char* name = p.gamepad ? SDL_GetGamepadName(p.gamepad) : nullptr;
    const bool named = name && *name;
    if (p.controls.pad == "none") return "None";
    if (p.controls.pad == "auto") return named ? "Any pad: " + std::string(name) : "Any pad (none connected)";
    if (p.gamepad && gamepad_guid(SDL_GetGamepadID(p.gamepad)) == p.controls.pad)
        return named ? std::string(name) : "Chosen pad";
    return "Chosen pad (not connected)";
}

void change_session_controller(session_state& s, int player, int step) {
    const std::vector<std::string> choices = pad_choices();
    // With no list there is nothing to step through, and the player's present choice is kept.
    if (choices.empty()) {
        std::fprintf(stderr, "two cabinets: could not enumerate controllers: %s\n", SDL_GetError());
        return;
    }
    std::string& pad = sp_controls_of(s, player).pad;
    pad = stepped_pad_choice(choices, pad, step);
    // A specific controller belongs to one player: anyone else who had chosen it falls back to
    // "auto". Several players may share "auto" or "none", so those are left alone.
    if (pad != "auto" && pad != "none")
        for (int p = 0; p < session_most_players(s); ++p)
            if (p != player && sp_controls_of(s, p).pad == pad) sp_controls_of(s, p).pad = "auto";
    // Drops the pins of every player, since a pin from an earlier join or swap would compete with
    // the new choice.
    for (player_slot& p : s.players) p.joined_pad = 0;
    // The player who made the choice is synced first. The others follow because one of them may
    // just have been set to "auto" and their cabinets need that copy too.
    sync_player_controls(s, player);
    for (int p = 0; p < session_most_players(s); ++p)
        if (p != player) sync_player_controls(s, p);
}

// Swaps the controller choices and the open handles of the first two players; their key, button
// and axis bindings stay where they are. The handles are then pinned by instance id, so that the
// reassignment in sync_player_controls is told which controller each of them now holds.
void swap_session_controllers(session_state& s) {
    player_slot& one = s.players[0];
    player_slot& two = s.players[1];
    std::swap(one.controls.pad, two.controls.pad);
    std::swap(one.gamepad, two.gamepad);
    // SDL uses 0 for no valid joystick id, so 0 serves as "nothing pinned".
    one.joined_pad = one.gamepad ? static_cast<int>(SDL_GetGamepadID(one.gamepad)) : 0;
    two.joined_pad = two.gamepad ? static_cast<int>(SDL_GetGamepadID(two.gamepad)) : 0;
    // A controller that asked to join as player 2 stays with player 2.
    if (two.claimed_pad != 0) two.joined_pad = two.claimed_pad;
    // Comes last so that a join still waiting to be served overrides both the swap and an earlier
    // claim. It applies only while one player is running.
    if (s.join_requested && s.joining_pad != 0 && s.player_count == 1) two.joined_pad = s.joining_pad;
    sync_player_controls(s, 0);
    sync_player_controls(s, 1);
}

void reset_session_player_controls(session_state& s, int player) {
    const control_profile& profile = sp_game_controls(s);
    std::array<int8_t, 8> axes{};
    if (const game::io_profile* io = sp_game_io(s))
        for (size_t c = 0; c < axes.size(); ++c) axes[c] = static_cast<int8_t>(io->analog_axis[c]);
    // A reference, so the assignment below replaces the stored controls as a whole. The fields set
    // after it must stay after it, or the defaults would overwrite them.
    player_controls& own = sp_controls_of(s, player);
    // Players 1 and 2 have the game's two default key sets; players 3 and 4 no keys.
    own = default_player_controls(profile, std::min(player, 1), axes);
    // Player index 2 and up borrowed the second key set through the min above; clearing it here
    // keeps them from sharing player 2's keys.
    if (player >= 2) own.keys.fill(0);
    own.pad = "auto";
    own.steering_curve = profile.steering_curve != 0;
    // The restored keys take precedence: if player 2 had bound one of player 1's default keys,
    // resetting player 1 sets that binding of player 2 to 0. Zero means unbound and is skipped, as
    // it would match any other unbound action.
    for (int p = 0; p < session_most_players(s); ++p) {
        if (p == player) continue;
        for (int32_t& key : sp_controls_of(s, p).keys)
            if (key != 0 && std::find(own.keys.begin(), own.keys.end(), key) != own.keys.end()) key = 0;
    }
    // Everyone is synced, because the loop above may have cleared keys of other players.
    sp_sync_every_player(s);
}

// ---- Bindings ----

bool session_take_key(session_state& s, int player, int action, const SDL_Event& event) {
    // Other events, such as a key release or a gamepad movement, leave the capture waiting.
    if (event.type != SDL_EVENT_KEY_DOWN) return false;
    const SDL_Scancode code = event.key.scancode;
    int32_t& binding = sp_controls_of(s, player).keys[static_cast<size_t>(action)];
    // Delete and Backspace unbind the action and so can't be bound themselves; a key without a
    // scancode is handled the same way.
    if (code == SDL_SCANCODE_UNKNOWN || code == SDL_SCANCODE_DELETE || code == SDL_SCANCODE_BACKSPACE) {
        binding = 0;
    } else {
        // Refused before anything is changed, so the old binding stays and the capture waits for
        // another key.
        if (sp_refused_session_key(code)) return false;
        // A key is bound to one action of one player.
        for (player_slot& p : s.players)
            for (int32_t& key : p.controls.keys)
                if (key == code) key = 0;
        // Must follow the sweep above, which also covers this action: pressing the key it already
        // has clears it there and sets it again here.
        binding = code;
    }
    sp_sync_every_player(s);
    return true;
}

bool session_take_pad_button(session_state& s, int player, int action, const SDL_Event& event) {
    // There are three outcomes: none keeps the capture waiting, back_out ends it with the binding
    // untouched, and anything else carries a code to store.
    const pad_capture got = capture_pad_button(event, action);
    if (got.kind == pad_capture::none) return false;
    if (got.kind == pad_capture::back_out) return true;
    const int code = got.code;  // -1 when cleared
    // The code moves within this player's page; other players keep theirs.
    std::array<int32_t, input_action_count>& pads = sp_controls_of(s, player).pads;
    // Clearing skips the sweep, since there is no button to take from another action. The sweep
    // covers the game's pad_actions, with out-of-range entries passed over, so an action outside
    // that list keeps its code even if it is the same.
    if (code != -1)
        for (int32_t a : sp_game_controls(s).pad_actions)
            if (a >= 0 && a < input_action_count && pads[static_cast<size_t>(a)] == code) pads[static_cast<size_t>(a)] = -1;
    // Stored after the sweep, which would otherwise wipe a code pressed again for the same action.
    pads[static_cast<size_t>(action)] = code;
    // One sync is enough here, unlike for keys, because no other player's bindings were touched.
    sync_player_controls(s, player);
    return true;
}

bool session_take_axis(session_state& s, int player, int channel, const SDL_Event& event) {
    std::array<int8_t, 8>& analog = sp_controls_of(s, player).analog;
    // Tested before the axis events, so Delete or Backspace on the keyboard unbinds the channel;
    // -1 marks it as unbound.
    if (sp_deletes(event)) {
        analog[static_cast<size_t>(channel)] = -1;
        sync_player_controls(s, player);
        return true;
    }
    if (event.type != SDL_EVENT_GAMEPAD_AXIS_MOTION) return false;
    const int axis = event.gaxis.axis;
    const int value = event.gaxis.value;
    // A stick axis counts in either direction, hence the absolute value, while a trigger rests at
    // 0 and only rises. Both must reach trigger_press, so a slight drift of a resting stick
    // doesn't end the capture.
    const bool stick = axis >= SDL_GAMEPAD_AXIS_LEFTX && axis <= SDL_GAMEPAD_AXIS_RIGHTY && std::abs(value) >= trigger_press;
    const bool trigger =
        (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) && value >= trigger_press;
    if (!stick && !trigger) return false;
    // Within a player an axis drives one channel: if channel 0 uses axis 0 and channel 2 takes it,
    // channel 0 becomes -1. Other players may use the same axis on their own controllers.
    for (size_t c = 0; c < analog.size(); ++c)
        if (static_cast<int>(c) != channel && analog[c] == axis) analog[c] = -1;
    // SDL's gamepad axes run from 0 to 5, so the value fits int8_t and can't be mistaken for -1.
    analog[static_cast<size_t>(channel)] = static_cast<int8_t>(axis);
    sync_player_controls(s, player);
    return true;
}

menu_page build_session_keyboard_page(session_state& s, int player) {
    session_state* ss = &s;
    const control_profile& profile = sp_game_controls(s);
    menu_page page;
    page.title = sp_player_name(player) + " keyboard";
    for (int a = 0; a < input_action_count; ++a) {
        const char* name = profile.labels[static_cast<size_t>(a)];
        // An action without a label isn't used by this game's controls and gets no row, so the row
        // number isn't the action number; the callbacks capture the action itself.
        if (!name) continue;
        // Put together once per row and copied into the callback, which runs long after this loop
        // has ended.
        const std::string prompt = sp_with_player((std::string("Press a key for ") + name).c_str(), player) +
                                   " Backspace or Delete clears it; Esc keeps it.";
        menu_item r = sp_row(name, "Select, then press the key to use. Delete clears it. Esc keeps the current binding.",
                          [ss, player, a, prompt] {
                              ss->menu->capture(
                                  prompt, [ss, player, a](const SDL_Event& e) { return session_take_key(*ss, player, a, e); },
                                  [] {});
                          });
        // Read from the master copy when shown, so a key lost to another action or player appears
        // as cleared after the next refresh.
        r.value = [ss, player, a] { return key_label(sp_controls_of(*ss, player).keys[static_cast<size_t>(a)]); };
        // Does what Delete does during a capture, without starting one. Clearing takes no key from
        // anyone else, so syncing this player is enough.
        r.clear = [ss, player, a] {
            sp_controls_of(*ss, player).keys[static_cast<size_t>(a)] = 0;
            sync_player_controls(*ss, player);
        };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_pad_buttons_page(session_state& s, int player) {
    session_state* ss = &s;
    const control_profile& profile = sp_game_controls(s);
    menu_page page;
    page.title = sp_player_name(player) + " pad buttons";
    // Follows the game's own list, so the rows appear in its order and not by action number.
    for (int a : profile.pad_actions) {
        // The list may hold numbers that are no action; they are skipped before being used as an
        // index into labels.
        if (a < 0 || a >= input_action_count) continue;
        const char* name = profile.labels[static_cast<size_t>(a)];
        if (!name) continue;
        const std::string prompt = sp_with_player((std::string("Press a controller button for ") + name).c_str(), player) +
                                   " Delete clears it; Esc keeps it.";
        menu_item r = sp_row(name, "Select, then press a controller button or trigger. Y or Delete clears it.",
                          [ss, player, a, prompt] {
                              ss->menu->capture(
                                  prompt,
                                  [ss, player, a](const SDL_Event& e) { return session_take_pad_button(*ss, player, a, e); },
                                  [] {});
                          });
        r.value = [ss, player, a] { return pad_button_label(sp_controls_of(*ss, player).pads[static_cast<size_t>(a)]); };
        // An unbound button is -1, while an unbound key is 0; the two must not be mixed up.
        r.clear = [ss, player, a] {
            sp_controls_of(*ss, player).pads[static_cast<size_t>(a)] = -1;
            sync_player_controls(*ss, player);
        };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_analog_axes_page(session_state& s, int player) {
    session_state* ss = &s;
    const control_profile& profile = sp_game_controls(s);
    menu_page page;
    page.title = sp_player_name(player) + " analog axes";
    // Offered only when the game's control profile has a steering curve.
    if (profile.steering_curve) {
        menu_item curve;
        curve.label = "Steering curve";
        curve.help = "Arcade keeps the original response. Standard (default) softens small stick movements, ramps "
                     "keyboard/D-pad steering up and back to center, and progressively limits steering range and "
                     "sudden changes as speed rises. Pedals and course/initials selection are unchanged.";
        curve.value = [ss, player] {
            return std::string(sp_controls_of(*ss, player).steering_curve ? "Standard" : "Arcade");
        };
        curve.change = [ss, player](int step) {
            bool& on = sp_controls_of(*ss, player).steering_curve;
            // There are two states, so an odd step switches and an even one ends where it began:
            // -1 % 2 is -1 and switches, 2 % 2 is 0 and doesn't.
            if (step % 2 != 0) on = !on;
            sync_player_controls(*ss, player);
        };
        page.items.push_back(std::move(curve));
    }
    // Without an io profile the page has no channel rows. Unnamed channels are skipped, and the
    // callbacks keep the channel number, which is the index into the player's analog array.
    if (const game::io_profile* io = sp_game_io(s))
        for (int c = 0; c < 8; ++c) {
            const std::string_view name = io->analog_names[static_cast<size_t>(c)];
            if (name.empty()) continue;
            menu_item r = sp_row(std::string(name), "Select and move a stick axis or squeeze a trigger.", [ss, player, c] {
                ss->menu->capture("Move the desired stick axis or squeeze a trigger. Esc keeps the current binding.",
                                  [ss, player, c](const SDL_Event& e) { return session_take_axis(*ss, player, c, e); },
                                  [] {});
            });
            r.value = [ss, player, c] {
                return std::string(axis_label(sp_controls_of(*ss, player).analog[static_cast<size_t>(c)]));
            };
            r.clear = [ss, player, c] {
                sp_controls_of(*ss, player).analog[static_cast<size_t>(c)] = -1;
                sync_player_controls(*ss, player);
            };
            page.items.push_back(std::move(r));
        }
    page.items.push_back(session_back_item(s));
    return page;
}

// ---- Game ----

void change_session_play_style(session_state& s) {
    // The hosts commit their machine settings before the style flips below, while the session and
    // the cabinets still hold the old one.
    if (sp_playing(s) > 0)
        for (int slot = 0; slot < sp_playing(s); ++slot)
            if (session_cabinet* c = sp_playing_cabinet(s, slot)) c->host->commit_machine_settings();
    s.pc_play_style = !s.pc_play_style;
    // The session's flag and the global one of the same name must stay equal, so they change
    // together.
    pc_play_style = s.pc_play_style;
    for (int slot = 0; slot < sp_playing(s); ++slot)
        if (session_cabinet* c = sp_playing_cabinet(s, slot)) {
            // The cabinet stores the opposite sense: PC style on means arcade_mode off. The host
            // is told last, when both the flag and the setting are already in place.
            c->settings.arcade_mode = !s.pc_play_style;
            c->settings_changed = true;
            c->host->after_settings_change();
        }
    // The restart itself is left to the loop; the second flag tells it that this reset comes from
    // a change of style.
    s.reset_requested = true;
    s.play_style_changed = true;
    if (s.menu) s.menu->close();
}

menu_page build_session_game_page(session_state& s) {
    session_state* ss = &s;
    menu_page page;
    page.title = "Game";
    if (sp_playing(s) > 1 && s.profile) page.help = s.profile->shared_settings_help;
    // In a LAN room the page holds its help text and Back, so no setting can be changed and no
    // reset requested from here.
    if (sp_in_lan_room(s)) {
        page.help = "Leave the LAN room before changing game or service settings.";
        page.items.push_back(session_back_item(s));
        return page;
    }
    game_host& first = *s.cabinets[0]->host;
    if (first.has_play_style()) {
        menu_item style;
        style.label = "Play style";
        style.help = "PC skips the boot screen and uses free play. Arcade shows the boot screen and uses coins. "
                     "Changing this restarts all active players together, keeping the local session.";
        style.value = [ss] { return std::string(ss->pc_play_style ? "PC" : "Arcade"); };
        // The step is ignored: with two styles, either direction means the other one.
        style.change = [ss](int) { change_session_play_style(*ss); };
        page.items.push_back(std::move(style));
    }
    // A single player sees all of the host's game rows here. With several, the per-player rows
    // move to pages of their own, and the shared ones are taken from the first cabinet's host and
    // appear once.
    if (sp_playing(s) <= 1) {
        for (menu_item& r : first.game_menu_items()) page.items.push_back(std::move(r));
    } else {
        for (int p = 0; p < sp_playing(s); ++p)
            page.items.push_back(sp_row(sp_player_name(p), s.profile ? s.profile->player_settings_help : "",
                                     [ss, p] { sp_push(*ss, build_session_player_game_page(*ss, p)); }));
        for (menu_item& r : first.shared_menu_items()) page.items.push_back(std::move(r));
    }
    // Leaves a request and closes the menu, so the cabinets aren't restarted while their own menu
    // rows are still on the stack.
    page.items.push_back(sp_row("Reset game", "Restart the active cabinets, keeping all players and their settings.", [ss] {
        ss->reset_requested = true;
        if (ss->menu) ss->menu->close();
    }));
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_player_game_page(session_state& s, int player) {
    menu_page page;
    page.title = sp_player_name(player) + " game";
    // The rows come from this player's own host, so changes reach that cabinet. Without a running
    // cabinet only Back is left.
    if (session_cabinet* c = sp_playing_cabinet(s, player)) page.items = c->host->player_menu_items();
    page.items.push_back(session_back_item(s));
    return page;
}

menu_page build_session_player_options_page(session_state& s, int player) {
    menu_page page;
    page.title = sp_player_name(player) + " options";
    // Control rows come before game rows, the same order the pause page uses for a single player.
    if (session_cabinet* c = sp_playing_cabinet(s, player)) {
        page.items = c->host->extra_control_items();
        for (menu_item& r : c->host->extra_game_items()) page.items.push_back(std::move(r));
    }
    page.items.push_back(session_back_item(s));
    return page;
}
