/*
 * Builds the menu pages where each player chooses a controller and binds keys, pad buttons and
 * analog axes. The Controls page and the player's page are returned to the caller, while the
 * binding pages push themselves onto the menu. Rows hold small functions that reach the settings
 * through the host record whenever they are called, so their labels follow changes made elsewhere.
 * Selecting a binding row starts a capture, whose handler writes an accepted input straight into
 * the settings and returns true, or returns false to go on waiting. Changes to the settings are
 * flagged through mark_changed, and new controller choices also reopen the pads.
 */
#include "host/controls_pages.h"

#include "common/log.h"
#include "game/game_types.h"
#include "host/gamepads.h"
#include "host/pause_menu.h"
#include "host/player_input.h"
#include "menu/binding_labels.h"
#include "menu/game_menu.h"
#include "startup/control_profile.h"
#include "startup/settings.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Any number but 0 means the second player, so the index stays inside the pair. The reference is
// to the live settings: writing through it changes them at once.
player_controls& player_of(const controls_pages_host& h, int player) { return h.settings->players[player ? 1 : 0]; }

void mark_changed(controls_pages_host& h) {
    // The flag is optional and is only ever set here; clearing it is left to its owner.
    if (h.settings_changed) *h.settings_changed = true;
}

// The opened pads may have changed with the choices: their edge state starts over.
void reopen_pads(controls_pages_host& h) {
    // Both callbacks are optional, and the edge state is reset only when the refresh returns true.
    if (h.refresh_gamepads && h.refresh_gamepads() && h.reset_gamepad_state) h.reset_gamepad_state();
}

const char* player_suffix(int player) { return player == 0 ? " (player 1)" : " (player 2)"; }

// The action's name in a prompt: the game's, else the generic one.
const char* prompt_name(const control_profile& profile, int action) {
    // The generic name is needed for an action that the profile leaves without a label.
    const char* label = profile.labels[action];
    return label ? label : default_action_names[action];
}

// Whether the player's binding pages show a row for the action.
bool has_action_row(const control_profile& profile, int action, int player) {
    // A null label means that the game doesn't use the action. Player 2 also loses the actions
    // marked for player 1 only.
    return profile.labels[action] && !(player == 1 && profile.player_one_only[action]);
}

bool channel_of_player(const game::io_profile& io, int channel, int player) {
    // Any owner number other than 1 counts as the first player, so a named channel belongs to
    // exactly one of the two.
    return !io.analog_names[channel].empty() &&
           (io.analog_player[channel] == 1 ? 1 : 0) == player;
}

const char* key_help_prefix(int action) {
    if (action == coin_action) return "A coin for this player in Arcade mode (a cabinet's coin slot). ";
    if (action == menu_action) return "Opens this menu (as Esc always does): for a cabinet's button. ";
    return "";
}

const char* pad_help_prefix(int action) {
    if (action == coin_action) return key_help_prefix(action);
    if (action == menu_action)
        return "Opens this menu. L3 + R3 and the touchpad click (when it isn't set to something else) always do too, "
               "and Esc on a keyboard. ";
    return "";
}

// Keys the host keeps for itself (pause, coin, service, fast-forward, the
// F keys): a capture refuses them and goes on.
bool refused_key(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_P: case SDL_SCANCODE_5: case SDL_SCANCODE_6: case SDL_SCANCODE_9: case SDL_SCANCODE_TAB:
    case SDL_SCANCODE_SPACE: case SDL_SCANCODE_F2: case SDL_SCANCODE_F3: case SDL_SCANCODE_F4: case SDL_SCANCODE_F5:
    case SDL_SCANCODE_F6: case SDL_SCANCODE_F9: case SDL_SCANCODE_F11: case SDL_SCANCODE_F12:
        return true;
    default:
        return false;
    }
}

bool clears_binding(SDL_Scancode code) {
    // SDL_SCANCODE_UNKNOWN is 0, the same value that marks an unbound key, so a key SDL can't
    // identify clears the binding too.
    return code == SDL_SCANCODE_UNKNOWN || code == SDL_SCANCODE_DELETE || code == SDL_SCANCODE_BACKSPACE;
}

// The opened pad's GUID text, "none" without one.
std::string opened_guid(SDL_Gamepad* pad) { return pad ? gamepad_guid(SDL_GetGamepadID(pad)) : "none"; }

} // namespace

// ---- Controls and the player's page ----

menu_page build_controls_page(controls_pages_host& host) {
    // The rows keep this pointer and not a copy, so the host record must outlive the page.
    controls_pages_host* h = &host;
    menu_page page;
    page.title = "Controls";
    const int players = host.profile->two_players ? 2 : 1;
    for (int p = 0; p < players; ++p) {
        menu_item r = action_row(p == 0 ? "Player 1" : "Player 2",
                                   p == 0 ? "Player 1's controller, keys and buttons."
                                          : "Player 2's controller, keys and buttons.",
                                   [h, p] { h->menu->push(build_player_controls_page(*h, p)); });
        // A function and not a fixed text, so the label is right again after a swap or a change on
        // the player's page.
        r.value = [h, p] { return pad_choice_label(*h, p); };
        page.items.push_back(std::move(r));
    }
    if (host.profile->two_players)
        page.items.push_back(
            action_row("Swap pads", "Player 1 and player 2 swap controllers.", [h] { swap_pads(*h); }));
    page.items.push_back(back_row(*host.menu));
    return page;
}

menu_page build_player_controls_page(controls_pages_host& host, int player) {
    controls_pages_host* h = &host;
    menu_page page;
    page.title = player == 0 ? "Player 1" : "Player 2";
    menu_item pad;
    pad.label = "Pad";
    pad.help = "Which controller this player uses: any free one, a particular one, or none.";
    pad.value = [h, player] { return pad_choice_label(*h, player); };
    pad.change = [h, player](int step) { change_pad_choice(*h, player, step); };
    page.items.push_back(std::move(pad));
    page.items.push_back(
        action_row("Keyboard", "Change this player's keys.", [h, player] { build_keyboard_page(*h, player); }));
    page.items.push_back(
        action_row("Pad buttons", host.profile->help, [h, player] { build_pad_buttons_page(*h, player); }));
    // The axes row is offered only when at least one named channel belongs to this player; without
    // one its page would hold no channel to bind.
    bool analog = false;
    for (int c = 0; c < 8; ++c) analog = analog || channel_of_player(*host.io, c, player);
    if (analog)
        page.items.push_back(action_row("Analog axes", "Pad axes for this player's analog controls.",
                                            [h, player] { build_analog_axes_page(*h, player); }));
    page.items.push_back(action_row("Reset to defaults", "Put this player's keys and buttons back as they were.",
                                    [h, player] { reset_player_controls(*h, player); }));
    page.items.push_back(back_row(*host.menu));
    return page;
}

std::string pad_choice_label(const controls_pages_host& host, int player) {
    // The player number is used as an index directly here, without the folding player_of does, so
    // it must be 0 or 1.
    SDL_Gamepad* opened = host.player_gamepads ? (*host.player_gamepads)[static_cast<size_t>(player)] : nullptr;
    std::string name;
    if (opened) {
        const char* n = SDL_GetGamepadName(opened);
        // A pad with no name, or an empty one, still gets a text: below, an empty name means that
        // no pad is open.
        name = n && *n ? n : "Gamepad";
    }
    const std::string& choice = player_of(host, player).pad;
    // The stored choice is tested before the opened pad. With "auto" and a pad open the label is
    // "Any pad: " and its name; with a particular pad chosen but absent it is "Chosen pad (not
    // connected)".
    if (choice == "none") return "None";
    if (choice == "auto") return name.empty() ? "Any pad (none connected)" : "Any pad: " + name;
    return name.empty() ? "Chosen pad (not connected)" : name;
}

void change_pad_choice(controls_pages_host& host, int player, int step) {
    const std::vector<std::string> choices = pad_choices();
    // An empty list is taken as a failed enumeration: the choice stays as it was and nothing is
    // marked changed.
    if (choices.empty()) {
        m1::log_line("menu: could not enumerate controllers: %s\n", SDL_GetError());
        return;
    }
    std::string& pad = player_of(host, player).pad;
    pad = stepped_pad_choice(choices, pad, step);
    std::string& other = player_of(host, 1 - player).pad;
    // A particular pad serves one player at a time, so the other player falls back to "auto" when
    // it held the one just chosen. "auto" and "none" may be shared by both.
    if (pad != "auto" && pad != "none" && other == pad) other = "auto";
    mark_changed(host);
    // Called last, when both players' choices are settled, so the pads aren't reopened on a
    // half-made change.
    reopen_pads(host);
}

void swap_pads(controls_pages_host& host) {
    // An empty pair takes the place of absent pads, so the code below needs no null checks. Both
    // texts are then "none", and the swap touches only this local pair.
    std::array<SDL_Gamepad*, 2> none{};
    std::array<SDL_Gamepad*, 2>& opened = host.player_gamepads ? *host.player_gamepads : none;
    const std::string g1 = opened_guid(opened[0]);
    const std::string g2 = opened_guid(opened[1]);
    if (g1 == g2) {
        // Both without a pad, or one device on both: only which player it serves turns round.
        if (host.pads_swapped) *host.pads_swapped = !*host.pads_swapped;
        // The handles change places directly; the stored choices stay as they are and the pads are
        // not reopened.
        std::swap(opened[0], opened[1]);
        return;
    }
    // Each player is given the pad the other has open, whatever the choices were before. If player
    // 1 has a pad on "auto" and player 2 has none, player 1 ends with "none" and player 2 with
    // that pad by its GUID.
    host.settings->players[0].pad = g2;
    host.settings->players[1].pad = g1;
    mark_changed(host);
    reopen_pads(host);
}

void reset_player_controls(controls_pages_host& host, int player) {
    std::array<int8_t, 8> axes{};
    // The default axes come from the game's I/O profile, one for each channel, narrowed to the
    // type the settings store.
    for (size_t c = 0; c < axes.size(); ++c) axes[c] = static_cast<int8_t>(host.io->analog_axis[c]);
    player_controls& own = player_of(host, player);
    // This replaces the player's whole record, so the pad choice has to be set after it.
    own = default_player_controls(*host.profile, player, axes);
    own.pad = "auto";
    // The reset player keeps its keys: the other player gives them up.
    for (int32_t& key : player_of(host, 1 - player).keys)
        if (key != 0 && std::find(own.keys.begin(), own.keys.end(), key) != own.keys.end()) key = 0;
    mark_changed(host);
    reopen_pads(host);
}

// ---- The binding pages ----

pad_capture capture_pad_button(const SDL_Event& event, int action) {
    pad_capture got;
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // For Coin and Menu the test fails and View is bound like any other button; for the
        // actions below Coin it leaves the capture.
        if (event.gbutton.button == SDL_GAMEPAD_BUTTON_BACK && action < coin_action) {
            got.kind = pad_capture::back_out;
        } else {
            got.kind = pad_capture::bind;
            got.code = event.gbutton.button;
        }
    } else if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && event.gaxis.value > trigger_press) {
        // Triggers arrive as axis motion, so they get codes of their own to fit in the same table
        // as the buttons. A stick pushed past the threshold matches neither line and binds
        // nothing.
        if (event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) got = {pad_capture::bind, left_trigger_button};
        else if (event.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) got = {pad_capture::bind, right_trigger_button};
    } else if (event.type == SDL_EVENT_KEY_DOWN &&
               (event.key.scancode == SDL_SCANCODE_DELETE || event.key.scancode == SDL_SCANCODE_BACKSPACE)) {
        got.kind = pad_capture::clear;
    }
    return got;
}

namespace {

// A key for the action: Delete or Backspace clears it, the host's own keys
// are refused, and a key another action (of either player) had leaves it.
bool take_key(controls_pages_host& h, int player, int action, const SDL_Event& event) {
    // False leaves the prompt open, so key releases and pad events are passed over.
    if (event.type != SDL_EVENT_KEY_DOWN) return false;
    const SDL_Scancode code = event.key.scancode;
    int32_t& binding = player_of(h, player).keys[action];
    if (clears_binding(code)) {
        binding = 0;
        mark_changed(h);
        return true;
    }
    // A refused key changes nothing and the prompt waits for another.
    if (refused_key(code)) return false;
    for (player_controls& p : h.settings->players)
        for (int32_t& key : p.keys)
            if (key == code) key = 0;
    // Written after the loop, because the loop also clears this action when it already had the
    // key. Pressing W for an action bound to W sets it to 0 and then back to W.
    binding = code;
    mark_changed(h);
    return true;
}

// A button or a trigger pulled past half for the action. View keeps the
// binding of an action below Coin (View is how a player backs out there);
// Coin and Menu may take it.
bool take_pad_button(controls_pages_host& h, int player, int action, const SDL_Event& event) {
    const pad_capture got = capture_pad_button(event, action);
    if (got.kind == pad_capture::none) return false;
    // True without a write: the capture ends and the old binding stays.
    if (got.kind == pad_capture::back_out) return true;
    if (got.kind == pad_capture::clear) {
        // Unbound is -1 here and not 0 as for keys, because 0 is a real SDL gamepad button.
        player_of(h, player).pads[action] = -1;
        mark_changed(h);
        return true;
    }
    const int code = got.code;
    // The code moves within this player's page; the other player keeps theirs.
    std::array<int32_t, 16>& pads = player_of(h, player).pads;
    // Only the actions listed for pads give up the code; the range test keeps a listed number from
    // indexing outside the table.
    for (int32_t a : h.profile->pad_actions)
        if (a >= 0 && a < input_action_count && pads[a] == code) pads[a] = -1;
    // As with keys, this must follow the loop, which clears the action's own entry when the same
    // button is pressed again.
    pads[action] = code;
    mark_changed(h);
    return true;
}

// A stick pushed or a trigger pulled half way for the channel.
bool take_axis(controls_pages_host& h, int player, int channel, const SDL_Event& event) {
    std::array<int8_t, 8>& analog = player_of(h, player).analog;
    if (event.type == SDL_EVENT_KEY_DOWN &&
        (event.key.scancode == SDL_SCANCODE_DELETE || event.key.scancode == SDL_SCANCODE_BACKSPACE)) {
        // Axis 0 is the left stick's horizontal axis, so an unbound channel has to be -1.
        analog[channel] = -1;
        mark_changed(h);
        return true;
    }
    if (event.type != SDL_EVENT_GAMEPAD_AXIS_MOTION) return false;
    const int axis = event.gaxis.axis;
    const int value = event.gaxis.value;
    // A stick counts in both directions from 16000 of about 32767, near half way, so a small drift
    // at rest doesn't bind. A value of -20000 is accepted, 9000 is not.
    const bool stick = axis >= SDL_GAMEPAD_AXIS_LEFTX && axis <= SDL_GAMEPAD_AXIS_RIGHTY && std::abs(value) >= 16000;
    // A trigger rests at 0 and only rises, so its sign is kept in the test.
    const bool trigger =
        (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) && value >= 16000;
    if (!stick && !trigger) return false;
    // Only this player's other channels lose the axis; entries for channels of the other player
    // are left alone.
    for (int c = 0; c < 8; ++c)
        if (c != channel && channel_of_player(*h.io, c, player) && analog[c] == axis)
            analog[c] = -1;
    // Only the axis number is kept, not the direction it was pushed in.
    analog[channel] = static_cast<int8_t>(axis);
    mark_changed(h);
    return true;
}

} // namespace

void build_keyboard_page(controls_pages_host& host, int player) {
    controls_pages_host* h = &host;
    const control_profile& profile = *host.profile;
    menu_page page;
    page.title = player == 0 ? "Player 1 keyboard" : "Player 2 keyboard";
    for (int a = 0; a < input_action_count; ++a) {
        if (!has_action_row(profile, a, player)) continue;
        // The text is built once and copied into the row, which needs it later, when this function
        // has long returned.
        const std::string prompt = std::string("Press a key for ") + prompt_name(profile, a) + player_suffix(player) +
                                   ". Backspace or Delete clears it, Esc keeps it.";
        // Selecting the row only opens the prompt; the inner function then judges the events that
        // follow, for this player and this action.
        menu_item r = action_row(profile.labels[a], "", [h, player, a, prompt] {
            h->menu->capture(
                prompt, [h, player, a](const SDL_Event& e) { return take_key(*h, player, a, e); }, nullptr);
        });
        r.help = std::string(key_help_prefix(a)) + "Select, then press the key to use. Delete clears it.";
        // Read anew at each call, so a row whose key was just taken by another action shows the
        // loss.
        r.value = [h, player, a] { return key_label(player_of(*h, player).keys[a]); };
        r.clear = [h, player, a] {
            player_of(*h, player).keys[a] = 0;
            mark_changed(*h);
        };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(back_row(*host.menu));
    host.menu->push(std::move(page));
}

void build_pad_buttons_page(controls_pages_host& host, int player) {
    controls_pages_host* h = &host;
    const control_profile& profile = *host.profile;
    menu_page page;
    page.title = player == 0 ? "Player 1 pad buttons" : "Player 2 pad buttons";
    for (int a : profile.pad_actions) {
        // Rows follow the order of the profile's list. The range tests must come first, since
        // has_action_row uses the number as an index.
        if (a < 0 || a >= input_action_count || !has_action_row(profile, a, player)) continue;
        // The split at coin_action has to match capture_pad_button, or the prompt would promise a
        // View button that acts otherwise.
        const std::string prompt = std::string("Press a pad button for ") + prompt_name(profile, a) +
                                   player_suffix(player) +
                                   (a < coin_action ? ". View or Esc keeps it; Delete clears it."
                                                    : ". Esc keeps it; Delete clears it.");
        menu_item r = action_row(profile.labels[a], "", [h, player, a, prompt] {
            h->menu->capture(prompt, [h, player, a](const SDL_Event& e) { return take_pad_button(*h, player, a, e); },
                             nullptr);
        });
        r.help = std::string(pad_help_prefix(a)) +
                 "Select, then press the button (or trigger) to use. Y (or Delete) clears it." + profile.pad_row_help;
        r.value = [h, player, a] {
            return pad_button_label(player_of(*h, player).pads[a]);
        };
        // Clears without a capture, using the same -1 that take_pad_button writes.
        r.clear = [h, player, a] {
            player_of(*h, player).pads[a] = -1;
            mark_changed(*h);
        };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(back_row(*host.menu));
    host.menu->push(std::move(page));
}

void build_analog_axes_page(controls_pages_host& host, int player) {
    controls_pages_host* h = &host;
    menu_page page;
    page.title = player == 0 ? "Player 1 analog axes" : "Player 2 analog axes";
    // The curve row appears only for games whose profile offers it, though the setting is stored
    // for each player.
    if (host.profile->steering_curve) {
        menu_item curve;
        curve.label = "Steering curve";
        curve.help = "Arcade keeps the original response. Standard (default) softens small stick movements, ramps "
                     "keyboard/D-pad steering up and back to center, and progressively limits steering range and "
                     "sudden changes as speed rises. Pedals and course/initials selection are unchanged.";
        curve.value = [h, player] {
            return std::string(player_of(*h, player).steering_curve ? "Standard" : "Arcade");
        };
        curve.change = [h, player](int step) {
            bool& on = player_of(*h, player).steering_curve;
            // Two settings only, so a step either way flips the value and an even step leaves it.
            // Comparing with 0 also works for -1, whose remainder is -1.
            if (step % 2 != 0) on = !on;
            mark_changed(*h);
        };
        page.items.push_back(std::move(curve));
    }
    for (int c = 0; c < 8; ++c) {
        // The channel number is kept as it is, gaps included, because the names, owners and stored
        // axes all share it as their index.
        if (!channel_of_player(*host.io, c, player)) continue;
        const std::string label(host.io->analog_names[c]);
        menu_item r = action_row("", host.profile->pad_help, [h, player, c] {
            h->menu->capture("Move the desired stick axis or squeeze a trigger. Esc keeps the current binding.",
                             [h, player, c](const SDL_Event& e) { return take_axis(*h, player, c, e); }, nullptr);
        });
        r.label = label;
        r.value = [h, player, c] {
            return std::string(axis_label(player_of(*h, player).analog[c]));
        };
        // The clear action affects this channel alone; the axis is not handed to another one.
        r.clear = [h, player, c] {
            player_of(*h, player).analog[c] = -1;
            mark_changed(*h);
        };
        page.items.push_back(std::move(r));
    }
    page.items.push_back(back_row(*host.menu));
    host.menu->push(std::move(page));
}
