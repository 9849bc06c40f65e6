#pragma once
// Wing War's registration and module state: the profiles the registry holds,
// the state the module's hooks share on a machine, its two switches, the
// cheats on the game's reads and the view key.
#include "game/game_types.h"
#include "game/gameplay.h"
#include "game/registry.h"
#include "game/video_profile.h"
#include "game/wingwar/cameras.h"
#include "game/wingwar/scenery.h"

#include <array>
#include <cstdint>

class model1;

namespace game::wingwar {

extern const game::profile PROFILE;
extern const game::io_profile IO_PROFILE;
extern game::video_profile VIDEO;
extern const game::registration REGISTRATION;

// The two cheats of cheat_mask: bit 0 keeps the player's aircraft unharmed,
// bit 1 refills its missile magazine.
inline constexpr uint32_t cheat_unharmed = 1;
inline constexpr uint32_t cheat_missiles = 2;

// The byte that holds the view the player has chosen (0 to 3).
inline constexpr uint32_t view_address = 0x40F380;

// Shared by the module's hooks on one machine. Only the hooks that run inside
// the machine frame touch the records, so nothing here is locked.
struct gameplay_state : game::gameplay_state {
    bool game_lod = false;               // the game's own level of detail
    bool extended_draw_distance = true;  // scenery beyond the draw distance
    std::array<scenery_list, 2> scenery_lists{};
    std::array<list_view, 2> list_views{};
    std::array<credit_frame, 2> credit_samples{};
};

game::gameplay_callbacks create_gameplay(model1& machine);

// The machine's module state; null when the machine isn't Wing War's.
gameplay_state* state_of(model1& machine);

// The switches, for a host or a menu between machine frames. On another
// game's machine they do nothing.
void set_lod(model1& machine, bool game_lod);
void set_extended_draw_distance(model1& machine, bool on);

// The hooks' rules on their own, as the board calls them.
game::tile_cache_policy layer_cache_policy(int layer, bool widened);
bool sky_on_layer(const model1& machine, int layer);
uint16_t on_read16(model1& machine, const gameplay_state& state, uint32_t pc, uint32_t address, uint16_t value);
void on_reset(gameplay_state& state);

// The view key: one press holds the next view's button for six frames.
// Called by the host once a frame, before the machine's frame.
struct view_cycle {
    bool key_was_down = false;
    int32_t hold_frames = 0;
    int32_t next_view = 0;
    void update(model1& machine, bool key);
};

} // namespace game::wingwar
