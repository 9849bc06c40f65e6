/*
 * Ties the game to the emulator: a registration points to its profiles and factory functions, and
 * create_gameplay builds one gameplay_state per machine and wraps it in callbacks. The frame
 * callbacks pass straight to that state, while the screen and colour questions are answered by
 * free functions here. After a reset, stock move pointers are put back into the program image and
 * the replaced ones wait in pending_image_writes, which the state's frame end later empties. Other
 * code gets back to the state through state_of.
 */
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "game/vf/vf_macros.h"
#include "game/vf/vf_ram.h"
#include "game/vf/vf_tgp_hle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace game::vf {

namespace {

game::io_profile make_vf_io_profile() {
    game::io_profile io;
    // Eight names make one input byte, lowest bit first. Kick is second in its group, bit 0x02,
    // and Left is eighth, bit 0x80, the masks frame_begin uses.
    io.input_names = {"Coin 1", "Coin 2", "Test", "Service", "Start 1", "Start 2", "",   "",
                      "Punch",  "Kick",   "Guard", "",       "Down",    "Up",      "Right", "Left",
                      "Punch",  "Kick",   "Guard", "",       "Down",    "Up",      "Right", "Left"};
    // No analog channels: rest values and channel bytes all 0xFF.
    io.analog_initial.fill(0xFF);
    io.analog_axis.fill(0xFF);
    io.analog_pedal.fill(0);
    io.analog_range.fill({0x00, 0xFF, 0x00});
    io.analog_player.fill(0);
    io.analog_on_window = false;
    return io;
}

// Frames after a reset during which random fighters' move pointers are held.
constexpr uint64_t hold_frames = 205;


} // namespace

const game::profile PROFILE{
    .id = "vf",
    .title = "Virtua Fighter",
    .romset = "vf",
    .code_map = "games/vf/vf_map.txt",
    .regions_hint = "run tools/romset on your vf.zip",
    .boot_word = 0x17F0,
    .mode_byte = 0x503002,
    .mode_value = 3,
    .speed_factor = 8.0,
};
// Filled in at program start, not at compile time; the registration below takes only its address.
const game::io_profile IO_PROFILE = make_vf_io_profile();
// VIDEO is made in vf_video.cpp; only its address is taken here.
const game::registration REGISTRATION{{
    .profile = &PROFILE,
    .io_profile = &IO_PROFILE,
    .video = &VIDEO,
    .make_tgp_hle = game::create_vf_tgp_hle,
    .create_gameplay = create_gameplay,
    .make_auto_play = make_auto_play,
    .script_macro = script_macro,
}};

gameplay_state::gameplay_state(model1& board) : machine(board) {}

// Forgets picks and fight tracking, but not pending_image_writes: pointers still waiting from an
// earlier reset are written back later.
void gameplay_state::reset() {
    // Must come before random_fighter_hold_moves, which measures its time from this frame.
    reset_frame = machine.frame_number;
    picked = {0, 0};
    clock_held = 0;
    fight_on = 0;
    quiet_frames = 0;
    fight_records.clear();
    fight_built.clear();
    cpu_kept.clear();
    random_fighter_hold_moves();
}

// Puts stock bytes 4 to 7 back into every record that differs and keeps the replaced value for
// frame_end to restore. Does nothing more than 205 frames after a reset, when nothing would be due
// to write it back.
void gameplay_state::random_fighter_hold_moves() {
    if (!image_holds_random || machine.frame_number - reset_frame > hold_frames || env_set("VF_STANCE_VF")) return;
    static const bool log = env_set("VF_HOLDLOG");
    std::vector<uint8_t>& image = machine.rom_regions[model1::regions::maincpu];
    for (const auto& [record, stock] : stock_records) {
        if (uint64_t{record} + 8 > image.size()) continue;
        uint8_t* at = image.data() + record + 4;
        // Records already at stock are skipped. That includes those held by an earlier call, whose
        // waiting value would otherwise be mistaken for the stock one.
        if (std::equal(at, at + 4, stock.begin() + 4)) continue;
        // Put together lowest byte first, the same order in which frame_end writes it back.
        const uint32_t found = at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
        pending_image_writes.try_emplace(record, found);
        std::copy_n(stock.begin() + 4, 4, at);
        if (log)
            std::fprintf(stderr, "HOLD %06x frame %llu boot %llu: %06x held, %02x%02x%02x back\n", record,
                         static_cast<unsigned long long>(machine.frame_number),
                         static_cast<unsigned long long>(reset_frame), pending_image_writes[record], at[2], at[1],
                         at[0]);
    }
}

// One name may stand for several hashes, so all matching rows are gathered; an unknown name gives
// an empty list.
std::vector<uint32_t> screen_hashes(std::string_view name) {
    std::vector<uint32_t> hashes;
    for (const screen_row& row : vf_screen_table)
        if (row.name == name) hashes.push_back(row.hash);
    return hashes;
}

std::optional<std::string_view> screen_name(uint32_t hash) {
    for (const screen_row& row : vf_screen_table)
        if (row.hash == hash) return row.name;
    return std::nullopt;
}

bool wide_allowed(uint32_t boot_word, bool default_decision) {
    // A boot word of 0 means there is nothing to judge by, so the caller's decision stands.
    if (boot_word == 0) return default_decision;
    return boot_word == wide_boot_word;
}

// The secret icon is the module's own drawing: the screen is identified by
// what the game drew there.
std::optional<uint16_t> colour_override(const gameplay_state& s, uint32_t tile_word) {
    if (!s.icon_shown || s.icon_tile < 0) return std::nullopt;
    const uint32_t first = static_cast<uint32_t>(s.icon_tile);
    // 512 words are 8 rows of 64. The range also takes in columns outside the icon, which the test
    // on column drops.
    if (tile_word < first || tile_word >= first + 512) return std::nullopt;
    const uint32_t column = (tile_word - first) % 64, row = (tile_word - first) / 64;
    if (column > 6) return std::nullopt;
    // Must number the block as secret_icon_frame does when it saves the tiles: first + 66 is
    // column 2, row 1, so k = 9.
    const std::size_t k = column + 7 * row;
    if (k >= s.saved_tiles.size()) return std::nullopt;
    return s.saved_tiles[k];
}

// The one place the module's hooks are put on a machine, in a fixed order;
// each holds the state it needs.
game::gameplay_callbacks create_gameplay(model1& machine) {
    game::gameplay_callbacks hooks;
    // The callbacks share ownership of the state, which lives as long as any of them. The state
    // itself holds only a reference to the machine, so the machine must outlive it.
    auto state = std::make_shared<gameplay_state>(machine);
    hooks.state = state;
    hooks.frame_begin = [state] { state->frame_begin(); };
    hooks.frame_end = [state] { state->frame_end(); };
    hooks.colour_override = [state](uint32_t tile_word) { return colour_override(*state, tile_word); };
    hooks.screen_hashes = [](std::string_view name) { return screen_hashes(name); };
    hooks.screen_name = [](uint32_t hash) { return screen_name(hash); };
    hooks.wide_allowed = [](uint32_t boot_word, bool current) { return wide_allowed(boot_word, current); };
    hooks.on_reset = [state] { state->reset(); };
    configure_video(machine, state, hooks);
    return hooks;
}

std::shared_ptr<gameplay_state> state_of(model1& machine) {
    // Another game's machine gives null, as does a state of another type through the cast, so
    // callers must test the result.
    if (machine.game_id != PROFILE.id) return nullptr;
    return std::dynamic_pointer_cast<gameplay_state>(machine.callbacks.state);
}

} // namespace game::vf
