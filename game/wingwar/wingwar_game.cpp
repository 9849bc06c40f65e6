#include "game/wingwar/wingwar_game.h"

#include "board/model1.h"
#include "game/module_state.h"
#include "game/wingwar/scripted_runs.h"
#include "game/wingwar/wingwar_internal.h"

#include <memory>

namespace game::wingwar {

namespace {

game::io_profile make_wingwar_io_profile() {
    game::io_profile io;
    io.input_names = {"Coin 1", "", "Test", "Service", "Start", "View 1", "View 2", "View 3",
                      "View 4", "", "", "", "Machine Gun", "Missile", "Smoke", ""};
    io.analog_names = {"Stick X", "Stick Y", "Throttle"};
    io.analog_keys = {"WINGWAR_STICKX", "WINGWAR_STICKY", "WINGWAR_THROTTLE"};
    io.analog_initial = {0x80, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_axis = {0x00, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    io.analog_pedal = {0, 0, 1, 0, 0, 0, 0, 0};
    io.analog_range = {{{0x00, 0xFF, 0x01}, {0x00, 0xFF, 0x00}, {0x01, 0xFF, 0x00}, {0x00, 0xFF, 0x00},
                        {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0x00}}};
    io.analog_player = {0, 0, 0, 0, 0, 0, 0, 0};
    io.analog_on_window = false;
    return io;
}

// The game's aircraft records; the player's is the one the word at
// 0x40F32C names.
constexpr uint32_t aircraft_records[2] = {0x40B800, 0x40B400};
constexpr uint32_t player_aircraft_address = 0x40F32C;

bool player_aircraft(model1& m, uint32_t record) {
    return (record == aircraft_records[0] || record == aircraft_records[1]) && m.read32(player_aircraft_address) == record;
}

// The damage reads: the value less the hit the game is about to apply.
constexpr uint32_t damage_pc_1 = 0x1FB9C, damage_pc_2 = 0x1FBA1;
// The hit table read: the aircraft's hit state and what follows from it.
constexpr uint32_t hit_pc = 0x1F142;
constexpr uint32_t hit_table = 0x502B00, hit_table_last = hit_table + 0x1FFFE;
// The missile magazine read, and the weapon records it indexes.
constexpr uint32_t magazine_pc = 0x1FD6F;
constexpr uint32_t weapon_records = 0x1FEB18;

// The hit routines an unharmed player's aircraft is sent back from, each
// with the calm routine that replaces it.
struct hit_routine {
    uint32_t routine;
    uint32_t calm;
};
constexpr hit_routine hit_replacements[] = {
    {0x2A9B5, 0x2A90A}, {0x2A9F7, 0x2A90A}, {0x2AA38, 0x2A90A}, {0x2AB62, 0x2A90A}, {0x2C211, 0x2C1A4},
    {0x2C24F, 0x2C1A4}, {0x2C285, 0x2C1A4}, {0x2C2C2, 0x2C1A4}, {0x2C382, 0x2C1A4},
};

uint32_t calm_routine(uint32_t routine) {
    for (const hit_routine& h : hit_replacements)
        if (h.routine == routine) return h.calm;
    return 0;
}

uint16_t unharmed_hit_read(model1& m, uint32_t address) {
    const uint32_t aircraft = m.cpu.reg[24];
    m.write16(address, 0);
    const uint32_t calm = calm_routine(m.read32(aircraft + 0xF8));
    if (calm == 0) return 0;
    m.write32(aircraft + 0xF8, calm);
    m.write32(aircraft + 0x50, m.read32(aircraft + 0x50) & ~0x2000u);
    for (uint32_t k = 0x70; k <= 0x74; ++k) m.write8(aircraft + k, 0);
    m.write16(aircraft + 0xF6, 0);
    m.write8(aircraft + 0x9A, 0);
    m.write8(aircraft + 0x9B, 0);
    return 0;
}

uint16_t magazine_read(model1& m, uint32_t address) {
    const uint32_t aircraft = m.cpu.reg[24];
    const uint8_t index = m.read8(aircraft + 0x54);
    const uint32_t record = m.read32(weapon_records + 4 * uint32_t{index});
    const uint8_t size = m.read8(record + 2);
    if (static_cast<int8_t>(size) <= 0)
        stop("Wing War: invalid missile magazine size %u at %08x\n", unsigned{size}, record);
    m.write8(address, size);
    return size;
}

// Tile-RAM words of the plain backdrop on tile plane 2.
constexpr uint32_t backdrop_map = 0x2000;
constexpr uint16_t backdrop_first_word = 0x1C80, backdrop_last_word = 0x1DC1;
constexpr uint32_t plane2_scroll_x = 0x5002, plane2_scroll_y = 0x5006;
constexpr int backdrop_rows = 48, map_columns = 64, repeat_columns = 16;

} // namespace

const game::profile PROFILE{
    .id = "wingwar",
    .title = "Wing War",
    .romset = "wingwar",
    .code_map = "games/wingwar/wingwar_map.txt",
    .regions_hint = "run `make wingwar-regions` with your roms/wingwar.zip, or tools/romset --game wingwar",
    .boot_word = std::nullopt,
    .mode_byte = std::nullopt,
    .mode_value = 0,
    .speed_factor = 8.0,
};
const game::io_profile IO_PROFILE = make_wingwar_io_profile();
// VIDEO is made in wingwar_video.cpp; only its address is taken here.
const game::registration REGISTRATION{{
    .profile = &PROFILE,
    .io_profile = &IO_PROFILE,
    .video = &VIDEO,
    .make_tgp_hle = nullptr,  // the game's own TGP program runs on the coprocessor core
    .create_gameplay = create_gameplay,
    .make_auto_play = make_auto_play,
    .script_macro = nullptr,
}};

game::tile_cache_policy layer_cache_policy(int layer, bool widened) {
    // The sky planes stay with the tile video's own test: their sides are
    // filled by the sky rule on every frame.
    if (widened && layer != 4 && layer != 5) return game::tile_cache_policy::on_revision;
    return game::tile_cache_policy::tile_video_decides;
}

bool sky_on_layer(const model1& m, int layer) {
    if (layer != 4 && layer != 5) return false;
    const uint16_t* tiles = m.tile_memory.tile_ram.data();
    if (tiles[backdrop_map] != backdrop_first_word) return false;
    if (tiles[plane2_scroll_x] != 0 || tiles[plane2_scroll_y] != 0) return false;
    for (int row = 0; row < backdrop_rows; ++row) {
        const uint16_t* words = tiles + backdrop_map + map_columns * row;
        for (int column = 0; column < map_columns; ++column) {
            const uint16_t w = words[column];
            if (w < backdrop_first_word || w > backdrop_last_word || w != words[column % repeat_columns]) return false;
        }
    }
    return true;
}

uint16_t on_read16(model1& m, const gameplay_state& s, uint32_t pc, uint32_t address, uint16_t value) {
    const uint32_t* r = m.cpu.reg;
    if (s.cheats & cheat_unharmed) {
        if ((pc == damage_pc_1 || pc == damage_pc_2) && player_aircraft(m, r[0])) {
            if (pc == damage_pc_1 && address == r[0] + 0xB8) return uint16_t(value - uint16_t(r[15]));
            if (pc == damage_pc_2 && address == r[0] + 0xBC) return uint16_t(value - uint16_t(r[17]));
        }
        if (pc == hit_pc && address >= hit_table && address <= hit_table_last && player_aircraft(m, r[24]) &&
            address == hit_table + 2 * uint32_t{m.read16(r[24] + 0x4C)})
            return unharmed_hit_read(m, address);
    }
    if ((s.cheats & cheat_missiles) && pc == magazine_pc && address == r[24] + 0xEA && player_aircraft(m, r[24]))
        return magazine_read(m, address);
    return value;
}

void on_reset(gameplay_state& s) {
    for (scenery_list& list : s.scenery_lists) list = scenery_list{};
    for (list_view& view : s.list_views) view = list_view{};
    for (credit_frame& samples : s.credit_samples) samples = credit_frame{};
    s.cheats = 0;
}

void view_cycle::update(model1& m, bool key) {
    if (key && !key_was_down) {
        next_view = (m.read8(view_address) + 1) % 4;
        hold_frames = 6;
    }
    key_was_down = key;
    if (hold_frames > 0) {
        // Active low: View 1-3 are bits 5-7 of the system byte, View 4 bit 0 of the player byte.
        if (next_view < 3)
            m.input_bytes[0] &= uint8_t(~(1u << (5 + next_view)));
        else
            m.input_bytes[1] &= uint8_t(~1u);
        --hold_frames;
    }
}

// The one place the module's hooks are put on a machine. Each holds the
// machine and, where it needs it, shares the module state; a hook left empty
// keeps the board's own behaviour.
game::gameplay_callbacks create_gameplay(model1& machine) {
    game::gameplay_callbacks hooks;
    hooks.cheat_mask = cheat_unharmed | cheat_missiles;
    auto state = std::make_shared<gameplay_state>();
    hooks.state = state;
    hooks.read16_pc_range = {hit_pc, magazine_pc};
    model1* m = &machine;
    hooks.layer_cache_policy = [](int layer, bool widened) { return layer_cache_policy(layer, widened); };
    hooks.sky_on_layer = [m](int layer) { return sky_on_layer(*m, layer); };
    hooks.on_read16 = [m, state](uint32_t pc, uint32_t address, uint16_t value) {
        return on_read16(*m, *state, pc, address, value);
    };
    hooks.on_reset = [state] { on_reset(*state); };
    // Every list word comes here: the scenery on even positions, the cameras
    // on odd ones, each only at the game's own writers.
    hooks.extra_objects = [m, state](uint32_t& position) -> std::vector<game::render_object> {
        if (position & 1) {
            capture_camera(*m, *state, position);
            return {};
        }
        return scenery_objects(*m, *state, position);
    };
    hooks.view_override = [m, state](int list) { return view_override(*m, *state, list); };
    hooks.copro_read = [state](uint32_t pc, uint32_t word) { return lod_result(state->game_lod, pc, word); };
    hooks.effects_for_object = [m](uint32_t, uint32_t texture, uint32_t polygon, uint32_t count, const float* data) {
        return object_effects_for(*m, texture, polygon, count, data);
    };
    return hooks;
}

gameplay_state* state_of(model1& machine) { return game::module_state<gameplay_state>(machine, PROFILE.id); }

void set_lod(model1& machine, bool game_lod) {
    game::change_module_state<gameplay_state>(machine, PROFILE.id, [&](gameplay_state& s) { s.game_lod = game_lod; });
}

void set_extended_draw_distance(model1& machine, bool on) {
    game::change_module_state<gameplay_state>(machine, PROFILE.id,
                                              [&](gameplay_state& s) { s.extended_draw_distance = on; });
}

} // namespace game::wingwar
