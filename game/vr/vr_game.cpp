#include "game/vr/vr_game.h"
#include "game/vr/scripted_runs.h"

#include "board/model1.h"
#include "game/vr/car_bodies.h"
#include "game/vr/draw_distance.h"
#include "game/vr/live_monitor.h"
#include "game/vr/lod_props.h"
#include "game/vr/render_hooks.h"
#include "game/vr/replay_cameras.h"
#include "game/vr/replay_hooks.h"
#include "game/vr/video_effects.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace game::vr {

namespace {

game::io_profile make_io_profile() {
    game::io_profile io;
    io.input_names = {"Coin 1", "Coin 2", "Test", "Service", "Start", "VR1 (Red)", "VR2 (Blue)", "VR3 (Yellow)",
                      "VR4 (Green)", "", "", "", "Shift Down", "Shift Up", "", ""};
    io.analog_names = {"Wheel", "Accelerator", "Brake"};
    io.analog_keys = {"VR_WHEEL", "VR_ACCEL", "VR_BRAKE"};
    io.analog_initial = {0x80, 0x30, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_axis = {0, 5, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_pedal = {0, 1, 1, 0, 0, 0, 0, 0};
    io.analog_on_window = false;
    return io;
}

// The program image holds the coloured-model table only beyond this size.
constexpr std::size_t coloured_model_table_end = 0xFCD294;
constexpr uint32_t view_byte_address = 0x501D02;
constexpr uint32_t course_selection_word = 0x502150;

gameplay_state& required_state(model1& machine) {
    gameplay_state* state = state_of(machine);
    if (!state) {
        std::fprintf(stderr, "VR: the machine has no Virtua Racing state\n");
        std::abort();  // a programming error: these run only on Virtua Racing machines
    }
    return *state;
}

// The game's own mode (its test menu) and the boot both stop the queries.
bool game_running(model1& machine) {
    if (!machine.past_boot()) return false;
    const game::profile& p = *machine.profile;
    return !(p.mode_byte && machine.read8(*p.mode_byte) == p.mode_value);
}

} // namespace

const game::profile PROFILE{
    .id = "vr",
    .title = "Virtua Racing",
    .romset = "vr",
    .code_map = "games/vr/vr_map.txt",
    // Printed when a folder holding maincpu.bin lacks another required image.
    .regions_hint = "a folder of extracted images needs maincpu.bin, copro_tables.bin, polygons.bin, sndcpu.bin, "
                    "pcm1.bin and pcm2.bin; without its maincpu.bin the game comes from vr.zip and model1io.zip "
                    "in the ROM folder, --roms FOLDER",
    .boot_word = 0x17F0,
    .mode_byte = 0x503002,
    .mode_value = 18,
    .speed_factor = 4.5,
    .spare_flag_1 = 0,
    .spare_flag_2 = 1,
};
const game::io_profile IO_PROFILE = make_io_profile();
// VIDEO is made in vr_video.cpp; only its address is taken here.
const game::registration REGISTRATION{{
    .profile = &PROFILE,
    .io_profile = &IO_PROFILE,
    .video = &VIDEO,
    .make_tgp_hle = nullptr,  // the TGP program runs on the coprocessor core
    .create_gameplay = create_gameplay,
    .make_auto_play = make_auto_play,
    .script_macro = nullptr,
}};

// Work RAM is read directly: the game's read hooks must not see the host's reads.
uint8_t work_byte(model1& machine, uint32_t address) { return machine.work_ram[(address - 0x500000) & 0x3FFFF]; }

namespace {
// A little-endian 32-bit word of a RAM vector; the offset wraps in the RAM.
uint32_t ram_word(const std::vector<uint8_t>& ram, uint32_t offset) {
    uint32_t word = 0;
    for (uint32_t i = 4; i-- > 0;) word = word << 8 | ram[(offset + i) % ram.size()];
    return word;
}
} // namespace

uint32_t work_word(model1& machine, uint32_t address) { return ram_word(machine.work_ram, address - 0x500000); }
uint32_t backup_word(model1& machine, uint32_t address) { return ram_word(machine.backup_ram, address - 0x400000); }

uint8_t vr_game_state(model1& machine) { return work_byte(machine, game_state_address); }

uint8_t peek8(model1& machine, uint32_t address) {
    const uint32_t a = address & 0xFFFFFF;
    if (address > 0xFFFFFF) return 0;
    if (a <= 0x2FFFFF || a >= 0xF80000) {
        // The bus's own ROM read: pure, and it follows the ROM bank.
        const uint16_t w = machine.bus_read16(a & ~1u);
        return static_cast<uint8_t>((a & 1) ? w >> 8 : w);
    }
    if (a >= 0x400000 && a <= 0x40FFFF) return machine.backup_ram[a - 0x400000];
    if (a >= 0x500000 && a <= 0x53FFFF) return machine.work_ram[a - 0x500000];
    return 0;
}

uint16_t peek16(model1& machine, uint32_t address) {
    return static_cast<uint16_t>(peek8(machine, address) | peek8(machine, address + 1) << 8);
}

uint32_t peek32(model1& machine, uint32_t address) {
    return peek16(machine, address) | static_cast<uint32_t>(peek16(machine, address + 2)) << 16;
}

float peek_float(model1& machine, uint32_t address) { return std::bit_cast<float>(peek32(machine, address)); }

bool in_rom_window(uint32_t address, uint32_t bytes) {
    const uint64_t last = uint64_t{address} + bytes - 1;
    return last <= 0x2FFFFF || (address >= 0xF80000 && last <= 0xFFFFFF);
}

uint32_t polygon_rom_words(const model1& machine) {
    return static_cast<uint32_t>(machine.rom_regions[model1::regions::polygons].size() / 4);
}

int car_index(uint32_t record) {
    if (record < 0x400D00 || (record - 0x400D00) % 0x280 != 0) return -1;
    const uint32_t k = (record - 0x400D00) / 0x280;
    return k < 16 ? static_cast<int>(k) : -1;
}

bool game_draws_cell(model1& machine, uint32_t cell) {
    return (work_word(machine, 0x501AC0 + ((cell >> 3) & 0x1C)) >> (cell & 31)) & 1;
}

void report_once(model1& machine, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (gameplay_state* s = state_of(machine); s && !s->reported.insert(text).second) return;
    std::fprintf(stderr, "%s\n", text);
}

// The one place the module's hooks are put on a machine. Each holds the
// machine and shares the module state; a hook left empty keeps the board's
// own behaviour.
game::gameplay_callbacks create_gameplay(model1& machine) {
    game::gameplay_callbacks hooks;
    hooks.cheat_mask = 0;
    auto state = std::make_shared<gameplay_state>();
    hooks.state = state;
    hooks.watch_address = 0x501CC0;
    hooks.read32_range = {0x5011B0, 0x501ADC};
    hooks.read16_pc_range = {monitor_read_pc, monitor_read_pc};

    model1* m = &machine;
    // The hooks hold plain pointers: the machine's record owns the state
    // beside them, and the hooks the board calls per list word, per read and
    // per object stay small enough to be held without an allocation.
    gameplay_state* s = state.get();
    // The extended draw distance and its course cells.
    hooks.layer_cache_policy = [](int, bool) { return game::tile_cache_policy::on_revision; };
    hooks.on_reset = [m, s] { vr_on_reset(*m, *s); };
    hooks.on_watched_write = [m, s](uint16_t lanes) { vr_visible_cells_on_write(*m, *s, lanes); };
    hooks.extra_objects = [m, s](uint32_t& position) -> std::vector<game::render_object> {
        // Every list word comes here: away from the game's list writer only
        // a new list's start matters.
        if (position == 0) {
            s->drawn_cars.fill(false);
            s->drawn_cars_noted = false;
        }
        if (m->cpu.reg[v60_device::R_PC] != list_writer_pc) return {};
        return vr_extended_scenery(*m, *s, position);
    };
    // The Live Monitor's cars from the master, and the standalone livery.
    // A read hook takes the board's direct reads away from the whole
    // program, so the monitor's is set only while it holds a copy: a
    // racing cabinet keeps its fast reads.
    hooks.link_sync = [m, s](model1* master) {
        vr_live_monitor_sync(*m, *s, master);
        if (s->monitor_racer_count == 0) {
            m->callbacks.on_read16 = nullptr;
        } else if (!m->callbacks.on_read16) {
            m->callbacks.on_read16 = [m, s](uint32_t, uint32_t address, uint16_t value) {
                return vr_live_monitor_read16(*m, *s, address, value);
            };
        }
    };
    hooks.frame_end = [m, s] { vr_standalone_livery(*m, *s); };
    // Level of detail, the view probes and the player's car in the lists.
    hooks.copro_read = [s](uint32_t pc, uint32_t word) { return vr_lod_override(*s, pc, word); };
    hooks.on_read32 = [m, s](uint32_t pc, uint32_t address, uint32_t value) {
        return vr_read32_hook(*m, *s, pc, address, value);
    };
    hooks.object_marker_1 = [m](uint32_t record) { return vr_view_object_filter(*m, record); };
    hooks.object_marker_2 = [m](uint32_t record) { return vr_player_object_filter(*m, record); };
    hooks.record_visibility_list = [m](uint32_t record) { return vr_far_car_visibility(*m, record); };
    // Water, car paint, lamps and the standalone livery.
    // The car bodies: the rear view's own body, the followed car's cockpit
    // and wheels, and rivals in the player's model with their own paint (one
    // table per model pair, shared with the effects hook that repaints).
    auto paint = std::make_shared<rival_paint_mapping>();
    hooks.effects_for_object = [m, s, paint](uint32_t record, uint32_t texture, uint32_t polygon, uint32_t size,
                                             const float* data) {
        return vr_object_effects(*m, *s, record, texture, polygon, size, data, paint.get());
    };
    hooks.remap_object_1 = [m](uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size) {
        vr_rear_view_body(*m, record, texture, polygon, size);
    };
    hooks.remap_object_2 = [m, s, paint](uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size) {
        vr_rival_paint(*m, *s, *paint, record, texture, polygon, size);
    };
    // The replays' cameras: the rigs recorded with every scene, the sky
    // samples, the broadcast overlay, the followed car's own objects and what
    // a replay camera hides.
    hooks.replay_camera_rigs = [m] { return vr_replay_camera_rigs(*m); };
    hooks.replay_sky = [state] { return vr_replay_sky_inputs(*state); };
    hooks.is_replay_target = [m](uint32_t record, uint32_t model) { return vr_replay_camera_target(*m, record, model); };
    hooks.attached_objects = [m, s, target = hooks.is_replay_target](uint32_t record, uint32_t polygon) {
        return vr_replay_cockpit(*m, *s, target, record, polygon);
    };
    hooks.replay_overlay_tiles = [m] { return replay_caption_tiles(*m); };
    hooks.substitute_object = [m, state](uint32_t record, uint32_t& texture, uint32_t& polygon, uint32_t& size) {
        return vr_car_model_choice(*m, *state, record, texture, polygon, size);
    };
    // Render settings that travel with render scenes and into replay machines.
    hooks.save_render_settings = [state] { return save_render_settings(*state); };
    hooks.load_render_settings = [state](const std::vector<uint8_t>& bytes) {
        return load_render_settings(*state, bytes);
    };
    hooks.sync_render_settings = [m, state](const model1& source) { return sync_render_settings(*m, *state, source); };
    // The widened picture.
    hooks.wide_allowed = [m](uint32_t boot_word, bool) { return wide_allowed(*m, boot_word); };
    hooks.sky_allowed = [m] { return sky_allowed(*m); };
    hooks.fill_layer_sides = [m](int layer, uint32_t* pixels, int pitch, int rows, int side_width) {
        return fill_layer_sides(*m, layer, pixels, pitch, rows, side_width);
    };
    return hooks;
}

gameplay_state* state_of(model1& machine) { return dynamic_cast<gameplay_state*>(machine.callbacks.state.get()); }

void set_extended_draw_distance(model1& machine, bool on) {
    gameplay_state& s = required_state(machine);
    s.extended_draw_distance = on;
    s.cells_ready = false;
    s.pending_props.clear();
}

void set_lod(model1& machine, bool on) { required_state(machine).lod = on; }

void set_player_model_rivals(model1& machine, bool on) { required_state(machine).player_model_rivals = on; }

bool enable_standalone_car_color(model1& machine) {
    gameplay_state& s = required_state(machine);
    if (machine.rom_regions[model1::regions::maincpu].size() <= coloured_model_table_end) {
        std::fprintf(stderr, "VR: cannot enable standalone car color: missing colored-model table\n");
        return false;
    }
    s.standalone_car_colour = true;
    return true;
}

bool in_attract_mode(model1& machine) {
    if (!game_running(machine)) return false;
    const uint8_t state = vr_game_state(machine);
    return state == 3 || state == 7;
}

bool in_course_selection(model1& machine) {
    if (!game_running(machine)) return false;
    return vr_game_state(machine) == 16 && work_word(machine, 0x500000 + *machine.profile->boot_word) == course_selection_word;
}

void camera_cycle::update(model1& machine, bool pressed) {
    const uint8_t state = vr_game_state(machine);
    if (state != 18 && state != 20) {
        previous = pressed;
        frames_left = 0;
        return;
    }
    if (pressed && !previous) {
        // The next view's button, by the current view: 0 Yellow, 1 Blue, 2 Red, 3 Green.
        static constexpr int next_button[4] = {2, 1, 0, 3};
        target = next_button[work_byte(machine, view_byte_address) & 3];
        frames_left = 6;
    }
    previous = pressed;
    if (frames_left > 0) {
        // Active low: VR1-VR3 are bits 5-7 of byte 0, VR4 bit 0 of byte 1.
        if (target < 3)
            machine.input_bytes[0] &= uint8_t(~(1u << (5 + target)));
        else
            machine.input_bytes[1] &= uint8_t(~1u);
        --frames_left;
    }
}

} // namespace game::vr

// retire_lan_snapshot is defined once, beside the local links' retiring in
// race_recorder.cpp.
