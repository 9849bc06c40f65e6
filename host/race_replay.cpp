/*
 * Runs a race replay inside the main loop. start() makes or reuses a session with its own playback
 * machine and pauses the live race, pass() moves the playback on and supplies a picture, and
 * close() gives the screen, sound and pause state back. Keys and pad buttons become session calls,
 * whose texts are shown as toasts. Pictures travel either through the live machine's frame picture
 * or through the loop's GPU compositor, which the replay then keeps until close(). Controls and
 * failures can close the replay in the middle of a pass, so open_ has to be checked again after
 * them.
 */
#include "host/race_replay.h"

#include "board/model1.h"
#include "common/log.h"
#include "game/vr/game_host.h"
#include "game/vr/race_recorder.h"
#include "game/vr/replay_session.h"
#include "host/audio_out.h"
#include "host/gpu_start.h"
#include "host/player_input.h"
#include "host/presentation.h"
#include "host/replay_texts.h"
#include "menu/game_menu.h"
#include "startup/settings.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <new>

namespace {

constexpr const char* geometry_refused = "Close the replay before changing display geometry";

// Face buttons by their label, so that "A" plays on every pad; an unlabelled
// pad goes by position.
int face_command(int button, SDL_GamepadButtonLabel label) {
    // The label wins over the position: a pad with its A on the east side plays with that button,
    // where the position alone would give 0.
    switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A:
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return 1;
    case SDL_GAMEPAD_BUTTON_LABEL_B:
    case SDL_GAMEPAD_BUTTON_LABEL_X:
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE:
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: return 0;
    case SDL_GAMEPAD_BUTTON_LABEL_Y:
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return 3;
    default: break;
    }
    return button == SDL_GAMEPAD_BUTTON_SOUTH ? 1 : button == SDL_GAMEPAD_BUTTON_NORTH ? 3 : 0;
}

} // namespace

// Returns 0.0 when the replay shouldn't be paced by the display. Writing the test as !(refresh_hz
// > 0.0) also turns away a rate that is not a number. A visible window with vsync at 59.94 Hz
// gives 59.94; the same window occluded gives 0.0.
double replay_refresh_rate(double refresh_hz, bool hidden, bool no_even_pace, bool vsync_on, bool occluded) {
    return hidden || no_even_pace || !vsync_on || occluded || !(refresh_hz > 0.0) ? 0.0 : refresh_hz;
}

// The numbers are the cases of replay_button: 1 play or pause, 2 close, 3 restart, 4 slower, 5
// faster, 6 backwards, 7 forwards, 8 and 9 the previous and next target, 0 nothing. Both switches
// must change together. A held view button takes Start and the shoulders out of use here, but not
// the face buttons or the d-pad.
int replay_pad_command(int button, SDL_GamepadButtonLabel label, bool view_held) {
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
    case SDL_GAMEPAD_BUTTON_EAST:
    case SDL_GAMEPAD_BUTTON_WEST:
    case SDL_GAMEPAD_BUTTON_NORTH: return face_command(button, label);
    case SDL_GAMEPAD_BUTTON_START: return view_held ? 0 : 2;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return view_held ? 0 : 4;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return view_held ? 0 : 5;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return 6;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return 7;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return 8;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return 9;
    default: return 0;
    }
}

loop_replay::loop_replay(replay_loop_context context) : c(std::move(context)) {}

// The screen outlives the replay, and its pointer leads to the session's machine, so it mustn't be
// left behind.
loop_replay::~loop_replay() {
    if (c.screen) c.screen->replay_machine = nullptr;
}

uint64_t loop_replay::now() const { return c.now_ns ? c.now_ns() : SDL_GetTicksNS(); }

void loop_replay::log_state(const char* what) const {
    // A command that closed the replay logs nothing here, as there is no longer a state to report.
    if (!open_) return;
    const race_replay::replay_playback* p = session_->playback();
    const replay_transport& t = session_->transport();
    m1::log_line("replay: %s: frame %llu of %llu, %s, %s\n", what,
                 static_cast<unsigned long long>(p ? p->target_position : 0),
                 static_cast<unsigned long long>(p && p->recording ? p->recording->frames.size() : 0),
                 replay_speed_label(t.speed()), t.paused ? "paused" : "playing");
}

bool loop_replay::interrupted_live_race() const {
    return open_ && session_->interrupted_race() && c.game->racing();
}

// The game worker is idle here: the loop takes its events and requests
// before it posts a frame, and waits for that frame within the same pass.
void loop_replay::start(bool so_far, bool completed) {
    // While a replay is open, a plain request closes it, but a request for the race so far keeps
    // it open and pauses it.
    if (open_) {
        if (!so_far) {
            close();
            return;
        }
        session_->pause(now());
        *c.paused = true;
        c.redraw_request();
        return;
    }
    replay_support* support = c.game->replay();
    if (!support || !support->replay_allowed()) {
        c.toast("Race replay is available only in a solo Virtua Racing game");
        return;
    }
    // A completed race starts playing, the race so far starts paused, and otherwise the replay
    // takes over the live pause state.
    const bool start_paused = so_far || completed ? !completed : *c.paused;
    const bool during_race = !completed;
    std::string problem;
    try {
        // The session is kept after a close and used again at the next opening.
        if (!session_) session_ = support->make_replay_session(*c.live);
        const bool sky_filter = c.settings ? c.settings->background_filter : false;
        const bool antialiasing_off = c.settings && c.settings->antialiasing == 0;
        problem = session_->start(start_paused, during_race, now(), sky_filter, antialiasing_off);
    } catch (const std::bad_alloc&) {
        // Exceptions become a text like the session's own problems. Nothing of the live race's
        // pause, sound or screen state has been changed by this method yet, so a failure needs no
        // undoing.
        problem = "Could not allocate the race replay machine";
    } catch (const std::exception& e) {
        problem = std::string("Race replay failed: ") + e.what();
    }
    if (!problem.empty()) {
        c.toast(problem);
        return;
    }
    open_ = true;
    picture_ready = composed_ = false;
    // Starts from the machine's present count, so that pass() doesn't report failures from before
    // this opening.
    gpu_failures_seen = session_->machine()->gpu3d_failures;
    look_back = false;
    if (c.screen) {
        c.screen->replay_machine = session_->machine();
        c.screen->parts = {};
    }
    // Keys already held at the opening count as pressed, so they don't act until they are let go
    // and pressed again.
    latch_controls(nullptr);
    // Must be read before the pause flag is set below. A replay that starts paused always leaves
    // the race running when it closes; one that starts playing gives back the earlier state, so a
    // finished race that was paused stays paused.
    paused_before = start_paused ? false : *c.paused;
    *c.paused = true;
    c.redraw_request();
    if (c.audio && c.audio->stream) {
        // Drops the live sound still queued, which would otherwise be heard when the stream runs
        // again.
        SDL_ClearAudioStream(c.audio->stream);
        SDL_PauseAudioStreamDevice(c.audio->stream);
    }
    log_state("opened");
}

void loop_replay::close() {
    if (!open_) return;
    session_->stop();
    open_ = false;
    picture_ready = composed_ = false;
    if (c.screen) c.screen->replay_machine = nullptr;
    *c.paused = paused_before;
    // copy_picture_from has been writing the replay's pictures into the live frame picture, so the
    // live machine draws its own again before it is uploaded below.
    c.live->redraw();
    if (c.screen && gpu_textures_ours) {
        // The compositor's textures and the picture it shows were the
        // replay's: the live picture goes up whole, and its images are
        // uploaded again when it is next composed.
        presentation& s = *c.screen;
        release_gpu_composition(s.gpu.compositor);
        s.gpu.shown = nullptr;
        if (s.width > 0) upload_picture(s, c.live->frame_picture, std::max(1, c.live->frame_picture.width / s.width));
    }
    gpu_textures_ours = false;
    c.redraw_request();
    c.reset_clock();
    if (c.audio && c.audio->stream) {
        SDL_ClearAudioStream(c.audio->stream);
        const bool menu_open = c.menu && c.menu->is_open;
        // paused_before has already been put back into the flag, so sound resumes only when the
        // race really goes on: neither paused nor behind an open menu.
        if (*c.paused || menu_open)
            SDL_PauseAudioStreamDevice(c.audio->stream);
        else
            SDL_ResumeAudioStreamDevice(c.audio->stream);
    }
    c.toast("Replay closed; live race restored");
}

// An empty message means there is nothing to tell the player. With `seek` set the text is a
// failure and gets a prefix; without it the text is shown as it stands.
void loop_replay::command(const std::string& message, bool seek) {
    if (!message.empty()) c.toast(seek ? "Replay seek failed: " + message : message);
}

void loop_replay::play_pause() { command(session_->toggle_play(now()), true); }

void loop_replay::seek(int direction) {
    command(session_->set_direction(direction, now()), true);
    c.redraw_request();
}

// Right steps one frame while paused inside the recording; at its end (and
// while playing) it plays forwards, which at the end stays paused.
void loop_replay::jump_to_end() {
    const race_replay::replay_playback* p = session_->playback();
    const uint64_t frames = p && p->recording ? p->recording->frames.size() : 0;
    // With 500 frames, position 499 steps to the end and position 500 goes to seek(1). Without a
    // recording the count is 0, so no step is tried.
    if (session_->paused() && p && p->target_position < frames) {
        command(session_->step_forward(now()), true);
        c.redraw_request();
        return;
    }
    seek(1);
}

void loop_replay::camera_toast(int kind) { command(session_->change_camera(kind), false); }

void loop_replay::cycle_target(int direction) { command(session_->cycle_target(direction), false); }

// Logs after the key has acted, so the line shows the resulting position and speed. The return
// value says whether the replay used the key.
bool loop_replay::hotkey(const SDL_KeyboardEvent& key, bool menu_open) {
    const bool taken = replay_key(key, menu_open);
    if (taken) log_state(SDL_GetScancodeName(key.scancode));
    return taken;
}

bool loop_replay::replay_key(const SDL_KeyboardEvent& key, bool menu_open) {
    const int code = key.scancode;
    // The player's camera binding is tested before the fixed keys, so a camera bound to R changes
    // the view and not the speed.
    if (!menu_open && c.settings &&
        binding_is(c.game->controls(), c.settings->players[0].keys, code, "camera")) {
        // Key repeat sends more presses while the key is down; the latch lets only the first one
        // through. poll_controls clears it after the release.
        if (!camera_latch) camera_toast(2);
        camera_latch = true;
        return true;
    }
    switch (code) {
    case SDL_SCANCODE_L:
        if (menu_open) return false;
        camera_toast(1);
        return true;
    case SDL_SCANCODE_HOME:
        if (menu_open) return false;
        command(session_->restart(now()), true);
        c.redraw_request();
        return true;
    case SDL_SCANCODE_RETURN:
        // Alt+Return stays the full-screen key.
        if (menu_open || (key.mod & SDL_KMOD_ALT)) return false;
        play_pause();
        return true;
    // From here on the menu makes no difference: these keys are taken whether it is open or not.
    case SDL_SCANCODE_SPACE: play_pause(); return true;
    case SDL_SCANCODE_R: session_->step_speed(0, now()); return true;
    case SDL_SCANCODE_LEFT: seek(-1); return true;
    case SDL_SCANCODE_RIGHT: jump_to_end(); return true;
    case SDL_SCANCODE_UP: session_->step_speed(1, now()); return true;
    case SDL_SCANCODE_DOWN: session_->step_speed(-1, now()); return true;
    // Taken and refused, because a replay picture must keep the live display's size: pass() closes
    // the replay when the two differ.
    case SDL_SCANCODE_F5:
    case SDL_SCANCODE_F6: c.toast(geometry_refused); return true;
    default: return false;
    }
}

bool loop_replay::pad_button(SDL_Gamepad* pad, int button, bool view_held) {
    const bool taken = replay_button(pad, button, view_held);
    if (taken) log_state(SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button)));
    return taken;
}

bool loop_replay::replay_button(SDL_Gamepad* pad, int button, bool view_held) {
    if (button == SDL_GAMEPAD_BUTTON_MISC2) {
        play_pause();
        return true;
    }
    // Tested before the command table, where Start means close. A replay opened in the middle of a
    // race that is still going therefore gets the pause menu instead.
    if (button == SDL_GAMEPAD_BUTTON_START && (view_held || interrupted_live_race())) {
        c.open_pause_menu();
        return true;
    }
    const SDL_GamepadButtonLabel label =
        pad ? SDL_GetGamepadButtonLabel(pad, static_cast<SDL_GamepadButton>(button)) : SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    switch (replay_pad_command(button, label, view_held)) {
    case 1: play_pause(); return true;
    case 2: close(); return true;
    case 3: command(session_->restart(now()), true); c.redraw_request(); return true;
    case 4: session_->step_speed(-1, now()); return true;
    case 5: session_->step_speed(1, now()); return true;
    case 6: seek(-1); return true;
    case 7: jump_to_end(); return true;
    case 8: cycle_target(-1); return true;
    case 9: cycle_target(1); return true;
    default: break;
    }
    // replay_pad_command gives 0 for this button, so it falls through the switch to here. It does
    // what the R key does.
    if (button == SDL_GAMEPAD_BUTTON_MISC5) {
        session_->step_speed(0, now());
        return true;
    }
    return false;
}

void loop_replay::latch_controls(SDL_Gamepad* pad) {
    camera_latch = c.settings && action_state(c.game->controls(), c.settings->players[0], pad,
                                              pad ? SDL_GetGamepadID(pad) : 0, "camera");
    right_trigger_latch = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > trigger_press;
    left_trigger_latch = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > trigger_press;
    const bool* keys = SDL_GetKeyboardState(nullptr);
    const bool left = keys && keys[SDL_SCANCODE_LEFTBRACKET], right = keys && keys[SDL_SCANCODE_RIGHTBRACKET];
    // Both brackets together cancel out like neither: 0, with -1 for the left alone and 1 for the
    // right alone.
    bracket_latch = left == right ? 0 : left ? -1 : 1;
}

// Acts on the change from released to pressed by comparing each control with its latch from the
// last poll, then stores the new state. The latches are updated even when nothing is done, or a
// held control would act on each pass.
void loop_replay::poll_controls(SDL_Gamepad* pad) {
    const bool camera = c.settings && action_state(c.game->controls(), c.settings->players[0], pad,
                                                   pad ? SDL_GetGamepadID(pad) : 0, "camera");
    if (camera && !camera_latch) camera_toast(2);
    camera_latch = camera;
    const bool right = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > trigger_press;
    const bool left = pad && SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > trigger_press;
    if (right && !right_trigger_latch) camera_toast(1);
    if (left && !left_trigger_latch) camera_toast(2);
    right_trigger_latch = right;
    left_trigger_latch = left;
    const bool* keys = SDL_GetKeyboardState(nullptr);
    const bool lb = keys && keys[SDL_SCANCODE_LEFTBRACKET], rb = keys && keys[SDL_SCANCODE_RIGHTBRACKET];
    const int brackets = lb == rb ? 0 : lb ? -1 : 1;
    // Going straight from the left bracket to the right counts as a new press (-1 to 1), while
    // holding one doesn't repeat. A held camera control blocks the change, yet the latch below
    // still follows.
    if (brackets != bracket_latch && brackets != 0 && !camera) cycle_target(brackets);
    bracket_latch = brackets;
}

// `upload` is written only when this pass has settled what to show. Every other way out leaves the
// caller's value as it was.
void loop_replay::pass(bool reset_clock, bool menu_open, double refresh_hz, SDL_Gamepad* pad,
                       const bitmap_rgb32*& upload) {
    // Reset first, so copy_again can't offer a picture from an earlier pass.
    picture_ready = composed_ = false;
    if (!open_) return;
    model1& pm = *session_->machine();
    if (c.r3d) report_replay_gpu_failures(*c.r3d, pm.gpu3d_failures, gpu_failures_seen);
    const race_replay::replay_playback& p = *session_->playback();
    pm.gpu3d_target_mode = c.live->gpu3d_target_mode;
    pm.gpu_edge_pass = c.live->gpu_edge_pass;
    // Changed render settings need a new drawing, but only a machine that has reached its target
    // has a settled picture to draw again.
    if (pm.sync_replay_render_settings(*c.live) && p.machine_position == p.target_position) pm.redraw();
    if (!menu_open) poll_controls(pad);
    // A control may have closed the replay.
    if (!open_) return;
    const std::string problem = session_->advance(now(), true, reset_clock, refresh_hz);
    if (!problem.empty()) {
        close();
        c.toast("Replay stopped: " + problem);
        return;
    }
    const race_replay::replay_playback& q = *session_->playback();
    // A seek can take several passes. Until the machine reaches the target, no picture in between
    // is handed out.
    if (q.machine_position != q.target_position) return;
    const bool wanted = !menu_open && c.settings &&
                        action_state(c.game->controls(), c.settings->players[0], pad, pad ? SDL_GetGamepadID(pad) : 0,
                                     "look_back");
    if (wanted != look_back) {
        look_back = wanted;
        pm.look_back = wanted;
        // With blending on, the picture is drawn further down anyway, with the new view direction
        // already set.
        if (!pm.blending_on) pm.redraw();
    }
    if (pm.blending_on) {
        const replay_transport& t = session_->transport();
        // For frame 120 with 0.25 pending, playing forwards gives 120 - 1 + 0.25 = 119.25 and
        // backwards 118.75. The clamp keeps the moment within one frame of 119.
        const double moment = static_cast<double>(pm.frame_number) - 1.0 + t.direction * std::clamp(t.pending, -1.0, 1.0);
        if (c.screen) c.screen->replay_moment = moment;
        if (c.screen && composition_usable(c.screen->gpu, c.live->render_scale)) {
            switch (gpu_picture(moment)) {
            case gpu_result::composed: upload = nullptr; return;
            // Neither case touches `upload`: one has no newer picture, and in the other close()
            // has already brought back the live one.
            case gpu_result::nothing_new:
            case gpu_result::closed: return;
            // The playback machine has the whole picture in its frame picture, so it takes the CPU
            // way below.
            case gpu_result::whole: break;
            }
        } else {
            pm.render_smooth(moment, false);
        }
    }
    // The picture goes through the live machine's frame picture, so the loop uploads it like any
    // live frame. The copy is refused when the sizes differ.
    if (!c.live->copy_picture_from(pm)) {
        close();
        c.toast("Replay picture size differs from the live display");
        return;
    }
    picture_ready = true;
    upload = &c.live->frame_picture;
}

// The playback machine draws its parts with the live machine's GPU
// switches into the loop's compositor, whose textures then hold its
// pictures until the replay closes.
loop_replay::gpu_result loop_replay::gpu_picture(double moment) {
    model1& pm = *session_->machine();
    model1& live = *c.live;
    gpu_composition& g = c.screen->gpu;
    if (!gpu_textures_ours) {
        // The cached textures hold the live machine's images under its own
        // generations: the playback machine's start again from nothing.
        release_gpu_composition(g.compositor);
        g.shown = nullptr;
        gpu_textures_ours = true;
    }
    const bool live_straight = live.gpu3d_target_mode;
    // The live machine's switches are copied on each call, so a change to them reaches the
    // playback machine with the next picture.
    pm.compose_parts = live.compose_parts;
    pm.gpu3d_target_mode = live_straight;
    pm.gpu_edge_pass = live.gpu_edge_pass;
    ready_gpu3d_targets(g, pm);
    const int32_t result = pm.render_parts(moment, parts, false);
    settle_gpu3d_targets(g, pm);
    // A drawing that failed on the GPU's targets ends them for the live
    // machine too: it lends the playback machine its switch every pass.
    if (live_straight && !pm.gpu3d_target_mode) live.gpu3d_target_mode = false;
    if (result == 0) return gpu_result::nothing_new;
    if (result == 2) return gpu_result::whole;
    // The textures and the factor are laid out for the live display, so the sizes have to match
    // before anything is composed. close() runs before the toast, and the caller must not touch
    // the replay's picture after `closed`.
    if (pm.frame_picture.width != live.frame_picture.width || pm.frame_picture.height != live.frame_picture.height) {
        close();
        c.toast("Replay picture size differs from the live display");
        return gpu_result::closed;
    }
    const presentation& s = *c.screen;
    const int factor = s.width > 0 ? std::max(1, pm.frame_picture.width / s.width) : 1;
    const bool composed = compose_replay_on_gpu(g, pm, live.render_scale, factor, s.width, s.height, moment);
    // A check that found the GPU's picture wrong ended composition for the
    // run: the live machine's edges go back to the CPU with it.
    if (!g.on) live.gpu_edge_pass = false;
    // Not composed on the GPU: `whole` sends pass() on to copy the frame picture instead.
    if (!composed) return gpu_result::whole;
    composed_ = true;
    return gpu_result::composed;
}

// Hands out this pass's picture once more, for a caller that has to set its upload again. It does
// nothing if pass() produced none.
void loop_replay::copy_again(const bitmap_rgb32*& upload) {
    // A picture put together on the GPU is already the one to show.
    if (open_ && composed_) {
        upload = nullptr;
        return;
    }
    if (!open_ || !picture_ready) return;
    const race_replay::replay_playback& p = *session_->playback();
    // A control used since the pass may have moved the target, and then the machine's picture no
    // longer belongs to it.
    if (p.machine_position != p.target_position) return;
    if (!c.live->copy_picture_from(*session_->machine())) {
        close();
        return;
    }
    upload = &c.live->frame_picture;
}

// Needs a session, as it is used without a check; a missing playback or recording just shows as 0
// frames. The position is the machine's, not the target's, so during a seek the bar shows how far
// the playback has really come. A direction of 0 counts as forwards.
bool loop_replay::show_progress(game_menu& menu) const {
    const race_replay::replay_playback* p = session_->playback();
    const replay_transport& t = session_->transport();
    replay_place place;
    place.frames = p && p->recording ? static_cast<int64_t>(p->recording->frames.size()) : 0;
    place.position = p ? static_cast<int64_t>(p->machine_position) : 0;
    place.pending = t.pending;
    place.direction = t.direction < 0 ? -1 : 1;
    return menu.set_replay_progress(replay_position_fraction(place), replay_speed_label(t.speed()),
                                    replay_position_text(place), replay_length_text(place));
}
