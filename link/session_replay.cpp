/*
 * Runs race replays inside the session, one for each player cabinet, each on a machine of its own
 * beside the live one. open_race_replay starts them all or none, and stops the live game unless
 * the replay is of a completed race in a game of several players. In each pass session_replay_pass
 * turns the players' inputs into camera changes and moves the replays on, and
 * session_replay_picture then supplies the picture. close_replays undoes all of it and also cleans
 * up after a failure. The replay calls report trouble as text, where an empty string means
 * success, and a view deadline set to 0 asks for a new picture at once.
 */
#include "link/session_replay.h"

#include "game/vr/race_recorder.h"
#include "game/vr/replay_session.h"
#include "host/player_input.h"
#include "host/race_replay.h"
#include "host/replay_texts.h"
#include "link/lan/lan.h"
#include "link/session_keys.h"
#include "menu/game_menu.h"
#include "startup/control_profile.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

namespace {

int sr_replay_players(const session_state& s) { return std::min(s.player_count, live_monitor_slot); }

// Gives null for a slot outside the player range, so callers can pass any slot and need only test
// the result.
session_cabinet* sr_replay_cabinet(const session_state& s, int slot) {
    return slot >= 0 && slot < sr_replay_players(s) ? s.cabinets[static_cast<size_t>(slot)].get() : nullptr;
}

bool sr_lan_game(const session_state& s) { return s.lan_link.own_cabinet != 0; }

uint64_t sr_now_ns() { return SDL_GetTicksNS(); }

// A message toasted over the game, or printed without a menu.
void sr_tell(session_state& s, const std::string& toast, const std::string& line) {
    if (s.menu && s.menu->ready())
        s.menu->toast(toast, 4.0, game_menu::toast_side::standard);
    else
        std::fprintf(stderr, "two cabinets: %s\n", line.c_str());
}

void sr_tell_seek_failure(session_state& s, const std::string& text) {
    if (!text.empty()) sr_tell(s, "Replay seek failed: " + text, "replay seek failed: " + text);
}

// The replay object is kept after closing, so its presence alone doesn't show that a replay is
// open; replay_open has to be set as well.
template <typename F>
void sr_each_open(session_state& s, F f) {
    for (int slot = 0; slot < sr_replay_players(s); ++slot)
        if (session_cabinet* c = sr_replay_cabinet(s, slot); c && c->replay_open && c->replay) f(*c, slot);
}

void sr_resume_or_pause_audio(session_state& s) {
    if (!s.audio) return;
    // Emptied in both cases, so that sound queued before the change is not heard when playing goes
    // on.
    SDL_ClearAudioStream(s.audio);
    if (s.paused)
        SDL_PauseAudioStreamDevice(s.audio);
    else
        SDL_ResumeAudioStreamDevice(s.audio);
}

// What the player holds as the replay opens: it acts only on a new press.
void sr_note_held_inputs(session_state& s, session_cabinet& c, int slot) {
    const player_slot& player = s.players[static_cast<size_t>(slot)];
    const control_profile& profile = c.host->controls();
    int count = 0;
    const bool* keys = SDL_GetKeyboardState(&count);
    // SDL reports the length of its key array, and a code from the settings may lie outside it.
    auto held = [&](int code) { return keys && code > 0 && code < count && keys[code]; };
    c.replay_camera_held = false;
    // The camera action is looked up by its setting name, as its index is up to the game's control
    // profile. Without such an action the camera key counts as not held.
    for (int a = 0; a < input_action_count; ++a)
        if (profile.labels[static_cast<size_t>(a)] && std::string(action_name(profile, a)) != "" &&
            profile.setting_names[static_cast<size_t>(a)] &&
            std::string(profile.setting_names[static_cast<size_t>(a)]) == "camera") {
            c.replay_camera_held = held(player.controls.keys[static_cast<size_t>(a)]);
            break;
        }
    const bool right = held(SDL_SCANCODE_RIGHTBRACKET);
    const bool left = held(SDL_SCANCODE_LEFTBRACKET);
    // Both brackets together cancel out to 0, the same rule as in session_replay_pass, whose
    // comparison depends on it.
    c.replay_bracket_direction = right && !left ? 1 : left && !right ? -1 : 0;
    c.replay_right_trigger_held = player.gamepad &&
                                  SDL_GetGamepadAxis(player.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > trigger_press;
    c.replay_left_trigger_held = player.gamepad &&
                                 SDL_GetGamepadAxis(player.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > trigger_press;
}

std::string sr_start_replay(session_cabinet& c, bool paused, bool interrupts) {
    try {
        // The replay session is made on first use and kept for later openings. Exceptions become
        // texts, so that a replay that cannot be built is reported while the live game goes on.
        if (!c.replay) c.replay = c.host->replay()->make_replay_session(c);
        return c.replay->start(paused, interrupts, sr_now_ns(), c.settings.background_filter, c.settings.antialiasing == 1);
    } catch (const std::bad_alloc&) {
        return "Could not allocate the replay machine";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The replay's pictures come from another machine: the live one's composed
// picture is stale, and the replay's are drawn by the CPU.
// The cabinet's pictures start again from a new one, put together on the
// GPU or not.
void sr_restart_composition(session_cabinet& c, bool composes) {
    c.composition.shown = nullptr;
    c.composes = composes;
}

} // namespace

// Only a replay that interrupted a solo race can hand back to it, and the live machine, not the
// replay's, must still be racing. LAN is tested twice because one can be in a room before a game
// is linked.
bool replay_can_resume_race(const session_state& s) {
    const session_cabinet* first = s.cabinets[0].get();
    return s.player_count == 1 && !sr_lan_game(s) && lan_role_of(s.lan.context) == 0 && first && first->replay_open &&
           first->replay && first->replay->interrupted_race() && first->host->racing();
}

void close_replays(session_state& s) {
    for (int slot = 0; slot < sr_replay_players(s); ++slot) {
        session_cabinet* c = sr_replay_cabinet(s, slot);
        if (!c) continue;
        // Read before the flag is cleared. After a failed opening some cabinets are open and
        // others are not, and composed_before_replay is valid only for those that were.
        const bool was_open = c->replay_open;
        if (c->replay) c->replay->stop();
        if (c->replay || was_open) {
            c->replay_open = false;
            // Both pointers came from the replay session that has just been stopped, so they must
            // not be used any longer.
            c->replay_machine = nullptr;
            c->replay_playback = nullptr;
        }
        if (was_open) sr_restart_composition(*c, c->composed_before_replay);
    }
    s.view_deadlines.fill(0);
    // A replay shown beside a running game never set replay_mode, so pause, pace and sound are
    // left as they are. `paused` has to be restored before the sound is, since that goes by it.
    if (s.replay_mode) {
        s.replay_mode = false;
        s.paused = s.paused_before_replay;
        reset_session_pace(s.pace, sr_now_ns());
        sr_resume_or_pause_audio(s);
    }
}

void open_race_replay(session_state& s, bool so_far, bool completed) {
    if (any_replay_open(s)) {
        // With replays already open, `so_far` pauses them and has the game run on once they close;
        // any other call works as a toggle and closes them.
        if (so_far) {
            sr_each_open(s, [](session_cabinet& c, int) { c.replay->pause(sr_now_ns()); });
            s.paused_before_replay = false;
            s.paused = true;
            s.replay_mode = true;
        } else {
            close_replays(s);
            if (s.menu && s.menu->ready())
                s.menu->toast("Replay closed; live race restored", 4.0, game_menu::toast_side::standard);
        }
        return;
    }
    session_cabinet& first = *s.cabinets[0];
    replay_support* support = first.host->replay();
    if (!support) {
        if (s.menu && s.menu->ready())
            s.menu->toast("Race replay is only available in Virtua Racing", 4.0, game_menu::toast_side::standard);
        return;
    }
    const bool solo = s.player_count == 1 && !sr_lan_game(s);
    bool start_paused = false;
    bool interrupts = false;
    // After a completed race the earlier pause state returns on closing, and only a solo game
    // stops for the replay. A replay of the race so far always stops the game, starts paused and
    // closes to a running game.
    if (completed) {
        s.paused_before_replay = s.paused;
        s.replay_mode = solo;
    } else {
        s.paused_before_replay = false;
        start_paused = true;
        interrupts = solo && support->racing();
        s.replay_mode = true;
    }
    for (int slot = 0; slot < sr_replay_players(s); ++slot) {
        session_cabinet* c = sr_replay_cabinet(s, slot);
        if (!c) continue;
        const std::string failure = c->host->replay() ? sr_start_replay(*c, start_paused, interrupts)
                                                      : "Race replay is only available in Virtua Racing";
        if (!failure.empty()) {
            // One failure closes the replays of all cabinets, those already started included, so
            // that no mixed state remains.
            close_replays(s);
            sr_tell(s, failure, failure);
            return;
        }
        // Fetched only after the start has succeeded, because the machine is built during it.
        c->replay_machine = c->replay->machine();
        c->replay_playback = c->replay->playback();
        c->replay_synced_frame = 0;
        c->replay_open = true;
        // Must be noted before the next line overwrites it, or closing could not restore the way
        // the cabinet composed.
        c->composed_before_replay = c->composes;
        sr_restart_composition(*c, false);  // a replay's pictures are its machine's own
        sr_note_held_inputs(s, *c, slot);
    }
    // Each replay's clock was set before its machine was built, cabinet 1's
    // before every other cabinet's machine too: counted from then, the first
    // pass would skip that much of the race, the most on cabinet 1. The
    // clocks start now, together.
    const uint64_t ready = sr_now_ns();
    sr_each_open(s, [ready](session_cabinet& c, int) { c.replay->advance(ready, false, true, 0.0); });
    if (s.replay_mode) {
        s.paused = true;
        const uint64_t clock = s.pace.clock_ns;
        // The pace restarts on the clock value it already had, whereas close_replays restarts it
        // from the present time.
        reset_session_pace(s.pace, clock);
        if (s.audio) {
            SDL_ClearAudioStream(s.audio);
            SDL_PauseAudioStreamDevice(s.audio);
        }
    }
    s.view_deadlines.fill(0);
}

void replay_toggle_play(session_state& s) {
    sr_each_open(s, [&](session_cabinet& c, int) { sr_tell_seek_failure(s, c.replay->toggle_play(sr_now_ns())); });
}

void replay_change_speed(session_state& s, int delta) {
    sr_each_open(s, [&](session_cabinet& c, int) { c.replay->step_speed(delta, sr_now_ns()); });
}

void replay_set_direction(session_state& s, int direction) {
    sr_each_open(s, [&](session_cabinet& c, int slot) {
        sr_tell_seek_failure(s, c.replay->set_direction(direction, sr_now_ns()));
        // The direction can change the picture even when the position doesn't move, so the view is
        // made due.
        s.view_deadlines[static_cast<size_t>(slot)] = 0;
    });
}

void replay_jump(session_state& s) {
    sr_each_open(s, [&](session_cabinet& c, int slot) {
        sr_tell_seek_failure(s, c.replay->restart(sr_now_ns()));
        s.view_deadlines[static_cast<size_t>(slot)] = 0;
    });
}

// `slot` only decides what the command does. If its replay is paused before the end, every paused
// replay moves on by one step; otherwise all of them are set to play forwards.
void replay_step_forward(session_state& s, int slot) {
    session_cabinet* c = sr_replay_cabinet(s, slot);
    const race_replay::replay_playback* p = c && c->replay_open && c->replay ? c->replay->playback() : nullptr;
    // The position may equal the number of frames, which is the end: of 100 frames, 99 can still
    // step and 100 cannot.
    const bool before_end = p && p->recording && p->target_position < p->recording->frames.size();
    if (!c || !c->replay_open || !c->replay->paused() || !before_end) {
        replay_set_direction(s, 1);
        return;
    }
    sr_each_open(s, [&](session_cabinet& open, int at) {
        if (!open.replay->paused()) return;
        sr_tell_seek_failure(s, open.replay->step_forward(sr_now_ns()));
        s.view_deadlines[static_cast<size_t>(at)] = 0;
    });
}

void replay_command(session_state& s, int slot, int direction) {
    session_cabinet* c = sr_replay_cabinet(s, slot);
    if (!c || !c->replay_open || !c->replay) return;
    // An empty text means that the change was made and needs a new picture; otherwise the text is
    // shown to the player.
    const std::string text = c->replay->cycle_target(direction);
    if (text.empty())
        s.view_deadlines[static_cast<size_t>(slot)] = 0;
    else
        sr_tell(s, text, text);
}

// Acts on the one view, unlike the play and speed commands, so each player has a camera of their
// own. The left trigger and the camera control send kind 2, the right trigger kind 1.
void replay_set_option(session_state& s, int slot, int kind) {
    session_cabinet* c = sr_replay_cabinet(s, slot);
    if (!c || !c->replay_open || !c->replay) return;
    const std::string text = c->replay->change_camera(kind);
    if (text.empty())
        s.view_deadlines[static_cast<size_t>(slot)] = 0;
    else
        sr_tell(s, text, text);
}

void session_replay_pass(session_state& s, bool menu_open, double refresh_hz) {
    for (int slot = 0; slot < sr_replay_players(s); ++slot) {
        session_cabinet* c = sr_replay_cabinet(s, slot);
        if (!c || !c->replay_open || !c->replay) continue;
        model1* pm = c->replay_machine;
        const race_replay::replay_playback& p = *c->replay->playback();
        // The settings are synced whatever the position, as that test comes first. The redraw is
        // left out while the machine is still on its way to the target, because its picture isn't
        // the wanted one yet.
        if (pm && pm->sync_replay_render_settings(*c) && p.machine_position == p.target_position) {
            pm->redraw();
            s.view_deadlines[static_cast<size_t>(slot)] = 0;
        }
        const player_slot& player = s.players[static_cast<size_t>(slot)];
        SDL_Gamepad* pad = player.gamepad;
        const SDL_JoystickID pad_id = pad ? SDL_GetGamepadID(pad) : 0;
        const control_profile& profile = c->host->controls();
        // With the menu open the buttons belong to the menu, and the held states keep their values
        // from before it.
        if (!menu_open) {
            const bool camera = action_state(profile, player.controls, pad, pad_id, "camera");
            const bool right = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > trigger_press;
            const bool left = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > trigger_press;
            // Acts once when a control goes down, not while it is held. Both controls pressed in
            // the same pass make a single change.
            if ((camera && !c->replay_camera_held) || (left && !c->replay_left_trigger_held))
                replay_set_option(s, slot, 2);
            if (right && !c->replay_right_trigger_held) replay_set_option(s, slot, 1);
            c->replay_camera_held = camera;
            c->replay_left_trigger_held = left;
            c->replay_right_trigger_held = right;
            const bool* keys = SDL_GetKeyboardState(nullptr);
            const bool lb = keys && keys[SDL_SCANCODE_LEFTBRACKET], rb = keys && keys[SDL_SCANCODE_RIGHTBRACKET];
            const int brackets = lb == rb ? 0 : lb ? -1 : 1;
            // Compares directions, so going straight from [ to ] counts as a new press (-1 to 1),
            // while letting go (0) does nothing. The brackets are ignored while the camera control
            // is held.
            if (brackets != c->replay_bracket_direction && brackets != 0 && !camera) replay_command(s, slot, brackets);
            c->replay_bracket_direction = brackets;
        }
        if (!c->replay_open) return;
        const bool due = s.view_deadlines[static_cast<size_t>(slot)] <= sr_now_ns();
        const std::string problem = c->replay->advance(sr_now_ns(), due, menu_open, refresh_hz);
        if (!problem.empty()) {
            // A problem in one replay closes all of them, so the pass must end here: the pointers
            // taken above no longer hold.
            close_replays(s);
            sr_tell(s, "Replay stopped: " + problem, problem);
            return;
        }
        const race_replay::replay_playback& q = *c->replay->playback();
        // Looking back changes the machine's view, so it waits until the machine stands on the
        // frame to be shown.
        if (!pm || q.machine_position != q.target_position) continue;
        const bool look_back = !menu_open && action_state(profile, player.controls, pad, pad_id, "look_back");
        if (look_back != pm->look_back) {
            // Letting go needs no new picture in the free camera. With blending on the machine
            // isn't redrawn either, since session_replay_picture renders anew each time; a due
            // view is enough.
            const bool redraw = look_back || !pm->free_cam;
            pm->look_back = look_back;
            if (redraw && !pm->blending_on) pm->redraw();
            if (redraw) s.view_deadlines[static_cast<size_t>(slot)] = 0;
        }
    }
}

double session_replay_refresh_hz(const session_state& s, double refresh_hz) {
    // The environment is read once, at the first call; later changes to it have no effect.
    static const bool no_even_pace = std::getenv("M1_NO_EVEN_PACE") != nullptr;
    const session_cabinet* c = s.cabinets[0].get();
    const local_display* d = c && c->display ? c->display.get() : nullptr;
    if (!d || !d->window || !d->renderer) return 0.0;
    int vsync = 0;
    // If SDL cannot tell the vsync state, it counts as off.
    const bool vsync_on = SDL_GetRenderVSync(d->renderer, &vsync) && vsync != 0;
    const bool occluded = (SDL_GetWindowFlags(d->window) & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_MINIMIZED)) != 0;
    return replay_refresh_rate(refresh_hz, s.hidden, no_even_pace, vsync_on, occluded);
}

// The picture belongs to the replay machine: the pointer must not be kept past its next drawing or
// the closing of the replay. Null means that the live picture is to be used.
const bitmap_rgb32* session_replay_picture(session_cabinet& c) {
    if (!c.replay_open || !c.replay || !c.replay_machine) return nullptr;
    model1& pm = *c.replay_machine;
    if (pm.blending_on) {
        const replay_transport& t = c.replay->transport();
        // Blends between recorded frames, starting one frame behind the machine. At frame 100 with
        // 0.25 pending, playing forwards renders 99.25 and backwards 98.75. The clamp keeps a late
        // pass from reaching more than one frame away.
        pm.render_smooth(static_cast<double>(pm.frame_number) - 1.0 + t.direction * std::clamp(t.pending, -1.0, 1.0),
                         false);
    }
    return &pm.frame_picture;
}

bool show_session_replay_progress(session_state& s) {
    for (int slot = 0; slot < sr_replay_players(s); ++slot) {
        session_cabinet* c = sr_replay_cabinet(s, slot);
        if (!c || !c->replay_open || !c->replay) continue;
        const race_replay::replay_playback* p = c->replay->playback();
        const replay_transport& t = c->replay->transport();
        replay_place place;
        // Without a recording the length is 0, which the fraction and text helpers are handed as
        // it is.
        place.frames = p && p->recording ? static_cast<int64_t>(p->recording->frames.size()) : 0;
        place.position = p ? static_cast<int64_t>(p->machine_position) : 0;
        place.pending = t.pending;
        // Any direction that isn't negative counts as forwards, 0 included.
        place.direction = t.direction < 0 ? -1 : 1;
        // Returns from inside the loop: the menu has a single progress display, which follows the
        // first open replay. The session must have a menu when one is open.
        return s.menu->set_replay_progress(replay_position_fraction(place), replay_speed_label(t.speed()),
                                           replay_position_text(place), replay_length_text(place));
    }
    return true;
}
