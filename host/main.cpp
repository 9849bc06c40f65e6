// Program entry: finds the data folder and the game's ROM images, builds the
// machine with its sound board, opens the window and the sound, and runs the
// machine until the player quits.
#include "board/model1.h"
#include "cpu/v60.h"
#include "common/log.h"
#include "game/registry.h"
#include "host/audio_out.h"
#include "host/command_line.h"
#include "host/game_worker.h"
#include "host/loop_switches.h"
#include "host/program.h"
#include "host/presentation.h"
#include "host/recompile.h"
#include "host/renderer_choice.h"
#include "host/single_cabinet.h"
#include "host/user_images.h"
#include "menu/game_menu.h"
#include "host/window_size.h"
#include "platform/platform.h"
#include "rec/runtime.h"
#include "startup/folders.h"
#include "startup/rom_choice.h"
#include "startup/settings.h"
#include "startup/settings_writer.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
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
        redirect_log(folders.data, 0);
        log_first_lines(folders);
        choose_rom_folder(folders, options.roms, switches, controls);
        auto dialogs = make_sdl_rom_choice_dialogs();
        const game_set_choice choice =
            choose_game_set(set, folders.data, folders.keep == folders.data ? "" : folders.keep, folders.roms,
                            regions, *dialogs, switches.hidden);
        if (choice != game_set_choice::loaded) return exit_code_without_set(choice, switches.hidden);
        data = folders.data;
    }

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

    auto machine = std::make_unique<model1>(std::move(regions));
    machine->enable_sound();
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
    // A restored state puts the V60 elsewhere: the recompiler's coroutine
    // starts over at its PC (nothing to do on the interpreter, or once a
    // failed build detached the recompiler).
    if (options.interpreted) cabinet.after_state_restore = [] {};
    else cabinet.after_state_restore = [] { rec::reset_run_state(); };
    if (!host.attach(cabinet)) {
        show_message_box(SDL_MESSAGEBOX_ERROR, game_display_title(), "The game can't run on these ROM images.");
        return 1;
    }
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
    // A machine reset starts the V60 over: the recompiler's coroutine too.
    auto boot = [&] {
        machine->reset();
        if (!interpreted) rec::attach(machine->cpu, game_id);
    };
    boot();
    // The game reads its EEPROM settings as it boots: boot again when the host changed them.
    if (host.on_reset()) {
        boot();
        host.on_reset();
    }

    if (!SDL_Init(SDL_INIT_VIDEO)) {
        show_fatal_message("Couldn't start the video");
        return 1;
    }
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) m1::log_line("no sound: %s\n", SDL_GetError());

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
    start_3d_renderer(r3d, start, machine.get());

    screen.window = window;
    screen.renderer = renderer;
    fit_picture_shape(screen, *machine, settings, host);
    if (!make_screen_textures(screen, *machine, settings))
        m1::log_line("no screen texture: %s (the window stays black)\n", SDL_GetError());
    update_window_title(screen, settings, window_title(), 0);
    log_render_state(screen, *machine, settings, renderer_3d_label(r3d),
                     composition_usable(screen.gpu, machine->render_scale), "the start");
    const loop_switches loop_env = loop_switches::from_environment();
    game_worker worker;
    worker_create(worker);

    // The overlay: notices and toasts over the picture.
    auto menu = std::make_unique<game_menu>();
    if (!menu->init(window, renderer, assets_folder(folders_of_system->base_path())))
        m1::log_line("menu: the overlay couldn't start (no notices on the screen)\n");
    // The sound last, just before the loop, so that the device doesn't play
    // the rest of the start-up as silence: gain = volume / 100, silent in a
    // hidden run (which still paces on the queue).
    audio_output audio;
    open_audio_output(audio, switches.hidden ? 0.0f : static_cast<float>(settings.volume) / 100.0f);
    if (audio.stream)
        machine->set_volumes(static_cast<float>(settings.music_volume) / 100.0f,
                             static_cast<float>(settings.effects_volume) / 100.0f);
    const cabinet_run run =
        run_single_cabinet({*machine, host, renderer, audio, worker, loop_env, &screen, &settings, &r3d, data,
                            menu.get(), &settings_changed});
    // The overlay's textures belong to the renderer: gone before it.
    menu.reset();
    release_presentation(screen);
    report_3d_at_end(r3d, *machine);
    // The back end's device goes before SDL does.
    r3d.backend.reset();
    close_audio_output(audio);
    // The saving rule: a timed run saves nothing unless M1_SAVE asks. A run
    // whose picture failed still saves first -- the machine itself is
    // healthy -- and then ends with 1.
    if (loop_env.quit_after < 0 || std::getenv("M1_SAVE")) {
        host.commit_machine_settings();
        if (settings_changed) write_settings_file(settings, data + "/settings.ini", host);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    worker_stop(worker);
    if (!interpreted) rec::detach(machine->cpu);
    return run.drawn ? 0 : 1;
}
