/*
 * Builds, boots, resets and tears down the emulated cabinets held in the session's slots.
 * boot_cabinet fills one slot in a fixed order: machine, settings, saves, context and host, then
 * native code. A lone player's cabinet 1 stops there and gets its first boot from
 * check_cabinet_boot, which runs the occupied slots together; other slots boot standalone first.
 * Slot 0 should be filled first, because later slots copy its shared settings. Callbacks hold raw
 * pointers to the cabinet or the session, so neither may move while they are in use.
 */
#include "link/session.h"

#include "link/lan_session_loop.h"
#include "link/view_pictures.h"

#include "game/registry.h"
#include "game/video_profile.h"
#include "game/vr/replay_session.h"
#include "host/boot.h"
#include "host/program.h"
#include "host/recompile.h"
#include "host/saves.h"
#include "host/screen_picture.h"
#include "host/user_images.h"
#include "rec/native.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Player 2 of every cabinet, and the Live Monitor's player 1: no binding at all.
void clear_player(player_controls& p) {
    p.keys.fill(0);
    // A pad code of 0 is button A: "none" must be -1, or every action of
    // the written settings file would land on A.
    p.pads.fill(-1);
    p.analog.fill(-1);
    p.pad = "none";
    p.steering_curve = false;
}

// The game's defaults for the cabinet's player 1: slot 0 takes the keyboard
// set of player 1, slot 1 that of player 2, later slots no keys at all.
player_controls cabinet_default_controls(const control_profile& controls, model1& machine, int slot) {
    // Without an I/O profile for the game, all eight axes stay 0.
    std::array<int8_t, 8> axes{};
    if (const game::io_profile* io = game::get_io_profile(machine.game_id))
        for (int i = 0; i < 8; ++i) axes[i] = static_cast<int8_t>(io->analog_axis[i]);
    player_controls p = default_player_controls(controls, slot == 0 ? 0 : 1, axes);
    if (slot >= 2) p.keys.fill(0);
    p.pad = "auto";
    return p;
}

// Slot 0 uses the data folder itself, so a single player's saves sit at its top. Later players are
// numbered from 1 on disk: slot 1 gives "two-cabinets/2". The Live Monitor's slot is tested before
// the number is formed, which keeps its files apart from the players'.
std::string slot_folder(const session_state& s, int slot) {
    if (slot == 0) return s.data_folder;
    if (slot == live_monitor_slot) return s.data_folder + "/live-monitor";
    return s.data_folder + "/two-cabinets/" + std::to_string(slot + 1);
}

// Shape 0 has no fixed aspect, so the machine starts at 4:3 for it. boot_cabinet passes the host 0
// for the same shape instead.
float shape_aspect(int shape) {
    shape = std::clamp(shape, 0, 5);
    return shape == 0 ? 4.0f / 3.0f : shape_aspects[shape];
}

// What a later player's cabinet takes over from cabinet 1: everything the
// players share, not their own controls, LAN name or Live Monitor choice.
void copy_shared_settings(app_settings& to, const app_settings& from) {
    // A shared setting that is missing from this list keeps the value of the later cabinet's own
    // file or defaults.
    to.scale = from.scale;
    to.picture_shape = from.picture_shape;
    to.volume = from.volume;
    to.music_volume = from.music_volume;
    to.effects_volume = from.effects_volume;
    to.antialiasing = from.antialiasing;
    to.screen_filter = from.screen_filter;
    to.crt_colours = from.crt_colours;
    to.brightness = from.brightness;
    to.gamma = from.gamma;
    to.renderer_3d = from.renderer_3d;
    to.graphics = from.graphics;
    to.fps = from.fps;
    to.show_fps = from.show_fps;
    to.fullscreen = from.fullscreen;
    to.frame_timings = from.frame_timings;
    to.arcade_mode = from.arcade_mode;
    to.background_filter = from.background_filter;
}

// A negative fullscreen or shape override means "not given"; for the scale it is 0. boot_cabinet
// calls this after the settings file and the copy from cabinet 1, so an override wins over both.
void apply_overrides(const session_state& s, app_settings& settings) {
    if (s.fullscreen_override >= 0) settings.fullscreen = s.fullscreen_override != 0;
    if (s.render_scale_override != 0) settings.scale = std::clamp(s.render_scale_override, 1, 6);
    if (s.picture_shape_override >= 0) settings.picture_shape = s.picture_shape_override;
}

void configure_machine(session_cabinet& c, int slot) {
    // The volumes go to the sound board: it comes first.
    c.enable_sound();
    apply_cabinet_render_settings(c, slot);
    c.set_aspect(shape_aspect(c.settings.picture_shape));
}

// The game's options file, read whole. A file past the size limit was not
// written by the game, and reading it whole would take any amount of memory.
bool read_options_file(session_cabinet& c) {
    struct stat st{};
    if (::stat(c.options_path.c_str(), &st) != 0) {
        // No file yet is a normal start: it counts as success and load_options is not called. Any
        // other stat error fails the boot.
        if (errno == ENOENT) return true;
        std::fprintf(stderr, "two cabinets: cannot inspect save %s: %s\n", c.options_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::FILE* f = std::fopen(c.options_path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "two cabinets: cannot read save %s\n", c.options_path.c_str());
        return false;
    }
    std::string text;
    char piece[4096];
    bool broken = false;
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;) {
        text.append(piece, got);
        // Tested after each piece, so the text can pass the limit by 4096 bytes at most before
        // reading stops.
        if (text.size() > options_file_limit) {
            broken = true;
            break;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before the file is closed.
    broken = broken || std::ferror(f);
    std::fclose(f);
    if (broken) {
        std::fprintf(stderr, "two cabinets: error reading save %s\n", c.options_path.c_str());
        return false;
    }
    c.host->load_options(text);
    return true;
}

} // namespace

// Shared by the standalone boot, the linked boot check and reset_all_cabinets. The recompiler is
// attached anew after each machine reset; in interpret mode that step is left out, as boot_cabinet
// compiles nothing there.
void restart_machine(session_state& s, session_cabinet& c) {
    c.reset();
    if (!s.interpret) c.recompiler.attach(c.cpu, c.game_id);
    clear_boot_word(c);
}

namespace {

// The boot of a cabinet that joins a running session (or the Live Monitor),
// before it is linked: on its own, at most three times while the game asks
// to boot again for settings the host changed.
bool standalone_boot(session_state& s, session_cabinet& c, int slot) {
    // The cabinet counts as solo only while it boots here. The flag drops again before the last
    // on_reset, so that the host sets up the linked role and not the solo one.
    c.context->solo = true;
    c.host->on_reset();
    bool booted = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        c.host->before_boot_reset();
        restart_machine(s, c);
        c.frame_output = false;
        // A boot that runs out of frames ends the attempts at once. Only a boot that got through,
        // but whose on_reset then returns true, is tried again; a true on the third attempt also
        // ends in failure.
        for (int frame = 0; frame < session_boot_frames && !c.host->past_boot(c); ++frame) c.run_frame();
        if (!c.host->past_boot(c)) break;
        if (!c.host->on_reset()) {
            booted = true;
            break;
        }
    }
    // Reached by success and failure alike: pictures come back on, and the sound made during the
    // hidden boot is thrown away.
    c.frame_output = true;
    c.samples.clear();
    c.context->solo = false;
    if (!booted) {
        std::fprintf(stderr, "two cabinets: could not initialize cabinet %d standalone\n", slot + 1);
        return false;
    }
    // The host applies the cabinet's link role again.
    c.host->on_reset();
    return true;
}

bool compile_cabinet(session_state& s, session_cabinet& c, int slot) {
    c.recompiler.attach(c.cpu, c.game_id);
    rec::native_stats stats;
    // A failed build fails the whole cabinet; there is no fall back to interpreting.
    if (!rec::build_native(game_program_image(c), s.hints, &stats)) {
        std::fprintf(stderr, "two cabinets: could not compile cabinet %d\n", slot + 1);
        return false;
    }
    std::fprintf(stderr, "two cabinets: cabinet %d compiled %zu functions (%zu KB)\n", slot + 1,
                 static_cast<std::size_t>(stats.functions), static_cast<std::size_t>(stats.code_bytes / 1024));
    // The two callbacks keep a plain pointer to the cabinet's own recompiler. It stays valid
    // because the cabinet lives on the heap and is not moved once it is in its slot.
    rec::context* own = &c.recompiler;
    c.v60_slice_runner = [own](int cycles) { own->run(cycles); };
    // Replaces the empty callback from boot_cabinet. A restored state changes the machine
    // underneath the recompiler, so its run state has to start afresh.
    c.context->after_state_restore = [own] { own->reset_run_state(); };
    return true;
}

} // namespace

void apply_cabinet_render_settings(session_cabinet& c, int slot) {
    const app_settings& st = c.settings;
    // At least 1, which also keeps the division below from dividing by zero.
    const int scale = std::max(st.scale, 1);
    // Antialiasing multiplies the scale, up to 8 in all.
    const int factor = std::min(8 / scale, st.antialiasing);
    c.set_render_scale(scale * (factor < 2 ? 1 : factor));
    // Setting 0, "Low" in the menu, smooths edges instead of raising the scale. The 3D renderer is
    // rechecked only when this really changes.
    const bool edges = st.antialiasing == 0;
    if (c.edge_smoothing != edges) {
        c.edge_smoothing = edges;
        c.recheck_gpu3d();
    }
    c.set_smooth(st.fps != 30);
    c.set_sky_filter(st.background_filter);
    // Only cabinet 1 plays music; the Live Monitor is silent.
    c.set_volumes(slot == 0 ? static_cast<float>(st.music_volume) / 100.0f : 0.0f,
                  slot == live_monitor_slot ? 0.0f : static_cast<float>(st.effects_volume) / 100.0f);
}

// Gives a new cabinet neutral controls before any settings exist; boot_cabinet later replaces
// players 0 and 1 with the game's defaults and the settings file.
session_cabinet::session_cabinet(model1::regions&& images) : model1(std::move(images)) {
    for (player_controls& p : settings.players) {
        p.analog.fill(-1);
        p.pad = "auto";
    }
}

session_cabinet::~session_cabinet() { release_cabinet(*this); }

// Runs from the destructor while the members still exist. The order matters: textures and GPU
// objects go first, while the display whose renderer they belong to is still held, and the display
// goes after them.
void release_cabinet(session_cabinet& c) {
    c.replay.reset();
    if (c.picture_texture) c.release_calls.destroy_texture(c.picture_texture);
    c.picture_texture = nullptr;
    free_display_textures(c);
    // The machine is told to stop using the GPU before the renderer object is freed.
    c.gpu3d_renderer = nullptr;
    c.gpu3d_enabled = false;
    c.gpu_3d.reset();
    release_gpu_composition(c.composition.compositor);
    release_edge_pass(c.composition.compositor);
    c.renderer_notice.clear();
    // The window goes with its last holder.
    c.display.reset();
    c.options_path.clear();
    c.save_folder.clear();
    c.context.reset();
    c.settings.auto_3d.clear();
    c.settings.roms_folder.clear();
    c.settings.lan_name.clear();
    c.host.reset();
    // The recompiler state goes with the cabinet's members, before the
    // machine whose V60 it may still point at; its pixel buffers with it.
    c.composition.compositor.pixels.clear();
    // clear alone would keep the buffer's capacity; this asks for the memory back.
    c.composition.compositor.pixels.shrink_to_fit();
}

// The cabinet's constructor takes its images by move, so each cabinet needs a copy and the
// session's set stays whole for the next one. Only these three fields are carried over; others
// keep their defaults.
model1::regions copy_rom_set(const model1::regions& images) {
    model1::regions r;
    r.images = images.images;
    r.game_id = images.game_id;
    r.playback_machine = images.playback_machine;
    return r;
}

// The slot already holds the next cabinet, or null, when the old one's destructor runs, so nothing
// can reach a half-destroyed cabinet through the slot.
void destroy_cabinet(std::unique_ptr<session_cabinet>& owner, std::unique_ptr<session_cabinet> next) {
    std::unique_ptr<session_cabinet> old = std::move(owner);
    owner = std::move(next);
    old.reset();
}

// Fields are moved one by one: a new context field must be added here too, or boot_cabinet would
// lose its value when it puts the context on the heap.
cabinet_context move_cabinet_context(cabinet_context&& from) {
    cabinet_context to;
    to.machine = from.machine;
    to.data_folder = std::move(from.data_folder);
    to.assets_folder = std::move(from.assets_folder);
    to.pc_play_style = from.pc_play_style;
    to.settings_changed = std::move(from.settings_changed);
    to.push_page = std::move(from.push_page);
    to.back_item = std::move(from.back_item);
    to.open_service_menu = std::move(from.open_service_menu);
    to.replace_page = std::move(from.replace_page);
    to.capture_input = std::move(from.capture_input);
    to.refresh_menu = std::move(from.refresh_menu);
    to.after_state_restore = std::move(from.after_state_restore);
    to.input_replay = from.input_replay;
    to.replay_allowed = from.replay_allowed;
    to.record_replay_events = from.record_replay_events;
    to.link_role = from.link_role;
    to.solo = from.solo;
    return to;
}

// The local link runs the cabinets' frames, so it goes before them.
session_state::~session_state() {
    local_link.reset();
    while (!retired_cabinets.empty()) {
        destroy_cabinet(retired_cabinets.back());
        retired_cabinets.pop_back();
    }
    for (auto& slot : cabinets) destroy_cabinet(slot);
}

// With a Live Monitor every slot is counted, even empty ones between the last player and the
// monitor, so callers have to skip null slots.
int session_state::view_count() const { return cabinets[live_monitor_slot] ? session_slots : player_count; }

// The previous cabinet in the slot is gone as soon as the new one moves in. A false return leaves
// the new one there, only partly set up.
bool boot_cabinet(session_state& s, int slot) {
    auto made = std::make_unique<session_cabinet>(copy_rom_set(s.regions));
    made->host = s.make_host();
    destroy_cabinet(s.cabinets[slot], std::move(made));
    session_cabinet& c = *s.cabinets[slot];
    game_host& host = *c.host;

    if (!c.io_board && !c.io_board2) {
        std::fprintf(stderr, "two cabinets: the Model 1 I/O-board ROM is required for independent controls\n");
        return false;
    }
    c.save_folder = slot_folder(s, slot);
    {
        std::error_code error;
        std::filesystem::create_directories(c.save_folder, error);
        if (error) {
            std::fprintf(stderr, "two cabinets: cannot create %s: %s\n", c.save_folder.c_str(),
                         error.message().c_str());
            return false;
        }
    }

    const control_profile& controls = host.controls();
    // Settings build up from weakest to strongest: game defaults, Steam Deck values, the settings
    // file, cabinet 1's shared values, then the overrides. Moving a step changes which source
    // wins.
    c.settings.players[0] = cabinet_default_controls(controls, c, slot);
    c.settings.players[1] = c.settings.players[0];
    if (const game::video_profile* video = game::get_video(c.game_id)) c.settings.fps = default_fps(*video);
    if (std::getenv("SteamDeck")) {
        c.settings.fullscreen = true;
        // Shape 2 is 16:10 in the display menu. It is set before the file is read, so a stored
        // choice can replace it.
        c.settings.picture_shape = 2;
    }
    read_settings_file(c.settings, (slot == 0 ? s.data_folder : c.save_folder) + "/settings.ini", controls, &host);
    if (slot != 0 && s.cabinets[0]) {
        session_cabinet& first = *s.cabinets[0];
        host.load_settings(first.host->settings_pairs());
        copy_shared_settings(c.settings, first.settings);
        c.gpu_retry_next_launch = first.gpu_retry_next_launch;
    }
    // Cleared after the file is read, so bindings stored there for player 2 are dropped as well.
    clear_player(c.settings.players[1]);
    if (slot == live_monitor_slot) clear_player(c.settings.players[0]);
    // Cabinet 1 alone decides the play style for the session and for the global flag; later
    // cabinets take over its arcade_mode.
    if (slot == 0) s.pc_play_style = pc_play_style = !c.settings.arcade_mode;
    apply_overrides(s, c.settings);
    configure_machine(c, slot);

    if (!read_cabinet_saves(s, c, slot, "nvram.sav", c.backup_ram.data(), c.backup_ram.size(), false))
        return false;
    {
        std::array<uint8_t, eeprom_size> image = eeprom_image(c);
        const char* name = c.io_board || c.io_board2 ? "eeprom_93c46.sav" : "eeprom.sav";
        if (!read_cabinet_saves(s, c, slot, name, image.data(), image.size(), true)) return false;
        // The saves are read into a copy, which goes back to the board only once the read has
        // succeeded.
        set_eeprom_image(c, image);
    }

    cabinet_context context;
    context.machine = &c;
    context.data_folder = c.save_folder;
    context.assets_folder = s.assets_folder;
    context.pc_play_style = &s.pc_play_style;
    session_cabinet* self = &c;
    context.settings_changed = [self] { self->settings_changed = true; };
    // Does nothing, so that a state restore has something to call in interpret mode;
    // compile_cabinet puts the real one in.
    context.after_state_restore = [] {};
    context.replay_allowed = host.replay() != nullptr;
    // With three players the roles are 1, 2 and 2; a lone player gets 0. The monitor is tested
    // first, so it is 3 even beside a single player.
    context.link_role = slot == live_monitor_slot ? 3 : s.player_count < 2 ? 0 : slot == 0 ? 1 : 2;
    context.solo = s.player_count == 1 && slot != live_monitor_slot;
    // The context must be at its final address before attach, which receives a reference to it.
    c.context = std::make_unique<cabinet_context>(move_cabinet_context(std::move(context)));
    if (!host.attach(*c.context)) {
        std::fprintf(stderr, "two cabinets: the game can't run on cabinet %d\n", slot + 1);
        return false;
    }

    // An empty name means the game keeps no options file. The options are read after attach and
    // before before_boot.
    if (const std::string name = host.options_file_name(); !name.empty()) {
        c.options_path = c.save_folder + "/" + name;
        if (!read_options_file(c)) return false;
    }
    const int shape = std::clamp(c.settings.picture_shape, 0, 5);
    host.set_picture_aspect(shape == 0 ? 0.0f : shape_aspects[shape]);
    host.before_boot();
    host.after_settings_change();
    load_backgrounds(c, s.assets_folder + "/games/" + std::string(c.game_id) + "/backgrounds");
    load_backgrounds(c, c.save_folder + "/backgrounds");

    if (!s.interpret && !compile_cabinet(s, c, slot)) return false;
    // The session's first boot is the boot check, with every cabinet together.
    if (s.player_count == 1 && slot == 0) return true;
    return standalone_boot(s, c, slot);
}

// All cabinets are reset before the first frame runs, then advance together, so that linked
// machines start level with each other.
bool check_cabinet_boot(session_state& s) {
    const int views = s.view_count();
    auto each = [&](auto&& f) {
        for (int i = 0; i < views; ++i)
            if (session_cabinet* c = s.cabinets[i].get()) f(*c, i);
    };
    each([&](session_cabinet& c, int) {
        c.host->on_reset();
        c.host->before_boot_reset();
        // Input left over from earlier play must not reach the boot.
        std::fill(std::begin(c.input_bytes), std::end(c.input_bytes), uint8_t{0xFF});
        restart_machine(s, c);
        c.frame_output = false;
    });
    bool all_passed = false;
    bool failed_frame = false;
    for (int frame = 0; frame < session_boot_frames && !all_passed; ++frame) {
        // An exception ends the check as a failure instead of leaving this function, so the output
        // flags below are still restored.
        try {
            run_session_frame(s);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "two cabinets: linked boot frame failed: %s\n", e.what());
            failed_frame = true;
            break;
        }
        // Worked out afresh after each frame: the check passes only when all cabinets are past
        // boot in the same frame.
        all_passed = true;
        each([&](session_cabinet& c, int) { all_passed = all_passed && c.host->past_boot(c); });
    }
    each([](session_cabinet& c, int) {
        c.frame_output = true;
        c.samples.clear();
    });
    if (all_passed && !failed_frame) return true;
    each([](session_cabinet& c, int i) {
        const race_phase_info p = c.host->race_phase(c);
        std::fprintf(stderr, "two cabinets: cabinet %d boot incomplete (phase=%u role=%u participants=%u)\n", i + 1,
                     p.phase, p.role, p.participants);
    });
    return false;
}

// Does nothing in PC play style. Otherwise it only restarts the machines and does not wait for
// their boot to finish.
void reset_all_cabinets(session_state& s) {
    if (s.pc_play_style) return;
    const int views = s.view_count();
    for (int i = 0; i < views; ++i)
        if (session_cabinet* c = s.cabinets[i].get()) {
            restart_machine(s, *c);
            c->samples.clear();
        }
}

// The slot must already hold a cabinet with a context. Each callback looks up the menu when it is
// called, so the menu may be created later or be absent.
void attach_cabinet_callbacks(session_state& s, int slot) {
    cabinet_context& ctx = *s.cabinets[slot]->context;
    session_state* ss = &s;
    ctx.push_page = [ss](menu_page page) {
        if (ss->menu) ss->menu->push(std::move(page));
    };
    ctx.back_item = [ss] {
        menu_item back;
        back.label = "Back";
        back.help = "Return to the previous menu.";
        back.activate = [ss] {
            if (ss->menu) ss->menu->pop();
        };
        return back;
    };
    ctx.replace_page = [ss](menu_page page, int selected) {
        if (ss->menu) ss->menu->replace(std::move(page), selected);
    };
    ctx.capture_input = [ss](const std::string& prompt, std::function<bool(const SDL_Event&)> on_event,
                             std::function<void()> on_cancel) {
        if (ss->menu) ss->menu->capture(prompt, std::move(on_event), std::move(on_cancel));
    };
    ctx.refresh_menu = [ss] {
        if (ss->menu) ss->menu->refresh();
    };
    // Only notes which cabinet asked and closes the menu; nothing is opened here.
    ctx.open_service_menu = [ss, slot] {
        ss->service_menu_cabinet = slot;
        if (ss->menu) ss->menu->close();
    };
}

// LAN play comes before a local link, and a local link before cabinet 1 running alone. An
// own_cabinet of 0 means no LAN cabinet.
void run_session_frame(session_state& s) {
    if (s.lan_link.own_cabinet != 0 && s.cabinets[0])
        run_lan_machine_frame(s);
    else if (s.local_link)
        s.local_link->run_frame();
    else if (s.cabinets[0])
        s.cabinets[0]->run_frame();
    // Retired cabinets are still held, so sound waiting in them is dropped every frame.
    for (auto& retired : s.retired_cabinets)
        if (retired) retired->samples.clear();
}
