/*
 * Changes who plays in a running session. A start press, from a key or a gamepad, only queues a
 * join; session_player_changes carries it out in a later pass, once every player cabinet can take
 * it, by booting one more cabinet, linking it and booting all of them together. Leaving goes in
 * two steps as well: retire_player parks the cabinet in retired_cabinets and closes the gap in the
 * slots, and reset_session rebuilds the link later. Players fill slots 0 to player_count - 1
 * without holes, and a slot's cabinet, controls, settings and gamepad have to move together. A
 * step that replaces or reboots machines ends by dropping old inputs and restarting the clocks.
 */
#include "link/session_players.h"

#include "host/crt_colours.h"
#include "host/program.h"
#include "host/recompile.h"
#include "link/cabinet_displays.h"
#include "link/lan/lan.h"
#include "link/session_status.h"
#include "link/session_test_timeline.h"
#include "rec/native.h"
#include "startup/control_profile.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Any nonzero LAN role shuts out local joining, whether or not a LAN game is linked yet.
bool in_lan(const session_state& s) { return lan_role_of(s.lan.context) != 0; }

// Without a profile the answer is 1, which turns every join away. The cap by the size of `players`
// keeps players[player_count] in range for callers that checked the count against this.
int most_players(const session_state& s) {
    return s.profile ? std::min(s.profile->most_players, static_cast<int>(s.players.size())) : 1;
}

// 0 stands for no gamepad; as the pad of a join it means the keyboard.
int pad_id(SDL_Gamepad* g) { return g ? static_cast<int>(SDL_GetGamepadID(g)) : 0; }

// To be called after gamepads were swapped between slots: the ids are read again from the pads, so
// that none stays behind on the slot its pad has left.
void bind_joined_pads(session_state& s) {
    for (player_slot& p : s.players) p.joined_pad = pad_id(p.gamepad);
}

bool menu_ready(const session_state& s) { return s.menu && s.menu->ready(); }

// Shown for four seconds, and logged so that a run's log tells what the
// player was shown.
void toast(session_state& s, const char* text) {
    // Without a ready menu nothing is shown, so nothing is logged either.
    if (!menu_ready(s)) return;
    s.menu->toast(text, 4.0, game_menu::toast_side::standard);
    std::fprintf(stderr, "two cabinets: toast \"%s\"\n", text);
}

void clear_stream(session_state& s) {
    if (s.audio) SDL_ClearAudioStream(s.audio);
}

// After a join, a reset or a restart: new pictures at once, the queued
// sound dropped, the pacing and the session's clock from now.
void restart_clocks(session_state& s) {
    // A deadline of 0 is past at any time, so every view is due in the next pass.
    s.view_deadlines.fill(0);
    clear_stream(s);
    reset_session_pace(s.pace, SDL_GetTicksNS());
}

// The whole input state goes, pending presses and hold counters included, so that nothing pressed
// before a reset acts in the game that starts after it. The Live Monitor's slot is left alone.
void clear_player_inputs(session_state& s) {
    for (int slot = 0; slot < std::min(s.player_count, live_monitor_slot); ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) c->input_state = {};
}

// The largest rectangle of `aspect` centred in a `w` x `h` output.
SDL_FRect centred_picture(int w, int h, float aspect) {
    // An output wider than the picture gets bars at the sides, otherwise above and below. At 4:3,
    // 1920 x 1080 gives a width of 1440 at x = 240, and 1000 x 1000 gives a height of 750 at y =
    // 125. `aspect` must be above 0, as the second case divides by it.
    if (static_cast<float>(w) > aspect * static_cast<float>(h)) {
        const float width = aspect * static_cast<float>(h);
        return {(static_cast<float>(w) - width) / 2, 0, width, static_cast<float>(h)};
    }
    const float height = static_cast<float>(w) / aspect;
    return {0, (static_cast<float>(h) - height) / 2, static_cast<float>(w), height};
}

// Cabinet 1's picture on its window while the join boots: the window
// would otherwise stand still for the boot's length.
bool show_current_picture(session_state& s) {
    session_cabinet& first = *s.cabinets[0];
    // Without a display or renderer there is nothing to show, which must not stop the join.
    if (!first.display || !first.display->renderer) return true;
    SDL_Renderer* r = first.display->renderer;
    if (!SDL_SetRenderDrawColor(r, 0, 0, 0, 255) || !SDL_RenderClear(r)) {
        std::fprintf(stderr, "two cabinets: could not prepare linked session: %s\n", SDL_GetError());
        return false;
    }
    int w = 0, h = 0;
    if (!SDL_GetCurrentRenderOutputSize(r, &w, &h)) {
        std::fprintf(stderr, "two cabinets: current picture: %s\n", SDL_GetError());
        return false;
    }
    // Before cabinet 1 has made its first picture the window just stays black, with the menu on
    // top.
    if (first.picture_texture && w > 0 && h > 0 && first.aspect > 0) {
        const SDL_FRect box = centred_picture(w, h, first.aspect);
        if (box.w > 0 && box.h > 0 &&
            !update_colour_transform(first.display->colours, r, first.picture_texture, &box,
                                     first.settings.crt_colours, first.settings.brightness, first.settings.gamma)) {
            std::fprintf(stderr, "two cabinets: current picture: %s\n", SDL_GetError());
            return false;
        }
    }
    if (s.menu) s.menu->render();
    if (!SDL_RenderPresent(r)) {
        std::fprintf(stderr, "two cabinets: current picture present: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

// Slot 0 keeps the plain data folder; the others are numbered as players, so slot 1 saves in
// "two-cabinets/2" below it.
std::string slot_save_folder(const session_state& s, int slot) {
    if (slot == 0) return s.data_folder;
    return s.data_folder + "/two-cabinets/" + std::to_string(slot + 1);
}

// Every cabinet boots together; then once more when a host changed what
// the game reads as it boots.
bool boot_together(session_state& s, const char* failed, const char* again_failed) {
    if (!check_cabinet_boot(s)) {
        std::fprintf(stderr, "%s", failed);
        return false;
    }
    bool again = false;
    // on_reset stands left of the || so that every host is called, even after one has already
    // asked for the second boot. The hosts are not asked again after that boot, so there are two
    // at most.
    for (auto& c : s.cabinets)
        if (c && c->host) again = c->host->on_reset() || again;
    if (again && !check_cabinet_boot(s)) {
        std::fprintf(stderr, "%s", again_failed);
        return false;
    }
    return true;
}

// Only presence counts: a variable set to nothing or to 0 is set too.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool start_held(const session_state& s, int slot, const bool* keys) {
    const player_slot& p = s.players[static_cast<size_t>(slot)];
    // The key comes from the player's settings and indexes SDL's array, so an unbound or
    // out-of-range value must read as not held.
    const int key = p.controls.keys[start_action];
    return keys && key > 0 && key < SDL_SCANCODE_COUNT && keys[key];
}

bool pad_start_held(const session_state& s, int slot) {
    SDL_Gamepad* g = s.players[static_cast<size_t>(slot)].gamepad;
    return g && SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_START);
}

} // namespace

void set_link_roles(session_state& s) {
    // Works from player_count, so it has to run after the count has changed. The bound leaves out
    // the Live Monitor's slot, whose role must not be overwritten.
    const int players = std::min(s.player_count, live_monitor_slot);
    for (int slot = 0; slot < players; ++slot) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
        if (!c || !c->context) continue;
        c->context->link_role = players < 2 ? 0 : slot == 0 ? 1 : 2;
        c->context->solo = players == 1;
    }
}

bool session_saves_wanted(const session_state& s) { return s.quit_after < 0 || env_set("M1_SAVE"); }

void request_player_join(session_state& s, int pad) {
    if (in_lan(s) || !s.on_demand || s.player_count >= most_players(s) || s.join_requested) return;
    // A keyboard join can come before any gamepad has claimed player 1. Without this the next
    // start press on a gamepad would be taken as that claim.
    s.player_one_claimed = true;
    s.join_requested = true;
    s.joining_pad = pad;
    s.view_deadlines.fill(0);
    std::fprintf(stderr, "two cabinets: player %d join requested; %s\n", s.player_count + 1,
                 s.profile ? s.profile->waiting_text : "");
}

void claim_player_one(session_state& s, int index) {
    if (in_lan(s) || !s.on_demand || index < 0 || index >= static_cast<int>(s.players.size())) return;
    if (!s.player_one_claimed) {
        // Whichever gamepad presses start first plays as player 1: a press on the pad in slot 2
        // trades it with the one in slot 0. For slot 0 itself the swap changes nothing.
        std::swap(s.players[0].gamepad, s.players[static_cast<size_t>(index)].gamepad);
        bind_joined_pads(s);
        s.player_one_claimed = true;
        // What the previous pad of this slot was holding must not carry over to the new one.
        if (s.cabinets[0]) s.cabinets[0]->input_state = {};
        s.join_button_held = false;
        if (s.menu) s.menu->refresh();
        std::fprintf(stderr, "two cabinets: controller %u claimed player 1; starting solo play\n",
                     static_cast<unsigned>(s.players[0].joined_pad));
        return;
    }
    // A controller that already plays asks for nothing here; only the hold count of its cabinet
    // starts again.
    if (index < s.player_count) {
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(index)].get()) c->input_state.hold_frames = 0;
        return;
    }
    if (s.player_count >= most_players(s) || s.join_requested) return;
    const auto next = static_cast<size_t>(s.player_count);
    // The pad moves to the slot that the join will fill. With one player, a press on the pad in
    // slot 2 moves it to slot 1, and its id goes along with the request.
    std::swap(s.players[static_cast<size_t>(index)].gamepad, s.players[next].gamepad);
    bind_joined_pads(s);
    request_player_join(s, s.players[next].joined_pad);
}

// Only the request is undone: the pads keep the slots they were swapped into, and player 1 stays
// claimed.
void cancel_queued_join(session_state& s) {
    if (!s.join_requested) return;
    s.join_requested = false;
    s.joining_pad = 0;
    s.join_button_held = false;
    // The line names player 2 whatever the number: players read it so.
    std::fprintf(stderr, "two cabinets: player 2 disconnected before joining; cancelled queued join\n");
}

bool prepare_linked_session(session_state& s) {
    if (!s.cabinets[0] || s.player_count >= live_monitor_slot) return false;
    if (!show_current_picture(s)) return false;
    // Saved before the count rises and the running machines are rebooted, so that the files are on
    // disk even when a later step fails and the session ends.
    if (session_saves_wanted(s) && !save_cabinet_files(s)) return false;

    const int k = s.player_count;
    // The old count is the new player's slot: with one player running, k is 1 and player 2 joins.
    // From here on, loops over player_count include the new cabinet.
    s.player_count += 1;
    if (!boot_cabinet(s, k)) return false;
    session_cabinet& first = *s.cabinets[0];
    session_cabinet& joined = *s.cabinets[static_cast<size_t>(k)];
    attach_cabinet_callbacks(s, k);
    joined.host->sync_shared_settings(first);
    // Each cabinet keeps its own player's controls at index 0, whatever its slot is. They are set
    // after the shared settings so that the player's own controls stand.
    joined.settings.players[0] = s.players[static_cast<size_t>(k)].controls;
    // The new cabinet draws to cabinet 1's display, so that both share one window.
    joined.display = first.display;
    if (!choose_cabinet_compositor(joined) || !choose_cabinet_renderer(joined, joined.settings.renderer_3d))
        return false;

    if (s.player_count == 4 && first.settings.live_monitor != 0) {
        first.settings.live_monitor = 0;
        first.settings_changed = true;
        std::fprintf(stderr, "Live Monitor: disabled for four players\n");
    }
    set_link_roles(s);
    if (!setup_cabinet_link(s)) return false;
    // The setup's success does not prove that a link was made, so the link itself is checked as
    // well.
    if (!s.local_link) {
        std::fprintf(stderr, "two cabinets: linked session was not created\n");
        return false;
    }
    if (!boot_together(s, "two cabinets: join boot did not complete\n",
                       "two cabinets: linked join reboot did not complete\n"))
        return false;

    reset_all_cabinets(s);
    clear_player_inputs(s);
    // Remembers which gamepad asked for this seat, 0 for the keyboard, before the request is
    // cleared.
    s.players[static_cast<size_t>(k)].claimed_pad = s.joining_pad;
    s.joining_pad = 0;
    s.join_requested = false;
    restart_clocks(s);
    if (first.display && first.display->window && !SDL_SetWindowTitle(first.display->window, window_title())) {
        std::fprintf(stderr, "two cabinets: session title: %s\n", SDL_GetError());
        return false;
    }
    reset_frame_stats(s.stats, s.frame_timings, SDL_GetTicksNS());
    if (s.player_count == 2)
        std::fprintf(stderr, "two cabinets: player 2 joined, two cabinets running, split-screen enabled\n");
    else
        std::fprintf(stderr, "local multiplayer: player %d joined, %d cabinets running, split-screen enabled\n",
                     s.player_count, s.player_count);
    return true;
}

bool retire_player(session_state& s, int index) {
    // With one player there is nobody to take out, which counts as success whatever `index` is.
    if (s.player_count <= 1) return true;
    if (index < 0 || index >= s.player_count) return false;
    // Saved while every cabinet still has the folder of its old slot; the save at the end writes
    // the moved cabinets into their new folders.
    if (session_saves_wanted(s) && !save_cabinet_files(s)) return false;
    const auto leaving = static_cast<size_t>(index);
    session_cabinet* machine = s.cabinets[leaving].get();
    // The link has to let go first. Up to here no slot has changed, so a refusal leaves the player
    // in the game.
    if (!s.local_link || !machine || !s.local_link->retire_cabinet(machine)) {
        std::fprintf(stderr, "local multiplayer: cannot retire player %d without interrupting the game\n", index + 1);
        return false;
    }

    // A copy, because cabinet 1 may be the one that leaves or is replaced below.
    const app_settings first_settings = s.cabinets[0]->settings;
    s.player_settings[leaving] = machine->settings;

    // Out of play: released inputs, silent, no pictures; it lives until the
    // link is rebuilt, which may still hold it for one more exchange.
    std::fill(std::begin(machine->input_bytes), std::begin(machine->input_bytes) + 3, uint8_t{0xFF});
    machine->set_volumes(0, 0);
    machine->frame_output = false;
    // The list takes over the machine and its old slot becomes empty, ready to receive the next
    // one.
    s.retired_cabinets.push_back(std::move(s.cabinets[leaving]));

    const int last = s.player_count - 1;
    // Moves the leaver's place up one step at a time to the end. When player 1 of three leaves,
    // the cabinets of slots 1 and 2 go to 0 and 1, and slot 2 ends without a cabinet but with the
    // leaver's controls, settings and gamepad.
    for (int slot = index; slot < last; ++slot) {
        const auto a = static_cast<size_t>(slot), b = a + 1;
        s.cabinets[a] = std::move(s.cabinets[b]);
        std::swap(s.players[a].controls, s.players[b].controls);
        std::swap(s.player_settings[a], s.player_settings[b]);
        std::swap(s.players[a].gamepad, s.players[b].gamepad);
        std::swap(s.players[a].joined_pad, s.players[b].joined_pad);
        std::swap(s.players[a].claimed_pad, s.players[b].claimed_pad);
        std::swap(s.recompile_requested[a], s.recompile_requested[b]);
    }
    const auto gone = static_cast<size_t>(last);
    // The leaver's gamepad may still sit in the last slot, but it no longer counts as joined or as
    // having claimed a seat.
    s.players[gone].joined_pad = 0;
    s.players[gone].claimed_pad = 0;
    s.recompile_requested[gone] = false;
    s.player_count -= 1;

    // The shared settings and switches stay those of the session's first
    // cabinet, whoever plays it now.
    if (index == 0) s.cabinets[0]->settings = first_settings;

    for (int slot = 0; slot < s.player_count; ++slot) {
        session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
        // The folder is kept in the cabinet, in its context and in the options path. All three
        // must name the new slot, or files would still go to the old one. An empty options path
        // stays empty.
        c.save_folder = slot_save_folder(s, slot);
        c.context->data_folder = c.save_folder;
        if (!c.options_path.empty()) c.options_path = c.save_folder + "/" + c.host->options_file_name();
        // Also needed for cabinet 1: the settings restored above brought the leaver's controls
        // back with them.
        c.settings.players[0] = s.players[static_cast<size_t>(slot)].controls;
        // The callbacks are attached for a slot number, and that has changed for the cabinets that
        // moved.
        attach_cabinet_callbacks(s, slot);
    }
    set_link_roles(s);

    if (s.menu && s.menu->is_open) s.menu->close();
    s.service_menu_cabinet = -1;
    s.player_one_claimed = true;
    // Taken as held, so that a start button that is down during the change must be released before
    // it can ask for a join.
    s.join_button_held = true;
    rescan_session_gamepads(s);
    apply_render_scale(s);
    // Cleared after the rescan, so that no request made for the old slots outlives the move.
    s.join_requested = false;
    s.joining_pad = 0;

    if (session_saves_wanted(s) && !save_cabinet_files(s)) return false;
    std::fprintf(stderr, "two cabinets: player %d controller disconnected; %s (%d player(s) remain)\n", index + 1,
                 s.player_count == 1 ? "returned to solo play" : "keeping split-screen session", s.player_count);
    return true;
}

bool reset_session(session_state& s, bool to_solo) {
    if (!s.cabinets[0]) return false;
    // Pages still on the menu hold rows of the cabinets this may free.
    if (s.menu && s.menu->is_open) s.menu->close();
    if (session_saves_wanted(s) && !save_cabinet_files(s)) return false;
    if (to_solo && s.on_demand) {
        // The link goes before the cabinets, since it may still refer to retired ones.
        s.local_link.reset();
        s.linked_count = 0;
        while (!s.retired_cabinets.empty()) {
            destroy_cabinet(s.retired_cabinets.back());
            s.retired_cabinets.pop_back();
        }
        for (int slot = s.player_count - 1; slot >= 1; --slot) {
            destroy_cabinet(s.cabinets[static_cast<size_t>(slot)]);
            s.recompile_requested[static_cast<size_t>(slot)] = false;
        }
        // Set back only with on-demand joining; without it, `to_solo` keeps all the players and
        // merely opens player 1's claim again below.
        s.player_count = 1;
    }
    set_link_roles(s);
    if (!setup_cabinet_link(s)) return false;

    for (int view = 0; view < s.view_count(); ++view) {
        session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get();
        if (!c || !c->host) continue;
        bool& asked = s.recompile_requested[static_cast<size_t>(view)];
        // A cabinet needs new native code when its program was patched or a recompile was asked
        // for. The request is cleared even when the session interprets, where there is nothing to
        // build.
        if (!c->host->code_patched() && !asked) continue;
        asked = false;
        if (s.interpret) continue;
        c->recompiler.attach(c->cpu, c->game_id);
        if (!rec::build_native(game_program_image(*c), s.hints, nullptr)) {
            std::fprintf(stderr, "two cabinets: could not recompile cabinet %d after code changes\n", view + 1);
            return false;
        }
    }
    // Runs over all slots, the Live Monitor's included, and before the boot, because the games
    // read some of these settings as they boot.
    for (int view = 1; view < session_slots; ++view)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(view)].get(); c && c->host)
            c->host->sync_shared_settings(*s.cabinets[0]);
    if (!boot_together(s, "two cabinets: linked reset did not complete\n",
                       "two cabinets: linked settings reboot did not complete\n"))
        return false;

    reset_all_cabinets(s);
    clear_player_inputs(s);
    s.join_requested = false;
    s.joining_pad = 0;
    if (to_solo) {
        for (player_slot& p : s.players) p.claimed_pad = 0;
        // The next start press on a gamepad decides again who plays as player 1.
        s.player_one_claimed = false;
    }
    if (s.on_demand) {
        session_cabinet& first = *s.cabinets[0];
        if (first.display && first.display->window && !SDL_SetWindowTitle(first.display->window, window_title())) {
            std::fprintf(stderr, "two cabinets: window title: %s\n", SDL_GetError());
            return false;
        }
    }
    if (s.frame_timings) reset_frame_stats(s.stats, true, SDL_GetTicksNS());
    restart_clocks(s);
    std::fprintf(stderr, "two cabinets: reset complete, %d cabinet(s) running\n", s.player_count);
    return true;
}

void restart_solo_race(session_state& s, bool announce) {
    session_cabinet* first = s.cabinets[0].get();
    const bool menu_open = s.menu && s.menu->is_open;
    const bool lan_linked = s.lan_link.own_cabinet != 0;
    // restart_race stands last because it acts: it must not be reached with a menu open, a join
    // waiting or other players linked. When it answers false, the hint below is shown instead.
    if (first && first->host && s.on_demand && s.player_count == 1 && !s.join_requested && !lan_linked &&
        !menu_open && first->host->restart_race()) {
        first->input_state = {};
        if (announce)
            for (pad_input_state& pad : first->input_state.pads) {
                // Marks the buttons as already held and used, so that the combination that caused
                // the restart does not act again while it is still down.
                pad.view_held = true;
                pad.combo_used = true;
            }
        first->samples.clear();
        restart_clocks(s);
        reset_frame_stats(s.stats, s.frame_timings, SDL_GetTicksNS());
        std::fprintf(stderr, "two cabinets: restarted the solo race\n");
        if (announce) toast(s, "Race restarted");
        return;
    }
    if (!menu_open) toast(s, "Quick restart is available during the solo race countdown or race.");
}

void join_by_button(session_state& s) {
    const bool open = s.menu && s.menu->is_open;
    if (!s.on_demand || s.player_count >= most_players(s) || in_lan(s) || open) {
        // While joining is impossible the button's state is forgotten, so one still held when it
        // becomes possible counts as a new press.
        s.join_button_held = false;
        return;
    }
    const bool* keys = SDL_GetKeyboardState(nullptr);
    const bool key = start_held(s, s.player_count, keys);
    int pad = -1;
    // Looks at the pads of all possible slots, playing or not, and takes the lowest that is
    // pressed; claim_player_one decides what the press means. The keyboard is asked for the next
    // free player's key alone, and it wins over a pad.
    for (int slot = 0; slot < most_players(s) && pad < 0; ++slot)
        if (pad_start_held(s, slot)) pad = slot;
    const bool pressed = key || pad >= 0;
    if (pressed && !s.join_button_held) {
        if (key)
            request_player_join(s, 0);
        else
            claim_player_one(s, pad);
    }
    s.join_button_held = pressed;
}

bool session_player_changes(session_state& s, bool& acted) {
    acted = false;
    // A slot without a cabinet or host counts as not ready, so changes wait rather than run on an
    // incomplete set. The Live Monitor is not asked.
    const auto all_joinable = [&s] {
        for (int slot = 0; slot < std::min(s.player_count, live_monitor_slot); ++slot) {
            session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get();
            if (!c || !c->host || !c->host->joinable_phase()) return false;
        }
        return true;
    };
    // Skipped while a join waits, as the join sets up the link and boots every cabinet itself.
    if (!s.retired_cabinets.empty() && !s.join_requested && all_joinable()) {
        acted = true;
        if (!reset_session(s, false)) return false;
        if (s.player_count >= 2) clear_player_inputs(s);
        return true;
    }
    const session_cabinet* first = s.cabinets[0].get();
    // A join reboots the game and clears its inputs, so it waits until cabinet 1 has worked off
    // the presses still queued for it. A negative pending_press or start_delay means that none is.
    const bool press_waiting = first && (first->input_state.pending_press >= 0 ||
                                         std::any_of(first->input_state.pads.begin(), first->input_state.pads.end(),
                                                     [](const pad_input_state& p) {
                                                         return p.start_delay >= 0 || p.start_frames > 0;
                                                     }));
    if (s.join_requested && !in_lan(s) && all_joinable() && !press_waiting) {
        acted = true;
        return prepare_linked_session(s);
    }
    return true;
}
