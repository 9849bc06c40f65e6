#pragma once
// The game registry: every game module registers one definition before main
// runs, and everything else finds a game by its id through these functions.
// Lookups other than find() end the program (exit status 2) for an unknown id.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_types.h"
#include "game/gameplay.h"

namespace game {

// Defined at namespace scope by each module: `game::registration reg{definition};`
// Aborts on a definition without profiles or id, and on a second one of an id.
struct registration {
    explicit registration(const definition& def);
};

const definition& get_definition(id game_id);

// Every registered id in ascending byte order (a prefix sorts first).
std::vector<id> registered();

// The registered id equal to `text` (pointing at the profile's storage), or none.
std::optional<id> find(std::string_view text);

const profile* get(id game_id);
const game::io_profile* get_io_profile(id game_id);
video_profile* get_video(id game_id);

tgp_hle make_tgp_hle(id game_id, model1& machine);
gameplay_callbacks make_gameplay(id game_id, model1& machine);
std::unique_ptr<auto_play> make_auto_play(id game_id, const std::string& scenario, unsigned seed, bool checked);
bool script_macro(id game_id, const std::string& name, std::istream& arguments, macro& out);

} // namespace game
