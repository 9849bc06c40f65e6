#pragma once
// Virtua Racing's render-settings hooks (what a render scene or a replay
// machine carries of the module's switches) and its wide-screen hooks (when
// the picture may widen, when the replacement sky may show, how the
// backdrop's side strips are filled). create_gameplay installs them.
#include <cstdint>
#include <vector>

class model1;

namespace game::vr {

struct gameplay_state;

// Two bytes: extended draw distance, standalone car colour (each 0 or 1).
std::vector<uint8_t> save_render_settings(const gameplay_state& state);
// False, with nothing changed, unless exactly two bytes of 0 or 1.
bool load_render_settings(gameplay_state& state, const std::vector<uint8_t>& bytes);
// A replay machine (`machine`, whose module state is `replay`) takes the
// rival-car switch of the live one; true when it changed. With rivals drawn
// the arcade's way again, an in-car camera on a rival is chosen anew. False
// with a message when the source isn't a Virtua Racing machine.
bool sync_render_settings(model1& machine, gameplay_state& replay, const model1& source);

// Not during game state 14, nor on a Live Monitor choosing its course; else
// once the boot word says the game is past its boot and course screen.
bool wide_allowed(model1& machine, uint32_t boot_word);
bool sky_allowed(model1& machine);

// Fills the side strips of a widened backdrop layer (4) with the game's own
// 64 x 32 backdrop pattern, repeated from the left edge of the 496-pixel
// picture. False, leaving the board's own fill, for other layers, when the
// pattern isn't in tile RAM, or when the picture is too small to hold it.
bool fill_layer_sides(const model1& machine, int layer, uint32_t* pixels, int pitch, int rows, int side_width);

} // namespace game::vr
