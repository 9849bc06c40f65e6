#pragma once
// Star Wars Arcade's registration and module state: the profiles the registry
// holds, the state the module's hooks share on a machine, its user switches,
// and the rules of the widened picture that other code reuses.
#include "game/game_types.h"
#include "game/gameplay.h"
#include "game/registry.h"
#include "game/swa/cockpit.h"
#include "game/swa/far_types.h"
#include "game/video_profile.h"

#include <cstdint>
#include <array>
#include <map>
#include <vector>

class model1;

namespace game::swa {

extern const game::profile PROFILE;
extern const game::io_profile IO_PROFILE;
extern game::video_profile VIDEO;
extern const game::registration REGISTRATION;

// Game memory the hooks read (V60 addresses in the 64 KB RAM at 0x400000).
inline constexpr uint32_t screen_mode_address = 0x40F008;   // 3 while flying
inline constexpr uint32_t screen_stage_address = 0x40F009;
inline constexpr uint32_t narrow_flag_address = 0x40F783;  // non-zero: a screen drawn for 4:3
// Offset from the V60 address in R25 of the byte that is 1 while a stage runs.
inline constexpr uint32_t stage_running_offset = 0x7770;

// Shared by the module's hooks on one machine.
struct gameplay_state : game::gameplay_state {
    // The user switches.
    bool game_lod = true;             // the game's own level of detail
    bool full_draw_distance = false;  // scenery beyond the game's draw distance
    bool wide_cockpit = true;         // cockpit artwork continued into the side strips
    cockpit_sides_cache cockpit_sides;

    // Far scenery: whether it may be collected this frame, and what the game's
    // reads told of the objects in view.
    bool injected_object = false;
    bool far_active = false;
    uint32_t anchor_record = 0;
    std::map<uint32_t, uint32_t> object_types;
    std::map<uint32_t, uint32_t> far_objects;  // surface instances noted by the far objects
    bool hide_far = false;
    far_scenery_state far;

    // Polygon addresses of the coarse surface cells the game draws itself,
    // hidden while detail is forced; sorted, built on first need.
    std::vector<uint32_t> hidden_objects;
    bool hidden_built = false;

    // Last good view ratios of the three view slots.
    std::array<float, 3> view_ratios{};
    bool view_ratios_valid = false;

    // Position among the arguments of the TGP's command 49 (-1: not in one).
    int command49_argument = -1;

};

game::gameplay_callbacks create_gameplay(model1& machine);

// The machine's module state; null when the machine isn't Star Wars Arcade's.
gameplay_state* state_of(model1& machine);

// The switches, for a host or a menu between machine frames. On another
// game's machine they do nothing.
void set_lod(model1& machine, bool game_lod);
void set_full_draw_distance(model1& machine, bool on);
void set_wide_cockpit(model1& machine, bool on);

// The rules the hooks apply, for other users of the widened view.
// A view-extent argument (index 2 or 3 after command 49) of magnitude exactly
// 248.0 widened by the side width; every other word unchanged.
uint32_t view_extent(int argument_index, uint32_t word, int side_width);
// Extra heading steps of pi/16 that a view widened by `side_width` spans
// beyond the game's own half-angle.
unsigned side_headings(int side_width);

// The hooks' rules on their own, as the board calls them.
bool wide_allowed(model1& machine);
game::tile_cache_policy layer_cache_policy(model1& machine, int layer);
void frame_begin(model1& machine, gameplay_state& state);
void on_reset(gameplay_state& state);
uint32_t copro_write(model1& machine, gameplay_state& state, uint32_t word);
// False (the pixels untouched) unless layer 3 shows cockpit artwork reaching
// both picture edges while the wide cockpit is on.
bool fill_layer_sides(model1& machine, gameplay_state& state, int layer, uint32_t* pixels, int width, int height,
                      int side_width);
// Whether the cockpit's name-table entries reach both edges of the game's picture.
bool cockpit_reaches_edges(model1& machine);

} // namespace game::swa
