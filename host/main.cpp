// Program entry: finds the data folder and the game's ROM images, builds the
// machine with its sound board, opens the window and the sound, and runs the
// machine until the player quits.
#include "board/model1.h"
#include "cpu/v60.h"
#include "common/log.h"
#include "game/registry.h"
#include "host/audio_out.h"
#include "host/autosave.h"
#include "host/boot.h"
#include "host/command_line.h"
#include "host/frame_recorder.h"
#include "host/freecam_path.h"
#include "host/game_worker.h"
#include "host/input_replay.h"
#include "host/input_script.h"
#include "host/loop_switches.h"
#include "host/pause_menu.h"
#include "host/program.h"
#include "host/presentation.h"
#include "host/recompile.h"
#include "host/renderer_choice.h"
#include "host/run_end.h"
#include "host/run_settings.h"
#include "host/save_writer.h"
#include "host/saves.h"
#include "host/scene_change.h"
#include "host/screen_picture.h"
#include "host/single_cabinet.h"
#include "host/two_cabinets.h"
#include "host/user_images.h"
#include "host/vr_link.h"
#include "menu/game_menu.h"
#include "host/window_size.h"
#include "link/build_identity.h"
#include "platform/platform.h"
#include "rec/runtime.h"
#include "startup/folders.h"
#include "startup/rom_choice.h"
#include "startup/settings.h"
#include "startup/settings_writer.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The window: 1366 x 768, or M1_WINDOW's "%dx%d", fitted to the display.
void window_size(int& width, int& height) {
    if (const char* text = std::getenv("M1_WINDOW"); text && std::sscanf(text, "%dx%d", &width, &height) == 2)
        return;
    SDL_Rect usable{};
    if (!SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) usable = {};
    fit_window(usable.w, usable.h, width, height);
}

} // namespace

int main(int argc, char** argv) {
    benchmark_switch benchmark;
    if (!read_benchmark_switch(std::getenv("M1_VR_BENCHMARK"), current_game_id(), benchmark)) return 1;
    platform::set_thread_user_interactive();
    const startup_switches switches = startup_switches::from_environment();
    if (switches.hidden) SDL_SetHint(SDL_HINT_MAC_BACKGROUND_APP, "1");

    // Junk V60 code ends the run like any start-up failure: the message
    // (already on the log) in a box, then exit code 1. The CPU's own words
    // mean nothing to a player, so the box says what they mean for the set.
    v60_set_fatal_handler([](const char* message) {
        show_message_box(SDL_MESSAGEBOX_ERROR, game_display_title(), cpu_stop_text(message));
    });

    game_host& host = game_host_instance();
    const game::id game_id = current_game_id();
    const control_profile& controls = host.controls();
    const romset::definition& set = host.romset();
    auto folders_of_system = make_sdl_system_folders();

    run_options options;
    options.image_folder = default_extracted_folder(folders_of_system->base_path(), game_id);
    if (int code = read_command_line(argc, argv, options)) return code;
    if (options.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    const option_facts facts{game_id, host.local_multiplayer() != nullptr, std::getenv("M1_SCRIPT") != nullptr};
    if (int code = check_options(options, facts, [](const std::string& path) {
            return std::filesystem::exists(std::filesystem::path(path));
        }))
        return code;
    const cabinet_choice cabinets = choose_cabinets(options, facts);
    // An input replay: its recording read and cut to --replay-until before
    // anything is made.
    const bool input_replay = !options.replay_file.empty();
    input_recording replayed;
    if (input_replay)
        if (int code = load_input_replay(options.replay_file, game_id, options.replay_until, replayed)) return code;
    // The loopback link opens before anything else: player 1 listens so
    // that player 2, started in any order, finds it within its first frame's
    // wait. It outlives the machine, whose link board calls into it.
    vr_link link;
    // The unattended-run files and the recording's switches: a mistake ends
    // the run before any folder is made or file written.
    const bool free_camera_game = game_id == "vr" || game_id == "swa" || game_id == "wingwar";
    freecam_path camera_path;
    if (const char* file = std::getenv("M1_TEST_FREECAM_PATH")) {
        if (!free_camera_game) {
            std::fprintf(stderr, "free-camera paths are supported only in Virtua Racing, Star Wars Arcade, and Wing War\n");
            return 1;
        }
        if (!freecam_path_open(camera_path, file)) {
            std::fprintf(stderr, "free-camera path: %s\n", camera_path.error.c_str());
            return 1;
        }
    }
    recording_state recording;
    if (std::getenv("M1_RECORD") && !free_camera_game) {
        std::fprintf(stderr, "recording is supported only in Virtua Racing, Star Wars Arcade, and Wing War\n");
        return 1;
    }
    if (!read_record_switches(std::getenv("M1_RECORD"), std::getenv("M1_RECORD_FROM"), std::getenv("M1_RECORD_TO"),
                              std::getenv("M1_RECORD_HZ"), recording.switches))
        return 1;
    input_script script;
    const char* script_file = std::getenv("M1_SCRIPT");
    if (script_file) read_input_script(script_file, game_id, script);
    if (options.link_player != 0) {
        if (!vr_link_listen(link, options.link_player, options.link_port)) return 1;
        // The other copy's window has the focus half the time: its pads
        // still drive this cabinet.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    }

    // The ROM images: a folder of extracted images, else the game's set found
    // from the data folder, the ROM folder or the keep folder.
    rom_regions regions;
    regions.game_id = game_id;
    std::string data;
    if (std::FILE* f = std::fopen((options.image_folder + "/maincpu.bin").c_str(), "rb")) {
        std::fclose(f);
        load_roms_from_files(regions, options.image_folder, game_id);
        data = options.image_folder;
    } else {
        startup_folders folders = settle_folders(*folders_of_system, switches, set.title);
        redirect_log(folders.data, options.link_player);
        log_first_lines(folders);
        choose_rom_folder(folders, options.roms, switches, controls);
        auto dialogs = make_sdl_rom_choice_dialogs();
        const game_set_choice choice =
            choose_game_set(set, folders.data, folders.keep == folders.data ? "" : folders.keep, folders.roms,
                            regions, *dialogs, switches.hidden);
        if (choice != game_set_choice::loaded) return exit_code_without_set(choice, switches.hidden);
        data = folders.data;
    }
    // Made here, not only by the log (which leaves a terminal alone): a data
    // folder named by M1_DATA may not exist yet, and the saves go into it.
    {
        std::error_code made;
        std::filesystem::create_directories(data, made);
    }
    // Each linked cabinet keeps its saves and settings apart.
    if (options.link_player != 0 && !enter_link_data_folder(data, options.link_player)) return 1;
    // Asked for or chosen (a plain start of a game with local multiplayer),
    // two-cabinet play takes the whole run from here.
    if (cabinets != cabinet_choice::one)
        return run_two_cabinets(std::move(regions), data, assets_folder(folders_of_system->base_path()), options.scale,
                                options.picture_shape, options.interpreted,
                                options.split_layout == 2 ? cabinet_layout::top_bottom : cabinet_layout::side_by_side,
                                options.fullscreen);

    const game::io_profile& io = *game::get_io_profile(game_id);

    // Settings: defaults, the players' default controls, then "settings.ini".
    app_settings settings;
    settings.fps = default_fps(*game::get_video(game_id));
    if (std::getenv("SteamDeck")) {
        settings.fullscreen = true;
        settings.picture_shape = 2;
    }
    std::array<int8_t, 8> axes{};
    for (int i = 0; i < 8; ++i) axes[i] = static_cast<int8_t>(io.analog_axis[i]);
    for (int player = 0; player < 2; ++player)
        settings.players[player] = default_player_controls(controls, player, axes);
    read_settings_file(settings, data + "/settings.ini", controls, &host);
    apply_run_overrides(settings, options, benchmark.on, options.link_player != 0);
    if (input_replay)
        m1::log_line("input replay: cold boot, arcade 4:3 at 1x; saves isolated; manual handoff after %zu frames\n",
                     replayed.frames.size());
    pc_play_style = pc_style_for(settings, options);
    settings.renderer_3d = renderer_3d_switch(std::getenv("M1_3D"), settings.renderer_3d);

    auto machine = std::make_unique<model1>(std::move(regions));
    if (options.link_player != 0) set_link_hook(*machine, vr_link_hook(link), false);
    machine->enable_sound();
    machine->set_sky_filter(settings.background_filter);
    // The shape's aspect; "auto" starts at 16:9 until the window is known.
    const int shape = std::clamp(settings.picture_shape, 0, 5);
    machine->set_aspect(shape == 0 ? 16.0f / 9.0f : shape_aspects[shape]);
    // Pictures at 60 or 120 a second are blended from the game's frames; at
    // 30 each is a whole machine frame.
    machine->set_smooth(settings.fps != 30);
    // Low antialiasing draws at the display's own size and softens the 3D's
    // stair steps instead.
    machine->edge_smoothing = settings.antialiasing == 0;

    // The game host keeps the cabinet's settings in line with ours; a setting
    // it changes (the arcade's own coin setting, say) is saved at the end.
    bool settings_changed = false;
    cabinet_context cabinet;
    cabinet.machine = machine.get();
    cabinet.data_folder = data;
    cabinet.pc_play_style = &pc_play_style;
    cabinet.settings_changed = [&settings_changed] { settings_changed = true; };
    // Every solo race is recorded for its replay; a linked cabinet's races are not.
    cabinet.replay_allowed = host.replay() != nullptr && options.link_player == 0;
    cabinet.link_role = options.link_player;
    cabinet.input_replay = input_replay;
    // A restored state puts the V60 elsewhere: the recompiler's coroutine
    // starts over at its PC (nothing to do on the interpreter, or once a
    // failed build detached the recompiler).
    if (options.interpreted) cabinet.after_state_restore = [] {};
    else cabinet.after_state_restore = [] { rec::reset_run_state(); };
    // The menu exists before the game host is attached, so that the game's
    // own rows can navigate; it starts on the window later.
    auto menu = std::make_unique<game_menu>();
    cabinet_controls play;
    fill_menu_callbacks(cabinet, *menu, play);
    // The saves: read before the game first runs; their hash is what the
    // autosave compares with.
    const save_paths saves = make_save_paths(*machine, data);
    // An input replay starts from its own EEPROM image, or the machine's
    // power-on one, never from the player's saves.
    if (!input_replay) {
        read_saves(*machine, saves, [&] { return host.default_eeprom(*machine); });
    } else if (replayed.eeprom.size() == eeprom_size) {
        std::array<uint8_t, eeprom_size> image{};
        std::copy(replayed.eeprom.begin(), replayed.eeprom.end(), image.begin());
        set_eeprom_image(*machine, image);
    }
    const uint64_t saved_hash = input_ram_hash(*machine);
    if (!host.attach(cabinet)) {
        show_message_box(SDL_MESSAGEBOX_ERROR, game_display_title(), "The game can't run on these ROM images.");
        return 1;
    }
    game_options_save options_save;
    if (const std::string name = host.options_file_name(); !name.empty()) {
        options_save.path = data + "/" + name;
        options_save.written_revision = host.options_revision();
        if (std::FILE* f = std::fopen(options_save.path.c_str(), "rb")) {
            std::string contents;
            char piece[4096];
            for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;) contents.append(piece, got);
            std::fclose(f);
            host.load_options(contents);
        }
    }
    save_writer writer(write_save_file);
    // Unless interpreted, the V60's slices run as native code built from
    // the code map; a build that fails leaves the game on the interpreter.
    bool interpreted = options.interpreted;
    if (!interpreted) {
        rec::attach(machine->cpu, game_id);
        const std::string map_path = !options.code_map.empty()
                                         ? options.code_map
                                         : assets_folder(folders_of_system->base_path()) + "/" +
                                               std::string(game::get(game_id)->code_map);
        if (recompile_game(*machine, map_path)) {
            machine->v60_slice_runner = [](int cycles) { rec::run(cycles); };
        } else {
            const std::string text = "Couldn't recompile the game (" + map_path +
                                     " missing or unusable, or no executable memory): running it on the slower "
                                     "interpreter instead.";
            std::fprintf(stderr, "%s\n", text.c_str());
            show_message_box(SDL_MESSAGEBOX_WARNING, game_display_title(), text);
            rec::detach(machine->cpu);
            interpreted = true;
        }
    }
    load_backgrounds(*machine, assets_folder(folders_of_system->base_path()) + "/games/" + std::string(game_id) +
                                   "/backgrounds");
    load_backgrounds(*machine, data + "/backgrounds");
    host.set_picture_aspect(shape_aspects[std::clamp(settings.picture_shape, 0, 5)]);
    host.before_boot();
    host.after_settings_change();
    // A machine reset starts the V60 over: the recompiler's coroutine too.
    scene_change_tracker boot_scene;
    // The game reads its EEPROM settings as it boots: boot again when the host
    // changed them (not in an input replay, whose recording began at one boot).
    auto boot_twice = [&] {
        const boot_record boot{*machine, host, pc_play_style, &interpreted, &boot_scene};
        boot_machine(boot);
        if (!cabinet.input_replay && host.on_reset()) {
            boot_machine(boot);
            host.on_reset();
        }
    };
    boot_twice();
    // The boot's frames exchange with the peer already: one that failed ends the run.
    if (link.failed.load()) return 1;
    // A reset in play: the game's code patches may ask for the program to be
    // built again first; a build that fails leaves the game on the interpreter.
    auto reboot = [&](bool force_recompile) {
        if (!interpreted && (force_recompile || host.code_patched())) {
            const std::string map_path = !options.code_map.empty()
                                             ? options.code_map
                                             : assets_folder(folders_of_system->base_path()) + "/" +
                                                   std::string(game::get(game_id)->code_map);
            if (!recompile_game(*machine, map_path)) {
                std::fprintf(stderr, "Couldn't recompile the game after its code patches: running it on the "
                                     "slower interpreter instead.\n");
                rec::detach(machine->cpu);
                machine->v60_slice_runner = nullptr;
                interpreted = true;
            }
        }
        boot_twice();
    };

    if (!SDL_Init(SDL_INIT_VIDEO)) {
        show_fatal_message("Couldn't start the video");
        return 1;
    }
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) m1::log_line("no sound: %s\n", SDL_GetError());
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) m1::log_line("no gamepads: %s\n", SDL_GetError());

    int width = 0, height = 0;
    window_size(width, height);
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (switches.hidden) flags |= SDL_WINDOW_HIDDEN;
    if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    SDL_Window* window = SDL_CreateWindow(window_title(), width, height, flags);
    if (!window) {
        show_fatal_message("Couldn't open the window");
        return 1;
    }
    set_window_icon(window, folders_of_system->base_path(), assets_folder(folders_of_system->base_path()),
                    std::string(game_id));
    SDL_HideCursor();
    if (!switches.hidden) SDL_RaiseWindow(window);
    renderer_3d_context r3d;
    r3d.renderer_3d = settings.renderer_3d;
    r3d.scale = settings.scale;
    r3d.antialiasing = settings.antialiasing;
    r3d.auto_3d = &settings.auto_3d;
    renderer_start start;
    start.marker = data + "/gpu-start.crashed";
    presentation screen;
    screen.gpu.r3d = &r3d;
    screen.gpu.data_folder = data;
    screen.gpu.benchmark = r3d.benchmark_run;
    read_check_switches(screen.gpu);
    SDL_Renderer* renderer = choose_renderer(window, settings, r3d, start, screen.gpu, *machine);
    if (!renderer) {
        if (start.owns_marker) SDL_RemovePath(start.marker.c_str());
        SDL_DestroyWindow(window);
        return 1;
    }
    r3d.frame_width = machine->frame_picture.width;
    r3d.frame_height = machine->frame_picture.height;
    start_3d_renderer(r3d, start, machine.get(), renderer);

    screen.window = window;
    screen.renderer = renderer;
    screen.compose_choice = start.compose_choice;
    fit_picture_shape(screen, *machine, settings, host);
    if (!make_screen_textures(screen, *machine, settings))
        m1::log_line("no screen texture: %s (the window stays black)\n", SDL_GetError());
    update_window_title(screen, settings, window_title(), options.link_player);
    log_render_state(screen, *machine, settings, renderer_3d_label(r3d),
                     composition_usable(screen.gpu, machine->render_scale), "the start");
    const loop_switches loop_env = loop_switches::from_environment();
    game_worker worker;
    worker_create(worker);

    // The menu and the overlay: notices and toasts over the picture.
    if (menu->init(window, renderer, assets_folder(folders_of_system->base_path())))
        menu->set_footer(app_display_name() + " " + build::version() + " \u00b7 " + build::date());
    else
        m1::log_line("menu: couldn't load assets/ui (the game runs without it)\n");
    // The sound last, just before the loop, so that the device doesn't play
    // the rest of the start-up as silence: gain = volume / 100, silent in a
    // hidden run (which still paces on the queue).
    audio_output audio;
    open_audio_output(audio, switches.hidden ? 0.0f : static_cast<float>(settings.volume) / 100.0f);
    if (audio.stream)
        machine->set_volumes(static_cast<float>(settings.music_volume) / 100.0f,
                             static_cast<float>(settings.effects_volume) / 100.0f);
    // Once a minute the changed saves go to the writer; never in a
    // benchmark or a timed run, which must leave the player's files alone.
    autosave autosaves(writer, saves, saved_hash, autosave_period_ns(std::getenv("M1_AUTOSAVE_MS")));
    cabinet_loop loop{*machine, host, renderer, audio, worker, loop_env, &screen, &settings, &r3d, data,
                      menu.get(), &settings_changed, &cabinet, &play, options.link_player, reboot};
    if (options.link_player != 0) loop.link_failed = &link.failed;
    loop.boot_scene = &boot_scene;
    // A benchmark drives the game itself: the plain scripted run, unchecked.
    const std::unique_ptr<game::auto_play> driver = benchmark.on ? game::make_auto_play(game_id, "", 0, false) : nullptr;
    loop.driver = driver.get();
    if (recording.on()) loop.record = &recording;
    if (script_file) loop.script = &script;
    if (camera_path.loaded()) loop.path = &camera_path;
    input_recording_session input_record;
    if (input_replay) {
        loop.input_replay = true;
        if (!options.record_file.empty()) {
            input_record.path = options.record_file;
            input_record.game_id = std::string(game_id);
            loop.input_record = &input_record;
        }
    }
    if (!benchmark.on && loop_env.quit_after < 0 && !input_replay)
        loop.end_of_pass = [&] {
            autosaves.check(*machine, static_cast<int64_t>(SDL_GetTicksNS()));
            options_save.save_if_changed(host, &writer, false);
        };
    // The replay runs at full speed before the loop and hands over paused;
    // a cancelled or diverged one ends the run, saving nothing.
    if (input_replay) {
        input_replay_runner runner(*machine, replayed);
        runner.until_given = options.replay_until >= 0;
        runner.window = window;
        runner.app_name = app_display_name();
        runner.replaying = game_id == "swa" ? "SWA" : app_display_name();
        runner.record = loop.input_record;
        runner.hand_over = [&] {
            play.paused = std::getenv("M1_REPLAY_PLAY") == nullptr;
            if (audio.stream && !SDL_ClearAudioStream(audio.stream))
                m1::log_line("sound: cannot clear queued audio after resume: %s\n", SDL_GetError());
        };
        if (!run_input_replay(runner)) {
            menu.reset();
            release_presentation(screen);
            r3d.backend.reset();
            close_audio_output(audio);
            worker_stop(worker);
            writer.stop();
            if (!interpreted) rec::detach(machine->cpu);
            return 1;
        }
    }
    const cabinet_run run = run_single_cabinet(loop);
    // The recording ends first: its files are the player's, whatever else fails.
    const bool recording_failed = recording.on() && !finish_recording(recording);
    // The overlay's textures belong to the renderer: gone before it.
    menu.reset();
    release_presentation(screen);
    report_3d_at_end(r3d, *machine);
    // The back end's device goes before SDL does.
    r3d.backend.reset();
    save_input_recording(input_record, *machine, "quit");
    close_audio_output(audio);
    run_end_facts end_facts;
    end_facts.loop_failed = !run.drawn;
    end_facts.link_failed = link.failed.load();
    end_facts.benchmark = benchmark.on;
    end_facts.input_replay = input_replay;
    end_facts.timed = loop_env.quit_after >= 0;
    end_facts.save_asked = std::getenv("M1_SAVE") != nullptr;
    end_facts.recording_failed = recording_failed;
    const run_end end = saving_rule(end_facts);
    if (end.save) {
        host.commit_machine_settings();
        // Queued autosaves land first; the final images are written over them.
        writer.stop();
        write_saves(*machine, saves);
        options_save.save_if_changed(host, nullptr, true);
        if (settings_changed) write_settings_file(settings, data + "/settings.ini", host);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    worker_stop(worker);
    writer.stop();
    if (!interpreted) rec::detach(machine->cpu);
    return end.exit_code;
}
