#pragma once
// Virtua Fighter's 3D hooks, as configure_video installs them: the
// wireframe colour, the settling before each 3D pass, the per-object
// effects and the per-polygon colour function they build.
#include "game/vf/vf_game.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace game::vf {

// ---- Colours: channels 0 to 31 ----
struct hsv {
    double h = 0.0, s = 0.0, v = 0.0;
};
hsv to_hsv(int red, int green, int blue);
void from_hsv(const hsv& c, int& red, int& green, int& blue);

// The colour function one object's polygons are drawn with.
struct colour_effect {
    std::shared_ptr<gameplay_state> state;  // the board's frame, the skin caches
    float tint_hue = -1.0f, tint_saturation = -1.0f, tint_value = 1.0f;
    float outfit_value = -1.0f;
    int32_t outfit_theme = 0;
    outfit_histogram* histogram = nullptr;
    uint32_t skin_source = 0;
    bool own_sample = false;
    const skin_sample* skin_target = nullptr;
    int32_t light_mode = -1;

    void operator()(uint32_t polygon, int polygon_class, int& red, int& green, int& blue) const;

private:
    // The polygons of an object mostly share a colour: the last result is
    // kept while the stages neither count nor sample what they see.
    void recolour(uint32_t polygon, int polygon_class, int& red, int& green, int& blue) const;
    mutable uint32_t last_key = ~0u;
    mutable uint32_t last_result = 0;
};

// Whether a colour of this outfit histogram counts as bright; the colour
// is added to the histogram. The median is searched once per machine frame.
bool outfit_bright(outfit_histogram& histogram, uint64_t frame, const hsv& c);

// ---- The build-up: the class of polygon `index` of a model being built ----
// -1 not drawn yet, 2 white, 3 grey, 0 its own colours.
int build_class(const build_at& at, int index);

// ---- The hooks ----
// The wireframe colour from the text of VF_WIREFRAME.
uint32_t wireframe_colour(const char* text);
std::optional<uint32_t> vf_wireframe_colour(uint32_t colour, uint32_t address, uint32_t colour_word);
void vf_before_render(gameplay_state& state);
game::object_effects vf_effects_for_object(const std::shared_ptr<gameplay_state>& state, uint32_t texture,
                                           uint32_t polygon, uint32_t count, const float* data);

} // namespace game::vf
