/*
 * Carries a session of one or more cabinets of the same game from start-up to an exit code.
 * run_two_cabinets makes the session state and the loop state, sets them up, and repeats
 * session_pass until a pass reports an end. The shutdown then runs in every case, also after a
 * set-up that stopped half way. Within a pass, control goes from pending requests and the LAN step
 * through events, pacing and machine frames to the pictures, then to autosave and sleep. The
 * picture step gets callbacks that can put a machine frame on the worker thread beside composing
 * or presenting, with matching waits that collect it.
 */
#include "host/two_cabinets.h"

#include "game/registry.h"
#include "host/gamepads.h"
#include "host/loop_switches.h"
#include "host/program.h"
#include "host/saves.h"
#include "host/session_audio.h"
#include "host/session_pacing.h"
#include "link/build_identity.h"
#include "link/cabinet_displays.h"
#include "link/session_events.h"
#include "link/session_keys.h"
#include "link/session_menu.h"
#include "link/session_replay.h"
#include "link/session_players.h"
#include "link/session_status.h"
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"
#include "link/lan_session_loop.h"
#include "startup/romset.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The units differ: the autosave is compared with SDL_GetTicksNS, so 60'000'000'000 is one minute,
// while the pad scan is compared with SDL_GetTicks in milliseconds.
constexpr uint64_t autosave_period_ns = 60'000'000'000ull;
constexpr uint64_t pad_scan_period_ms = 1000;

// Only the variable's presence counts, so a switch set to "0" is still on.
bool env_on(const char* name) { return std::getenv(name) != nullptr; }

const char* layout_name(cabinet_layout layout) {
    return layout == cabinet_layout::side_by_side ? "side-by-side" : "top-bottom";
}

// Player slots: player 1 is cabinet 1; every further player, up to the most
// the game takes, has the game's player-2 controls (players 3 and 4 no
// keys) with the player's own settings file over them.
void set_up_players(session_state& s) {
    // Needs cabinet 0 booted already, as player 1's controls are copied from its settings.
    s.players[0].controls = s.cabinets[0]->settings.players[0];
    const int most = std::min(s.profile->most_players, 4);
    // A host made only for its default controls. It stays alive to the end of the function because
    // `controls` may refer into it.
    const std::unique_ptr<game_host> defaults = s.make_host();
    const control_profile& controls = defaults->controls();
    // The axes stay all zero when the game has no I/O profile.
    std::array<int8_t, 8> axes{};
    if (const game::io_profile* io = game::get_io_profile(s.regions.game_id))
        for (int i = 0; i < 8; ++i) axes[i] = static_cast<int8_t>(io->analog_axis[i]);
    for (int n = 2; n <= most; ++n) {
        app_settings& own = s.player_settings[static_cast<size_t>(n - 1)];
        // The order matters: defaults first, then the keys are cleared for players 3 and 4, then
        // the file is read. A key that such a player's own file sets therefore survives the
        // clearing.
        own.players[0] = default_player_controls(controls, 1, axes);
        if (n >= 3) own.players[0].keys.fill(0);
        read_settings_file(own, s.data_folder + "/two-cabinets/" + std::to_string(n) + "/settings.ini", controls,
                           nullptr);
        // A cabinet that is already running has the final say: its live settings are used instead
        // of those just read. With player_count 1, players 2 and up all take the file's version.
        const session_cabinet* playing = n <= s.player_count ? s.cabinets[static_cast<size_t>(n - 1)].get() : nullptr;
        s.players[static_cast<size_t>(n - 1)].controls = playing ? playing->settings.players[0] : own.players[0];
    }
    // Slots beyond the game's limit get no pad. With a limit of 2, these are players 3 and 4.
    for (int n = most + 1; n <= 4; ++n) s.players[static_cast<size_t>(n - 1)].controls.pad = "none";
}

// The boot check, and again when a game host changed settings the game
// reads as it boots.
bool boot_check(session_state& s) {
    if (!check_cabinet_boot(s)) {
        std::fprintf(stderr, "two cabinets: initial boot did not complete\n");
        return false;
    }
    bool again = false;
    // on_reset() stands left of the || so that it is called for every running cabinet. The other
    // way round, the first true would skip the remaining hosts.
    for (int slot = 0; slot < s.player_count; ++slot)
        if (session_cabinet* c = s.cabinets[static_cast<size_t>(slot)].get()) again = c->host->on_reset() || again;
    if (again && !check_cabinet_boot(s)) {
        std::fprintf(stderr, "two cabinets: linked boot did not complete\n");
        return false;
    }
    return true;
}

} // namespace

// Returns -1 when the session is ready to run, otherwise the exit code: 2 for a game without local
// multiplayer or an unreadable event timeline, 1 for the other failures. A failed start may leave
// things half made, so the caller must still call shut_down_two_cabinets.
int set_up_two_cabinets(session_state& s, two_cabinet_start& start, session_loop& loop) {
    game_host& process_host = start.process_host ? *start.process_host : game_host_instance();
    s.profile = process_host.local_multiplayer();
    if (!s.profile) {
        std::fprintf(stderr, "two cabinets: local multiplayer is not supported by %s\n",
                     process_host.romset().title);
        return 2;
    }
    // Moves the ROM regions out of `start`. From here on they are read through s.regions, as the
    // fingerprint below does.
    s.regions = std::move(start.regions);
    s.data_folder = start.data_folder;
    s.assets_folder = start.assets_folder;
    s.render_scale_override = start.render_scale;
    s.picture_shape_override = start.picture_shape;
    s.fullscreen_override = start.fullscreen;
    s.interpret = start.interpret;
    s.layout = start.layout;
    if (start.make_host) s.make_host = start.make_host;

    process_host.lan_settings(s.lan.settings);
    s.lan_fingerprint = lan_game_fingerprint(s.regions.images);
    std::fprintf(stderr, "LAN: local game fingerprint %08x\n", s.lan_fingerprint);

    const loop_switches switches = loop_switches::from_environment();
    s.hidden = switches.hidden;
    // Any negative limit becomes -1, meaning no limit, and one too large for an int is cut to
    // INT32_MAX.
    s.quit_after = switches.quit_after < 0 ? -1 : static_cast<int>(std::min<long>(switches.quit_after, INT32_MAX));
    // A step rate of 50 gives a fixed step of 0.02 s; 0.0 stands for no fixed step.
    loop.fixed_dt = switches.step_hz > 0 ? 1.0 / switches.step_hz : 0.0;
    std::fprintf(stderr, "two cabinets: build %.*s\n", static_cast<int>(build::identity().size()),
                 build::identity().data());

    // The code map is needed only for recompiling, so an interpreted run starts without one. An
    // unknown game fails on the null test before its incomplete path is read.
    if (!s.interpret) {
        const game::profile* game = game::get(s.regions.game_id);
        const std::string map = s.assets_folder + "/" + std::string(game ? game->code_map : "");
        if (!game || !s.hints.read(map)) {
            std::fprintf(stderr, "two cabinets: could not read recompiler map %s\n", map.c_str());
            return 1;
        }
    }
    if (!boot_cabinet(s, 0)) return 1;
    s.attract_trace = env_on("M1_ATTRACT_TRACE");
    s.trace_phase.fill(-1);
    s.trace_camera.fill(0);
    if (!boot_check(s)) return 1;
    reset_all_cabinets(s);

    // Lets the pads be read while the window doesn't have the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "two cabinets: SDL initialization: %s\n", SDL_GetError());
        return 1;
    }
    // Set as soon as SDL is up, so that a failure in a later step still reaches SDL_Quit in the
    // shutdown, and an earlier one doesn't.
    loop.sdl_started = true;
    // Missing sound is reported but doesn't stop the start; session_pacing copes with a null audio
    // stream.
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO) || !open_session_audio(s))
        std::fprintf(stderr, "two cabinets: no audio: %s\n", SDL_GetError());

    if (!open_first_display(s, start.fullscreen)) return 1;
    for (int slot = 0; slot < s.player_count; ++slot)
        if (!choose_cabinet_compositor(*s.cabinets[static_cast<size_t>(slot)])) return 1;
    for (int slot = 0; slot < s.player_count; ++slot) {
        session_cabinet& c = *s.cabinets[static_cast<size_t>(slot)];
        if (!choose_cabinet_renderer(c, c.settings.renderer_3d)) return 1;
    }
    if (!setup_cabinet_link(s)) return 1;
    // The earlier boot check ran before the link was set up, so a filled monitor slot calls for
    // another one here.
    if (s.cabinets[live_monitor_slot] && !check_cabinet_boot(s)) {
        std::fprintf(stderr, "Live Monitor: initial linked boot failed\n");
        return 1;
    }
    std::fprintf(stderr, "two cabinets: on-demand split-screen %s, one cabinet running\n", layout_name(s.layout));

    set_up_players(s);
    rescan_session_gamepads(s);
    // Only an on-demand session makes a menu. In the others s.menu stays null, which is why the
    // code below tests it before each use.
    if (s.on_demand) {
        const local_display& d = *s.cabinets[0]->display;
        s.menu = std::make_unique<game_menu>();
        // A menu without its overlay would end the session at its first
        // notice: that is a failed start, not a later surprise.
        if (!s.menu->init(d.window, d.renderer, s.assets_folder) || !s.menu->overlay_ready()) {
            std::fprintf(stderr, "two cabinets: could not initialize join overlay from %s\n", s.assets_folder.c_str());
            return 1;
        }
        // The overlay is required, but the settings menu itself is optional: without its assets
        // the session goes on with notices alone.
        if (s.menu->ready())
            s.menu->set_footer(app_display_name() + " " + build::version() + " \u00b7 " + build::date());
        else
            std::fprintf(stderr, "two cabinets: settings menu unavailable because its UI assets could not be loaded\n");
    }
    loop.input_trace = env_on("M1_INPUT_TRACE");
    for (int slot = 0; slot < s.player_count; ++slot) attach_cabinet_callbacks(s, slot);
    // 0 in the settings means no number was given and becomes 4.
    s.lan_max_players = s.lan.settings.most_computers == 0 ? 4 : s.lan.settings.most_computers;

    const uint64_t now = SDL_GetTicksNS();
    // The pace, the statistics and the first autosave all count from this one reading, taken after
    // the slow start-up work.
    reset_session_pace(s.pace, now);
    s.frame_timings = s.cabinets[0]->settings.frame_timings || switches.perf;
    s.stats = {};
    s.stats.start_ns = now;
    s.saves = std::make_unique<save_writer>(write_save_file);
    s.shot_at = switches.shot_at < 0 ? -1 : static_cast<int>(std::min<long>(switches.shot_at, INT32_MAX));
    // An empty result means the timeline couldn't be read, which is different from a timeline with
    // no entries.
    auto timeline = read_session_timeline(std::getenv("M1_EVENTS_AT"), std::getenv("M1_EVENTS_MS"), SDL_GetTicks());
    if (!timeline) return 2;
    loop.timeline.entries = std::move(*timeline);
    s.wake_clock_ns = audio_wake_clock::ticks();

    // The worker is opt-in: the variable must be present, and the no_game_thread switch overrules
    // it.
    s.game_thread = !switches.no_game_thread && env_on("M1_MULTIPLAYER_GAME_THREAD");
    if (s.game_thread) {
        // The thread starts here, not in the first pass.
        worker_start_job(s.worker, empty_job);
        worker_wait(s.worker, "game thread start");
    }
    s.player_one_claimed = !s.on_demand;
    s.running = true;
    loop.next_pad_scan_ms = SDL_GetTicks() + pad_scan_period_ms;
    loop.next_autosave_ns = now + autosave_period_ns;
    return -1;
}

namespace {

// The game thread's hand-offs around the pictures: a frame may start
// early while cabinet 1's picture is composed, or just before window 1 is
// presented; it is finished after the present.
picture_handoffs game_thread_handoffs(session_state& s, bool& posted) {
    // The callbacks hold pointers to the session and to the caller's `posted` flag, so both must
    // outlive the returned object. In session_pass the flag is a local that lasts for the whole
    // pass.
    picture_handoffs h;
    session_state* ss = &s;
    bool* posted_here = &posted;
    h.install_early = [ss] {
        session_state& s = *ss;
        // No early frame is offered when the pacing has none due, or while a pause, an open menu
        // or a pending reset should hold the machine.
        if (std::getenv("M1_NO_EARLY_FRAME") || !session_pacing_check(s)) return false;
        if (s.paused || (s.menu && s.menu->is_open) || s.reset_requested) return false;
        // The frame isn't started here. It is posted when cabinet 0's continuation is called, and
        // the true argument marks it as early.
        s.cabinets[0]->continuation = [ss] { post_game_thread_frame(*ss, true); };
        return true;
    };
    h.after_parts = [ss] {
        session_state& s = *ss;
        // Cleared so that a later composition can't call a leftover continuation. A frame it did
        // start is waited for before going on.
        s.cabinets[0]->continuation = nullptr;
        if (s.frame_in_flight) worker_wait(s.worker, "early session frame");
    };
    // With no picture to run beside, the frame is posted and waited for at once.
    h.nothing_drawn = [ss] {
        post_game_thread_frame(*ss, false);
        return wait_session_worker(*ss);
    };
    h.before_present = [ss, posted_here] {
        session_state& s = *ss;
        *posted_here = true;
        // A frame already in flight must not be joined by a second one. A requested race restart
        // also holds the frame back, since session_pass serves it at the start of the next pass.
        if (s.frame_in_flight || !session_pacing_check(s) || s.restart_race_requested) return;
        if (s.cabinets[0]->host->on_reset()) return;
        s.cabinets[0]->compose_parts = s.cabinets[0]->composes;
        post_game_thread_frame(s, false);
    };
    h.after_present = [ss] { return wait_session_worker(*ss); };
    return h;
}

// The events of a pass, in the order SDL gives them.
int take_events(session_state& s, session_loop& loop, uint64_t now_ms) {
    // `out` gathers the requests of all the events, so several asking for a new pace cause a
    // single reset after the queue is empty. A nonzero exit code leaves at once, with the rest of
    // the queue and the menu work undone.
    SDL_Event event;
    pass_requests out;
    while (SDL_PollEvent(&event)) {
        handle_session_event(s, loop.pictures, event, loop.input_trace, now_ms, out);
        if (out.exit_code) return out.exit_code;
    }
    session_menu_change(s, loop.menu_was_open, out);
    serve_menu_requests(s);
    // Tested after the menu steps, so that a fatal state set while serving them ends this same
    // pass.
    if (s.fatal) out.exit_code = 1;
    // The sound may have been lost while in the background.
    if (out.foreground) session_audio_watchdog(s, audio_wake_clock::ticks(), now_ms, true);
    if (out.reset_pace) reset_session_pace(s.pace, SDL_GetTicksNS());
    return out.exit_code;
}

} // namespace

// Every end waits for a frame in flight and stops the worker and the writer:
// a frame may still run on the worker, and a joinable thread at exit ends
// the process.
int shut_down_two_cabinets(session_state& s, session_loop& loop, int code, bool normal) {
    const bool frame_ok = wait_session_worker(s);
    if (normal && frame_ok) {
        // The report has room for two link counts; they stay 0 without a local link.
        uint64_t exchanges[2] = {0, 0};
        if (s.local_link)
            for (int i = 0; i < 2 && i < s.linked_count; ++i)
                exchanges[i] = s.local_link->cabinet_status(static_cast<unsigned>(i)).exchanges;
        std::fprintf(stderr,
                     "two cabinets: %d frames, %d cabinet(s) running, %llu/%llu link exchanges, %llu ahead frames "
                     "(%llu LAN, %llu early)\n",
                     s.frames, s.player_count, static_cast<unsigned long long>(exchanges[0]),
                     static_cast<unsigned long long>(exchanges[1]), static_cast<unsigned long long>(s.worker_frames),
                     static_cast<unsigned long long>(s.worker_lan_frames),
                     static_cast<unsigned long long>(s.worker_early_frames));
        code = 0;
        // A run with a frame limit leaves the save files alone unless M1_SAVE is present. A failed
        // save turns the exit code from 0 into 1.
        if ((s.quit_after < 0 || env_on("M1_SAVE")) && !save_cabinet_files(s)) code = 1;
    } else if (normal) {
        code = 1;
    }
    // The worker stops before anything a machine frame could use is torn down, and the save writer
    // stops before the cabinets go.
    stop_worker_thread(s.worker);
    if (s.saves) s.saves->stop();
    s.menu.reset();
    for (player_slot& p : s.players) {
        if (p.gamepad) SDL_CloseGamepad(p.gamepad);
        p.gamepad = nullptr;
    }
    release_test_controllers(loop.timeline.pads);
    close_session_audio(s);
    s.local_link.reset();
    // Cabinets go after the link that joined them and before SDL_Quit, because their displays hold
    // SDL windows and renderers.
    while (!s.retired_cabinets.empty()) {
        destroy_cabinet(s.retired_cabinets.back());
        s.retired_cabinets.pop_back();
    }
    for (auto& slot : s.cabinets) destroy_cabinet(slot);
    if (loop.sdl_started) SDL_Quit();
    s.hints = {};
    s.lan_eeprom_baseline.clear();
    s.lan_nvram_baseline.clear();
    s.lan.message.clear();
    if (s.lan.context) lan_close(s.lan.context);
    s.lan.context = nullptr;
    return code;
}

// wake_ns comes from the audio wake clock and now_ns from SDL's, so the two aren't
// interchangeable. The watchdog takes SDL's time in milliseconds: 2,500,000,000 ns becomes 2500.
// When it returns true, the pace restarts at now_ns before the step is worked out.
void session_pacing(session_state& s, const session_loop& loop, uint64_t wake_ns, uint64_t now_ns) {
    if (session_audio_watchdog(s, wake_ns, now_ns / 1'000'000)) reset_session_pace(s.pace, now_ns);
    pacing_inputs in;
    in.now_ns = now_ns;
    in.fixed_dt = loop.fixed_dt;
    // -1 tells the pacing that no queue length is known; 0 would mean a queue that has run dry.
    in.queued_bytes = s.audio ? SDL_GetAudioStreamQueued(s.audio) : -1;
    session_pacing_step(s, in);
}

// One turn of the loop. `normal` leads to the report and the saves in the shutdown, `failed` skips
// both, and `go_on` asks for another pass.
pass_end session_pass(session_state& s, session_loop& loop) {
    // The limit counts machine frames, not passes, and a pass need not run exactly one.
    if (s.quit_after >= 0 && s.frames >= s.quit_after) return pass_end::normal;
    if (s.restart_race_requested) {
        s.restart_race_requested = false;
        restart_solo_race(s, true);
    }
    if (s.frame_timings) ++s.stats.passes;
    const uint64_t now_ms = SDL_GetTicks();
    if (const int code = session_lan_step(s, now_ms)) {
        loop.failure = code;
        return pass_end::failed;
    }
    if (const int code = run_session_timeline(s, loop.timeline, now_ms, s.wake_clock_ns)) {
        loop.failure = code;
        return pass_end::failed;
    }
    if (const int code = take_events(s, loop, now_ms)) {
        loop.failure = code;
        return pass_end::failed;
    }
    if (s.lan_page_requested) {
        s.lan_page_requested = false;
        open_lan_page(s);
    }
    // Tested after the LAN step, the timeline and the events, any of which may have stopped the
    // session.
    if (!s.running) return pass_end::normal;
    const uint64_t pass_ns = SDL_GetTicksNS();
    // The camera moves by elapsed time: 20,000,000 ns since the last pass is 0.02 s. The first
    // pass has no earlier reading and passes 0.
    session_free_camera(s, SDL_GetKeyboardState(nullptr),
                        loop.last_pass_ns ? static_cast<double>(pass_ns - loop.last_pass_ns) / 1e9 : 0.0);
    loop.last_pass_ns = pass_ns;
    // A reset asked for while the menu is open stays pending until it closes.
    if (s.reset_requested && !(s.menu && s.menu->is_open)) {
        s.reset_requested = false;
        if (!reset_session(s, false)) return pass_end::failed;
    }
    if (SDL_GetTicks() >= loop.next_pad_scan_ms) {
        rescan_session_gamepads(s);
        // Counted from the present time rather than the missed one, so a long stall is followed by
        // one scan and not a burst.
        loop.next_pad_scan_ms = SDL_GetTicks() + pad_scan_period_ms;
    }
    join_by_button(s);

    // The pacing and the frames.
    session_pacing(s, loop, audio_wake_clock::ticks(), SDL_GetTicksNS());
    if (!run_session_frames(s)) return pass_end::failed;

    session_replay_pass(s, s.menu && s.menu->is_open, session_replay_refresh_hz(s, loop.pictures.refresh_hz));
    // The pictures, with the game thread's frame beside them.
    bool presented = false;
    picture_pass pictures;
    pictures.now_ns = SDL_GetTicksNS();
    if (const int code = session_pictures(s, loop.pictures, pictures, game_thread_handoffs(s, presented))) {
        // The hand-offs may have started a frame before the pictures failed, so it is collected
        // before leaving.
        wait_session_worker(s);
        loop.failure = code;
        return pass_end::failed;
    }
    if (!presented && session_pacing_check(s)) {
        // No picture of window 1 in this pass: the frame runs all the same.
        post_game_thread_frame(s, false);
        // Waited for at once, so no frame from this path is still running during the statistics
        // and the autosave.
        if (!wait_session_worker(s)) return pass_end::failed;
    }
    loop.pictures_skipped = loop.pictures.pictures_skipped;
    uint64_t now = SDL_GetTicksNS();
    update_frame_rate_text(s, loop.pictures, now);
    if (!report_frame_stats(s, now)) return pass_end::failed;

    // The autosave and the wait for the next pass.
    now = SDL_GetTicksNS();
    // Runs with a frame limit never autosave.
    if (s.quit_after < 0 && now >= loop.next_autosave_ns) {
        queue_cabinet_saves(s);
        loop.next_autosave_ns = now + autosave_period_ns;
    }
    const uint64_t deadline = session_pass_deadline(s, now, loop.pictures_skipped);
    // Fast-forward, and a LAN boot that isn't waiting, skip the sleep to run as quickly as they
    // can. A pause overrules both, so a paused session doesn't spin.
    const bool hurried = (s.fast_forward || (s.lan_booting && !s.lan_waiting)) && !s.paused;
    if (!hurried && deadline > now) {
        SDL_DelayNS(deadline - now);
        // Records the time really slept, which can be longer than the time asked for.
        if (s.frame_timings) record_sleep(s.stats, SDL_GetTicksNS() - now);
    }
    return pass_end::go_on;
}

int run_two_cabinets(two_cabinet_start start) {
    session_state s;
    session_loop loop;
    const int code = set_up_two_cabinets(s, start, loop);
    // Any code from 0 up means the set-up ended the run, so no pass is made.
    if (code >= 0) return shut_down_two_cabinets(s, loop, code, false);
    pass_end end = pass_end::go_on;
    while (end == pass_end::go_on) end = session_pass(s, loop);
    // After a normal end the shutdown picks the code itself, 0 or 1; loop.failure counts only when
    // a pass failed.
    return shut_down_two_cabinets(s, loop, loop.failure, end == pass_end::normal);
}

// Packs separate arguments into a two_cabinet_start; the fields not named here keep that type's
// defaults.
int run_two_cabinets(model1::regions regions, const std::string& data_folder, const std::string& assets_folder,
                     int render_scale, int picture_shape, bool interpret, cabinet_layout layout, int fullscreen) {
    two_cabinet_start start;
    start.regions = std::move(regions);
    start.data_folder = data_folder;
    start.assets_folder = assets_folder;
    start.render_scale = render_scale;
    start.picture_shape = picture_shape;
    start.interpret = interpret;
    start.layout = layout;
    start.fullscreen = fullscreen;
    return run_two_cabinets(std::move(start));
}
