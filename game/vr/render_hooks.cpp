#include "game/vr/render_hooks.h"

#include "board/model1.h"
#include "game/vr/replay_cameras.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <cstdio>

namespace game::vr {

namespace {

// Game state 14 shows a full-screen picture the game draws for 4:3 only.
constexpr uint8_t unwidened_state = 14;
constexpr uint8_t course_selection_state = 16;
constexpr uint8_t live_monitor_role = 3;
// The boot word while the game sits on its own start-up/course screen.
constexpr uint32_t course_screen_boot_word = 0x502150;

// The game's backdrop on layer 4: four 64-word tile rows from word 0x2600
// (byte 0x4C00), whose first eight words draw the 64 x 32 pixel pattern at
// picture rows 192-223, and zero scroll on the backdrop's plane.
constexpr uint32_t pattern_first_word = 0x2600;
constexpr uint32_t tile_row_words = 0x40;
constexpr uint16_t backdrop_pattern[4][8] = {
    {0x3781, 0x3782, 0x3783, 0x3784, 0x3785, 0x3784, 0x3785, 0x3780},
    {0x3787, 0x3787, 0x3788, 0x3785, 0x3784, 0x3785, 0x3784, 0x3786},
    {0x3785, 0x3784, 0x3785, 0x3789, 0x378A, 0x378B, 0x378C, 0x3784},
    {0x3784, 0x3785, 0x3784, 0x378D, 0x378E, 0x378E, 0x378F, 0x3785},
};
constexpr uint32_t scroll_words[] = {0x5002, 0x5006};  // bytes 0xA004 and 0xA00C
constexpr int backdrop_layer = 4;
constexpr int pattern_width = 64, pattern_height = 32, pattern_top = 192;
constexpr int arcade_width = 496;

bool backdrop_pattern_present(const std::vector<uint16_t>& tile_ram) {
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t i = 0; i < 8; ++i)
            if (tile_ram[pattern_first_word + row * tile_row_words + i] != backdrop_pattern[row][i]) return false;
    for (uint32_t w : scroll_words)
        if (tile_ram[w] != 0) return false;
    return true;
}

} // namespace

std::vector<uint8_t> save_render_settings(const gameplay_state& state) {
    return {uint8_t(state.extended_draw_distance ? 1 : 0), uint8_t(state.standalone_car_colour ? 1 : 0)};
}

bool load_render_settings(gameplay_state& state, const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 2 || bytes[0] > 1 || bytes[1] > 1) return false;
    state.extended_draw_distance = bytes[0] != 0;
    state.standalone_car_colour = bytes[1] != 0;
    return true;
}

bool sync_render_settings(model1& machine, gameplay_state& replay, const model1& source) {
    const auto* live = dynamic_cast<const gameplay_state*>(source.callbacks.state.get());
    if (!live) {
        std::fprintf(stderr, "VR replay: incompatible render settings source\n");
        return false;
    }
    bool changed = replay.player_model_rivals != live->player_model_rivals;
    replay.player_model_rivals = live->player_model_rivals;
    // A rival's cockpit needs its body drawn with the player's model.
    const std::optional<model1::replay_camera>& camera = machine.replay_camera_override;
    if (!replay.player_model_rivals && camera && camera->target != 0 &&
        camera->target != peek32(machine, player_record_address) && camera->follow)
        changed |= cycle_replay_camera(machine);
    return changed;
}

bool wide_allowed(model1& machine, uint32_t boot_word) {
    const uint8_t state = vr_game_state(machine);
    if (state == unwidened_state) return false;
    const uint8_t role = machine.backup_ram[link_role_address - 0x400000];
    if (role == live_monitor_role && state == course_selection_state) return false;
    return boot_word != 0 && boot_word != course_screen_boot_word;
}

bool sky_allowed(model1& machine) { return vr_game_state(machine) != unwidened_state; }

bool fill_layer_sides(const model1& machine, int layer, uint32_t* pixels, int pitch, int rows, int side_width) {
    if (layer != backdrop_layer || !backdrop_pattern_present(machine.tile_memory.tile_ram)) return false;
    // The pattern is read from the picture itself: its rows and columns must
    // be there, and inside the 496-pixel picture, not in a strip being filled.
    const int s = side_width;
    if (s < 0 || rows < pattern_top + pattern_height || s + pattern_width > pitch) return false;
    const int right = std::min(s + arcade_width, pitch);
    // Column x takes pattern column (x - s) mod 64, taken as a floor modulo:
    // left of the picture x - s is negative and the pattern must still line
    // up with the picture's left edge.
    const int left_start = ((-s) % pattern_width + pattern_width) % pattern_width;
    const int right_start = (right - s) % pattern_width;
    for (int y = 0; y < rows; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
        const uint32_t* source = pixels + static_cast<size_t>(pattern_top + y % pattern_height) * pitch + s;
        auto repeat = [source](uint32_t* to, int count, int column) {
            while (count > 0) {
                const int n = std::min(count, pattern_width - column);
                std::copy_n(source + column, n, to);
                to += n, count -= n, column = 0;
            }
        };
        repeat(row, s, left_start);
        repeat(row + right, pitch - right, right_start);
    }
    return true;
}

} // namespace game::vr
