/*
 * Registers Star Wars Arcade and supplies the rules that widen its picture into side strips.
 * create_gameplay builds one gameplay_state per machine and wraps the rule functions in closures
 * that share it where they need it. From the game's RAM, frame_begin settles whether far scenery
 * may be collected, while copro_write follows the coprocessor's command stream word by word and
 * stretches the view extents in it. The cockpit functions read tile RAM to decide whether the
 * strips may be painted. The setters at the end change that same state, found by PROFILE.id.
 */
#include "game/swa/swa_game.h"

#include "board/model1.h"
#include "game/module_state.h"
#include "game/swa/detail.h"
#include "game/swa/far_scenery.h"
#include "game/swa/scripted_runs.h"

#include <bit>
#include <cmath>
#include <memory>

namespace game::swa {

namespace {

game::io_profile make_swa_io_profile() {
    game::io_profile io;
    io.input_names = {"Coin 1", "Coin 2", "Test", "Service", "Start", "", "", "",
                      "Pilot Laser", "Pilot Torpedo", "Gunner Laser", "Gunner Torpedo", "Pilot VR Button"};
    io.analog_names = {"Pilot Stick X", "Pilot Stick Y", "Pilot Throttle", "", "Gunner Stick X", "Gunner Stick Y"};
    io.analog_keys = {"SWA_STICK1X", "SWA_STICK1Y", "SWA_THROTTLE", "", "SWA_STICK2X", "SWA_STICK2Y"};
    // Sticks rest at 0x7F (127), the middle of their 27 to 227 range, and the throttle at 0x80
    // (128), the middle of 28 to 228; a changed range needs its rest value moved with it.
    io.analog_initial = {0x7F, 0x7F, 0x80, 0xFF, 0x7F, 0x7F, 0xFF, 0xFF};
    io.analog_axis = {0, 1, 3, 0xFF, 0, 1, 0xFF, 0xFF};
    io.analog_pedal = {0, 0, 0, 0, 0, 0, 0, 0};
    io.analog_range = {{{27, 227, 1}, {27, 227, 0}, {28, 228, 0}, {0, 255, 0}, {27, 227, 1}, {27, 227, 0},
                        {0, 255, 0}, {0, 255, 0}}};
    io.analog_player = {0, 0, 0, 0, 1, 1, 0, 0};
    io.analog_on_window = false;
    return io;
}

// Tile-RAM words (V60 addresses 0x700000 on) the cockpit rules read.
constexpr uint32_t tile_ram_base = 0x700000;
constexpr uint32_t cockpit_vertical_scroll = 0x70A00A;
constexpr uint32_t cockpit_horizontal_scroll = 0x70A002;
constexpr uint32_t cockpit_line_scroll = 0x708408;  // line 8n + 4 of the table at 0x708400
constexpr uint32_t cockpit_name_table = 0x702000;
constexpr uint32_t backdrop_control = 0x70A00E;
constexpr int cockpit_layer = 3;
constexpr int edge_bands = 48;
constexpr int bands_needed = 4;

// Tile RAM is held as 16-bit words, so the byte offset is halved: 0x70A00A gives index 0x5005.
// Callers must pass an address within tile RAM.
uint16_t tile_word(const model1& m, uint32_t address) { return m.tile_memory.tile_ram[(address - tile_ram_base) / 2]; }

// The cockpit's characters: bits 8 to 13 of a name-table entry 0x20 to 0x22.
bool cockpit_entry(uint16_t entry) {
    // The mask drops the low eight bits and the top two, so 0xA134 counts as bank 0x2100.
    const uint16_t bank = entry & 0x3F00;
    return bank == 0x2000 || bank == 0x2100 || bank == 0x2200;
}

uint8_t ram_byte(const model1& m, uint32_t address) { return m.backup_ram[address - 0x400000]; }

} // namespace

const game::profile PROFILE{
    .id = "swa",
    .title = "Star Wars Arcade",
    .romset = "swa",
    .code_map = "games/swa/swa_map.txt",
    .regions_hint = "run `make swa-regions` with your roms/swa.zip, or tools/romset --game swa",
    .boot_word = std::nullopt,
    .mode_byte = 0x40F003,
    .mode_value = 1,
    .speed_factor = 8.0,
};
const game::io_profile IO_PROFILE = make_swa_io_profile();
// VIDEO is made in swa_video.cpp; only its address is taken here.
const game::registration REGISTRATION{{
    .profile = &PROFILE,
    .io_profile = &IO_PROFILE,
    .video = &VIDEO,
    .make_tgp_hle = nullptr,  // the game's own TGP program runs on the coprocessor core
    .create_gameplay = create_gameplay,
    .make_auto_play = make_auto_play,
    .script_macro = nullptr,
}};

// Widening is refused only while all three conditions hold at once; the flag byte alone, outside
// mode 3 and stage 3, changes nothing.
bool wide_allowed(model1& m) {
    return !(ram_byte(m, screen_mode_address) == 3 && ram_byte(m, screen_stage_address) == 3 &&
             ram_byte(m, narrow_flag_address) != 0);
}

game::tile_cache_policy layer_cache_policy(model1& m, int layer) {
    if (layer == 6 && (tile_word(m, backdrop_control) & 0x8000)) return game::tile_cache_policy::on_revision_but_palette;
    return game::tile_cache_policy::on_revision;
}

// Outside mode 3, or while the stage isn't running, the notes on objects are dropped so that none
// carry over. In a running stage with the distance switch off only far_active falls, and the two
// maps stay. Stage 2 turns far_active on; other running stages leave it at its last value.
void frame_begin(model1& m, gameplay_state& s) {
    const uint8_t mode = m.read8(screen_mode_address);
    const uint8_t stage = m.read8(screen_stage_address);
    if (mode != 3) {
        s.far_active = false;
        s.object_types.clear();
        s.far_objects.clear();
        return;
    }
    const uint8_t running = m.read8(m.cpu.reg[25] + stage_running_offset);
    if (running != 1) {
        s.far_active = false;
        s.object_types.clear();
        s.far_objects.clear();
    } else if (!s.full_draw_distance) {
        s.far_active = false;
    } else if (stage == 2) {
        s.far_active = true;
    }
}

void on_reset(gameplay_state& s) {
    s.command49_argument = -1;
    s.far_active = false;
    s.hide_far = false;
    s.anchor_record = 0;
    s.object_types.clear();
    s.far_objects.clear();
    // The far scenery's caches (plans, far cells, bounds), the widened-row
    // index and the done bits outlive a reset; what follows the game's
    // objects doesn't.
    s.far.parts.clear();
    s.far.current_parts.clear();
    s.far.current_entry = 0;
    s.far.parts_entry = 0;
    s.far.batch = {};
    s.far.plan = nullptr;
    s.far.plan_layer = -1;
}

// The comparison ignores the sign and the sign bit is put back afterwards: with a side width of
// 62, 248.0 becomes 310.0 and -248.0 becomes -310.0. The match is exact, so an extent already
// widened passes through unchanged.
uint32_t view_extent(int argument_index, uint32_t word, int side_width) {
    if (side_width <= 0 || (argument_index != 2 && argument_index != 3)) return word;
    if (std::fabs(std::bit_cast<float>(word)) != 248.0f) return word;
    return std::bit_cast<uint32_t>(static_cast<float>(side_width) + 248.0f) | (word & 0x80000000u);
}

// Scales the tangent of the half-angle by the wider half width, then rounds the extra angle up to
// whole steps. For a side width of 248 the tangent is 2.48, the angle grows from about 0.892 to
// 1.188 radians, and 0.295 / 0.196 = 1.5 gives 2.
unsigned side_headings(int side_width) {
    if (side_width < 1) return 0;
    const float half_width = 248.0f, tangent = 1.24f, step = 0.19634955f;
    const float wider = std::atan((static_cast<float>(side_width) + half_width) * tangent / half_width);
    return static_cast<unsigned>(std::ceil((wider - std::atan(tangent)) / step));
}

uint32_t copro_write(model1& m, gameplay_state& s, uint32_t word) {
    // The test is on the raw word and comes before the count, so a 49 among the arguments starts
    // again at index 0.
    if (word == 49) {
        s.command49_argument = 0;
        return word;
    }
    int& x = s.command49_argument;
    if (x < 0) return word;
    if (m.wide && m.extra_columns > 0) word = view_extent(x, word, m.extra_columns);
    // Six words are counted whether or not the picture is wide, so a switch to wide in the middle
    // of a command can't shift the index.
    if (++x == 6) x = -1;
    return word;
}

// Samples one line in each 8-line band and looks up the name-table entries under pixel columns 0
// and 495. Each side needs four cockpit entries of its own; a surplus on one side doesn't help the
// other.
bool cockpit_reaches_edges(model1& m) {
    const uint16_t vertical = tile_word(m, cockpit_vertical_scroll);
    const uint16_t horizontal = tile_word(m, cockpit_horizontal_scroll);
    int left = 0, right = 0;
    for (int n = 0; n < edge_bands; ++n) {
        const uint32_t y = 8 * uint32_t(n) + 4;
        const uint32_t h = (horizontal & 0x8000) ? tile_word(m, cockpit_line_scroll + 16 * uint32_t(n)) : horizontal;
        const uint32_t row = ((vertical + y) / 8) % 64;
        // Unsigned wrap does no harm because 512 divides 2^32: a scroll of 8 gives (0 - 8) % 512 =
        // 504, column 63, on the left and 487, column 60, on the right.
        const uint32_t left_column = ((0u - h) % 512) / 8;
        const uint32_t right_column = ((495u - h) % 512) / 8;
        auto entry = [&](uint32_t column) { return tile_word(m, cockpit_name_table + 2 * (64 * row + column)); };
        left += cockpit_entry(entry(left_column));
        right += cockpit_entry(entry(right_column));
    }
    return left >= bands_needed && right >= bands_needed;
}

bool fill_layer_sides(model1& m, gameplay_state& s, int layer, uint32_t* pixels, int width, int height,
                      int side_width) {
    if (layer != cockpit_layer || !s.wide_cockpit) return false;
    if (tile_word(m, cockpit_vertical_scroll) & 0x8000) return false;
    if (!cockpit_reaches_edges(m)) return false;
    return s.cockpit_sides.draw(pixels, width, height, side_width);
}

// The one place the module's hooks are put on a machine. Each holds the
// machine and shares the module state; a hook left empty keeps the board's
// own behaviour.
game::gameplay_callbacks create_gameplay(model1& machine) {
    game::gameplay_callbacks hooks;
    hooks.cheat_mask = 0;
    auto state = std::make_shared<gameplay_state>();
    hooks.state = state;
    // The closures keep a plain pointer, so the machine must outlive its hooks; the shared pointer
    // keeps the state alive.
    model1* m = &machine;
    hooks.wide_allowed = [m](uint32_t, bool) { return wide_allowed(*m); };
    hooks.fill_layer_sides = [m, state](int layer, uint32_t* pixels, int width, int height, int side_width) {
        return fill_layer_sides(*m, *state, layer, pixels, width, height, side_width);
    };
    // The switch isn't part of tile RAM, so its setting is reported here: the extra number for
    // layer 3 goes from 0 to 1 when the wide cockpit is turned on.
    hooks.layer_revision_extra = [state](int layer) -> uint64_t {
        return layer == cockpit_layer && state->wide_cockpit ? 1 : 0;
    };
    hooks.layer_cache_policy = [m](int layer, bool) { return layer_cache_policy(*m, layer); };
    hooks.on_reset = [state] { on_reset(*state); };
    hooks.frame_begin = [m, state] { frame_begin(*m, *state); };
    hooks.copro_write = [m, state](uint32_t, uint32_t word) { return copro_write(*m, *state, word); };
    hooks.copro_read = [m, state](uint32_t pc, uint32_t word) { return copro_read(*m, *state, pc, word); };
    // Called on every display-list word: the closure holds only the state,
    // small enough for std::function to keep without an allocation.
    state->machine = m;
    hooks.extra_objects = [state](uint32_t& index) {
        model1& on = *state->machine;
        if (!may_add(*state, on.cpu.reg[v60_device::R_PC], on.cpu.reg[11])) return std::vector<game::render_object>{};
        return extra_objects(on, *state, index);
    };
    hooks.effects_for_object = [m, state](uint32_t, uint32_t, uint32_t polygon, uint32_t, const float*) {
        return effects_for_object(*m, *state, polygon);
    };
    hooks.read16_pc_range = {0xDB1DD, 0xDCE68};
    hooks.on_read16 = [m, state](uint32_t pc, uint32_t address, uint16_t value) {
        return on_read16(*m, *state, pc, address, value);
    };
    hooks.read32_range = {0x400000, 0x40FFFC};
    hooks.on_read32 = [m, state](uint32_t pc, uint32_t address, uint32_t value) {
        return on_read32(*m, *state, pc, address, value);
    };
    return hooks;
}

gameplay_state* state_of(model1& machine) { return game::module_state<gameplay_state>(machine, PROFILE.id); }

namespace {
template <class Change>
void change_state(model1& machine, Change change) {
    game::change_module_state<gameplay_state>(machine, PROFILE.id, change);
}
} // namespace

void set_lod(model1& machine, bool game_lod) {
    change_state(machine, [&](gameplay_state& s) { s.game_lod = game_lod; });
}

void set_full_draw_distance(model1& machine, bool on) {
    change_state(machine, [&](gameplay_state& s) {
        s.full_draw_distance = on;
        // Turning it off stops far scenery at once instead of at the next frame_begin. Turning it
        // on only sets the switch: frame_begin raises far_active when stage 2 is running.
        if (!on) {
            s.far_active = false;
            s.far.batch = {};
        }
    });
}

void set_wide_cockpit(model1& machine, bool on) {
    change_state(machine, [&](gameplay_state& s) { s.wide_cockpit = on; });
}

} // namespace game::swa
