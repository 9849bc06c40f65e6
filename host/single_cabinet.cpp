#include "host/single_cabinet.h"

#include "board/model1.h"
#include "common/log.h"
#include "common/scope_exit.h"
#include "game/registry.h"
#include "game/vr/game_host.h"
#include "host/audio_out.h"
#include "host/controls_pages.h"
#include "host/frame_recorder.h"
#include "host/freecam_path.h"
#include "host/game_worker.h"
#include "board/machine_inputs.h"
#include "host/input_replay.h"
#include "host/input_script.h"
#include "host/gpu_start.h"
#include "host/loop_switches.h"
#include "host/menu_closing.h"
#include "host/pacing.h"
#include "host/pass_statistics.h"
#include "host/pass_trace.h"
#include "host/pause_menu.h"
#include "host/player_input.h"
#include "host/png_writer.h"
#include "host/presentation.h"
#include "host/race_replay.h"
#include "game/vr/replay_session.h"
#include "host/program.h"
#include "host/scene_change.h"
#include "host/session_timeline.h"
#include "host/settings_pages.h"
#include "host/screen_picture.h"
#include "menu/game_menu.h"
#include "startup/settings.h"
#include "game/game_types.h"
#include "game/vr/controls.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gpu.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <utility>

namespace {

// The tick time, signed for differences.
int64_t now_ns() { return static_cast<int64_t>(SDL_GetTicksNS()); }
double ms_since(int64_t start) { return static_cast<double>(now_ns() - start) / 1e6; }

// The game's mode byte for the trace.
uint32_t mode_byte(const model1& m) {
    return m.profile && m.profile->mode_byte ? game_mode_byte(m, *m.profile->mode_byte) : 0;
}

// The 3D objects of the display list the machine's last frame shows: the
// newest complete list's count while frames are blended, else the count
// the frame end took when it drew the whole frame.
int32_t frame_objects(const model1& m) { return m.blending_on ? m.blend_objects : m.object_count; }

// Passes longer than one and a half refresh periods, by what they did.
struct long_passes {
    int with_frame = 0, picture_only = 0, neither = 0;
    int frames_during_present = 0;  // passes that ran a frame on the worker
};

struct pass_events {
    bool screenshot = false;
    bool fullscreen = false;  // switch full screen on or off
    bool resized = false;
    bool display_changed = false;
    bool fullscreen_changed = false;  // the window entered or left full screen
    bool targets_reset = false;  // the renderer's targets were lost
    bool device_reset = false;   // ... or its whole device
    bool pads_changed = false;   // a gamepad came, went or was remapped
};

// A key pressed, as if from the keyboard (not a repeat).
// Picture shapes 1-5 by their aspect; shape 0 fits the window.
constexpr float shape_aspects[6] = {0.0f, 4.0f / 3.0f, 1.6f, 16.0f / 9.0f, 64.0f / 27.0f, 32.0f / 9.0f};

} // namespace

bool fullscreen_shortcut(const SDL_KeyboardEvent& key, const app_settings* settings) {
    if (key.scancode == SDL_SCANCODE_RETURN) return (key.mod & SDL_KMOD_ALT) != 0;
    if (key.scancode != SDL_SCANCODE_F || (key.mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI))) return false;
    if (settings)
        for (const player_controls& p : settings->players)
            for (int32_t k : p.keys)
                if (k == SDL_SCANCODE_F) return false;
    return true;
}

namespace {

// One run of the loop: its state between passes and the work of a pass.
class cabinet_run_state {
public:
    explicit cabinet_run_state(const cabinet_loop& loop)
        : l(loop), m(loop.machine), audio(loop.audio), controls(loop.controls ? *loop.controls : own_controls),
          paused(controls.paused), replay(replay_context()) {
        if (loop.boot_scene) scene = *loop.boot_scene;
        pages.settings = loop.settings;
        pages.settings_changed = loop.settings_changed;
        pages.machine = &m;
        pages.game = &loop.game;
        pages.menu = loop.menu;
        pages.screen = loop.screen;
        pages.r3d = loop.r3d;
        pages.audio = &audio;
        pages.data_folder = loop.data;
        pages.window_title = window_title();
        pages.hidden = loop.switches.hidden;
        pages.reset_presentation = [this] { pacing.restart(now_ns()); };
        pages.redraw_while_stopped = [this] { redraw_while_stopped(); };
        pages.set_picture_shape = [this](int shape) { set_picture_shape(shape); };
        pages.reset_machine = [this](bool commit, bool force) { reset_machine(commit, force); };
        control_pages.settings = loop.settings;
        control_pages.settings_changed = loop.settings_changed;
        control_pages.menu = loop.menu;
        control_pages.profile = &loop.game.controls();
        control_pages.io = game::get_io_profile(m.game_id);
        control_pages.player_gamepads = &pads;
        control_pages.pads_swapped = &pads_swapped;
        control_pages.refresh_gamepads = [this] { return reopen_pads(); };
        control_pages.reset_gamepad_state = [this] { pad_states = {}; };
    }
    cabinet_run run();

private:
    replay_loop_context replay_context();
    // ---- Controls, hotkeys and the pause menu ----
    bool pad_event(const SDL_Event& event);
    void hotkey(const SDL_KeyboardEvent& key, pass_events& e);
    void press_p();
    void open_pause();
    pause_pages pause_page_builders();
    void act_on(control_action action);
    void refresh_pads(bool changed);
    bool reopen_pads();
    void handle_requests();
    void reset_machine(bool commit_settings, bool force_recompile);
    void quick_restart(bool keep_view_hold);
    void set_picture_shape(int shape);
    void set_render_scale(int scale) {
        if (l.settings && l.settings_changed) apply_video_settings(pages, scale);
    }
    void redraw_while_stopped();
    void set_paused(bool on);
    void toast(const std::string& text);
    void free_camera_keys();
    void log_display_event(const SDL_Event& event);
    void mark_settings_changed() {
        if (l.settings_changed) *l.settings_changed = true;
    }
    bool replay_allowed() const { return l.cabinet && l.cabinet->replay_allowed; }
    bool menu_ready() const { return l.menu && l.menu->ready(); }
    bool free_camera_allowed() const {
        const std::string_view id = l.game.controls().game;
        return id == "vr" || id == "swa" || id == "wingwar";
    }

    // ---- Around one machine frame ----
    bool apply_live_inputs();
    void input_recording_push_frame() {
        l.game.on_frame();
        if (l.input_record) record_input_frame(*l.input_record, m);
    }
    // Right before the machine runs its frame, on the thread that runs it:
    // the race recorder takes the frame's inputs at the boundary.
    void capture_replay_frame() {
        if (replay_support* replay = l.game.replay()) replay->capture_frame();
    }
    bool frame_done(bool fast_forward);
    void track_scene();
    void draw_held_frame(bool shown);
    char draw_blended(double t, const bitmap_rgb32*& picture);
    bool pacing_check() const;
    void post_frame(bool early);

    // ---- Steps of a pass ----
    bool timed_switches(uint64_t passes_completed);
    void take_events(pass_events& events);
    void menu_transition();
    void gap_check_and_watchdog();
    int sleep_gaps = 0;  // the first reaches the terminal, the rest a log file
    void frame_loop();
    void picture_step();
    void draw_pass_picture();
    void keep_last_picture(const char* why);
    bool picture_failure_told = false;  // a failed picture is logged once a run
    bool draw_step();
    void early_frame_before_present();
    void finish_early_frame();
    void pass_pause();
    void count_long_pass();
    void frames_a_second(bool is_held);
    void read_back_fps(game_menu& menu);
    void trace_pass();
    void wait_gpu_idle();
    void press_menu_key(uint64_t completed);
    bool benchmark_boundary();
    void keyboard_focus();
    void statistics_window();
    void apply_driver_inputs();

    // ---- Recordings and unattended runs ----
    void recording_start();
    void recording_frames();
    void recording_failed();
    void capture_step();
    void freecam_step(bool is_held);
    double pass_seconds = 0;       // this pass's time, for the held recording and the path
    int64_t previous_pass_start = 0;
    uint64_t held_passes = 0;      // passes paused or in the menu, for the path's clock
    int capture_count = 0;         // M1_CAPTURE's next picture number

    bool menu_open() const { return l.menu && l.menu->is_open; }
    // A window presented without vsync on a display that doesn't say its
    // rate (SDL's software renderer there): the loop paces the passes at the
    // fps setting, a display of that rate as far as the pacing goes.
    bool self_paced() const {
        return !l.switches.hidden && !vsync_on && refresh_hz <= 0 && l.settings && l.settings->fps > 0;
    }
    // The display's rate paces a replay only where it paces the game.
    double replay_refresh_hz() const {
        return replay_refresh_rate(refresh_hz, l.switches.hidden, l.switches.no_even_pace, vsync_on, occluded());
    }
    // The run's clock for its periodic lines: the pass clock when the pass
    // time is fixed (a test's run then says the same on any machine), else
    // the tick time.
    int64_t run_clock_ns() const {
        if (l.switches.step_hz > 0)
            return static_cast<int64_t>(static_cast<double>(passes_completed) * 1e9 / l.switches.step_hz);
        return now_ns();
    }
    // The sleep-inclusive clock; on the fixed pass clock, its start plus the
    // passes' time: a loaded or sanitized machine's long pass is then no
    // sleep, while a test's "sleep" event (the remembered reading set back)
    // still is one.
    uint64_t wake_clock_now() const {
        if (l.switches.step_hz > 0) return wake_start + static_cast<uint64_t>(run_clock_ns());
        return audio_wake_clock::ticks();
    }
    bool held() const { return paused || (menu_open() && !menu_over_attract); }
    bool occluded() const {
        if (!l.screen || !l.screen->window) return false;
        const SDL_WindowFlags f = SDL_GetWindowFlags(l.screen->window);
        // A hidden run's window is never shown, yet its pictures are made.
        return (f & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_MINIMIZED)) != 0 && !l.switches.hidden;
    }
    // The pass's picture parts can be composed (frame blending at a render
    // scale or width that draws parts).
    bool composition_usable() const { return m.blending_on && (m.render_scale != 1 || m.extra_columns != 0); }

    const cabinet_loop& l;
    model1& m;
    audio_output& audio;
    pacing_state pacing;

    cabinet_controls own_controls;
    cabinet_controls& controls;
    bool& paused;
    bool running = true;
    bool first_live_frame = l.input_replay;  // the log's line for the frame after an input replay's hand-over
    bool menu_over_attract = false;
    std::array<SDL_Gamepad*, 2> pads{};
    std::array<pad_input_state, 2> pad_states{};
    pause_requests requests;
    settings_pages_host pages;  // what the settings pages reach
    controls_pages_host control_pages;
    bool pads_swapped = l.link_player == 2;  // players 1 and 2 exchange pads (link player 2 starts so)
    bool restart_requested = false;  // a quick restart at the start of the next pass
    bool pads_due = true;            // the gamepads are looked at on the first pass
    int64_t pads_checked = 0;
    int64_t free_cam_pass = 0;       // the previous pass's time for the free camera's keys
    bool was_menu_open = false;
    bool tab_pressed = false;        // the last Tab key event was a press
    bool fast_forward = false;       // Tab held this pass (not while the menu is open)
    uint64_t passes_completed = 0;

    // This pass.
    int64_t pass_start = 0;
    pass_plan plan;
    int frames_run = 0;
    double emu_ms = 0, draw_ms = 0, upload_ms = 0;
    int64_t picture_end = 0;
    char kind = 'S';
    double moment = -1;
    bool new_picture = false;
    const bitmap_rgb32* upload = nullptr;  // the new picture, null when it is already in the screen texture
    bool early_started = false;      // a frame went to the worker during composition
    bool early_posted = false;       // a frame went to the worker this pass
    bool continuation_installed = false;
    bool suppressed = false;         // the game host asked for no picture (asked when the continuation went in)
    bool suppress_asked = false;
    int early_where = 0;             // for the trace: 1 composition, 2 before present

    // Between passes.
    int64_t next_even_frame = 0;
    bool frame_captured = false;
    scene_change_tracker scene;
    int64_t hold_start = 0;          // the frame counter when the hold began
    int64_t job_ns = 0;              // the worker's last frame time
    uint64_t wake_clock = 0;         // the sleep-inclusive clock at the previous pass
    uint64_t wake_start = 0;         // its reading as the loop began
    int64_t gulp_end = 0;
    int64_t refresh_checked = 0;
    double refresh_hz = 0;
    bool vsync_on = true;
    int64_t pause_end = 0;
    int64_t hidden_deadline = 0;
    std::FILE* trace = nullptr;
    int64_t trace_start = 0;
    long_passes long_count;
    bool fps_counting = false;       // the frame-rate count has begun
    int64_t fps_since = 0;           // the frame-rate text's last update (a pass's start)
    uint64_t fps_since_pass = 0;     // ... the pass it was made in
    int fps_pictures = 0;            // ... and the pictures counted since
    // M1_READ_FPS: the passes of the update this pass made, read back once
    // the overlay is drawn; -1 when there was none.
    long long fps_read_from = -1, fps_read_to = -1;
    pass_statistics stats;
    int64_t first_pass_start = 0;    // for M1_TEST_LOAD's seconds
    int focus_countdown = 600;       // passes the window is raised for while it lacks the keyboard
    bool focus_told = false;
    uint64_t next_boundary = 3850;   // the benchmark's machine frame of its next boundary line
    cabinet_run result;
    loop_replay replay;  // the race replay shown in place of the live game
};

replay_loop_context cabinet_run_state::replay_context() {
    replay_loop_context r;
    r.live = &m;
    r.game = &l.game;
    r.cabinet = l.cabinet;
    r.menu = l.menu;
    r.settings = l.settings;
    r.screen = l.screen;
    r.r3d = l.r3d;
    r.audio = &audio;
    r.paused = &paused;
    r.toast = [this](const std::string& text) { toast(text); };
    r.redraw_request = [this] {
        if (l.screen) l.screen->picture_stale = true;
    };
    r.reset_clock = [this] {
        reset_scene_change(scene);
        pacing.restart(now_ns());
    };
    r.open_pause_menu = [this] { open_pause(); };
    return r;
}

// ---- Controls, hotkeys and the pause menu ----

// Player 1's pad outside the menu. apply_player_controls doesn't run while
// the game is paused, so a View tap there, or during a race whose menu
// button is View, is the loop's to see.
bool cabinet_run_state::pad_event(const SDL_Event& event) {
    if (event.type != SDL_EVENT_GAMEPAD_BUTTON_DOWN && event.type != SDL_EVENT_GAMEPAD_BUTTON_UP) return false;
    if (!pads[0] || event.gbutton.which != SDL_GetGamepadID(pads[0]) || menu_open() || !l.settings) return false;
    pad_input_state& s = pad_states[0];
    const bool down = event.gbutton.down;
    const int button = event.gbutton.button;
    const bool racing_view = replay_allowed() && l.game.racing() &&
                             l.settings->players[0].pads[menu_action] == SDL_GAMEPAD_BUTTON_BACK;
    const bool view_is_ours = paused || racing_view;
    if (button == SDL_GAMEPAD_BUTTON_BACK) {
        if (!view_is_ours) return false;
        if (down) {
            s.view_held = true;
            s.combo_used = false;
            s.view_pressed_at = SDL_GetTicks();
        } else {
            if (s.view_held && !s.combo_used) open_pause();
            s.view_held = s.combo_used = false;
        }
        return true;
    }
    if (replay.open()) {
        if (!down) return false;
        if (s.view_held) s.combo_used = true;
        return replay.pad_button(pads[0], button, s.view_held);
    }
    if (!down) return false;
    if (s.view_held && view_is_ours &&
        (button == SDL_GAMEPAD_BUTTON_START || button == SDL_GAMEPAD_BUTTON_RIGHT_STICK ||
         button == SDL_GAMEPAD_BUTTON_LEFT_SHOULDER || button == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER))
        s.combo_used = true;
    if (button == SDL_GAMEPAD_BUTTON_START && (s.view_held ? view_is_ours : replay_allowed() && l.game.racing())) {
        open_pause();
        return true;
    }
    return false;
}

void cabinet_run_state::hotkey(const SDL_KeyboardEvent& key, pass_events& e) {
    app_settings* settings = l.settings;
    if (replay.open() && key.scancode != SDL_SCANCODE_ESCAPE && replay.hotkey(key, menu_open())) return;
    switch (key.scancode) {
    case SDL_SCANCODE_ESCAPE:
        // Without a menu Escape is the way out (a full-screen player has no other).
        if (!menu_ready()) running = false;
        else open_pause();
        return;
    case SDL_SCANCODE_F4:
        if (!free_camera_allowed() || menu_open() || replay.open()) break;
        m.set_free_cam(!m.free_cam);
        toast(m.free_cam ? "Free camera on (WASD, Q/E, arrow keys; R resets)" : "Free camera off");
        redraw_while_stopped();
        return;
    case SDL_SCANCODE_R:
        if (!m.free_cam) break;
        m.free_cam_reset();
        redraw_while_stopped();
        return;
    case SDL_SCANCODE_F9:
        if (!settings) return;
        stats.show = !stats.show;
        settings->frame_timings = stats.show;
        mark_settings_changed();
        if (!stats.show && l.screen) update_window_title(*l.screen, *settings, window_title(), l.link_player);
        return;
    case SDL_SCANCODE_F3:
        replay.close();
        if ((key.mod & SDL_KMOD_SHIFT) && l.game.can_restart_race()) quick_restart(false);
        else reset_machine(true, false);
        return;
    case SDL_SCANCODE_P:
        press_p();
        return;
    case SDL_SCANCODE_F5:
        if (settings) set_render_scale(settings->scale % 6 + 1);
        return;
    case SDL_SCANCODE_F6:
        if (settings) set_picture_shape((settings->picture_shape + 1) % 6);
        return;
    case SDL_SCANCODE_F11:
        e.fullscreen = true;
        return;
    case SDL_SCANCODE_F12:
        e.screenshot = true;
        return;
    default:
        break;
    }
    if (fullscreen_shortcut(key, settings)) e.fullscreen = true;
}

// P pauses and resumes; during a race whose replays the cabinet allows it
// opens the pause menu instead (its Replay row shows the race so far), and
// after the race it opens the race's replay, paused at its last frame. With
// a replay open it closes it, unless the replay interrupted a race that is
// still running: that race's menu opens.
void cabinet_run_state::press_p() {
    if (replay.open()) {
        if (replay.interrupted_live_race()) open_pause();
        else replay.close();
        return;
    }
    if (menu_ready() && replay_allowed() && l.game.racing()) {
        open_pause();
        return;
    }
    if (paused) {
        set_paused(false);
        return;
    }
    replay_support* replays = l.game.replay();
    if (replay_allowed() && !m.free_cam && replays && replays->replay_available()) replay.start(true, false);
    set_paused(true);
    if (l.input_record) save_input_recording(*l.input_record, m, "paused");
}

void cabinet_run_state::set_paused(bool on) {
    paused = on;
    if (!audio.stream) return;
    if (paused || menu_open()) SDL_PauseAudioStreamDevice(audio.stream);
    else SDL_ResumeAudioStreamDevice(audio.stream);
}

pause_pages cabinet_run_state::pause_page_builders() {
    pause_pages p;
    game_menu& menu = *l.menu;
    game_host& game = l.game;
    if (l.settings && l.settings_changed) {
        p.display = [this] { return open_display_menu(pages); };
        p.sound = [this] { return build_sound_page(pages); };
        p.game = [this] { build_game_page(pages); };
    } else {
        // No settings to change: the game's own rows only.
        auto page = [&menu](const char* title, std::vector<menu_item> rows) {
            menu_page out;
            out.title = title;
            out.items = std::move(rows);
            out.items.push_back(back_row(menu));
            return out;
        };
        p.display = [&game, page] { return page("Display", game.display_menu_extra_items()); };
        p.sound = [&game, page] { return page("Sound", game.sound_menu_items()); };
        p.game = [&menu, &game, page] { menu.push(page("Game", game.game_menu_items())); };
    }
    if (l.settings && l.settings_changed && control_pages.io) {
        p.controls = [this] { return build_controls_page(control_pages); };
    } else {
        p.controls = [&menu] {
            menu_page out;
            out.title = "Controls";
            out.items.push_back(back_row(menu));
            return out;
        };
    }
    p.extra_game_items = [&game] { return game.extra_game_items(); };
    p.extra_control_items = [&game] { return game.extra_control_items(); };
    p.game_help = game.has_play_style() ? "Play style and reset." : "Reset the game.";
    return p;
}

void cabinet_run_state::open_pause() {
    if (!l.menu) return;
    pause_situation s;
    s.racing = l.game.racing();
    s.in_attract_mode = l.game.in_attract_mode();
    s.replay_allowed = replay_allowed();
    s.link_player = l.link_player;
    s.paused = paused;
    s.free_camera = m.free_cam;
    s.replay_open = replay.open();
    s.interrupted_race = replay.open() && replay.session()->interrupted_race();
    if (replay_support* r = l.game.replay()) {
        s.replays = true;
        s.replay_racing = r->racing();
        s.replay_available = r->replay_available();
        s.replays_allowed = r->replay_allowed();
        s.has_recording = !s.racing && r->replay_allowed() && r->recording(true) != nullptr;
    }
    if (!open_pause_menu(s, *l.menu, requests, pause_page_builders(), menu_over_attract)) return;
    // The log names the page a player saw.
    std::string rows;
    for (const menu_item& row : l.menu->pages.back().items) rows += (rows.empty() ? "" : ", ") + row.label;
    m1::log_line("menu: %s: %s\n", menu_over_attract ? "MENU" : "PAUSED", rows.c_str());
}

void cabinet_run_state::act_on(control_action action) {
    switch (action) {
    case control_action::none: return;
    case control_action::open_menu: open_pause(); return;
    case control_action::step_render_scale:
        if (l.settings) set_render_scale(l.settings->scale % 4 + 1);
        return;
    case control_action::step_picture_shape:
        if (l.settings) set_picture_shape((l.settings->picture_shape + 1) % 6);
        return;
    case control_action::toggle_free_camera:
        toast(m.free_cam ? "Free camera on (View + R3 to toggle)" : "Free camera off");
        redraw_while_stopped();
        return;
    case control_action::restart_race: restart_requested = true; return;
    }
}

// At start, after a pad came or went, and once a second.
void cabinet_run_state::refresh_pads(bool changed) {
    if (!changed && now_ns() - pads_checked < 1'000'000'000) return;
    if (reopen_pads()) {
        pad_states = {};
        if (menu_open()) l.menu->refresh();
    }
}

// The players' pads by their choices now (also when the controls pages
// change a choice); true when either changed.
bool cabinet_run_state::reopen_pads() {
    if (!l.settings || !SDL_WasInit(SDL_INIT_GAMEPAD)) return false;
    pads_checked = now_ns();
    return refresh_gamepads(pads, l.settings->players, pads_swapped);
}

// The pause menu's requests, once the pass's events are taken, in this
// order: the race so far (a refused one leaves the game paused), leaving a
// replay for the live game, the finished race from its start.
void cabinet_run_state::handle_requests() {
    if (!requests.running) running = false;
    if (requests.replay_so_far) {
        requests.replay_so_far = false;
        replay.start(true, false);
        if (!replay.open()) set_paused(true);
    }
    if (requests.exit_replay) {
        requests.exit_replay = false;
        replay.close();
        set_paused(false);
        reset_scene_change(scene);
        pacing.restart(now_ns());
    }
    if (requests.watch_replay) {
        requests.watch_replay = false;
        replay.start(false, true);
    }
}

void cabinet_run_state::reset_machine(bool commit_settings, bool force_recompile) {
    if (!l.reboot) return;
    if (l.cabinet) l.cabinet->input_replay = false;
    if (l.input_record && l.input_record->active) {
        save_input_recording(*l.input_record, m, "reset ends the recording");
        l.input_record->active = false;
    }
    frame_captured = false;
    if (commit_settings) l.game.commit_machine_settings();
    if (menu_open()) l.menu->close();
    paused = false;
    SDL_SetRenderDrawColor(l.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(l.renderer);
    SDL_RenderPresent(l.renderer);
    l.reboot(force_recompile);
    m.samples.clear();
    if (audio.stream) SDL_ClearAudioStream(audio.stream);
    reset_scene_change(scene);
    pacing.restart(now_ns());
    if (l.screen && l.settings) {
        fit_picture_shape(*l.screen, m, *l.settings, l.game);
        make_screen_textures(*l.screen, m, *l.settings);
        update_window_title(*l.screen, *l.settings, window_title(), l.link_player);
        l.screen->picture_stale = true;
    }
}

void cabinet_run_state::quick_restart(bool keep_view_hold) {
    if (!l.game.restart_race()) {
        toast("Quick restart is available during the solo race countdown or race.");
        return;
    }
    m.samples.clear();
    if (audio.stream) SDL_ClearAudioStream(audio.stream);
    pad_states = {};
    // The restart came from holding View: letting it go now does nothing.
    if (keep_view_hold)
        for (pad_input_state& s : pad_states) s.view_held = s.combo_used = true;
    reset_scene_change(scene);
    pacing.restart(now_ns());
    toast("Race restarted");
}

void cabinet_run_state::set_picture_shape(int shape) {
    if (!l.settings) return;
    l.settings->picture_shape = shape;
    mark_settings_changed();
    reset_scene_change(scene);
    pacing.restart(now_ns());
    // A game that draws the new shape itself boots into it.
    if (l.game.set_picture_aspect(shape_aspects[shape]) && !menu_open()) {
        reset_machine(true, false);
        return;
    }
    if (!l.screen) return;
    fit_picture_shape(*l.screen, m, *l.settings, l.game);
    make_screen_textures(*l.screen, m, *l.settings);
    update_window_title(*l.screen, *l.settings, window_title(), l.link_player);
    redraw_while_stopped();
}

// A stopped game shows a changed setting at once: its picture is drawn again
// and goes up on the next pass.
void cabinet_run_state::redraw_while_stopped() {
    if (!l.screen || !(paused || menu_open())) return;
    trace_display_stage(*l.screen, "stopped redraw begin");
    l.screen->picture_stale = true;
    trace_display_stage(*l.screen, "stopped redraw returned");
}

void cabinet_run_state::toast(const std::string& text) {
    if (menu_ready()) l.menu->toast(text, 4, game_menu::toast_side::standard);
    m1::log_line("%s\n", text.c_str());
}

// WASD and Q/E fly the free camera, the arrows turn and tilt it; Shift is
// four times faster.
void cabinet_run_state::free_camera_keys() {
    const int64_t now = now_ns();
    const float dt = free_cam_pass ? std::min(static_cast<float>(now - free_cam_pass) / 1e9f, 0.1f) : 0.0f;
    free_cam_pass = now;
    // A free-camera path poses the camera: the keys leave it alone.
    if (!m.free_cam || menu_open() || l.path) return;
    const bool* k = SDL_GetKeyboardState(nullptr);
    auto key = [k](SDL_Scancode c) { return k[c] ? 1.0f : 0.0f; };
    const float speed = (k[SDL_SCANCODE_LSHIFT] || k[SDL_SCANCODE_RSHIFT]) ? 4.0f : 1.0f;
    const float forward = 35 * speed * (key(SDL_SCANCODE_W) - key(SDL_SCANCODE_S)) * dt;
    const float strafe = 35 * speed * (key(SDL_SCANCODE_D) - key(SDL_SCANCODE_A)) * dt;
    const float rise = 35 * speed * (key(SDL_SCANCODE_E) - key(SDL_SCANCODE_Q)) * dt;
    const float turn = 1.5f * (key(SDL_SCANCODE_RIGHT) - key(SDL_SCANCODE_LEFT)) * dt;
    const float tilt = 1.5f * (key(SDL_SCANCODE_UP) - key(SDL_SCANCODE_DOWN)) * dt;
    if (forward == 0 && strafe == 0 && rise == 0 && turn == 0 && tilt == 0) return;
    m.free_cam_move(forward, strafe, rise, turn, tilt);
    redraw_while_stopped();
}

void cabinet_run_state::log_display_event(const SDL_Event& event) {
    if (!l.screen) return;
    if (::log_display_event(event, l.screen->window, l.renderer)) l.screen->trace_left = 3;
}

// ---- Around one machine frame ----

bool cabinet_run_state::apply_live_inputs() {
    // Behind the menu only attract mode runs, with the inputs at rest.
    if (menu_open()) {
        if (!menu_over_attract) return false;
        reset_machine_inputs(m);
        return true;
    }
    if (l.driver) {
        apply_driver_inputs();
        return true;
    }
    if (!l.settings) return true;
    act_on(apply_player_controls(m, pads, pad_states, l.settings->players, l.game.controls(), l.game,
                                 controls.service, false, input_sources{.script = l.script}));
    const bool go = !menu_open() && !restart_requested;
    if (go && first_live_frame) {
        first_live_frame = false;
        const input_frame in = read_analog_channels(m);
        m1::log_line("input replay: live controls active at machine frame %llu; buttons=%02x,%02x,%02x pilot=%u,%u "
                     "throttle=%u gunner=%u,%u\n",
                     static_cast<unsigned long long>(m.frame_number), in.buttons[0], in.buttons[1], in.buttons[2],
                     m.analog_bytes[0], m.analog_bytes[1], m.analog_bytes[2], m.analog_bytes[4], m.analog_bytes[5]);
    }
    return go;
}

// The driver's inputs for the next machine frame: its buttons into the
// active-low latches, the analog channels it drives.
void cabinet_run_state::apply_driver_inputs() {
    const input_frame in = l.driver->machine_inputs(static_cast<int>(pacing.frames_done + 1), m);
    for (int i = 0; i < 3; ++i) m.input_bytes[i] = static_cast<uint8_t>(~in.buttons[static_cast<size_t>(i)]);
    for (int i = 0; i < 8; ++i)
        if (in.analog[static_cast<size_t>(i)] >= 0)
            m.set_analog_input(i, static_cast<uint8_t>(in.analog[static_cast<size_t>(i)]));
}

bool cabinet_run_state::frame_done(bool fast_forward) {
    l.game.capture_replay_step();
    ++pacing.frames_done;
    // The arcade's test menu closed: in PC play style the game starts over
    // (its boot screen is skipped there, and so is the test menu's own reset).
    if (controls.service.ended) {
        controls.service.ended = false;
        if (pc_play_style) {
            reset_machine(true, false);
            m.samples.clear();
            return false;
        }
    }
    track_scene();
    // The recording takes the sound before it is queued; fast-forwarded
    // frames are recorded too. The menu's attract mode runs silent and is
    // not recorded: the held silence stands for it. Frames past the last
    // one recorded (the rest of the pass that reached it) have no picture
    // in the video, and no sound in it either.
    if (l.record && l.record->recording() && !menu_over_attract && pacing.frames_done <= l.record->switches.to &&
        !l.record->recorder.write_wav(std::span<const int16_t>(m.samples)))
        recording_failed();
    if (!fast_forward && !menu_over_attract) queue_frame_audio(audio, m.samples);
    m.samples.clear();
    return true;
}

// A scene change (a new sky, objects from nothing) is not blended: while
// the hold lasts the screen keeps the last picture, and the frame that ends
// it goes up as it is, without a blend reaching back across the cut.
void cabinet_run_state::track_scene() {
    const bool was_holding = scene.hold;
    const bool accepted = track_scene_change(scene, frame_objects(m), m.sky_identity());
    if (!m.blending_on) {
        if (accepted) frame_captured = true;
    } else if (was_holding) {
        // The drawing leaves the object count and the sky as they were, so
        // the tracker could take the frame first and tell whether this
        // picture is to be shown.
        if (l.screen) {
            try {
                draw_held_frame(!scene.hold);
            } catch (const std::exception& e) {
                keep_last_picture(e.what());
            }
        }
        if (!scene.hold) {
            float factor = 0, position[3] = {};
            int older = -1, newer = -1;
            m.smooth_state(factor, older, newer, position);
            if (older < 0 || older + 1 < hold_start) m.smooth_cut();
        }
    }
    if (!was_holding && scene.hold) hold_start = static_cast<int64_t>(m.frame_number);
}

// A held frame's own picture, not blended, drawn at once. Only the one that
// ends the hold is shown: the others are drawn as pictures nobody sees, so
// the parts the screen's textures follow stay in step.
void cabinet_run_state::draw_held_frame(bool shown) {
    const double t = static_cast<double>(m.frame_number);
    l.screen->machine_picture_unseen = !shown;
    if (composition_usable()) {
        const int32_t result = render_pass_parts(*l.screen, m, t, shown);
        if (shown) compose_drawn_parts(*l.screen, m, result, t, upload);
    } else {
        m.render_smooth(t, shown);
        if (shown) upload = &m.frame_picture;
    }
    new_picture = new_picture || shown;
}

// The picture for moment t blended from the machine's last two frames, or
// its parts composed; the kind for the trace.
char cabinet_run_state::draw_blended(double t, const bitmap_rgb32*& picture) {
    if (composition_usable()) {
        const int32_t parts = compose_pass_picture(*l.screen, m, t, picture);
        return parts == 0 ? 'C' : parts == 2 ? 'W' : 'N';
    }
    m.render_smooth(t, true);
    picture = &m.frame_picture;
    return 'N';
}

bool cabinet_run_state::pacing_check() const {
    if (l.switches.no_game_thread || !running || !m.blending_on || paused || menu_open()) return false;
    if (scene.hold || fast_forward) return false;
    if (pacing.frame_clock - static_cast<double>(pacing.frames_done) < 0.5) return false;
    const int queued = queued_audio_bytes(audio);
    return queued < audio_gate;
}

// Hands the next machine frame to the worker. An early frame (started from
// composition) holds its frame end's picture back, since the main thread
// may still be composing from the pictures it would draw into; the main
// thread draws it after the wait.
void cabinet_run_state::post_frame(bool early) {
    early_posted = true;
    worker_post(l.worker, [this, early] {
        const int64_t start = now_ns();
        if (early) {
            m.hold_frame_end = true;
            input_recording_push_frame();
        }
        capture_replay_frame();
        m.run_frame();
        m.hold_frame_end = false;
        job_ns = now_ns() - start;
    });
}

// ---- Steps of a pass ----

// At the start of a pass: the benchmark's boundaries, M1_QUIT_AFTER,
// M1_MENU_KEYS, the gulp and M1_EVENTS_AT; false when the run ends here.
bool cabinet_run_state::timed_switches(uint64_t completed) {
    if (!benchmark_boundary()) return false;
    if (completed == 0) first_pass_start = now_ns();
    if (l.switches.quit_after >= 0 && completed >= static_cast<uint64_t>(l.switches.quit_after)) {
        // The last picture as a screenshot would save it, beside the window's.
        if (l.screen) {
            std::vector<uint32_t> shrunk;
            int width = 0, height = 0;
            const uint32_t* pixels = capture_picture(*l.screen, m, *l.settings, shrunk, width, height);
            if (pixels) write_png("build/host_last.png", pixels, width, height);
        }
        return false;
    }
    press_menu_key(completed);
    if (audio.stream && now_ns() < gulp_end) SDL_ClearAudioStream(audio.stream);
    for (const timed_event& e : l.switches.events_at) {
        if (e.pass != static_cast<long>(completed)) continue;
        m1::log_line("test: pass %ld: %s\n", e.pass, e.word.c_str());
        SDL_Event event{};
        if (e.word == "sleep") {
            wake_clock -= 60'000'000'000ull;
        } else if (e.word == "gulp") {
            gulp_end = now_ns() + 2'000'000'000;
        } else if (e.word == "stall" || e.word == "unstall") {
            if (audio.stream) {
                if (e.word == "stall") SDL_PauseAudioStreamDevice(audio.stream);
                else SDL_ResumeAudioStreamDevice(audio.stream);
            }
        } else if (e.word == "reset" || e.word == "targets") {
            event.type = e.word == "reset" ? SDL_EVENT_RENDER_DEVICE_RESET : SDL_EVENT_RENDER_TARGETS_RESET;
            SDL_PushEvent(&event);
        } else {
            inject_key(menu_key_scancode(e.word), true);
        }
    }
    return true;
}

// A benchmark logs where its measured stretch begins and ends (the game's
// mode byte tells what it showed there); false: the run ends here.
bool cabinet_run_state::benchmark_boundary() {
    if (!l.driver || pacing.frames_done < next_boundary) return true;
    m1::log_line("Mac VR benchmark boundary: frame %lld trace_ms %.3f mode %02x\n",
                 static_cast<long long>(pacing.frames_done), ms_since(trace_start), m.hud_state());
    if (next_boundary == 4850) return false;
    next_boundary = 4850;
    return true;
}

// M1_MENU_KEYS: one key every 6 passes from pass 30 on, as if pressed.
void cabinet_run_state::press_menu_key(uint64_t completed) {
    const long k = menu_key_due(completed, l.switches.menu_keys.size());
    if (k < 0) return;
    const int code = menu_key_scancode(l.switches.menu_keys[static_cast<size_t>(k)]);
    if (code == 0) return;
    inject_key(code, true);
}

// A window that opened behind another one doesn't get the keys: it is raised
// now and then for the first 600 passes, and the log says once whose the
// keyboard is.
void cabinet_run_state::keyboard_focus() {
    if (l.switches.hidden || !l.screen || !l.screen->window || focus_countdown <= 0) return;
    --focus_countdown;
    const bool focus = (SDL_GetWindowFlags(l.screen->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    if (!focus && focus_countdown % 30 == 0) SDL_RaiseWindow(l.screen->window);
    if ((focus || focus_countdown == 0) && !focus_told) {
        focus_told = true;
        m1::log_line("keyboard: %s\n", focus ? "ours" : "not ours (click the window)");
    }
    if (focus) focus_countdown = 0;
}

// Every 120 passes: the frame timings in the title and the log when shown,
// then a new window.
void cabinet_run_state::statistics_window() {
    if (++stats.passes < 120) return;
    const int64_t now = now_ns();
    if (stats.show && l.settings) {
        const std::string line =
            statistics_line(stats, window_title_text(window_title(), l.link_player, l.settings->scale, l.settings->picture_shape),
                            l.settings->scale, now - stats.window_start, audio.dropouts);
        if (l.screen && l.screen->window) SDL_SetWindowTitle(l.screen->window, line.c_str());
        m1::log_line("%s\n", line.c_str());
    }
    stats.restart(now, audio.dropouts);
}

void cabinet_run_state::take_events(pass_events& e) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        log_display_event(event);
        if (pad_event(event)) continue;
        // Tab is the loop's own key: a release the open menu takes must
        // still end the fast-forward.
        if ((event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP) &&
            event.key.scancode == SDL_SCANCODE_TAB)
            tab_pressed = event.key.down;
        if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED)
            running = false;
        else if (event.type == SDL_EVENT_DID_ENTER_FOREGROUND) {
            m1::log_line("clock: back in the foreground, restarted\n");
            restart_audio_after_gap(audio, pacing, true, menu_open(), now_ns());
        } else if (event.type == SDL_EVENT_RENDER_DEVICE_RESET)
            e.device_reset = true;
        else if (event.type == SDL_EVENT_RENDER_TARGETS_RESET)
            e.targets_reset = true;
        else if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED ||
                 event.type == SDL_EVENT_GAMEPAD_REMAPPED || event.type == SDL_EVENT_JOYSTICK_ADDED ||
                 event.type == SDL_EVENT_JOYSTICK_REMOVED)
            e.pads_changed = true;
        else if (menu_open() && !l.menu->capture_handler && event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat &&
                 (event.key.key == SDLK_F11 || (event.key.key == SDLK_RETURN && (event.key.mod & SDL_KMOD_ALT))))
            e.fullscreen = true;
        else if (l.menu && l.menu->handle_event(event))
            continue;
        else if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat)
            hotkey(event.key, e);
        else if (event.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED)
            e.resized = true;
        else if (event.type == SDL_EVENT_WINDOW_DISPLAY_CHANGED)
            e.display_changed = true;
        else if (event.type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN || event.type == SDL_EVENT_WINDOW_LEAVE_FULLSCREEN)
            e.fullscreen_changed = true;  // logged by log_display_event
    }
}

// The sound stops while the menu is open; attract mode behind it runs
// silently, so what it had queued is dropped. A settings change made while
// the menu was open is kept on disk as it closes.
void cabinet_run_state::menu_transition() {
    if (menu_open()) {
        if (audio.stream) {
            SDL_PauseAudioStreamDevice(audio.stream);
            if (menu_over_attract && !SDL_ClearAudioStream(audio.stream))
                m1::log_line("sound: cannot clear audio for the menu: %s\n", SDL_GetError());
        }
        return;
    }
    if (audio.stream && !paused) SDL_ResumeAudioStreamDevice(audio.stream);
    menu_over_attract = false;
    // A button still held as the menu closes acts again only once released
    // (and releasing View then opens nothing).
    for (pad_input_state& s : pad_states) {
        s = {};
        s.view_held = s.combo_used = s.start_pad_held = s.menu_pad_held = s.touchpad_held = s.sticks_held = true;
    }
    if (!l.settings || !l.settings_changed) return;
    // The scale and the picture shape live in the settings record itself:
    // nothing to copy into it first. A non-zero answer asks for the machine
    // to be reset (2: with its code recompiled), so that the game boots
    // with the cabinet's new settings.
    const int answer = keep_settings_on_menu_close(*l.settings, *l.settings_changed, l.switches.quit_after >= 0 || l.input_replay,
                                                   l.data + "/settings.ini", l.game);
    if (answer != 0) reset_machine(true, answer == 2);
}

// The sleep-inclusive clock sees a system sleep that the tick clock may not;
// otherwise the watchdog looks after the device.
void cabinet_run_state::gap_check_and_watchdog() {
    const uint64_t wake = wake_clock_now();
    const bool slept = wake - wake_clock >= 500'000'001;
    wake_clock = wake;
    const int64_t now = now_ns();
    if (slept) {
        (sleep_gaps++ == 0 ? m1::log_line : m1::log_detail)(
            "clock: sleep-inclusive clock detected a gap; restarting playback\n");
        restart_audio_after_gap(audio, pacing, true, menu_open(), now);
        return;
    }
    if (open_audio_stream(audio, !paused && !menu_open() && !fast_forward, static_cast<uint64_t>(now) / 1'000'000, false,
                          menu_open()))
        restart_audio_after_gap(audio, pacing, false, menu_open(), now);
}

void cabinet_run_state::frame_loop() {
    static m1::log_limited gap_reports(5);
    pass_clock clock;
    clock.now_ns = now_ns();
    clock.step_hz = l.switches.step_hz;
    clock.queued = queued_audio_bytes(audio);
    clock.steer = !menu_over_attract;
    clock.fast_forward = fast_forward && !menu_over_attract;
    clock.fps = l.settings ? l.settings->fps : 60;
    clock.even_pace =
        !l.switches.no_even_pace && !l.switches.hidden && m.blending_on && !occluded() && (vsync_on || self_paced());
    clock.refresh_hz = self_paced() ? static_cast<double>(l.settings->fps) : refresh_hz;
    plan = pacing.step(clock);
    if (plan.gap > 0) {
        if (gap_reports.allow())
            m1::log_line("clock: a %.1f s gap (sleep or a stall) not run as game time\n", plan.gap);
        restart_audio_device(audio, true, menu_open(), static_cast<uint64_t>(clock.now_ns) / 1'000'000);
    }
    if (plan.report_full)
        m1::log_line("sound: %d ms queued (the device is slow or stalled): the game waits for it\n",
                     static_cast<int>(clock.queued * 1000 / audio_bytes_per_second));
    const int64_t start = now_ns();
    if (l.screen) ready_arcade_parts(*l.screen, m);
    for (int i = 0; i < plan.frames; ++i) {
        if (!apply_live_inputs()) break;
        input_recording_push_frame();
        capture_replay_frame();
        const int64_t frame_start = now_ns();
        m.run_frame();
        stats.longest_frame_ns = std::max(stats.longest_frame_ns, now_ns() - frame_start);
        ++frames_run;
        if (!frame_done(clock.fast_forward)) break;
    }
    // A slow computer, made up: the wait grows with the render load.
    if (const int64_t wait =
            test_load_ns(l.switches.load, frames_run, l.settings ? l.settings->scale : 1, start - first_pass_start)) {
        while (now_ns() - start < wait) {
        }
    }
    if (frames_run > 0) {
        emu_ms = ms_since(start);
        stats.game_ns += now_ns() - start;
    }
    // A pass with frames due lets the frame end draw the whole arcade frame
    // again, whatever turned that off.
    if (plan.frames > 0) m.draw_while_counting = true;
    pacing.carry_fraction();
}

// The picture for the presentation moment: blended from the last two
// machine frames, or the whole frame the machine drew at its frame end.
// A picture whose drawing failed (a layer job threw, carried here by the
// machine): the screen keeps the last good picture, and the log says so once.
void cabinet_run_state::keep_last_picture(const char* why) {
    m.continuation = nullptr;
    upload = nullptr;
    if (picture_failure_told) return;
    picture_failure_told = true;
    m1::log_line("picture: its drawing failed (%s): the last good picture stays on the screen\n", why);
}

void cabinet_run_state::picture_step() {
    try {
        draw_pass_picture();
    } catch (const std::exception& e) {
        keep_last_picture(e.what());
    }
}

void cabinet_run_state::draw_pass_picture() {
    const int64_t start = now_ns();
    presentation& screen = *l.screen;
    if (screen.picture_stale) {
        m.redraw();
        screen.picture_stale = false;
        new_picture = true;
        upload = &m.frame_picture;
        kind = 'F';
    }
    if (m.blending_on) {
        if (scene.hold || occluded() || !plan.picture_due) return;
        const double frame = static_cast<double>(m.frame_number);
        moment = std::min(frame, frame - 1 + std::clamp(pacing.frame_clock - double(pacing.frames_done), 0.0, 1.0));
        if (composition_usable()) {
            // The next machine frame may start as soon as the drawing lets the
            // machine go.
            // A picture to be checked is drawn again by the machine: it
            // mustn't run ahead meanwhile.
            const bool check_due = ::composition_usable(screen.gpu, m.render_scale) &&
                                   check_due_next(screen.gpu.checks, screen.gpu.benchmark);
            // An input recording takes the frame's inputs on the main
            // thread, before present: no frame starts from composition then.
            const bool recording_inputs = l.input_record && l.input_record->active;
            if (!l.switches.no_early_frame && !l.driver && !check_due && !recording_inputs && pacing_check() &&
                apply_live_inputs()) {
                continuation_installed = true;
                suppressed = l.game.suppress_picture();
                suppress_asked = true;
                m.continuation = [this] {
                    early_started = true;
                    early_where = 1;
                    ++result.early_from_composition;
                    post_frame(true);
                };
            }
            const m1::scope_exit removed{[this] { m.continuation = nullptr; }};
            kind = draw_blended(moment, upload);
        } else {
            kind = draw_blended(moment, upload);
        }
        screen.machine_picture_unseen = false;
        new_picture = true;
        ++result.pictures;
        draw_ms = ms_since(start);
        return;
    }
    // Whole frames, at most every second machine frame.
    if (static_cast<int64_t>(pacing.frames_done) >= next_even_frame && frame_captured && !scene.hold) {
        frame_captured = false;
        next_even_frame = static_cast<int64_t>(pacing.frames_done / 2 * 2 + 2);
        // The frame end's drawing failed: its half-drawn picture isn't shown.
        if (m.picture_failure) std::rethrow_exception(std::exchange(m.picture_failure, nullptr));
        new_picture = true;
        present_arcade_frame(screen, m, upload);
        if (!upload) kind = 'F';
        next_even_frame = static_cast<int64_t>(pacing.frames_done / 2 * 2 + 2);
    }
    draw_ms = ms_since(start);
}

// Upload, notices, clear and draw, the menu, the window read-back; false
// when the picture or a notice could not be drawn (the run ends).
bool cabinet_run_state::draw_step() {
    presentation& screen = *l.screen;
    app_settings& settings = *l.settings;
    if (upload) {
        const int64_t start = now_ns();
        trace_display_stage(screen, "texture upload begin");
        upload_picture(screen, *upload, antialias_factor(m.render_scale, settings.scale));
        trace_display_stage(screen, "texture upload returned");
        upload_ms = ms_since(start);
        if (kind == 'S') kind = 'F';
    }
    game_menu* menu = l.menu && l.menu->ready() ? l.menu : nullptr;
    if (l.r3d && l.r3d->notice.changed) {
        l.r3d->notice.changed = false;
        const std::string text = "Drawing on the CPU: " + l.r3d->notice.text;
        if (menu) menu->toast(text, 12, game_menu::toast_side::standard);
        m1::log_line("the notice: %s\n", text.c_str());
    }
    if (!suppress_asked) suppressed = l.game.suppress_picture();
    if (!draw_picture(screen, settings, suppressed)) return false;
    trace_display_stage(screen, "picture/filter draw returned; menu render begin");
    if (menu) {
        // The replay's progress bar, else "Paused" while the game is held and
        // its replays are allowed.
        const bool notice = paused && replay_allowed();
        if (replay.open() ? !replay.show_progress(*menu)
                          : !menu->set_notice(notice ? "Paused" : "", false,
                                              notice ? game_menu::notice_style::notification
                                                     : game_menu::notice_style::plain)) {
            m1::log_line("replay: session status notice unavailable\n");
            return false;
        }
        menu->render();
        read_back_fps(*menu);
    }
    trace_display_stage(screen, "menu render returned");
    recording_frames();
    const long pass = static_cast<long>(passes_completed) + 1;
    if (pass == l.switches.shot_at || pass == l.switches.quit_after)
        read_back_window(l.renderer,
                         pass == l.switches.shot_at ? "build/host_window_at.png" : "build/host_window.png");
    return true;
}

// When nothing started during composition, the next frame starts now and
// runs while the picture is presented.
void cabinet_run_state::early_frame_before_present() {
    if (early_started) return;
    if (continuation_installed ? running : pacing_check() && apply_live_inputs()) {
        input_recording_push_frame();
        early_where = 2;
        ++result.early_before_present;
        post_frame(false);
    }
}

void cabinet_run_state::finish_early_frame() {
    if (!early_posted) return;
    worker_wait_done(l.worker);
    emu_ms += static_cast<double>(job_ns) / 1e6;
    stats.game_ns += job_ns;
    stats.longest_frame_ns = std::max(stats.longest_frame_ns, job_ns);
    m.finish_capture();
    frame_done(false);
}

// Passes at least 2 ms apart; a hidden run has no display to pace it and
// keeps its own pass rate instead, and a window presented without vsync on a
// display of unknown rate (SDL's software renderer there) keeps the `fps`
// setting's.
void cabinet_run_state::pass_pause() {
    const int64_t after = now_ns();
    if (!l.switches.hidden && !self_paced()) {
        if (after - pause_end <= 1'999'999) SDL_DelayNS(static_cast<uint64_t>(pause_end + 2'000'000 - after));
    } else {
        const double hz = l.switches.hidden ? l.switches.hidden_hz : static_cast<double>(l.settings->fps);
        const auto period = static_cast<int64_t>(1e9 / hz);
        hidden_deadline = hidden_deadline ? hidden_deadline + period : after;
        if (hidden_deadline > after)
            SDL_DelayNS(static_cast<uint64_t>(hidden_deadline - after));
        else
            hidden_deadline = after;
    }
    pause_end = now_ns();
}

// The frame-rate text, twice a second: pictures shown, and passes whose due
// picture was the same one while the game ran (a still scene is shown at
// that rate all the same). The clock is the passes' starts, the moments
// the trace gives each pass: the text covers whole passes, the ones after
// the last update's up to this one.
void cabinet_run_state::frames_a_second(bool is_held) {
    if (!fps_counting) {
        fps_counting = true;
        fps_since = pass_start;
        fps_since_pass = passes_completed;
        return;
    }
    if (new_picture || upload || (!is_held && plan.picture_due)) ++fps_pictures;
    if (pass_start - fps_since <= 499'999'999) return;
    if (menu_ready() && l.settings) {
        const bool on = l.settings->show_fps;
        l.menu->set_fps(
            on ? std::to_string(std::lround(fps_pictures * 1e9 / static_cast<double>(pass_start - fps_since))) + " FPS"
               : "");
        if (l.switches.read_fps) {
            fps_read_from = static_cast<long long>(fps_since_pass);
            fps_read_to = static_cast<long long>(passes_completed);
        }
    }
    fps_since = pass_start;
    fps_since_pass = passes_completed;
    fps_pictures = 0;
}

// M1_READ_FPS: what the overlay drawn this pass shows in the frame-rate
// corner, with the passes the update counted (the passes after the first
// up to the second).
void cabinet_run_state::read_back_fps(game_menu& menu) {
    if (fps_read_to < 0) return;
    const std::string shown = menu.shown_fps_text();
    m1::log_line("fps overlay: passes %lld to %lld: %s%s%s\n", fps_read_from, fps_read_to, shown.empty() ? "" : "\"",
                 shown.empty() ? "nothing" : shown.c_str(), shown.empty() ? "" : "\"");
    fps_read_from = fps_read_to = -1;
}

void cabinet_run_state::count_long_pass() {
    const double limit = refresh_hz > 0 ? 1.5 * 1e9 / refresh_hz : 12'499'999.5;
    if (static_cast<double>(now_ns() - pass_start) > limit) {
        if (frames_run > 0) ++long_count.with_frame;
        else if (kind == 'N' || kind == 'W') ++long_count.picture_only;
        else ++long_count.neither;
    }
    if (early_posted) ++long_count.frames_during_present;
}

// A window out of sight may not present; its GPU work is waited for so that
// it doesn't pile up.
void cabinet_run_state::wait_gpu_idle() {
    if (!l.screen || !l.screen->window) return;
    const SDL_WindowFlags f = SDL_GetWindowFlags(l.screen->window);
    if (!(f & (SDL_WINDOW_OCCLUDED | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) return;
    auto* device = static_cast<SDL_GPUDevice*>(
        SDL_GetPointerProperty(SDL_GetRendererProperties(l.renderer), SDL_PROP_RENDERER_GPU_DEVICE_POINTER, nullptr));
    if (device) SDL_WaitForGPUIdle(device);
}

void cabinet_run_state::trace_pass() {
    if (!trace) return;
    pass_trace_row r;
    r.pass = static_cast<long long>(passes_completed);
    r.t_ms = static_cast<double>(pass_start - trace_start) / 1e6;
    r.due = frames_run;
    r.frame = m.frame_number;
    r.emu_ms = emu_ms;
    r.draw_ms = draw_ms;
    r.upload_ms = upload_ms;
    r.present_ms = picture_end ? ms_since(picture_end) : 0;
    r.work_ms = ms_since(pass_start);
    r.kind = kind;
    r.now = moment;
    r.hold = scene.hold ? 1 : 0;
    r.stopped = held();
    l.game.append_trace(r.hp1, r.hp2, r.replay, r.live, r.r1, r.r2);
    if (l.screen) take_compositor_statistics(l.screen->gpu.compositor, upload != nullptr, r);
    take_picture_statistics(m, r);
    r.quads = m.polygons_drawn;
    r.mode = mode_byte(m);
    m.smooth_state(r.alpha, r.list0, r.list1, &r.px);
    const int queued = queued_audio_bytes(audio);
    r.queued_ms = queued < 0 ? 0 : queued * 1000.0 / audio_bytes_per_second;
    r.early = early_where;
    write_trace_row(trace, r);
    if ((passes_completed + 1) % 120 == 0) {
        std::fprintf(trace, "# pass %lld long passes: %d with a frame, %d a picture only, %d neither; frames run during the present %d\n",
                     static_cast<long long>(passes_completed + 1), long_count.with_frame, long_count.picture_only,
                     long_count.neither, long_count.frames_during_present);
        long_count = {};
    }
}

// ---- Recordings and unattended runs ----

// M1_RECORD starts at its first machine frame, before the pass's picture.
void cabinet_run_state::recording_start() {
    recording_state* r = l.record;
    if (!r || !r->on() || r->started || r->failed || !l.screen || pacing.frames_done < r->switches.from) return;
    int width = 0, height = 0;
    if (!SDL_GetRenderOutputSize(l.renderer, &width, &height) ||
        !r->recorder.start(r->switches.folder, width, height, r->switches.hz)) {
        m1::log_line("record: %s\n", r->recorder.error.empty() ? SDL_GetError() : r->recorder.error.c_str());
        r->failed = true;
        running = false;
        return;
    }
    r->started = true;
    r->start_frame = pacing.frames_done;
    r->carry = 0;
    m1::log_line("record: starting at game frame %lld, %dx%d at %d FPS in %s\n",
                 static_cast<long long>(pacing.frames_done), r->recorder.width, r->recorder.height, r->switches.hz,
                 r->switches.folder.c_str());
}

void cabinet_run_state::recording_failed() {
    m1::log_line("record: %s\n", l.record->recorder.error.c_str());
    l.record->failed = true;
    running = false;
    l.record->recorder.finish();
}

// The video frames due this pass, once the menu is drawn: the same window
// picture as often as the game's time asks; while the game is held, silence
// of the same length goes into the sound.
void cabinet_run_state::recording_frames() {
    recording_state* r = l.record;
    if (!r || !r->recording()) return;
    if (pacing.frames_done > r->switches.to) {
        running = false;
        return;
    }
    const bool is_held = held();
    // The last recorded machine frame's picture ends the video: nothing of
    // the next frame's time is added.
    const double clock = pacing.frames_done >= r->switches.to ? static_cast<double>(pacing.frames_done)
                                                               : pacing.frame_clock;
    const uint64_t due = due_video_frames(*r, is_held, pass_seconds, pacing.frames_done, clock);
    // The frames due show the same window: it is read back once for all.
    if (!r->recorder.add_frame(l.renderer, due)) {
        recording_failed();
        return;
    }
    r->frames_written += due;
    if (is_held) r->held_frames += due;
    if (is_held && !write_held_silence(*r)) recording_failed();
}

// M1_CAPTURE: each new picture shown while the script's capture window holds
// its cursor, numbered from 0; the run ends at the window's end.
void cabinet_run_state::capture_step() {
    if (!l.script || l.switches.capture.empty() || !l.screen) return;
    if ((new_picture || upload) && l.script->recording()) {
        std::vector<uint32_t> shrunk;
        int width = 0, height = 0;
        if (const uint32_t* pixels = capture_picture(*l.screen, m, *l.settings, shrunk, width, height)) {
            char name[512];
            std::snprintf(name, sizeof name, "%s/%05d.png", l.switches.capture.c_str(), capture_count);
            write_png(name, pixels, width, height);
            m1::log_line("CAP %d frame %llu\n", capture_count, static_cast<unsigned long long>(l.script->cursor));
            ++capture_count;
        }
    }
    if (l.script->stopped()) running = false;
}

// The free-camera path's events and pose for this pass; its clock counts
// machine frames and the passes the game stood still.
void cabinet_run_state::freecam_step(bool is_held) {
    if (!l.path) return;
    const double t = static_cast<double>(pacing.frames_done + held_passes);
    if (is_held) ++held_passes;
    const bool was_paused = paused;
    apply_freecam_events(*l.path, m, paused, running, t);
    if (paused != was_paused) set_paused(paused);
    freecam_key pose;
    if (freecam_path_sample(*l.path, t, pose)) {
        m.set_free_cam_pose({pose.x, pose.y, pose.z, pose.yaw, pose.pitch});
        redraw_while_stopped();
    }
}

cabinet_run cabinet_run_state::run() {
    if (!l.screen)
        m1::log_line("video: no picture yet, the window stays black (the machine runs and plays its sound)\n");
    trace_start = now_ns();
    stats.show = (l.settings && l.settings->frame_timings) || l.switches.perf;
    stats.restart(trace_start, audio.dropouts);
    if (!l.switches.trace_path.empty()) {
        trace = std::fopen(l.switches.trace_path.c_str(), "w");
        if (!trace) m1::log_line("trace: cannot write %s\n", l.switches.trace_path.c_str());
        // Whole lines as they are written: the trace can be followed while
        // the program runs (a script waiting for machine frames reads it).
        if (trace) std::setvbuf(trace, nullptr, _IOLBF, 1 << 12);
        if (trace) write_trace_header(trace);
    }
    if (trace) {
        // The statistics columns show each pass's own work, not the start-up's.
        pass_trace_row start_up;
        take_picture_statistics(m, start_up);
        if (l.screen) take_compositor_statistics(l.screen->gpu.compositor, false, start_up);
    }
    pacing.last_pass_ns = now_ns();
    // An input replay hands over paused: its sound device waits too.
    if (paused) set_paused(true);
    // Whole frames (no blending) count their objects for the scene-change
    // hold; the frame is still drawn.
    m.count_objects_only = true;
    wake_clock = wake_start = audio_wake_clock::ticks();
    // A picture the GPU couldn't put together is drawn by the machine once
    // the frame it may have started early is done.
    if (l.screen) l.screen->gpu.wait_for_early_frame = [this] {
        if (early_posted) worker_wait_done(l.worker);
    };
    const m1::scope_exit forget_wait{[this] {
        if (l.screen) l.screen->gpu.wait_for_early_frame = nullptr;
    }};

    for (; running; ++passes_completed) {
        pass_start = now_ns();
        // A fixed pass clock makes a held recording's length the same on any
        // machine; real time past the gap limit is a stall, not held time.
        pass_seconds = l.switches.step_hz > 0 ? 1.0 / l.switches.step_hz
                       : previous_pass_start ? std::min(gap_limit, static_cast<double>(pass_start - previous_pass_start) / 1e9)
                                             : 0.0;
        previous_pass_start = pass_start;
        frames_run = 0;
        emu_ms = draw_ms = upload_ms = 0;
        picture_end = 0;
        kind = 'S';
        moment = -1;
        new_picture = false;
        upload = nullptr;
        early_started = early_posted = continuation_installed = suppress_asked = suppressed = false;
        early_where = 0;

        // A failed link is final: nothing more runs, nothing is saved.
        if (l.link_failed && l.link_failed->load()) break;
        if (!timed_switches(passes_completed)) break;
        if (restart_requested) {
            restart_requested = false;
            quick_restart(true);
        }

        pass_events events;
        take_events(events);
        handle_requests();
        refresh_pads(events.pads_changed || pads_due);
        pads_due = false;
        free_camera_keys();
        freecam_step(held());
        if (l.screen && events.display_changed) {
            l.screen->trace_left = 3;
            log_display_state("display event", l.screen->window, l.renderer);
        }
        if (l.screen && events.fullscreen)
            set_fullscreen(*l.screen, *l.settings, !l.settings->fullscreen, *l.settings_changed);
        // The menu's rows follow the new size; a window that went full screen
        // behind another one takes the keyboard back (a hidden run's stays hidden).
        if (l.screen && events.fullscreen_changed) {
            if (l.menu) l.menu->refresh();
            if (!l.switches.hidden && !(SDL_GetWindowFlags(l.screen->window) & SDL_WINDOW_INPUT_FOCUS))
                SDL_RaiseWindow(l.screen->window);
        }
        // The compositor's textures went with either reset.
        if (l.screen && (events.device_reset || events.targets_reset))
            composition_render_reset(l.screen->gpu, m, events.device_reset);
        if (l.screen && events.device_reset) {
            // The colour shader's state went with its device: made again
            // when next needed, never released. The textures are made anew.
            l.screen->colours = {};
            make_screen_textures(*l.screen, m, *l.settings);
            release_screen_filter(l.screen->filter);
        }
        // Either way the picture goes up again.
        if (l.screen && (events.device_reset || events.targets_reset)) l.screen->picture_stale = true;
        if (l.screen && events.resized && l.settings->picture_shape == 0) {
            presentation& screen = *l.screen;
            const float before = screen.aspect;
            fit_picture_shape(screen, m, *l.settings, l.game);
            if (screen.aspect != before) {
                // Another picture: nothing held for the old one still counts.
                reset_scene_change(scene);
                // A new shape is a new picture size: the texture follows.
                trace_display_stage(screen, "resize resources begin");
                make_screen_textures(screen, m, *l.settings);
                update_window_title(screen, *l.settings, window_title(), l.link_player);
                trace_display_stage(screen, "resize resources returned");
            }
        }

        // Fast-forward while Tab is held. A key press a test pushes reaches
        // the events but not the keyboard state, so both count.
        fast_forward = !menu_open() && (SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB] || tab_pressed);

        const bool menu_was_open = was_menu_open;
        if (menu_open() != was_menu_open) menu_transition();
        was_menu_open = menu_open();
        if (replay.open()) replay.pass(menu_was_open || menu_open(), menu_open(), replay_refresh_hz(), pads[0], upload);

        const bool is_held = held();
        if (is_held) pacing.restart(now_ns());
        gap_check_and_watchdog();
        recording_start();

        if (!is_held) {
            // A running game makes its own new pictures.
            if (l.screen) l.screen->picture_dirty = false;
            // The display's refresh rate and vsync, once a second.
            if (l.screen && now_ns() - refresh_checked > 1'000'000'000) {
                refresh_checked = now_ns();
                const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(l.screen->window));
                refresh_hz = mode ? static_cast<double>(mode->refresh_rate) : 0.0;
                int vsync = 0;
                vsync_on = SDL_GetRenderVSync(l.renderer, &vsync) && vsync != 0;
            }
            if (l.screen) trace_display_stage(*l.screen, "simulation begin");
            frame_loop();
            if (l.screen) trace_display_stage(*l.screen, "simulation returned; picture preparation begin");
            if (l.screen && composition_usable()) hand_over_sky(*l.screen, m);
            if (l.screen) picture_step();
            if (scene.hold && kind == 'S' && !upload) kind = 'H';
            if (l.r3d && new_picture) report_renderer_status(*l.r3d, &m, run_clock_ns());
        } else if (l.screen && l.screen->picture_stale && !replay.composed()) {
            // A stopped game's picture drawn again (a changed setting, a reset target).
            m.stopped_redraw = true;
            m.redraw();
            m.stopped_redraw = false;
            l.screen->picture_stale = l.screen->picture_dirty = false;
            upload = &m.frame_picture;
        } else if (l.screen && l.screen->picture_dirty) {
            // Drawn again already (the free camera from the menu): shown as it is.
            l.screen->picture_dirty = false;
            upload = &m.frame_picture;
        }
        replay.copy_again(upload);
        // A replay picture put together on the GPU is this pass's new picture.
        if (replay.composed()) new_picture = true;
        if (is_held) kind = 'X';
        picture_end = now_ns();
        frames_a_second(is_held);
        if (new_picture || upload) ++stats.shown;

        if (l.screen) {
            trace_display_stage(*l.screen, "picture preparation returned");
            if (!draw_step()) {
                // The frame on the worker ends before the run does.
                if (early_posted) worker_wait_done(l.worker);
                result.drawn = false;
                break;
            }
        } else {
            SDL_SetRenderDrawColor(l.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
            SDL_RenderClear(l.renderer);
        }

        early_frame_before_present();
        if (l.screen) trace_display_stage(*l.screen, "SDL_RenderPresent begin");
        if (!SDL_RenderPresent(l.renderer)) m1::log_line("display: SDL_RenderPresent failed: %s\n", SDL_GetError());
        if (l.screen) {
            trace_display_stage(*l.screen, "SDL_RenderPresent returned");
            trace_pass_done(*l.screen);
        }
        wait_gpu_idle();
        finish_early_frame();

        // The screenshot reads the machine's picture: only once no frame runs.
        if (l.screen && events.screenshot) {
            game_menu* menu = l.menu && l.menu->ready() ? l.menu : nullptr;
            const std::string problem =
                take_screenshot(*l.screen, m, *l.settings, l.data, std::string(current_game_id()));
            if (!problem.empty()) {
                if (menu) menu->toast(problem, 4, game_menu::toast_side::standard);
                m1::log_line("%s\n", problem.c_str());
            }
        }
        capture_step();
        if (l.end_of_pass) l.end_of_pass();
        count_long_pass();
        stats.busy_ns += static_cast<int64_t>((emu_ms + draw_ms + upload_ms) * 1e6);
        trace_pass();
        pass_pause();
        keyboard_focus();
        stats.picture_ns += now_ns() - picture_end;
        statistics_window();
    }
    if (trace) std::fclose(trace);
    for (SDL_Gamepad* pad : pads)
        if (pad) SDL_CloseGamepad(pad);
    result.frames = pacing.frames_done;
    result.passes = passes_completed;
    m1::log_line("the run: %llu machine frames in %llu passes, %d sound dropouts\n",
                 static_cast<unsigned long long>(pacing.frames_done), static_cast<unsigned long long>(passes_completed),
                 audio.dropouts);
    if (audio.reopened > 1 || sleep_gaps > 1)
        m1::log_line("sound: %d reopenings of the playback device, %d openings failed, %d clock gaps\n",
                     audio.reopened, audio.open_failures, sleep_gaps);
    return result;
}

} // namespace

cabinet_run run_single_cabinet(const cabinet_loop& loop) {
    cabinet_run_state state(loop);
    return state.run();
}
