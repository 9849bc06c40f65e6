// Virtua Fighter's video hooks: let the 3D renderer draw the fighters
// differently from the game's own picture without touching the game. A
// wireframe colour for the fighters, the neck fit settled before each 3D
// pass, and per object: the stage or the fighters hidden for inspection, the
// build-up of a made fighter, borrowed heads turned and seated on their
// torso, and the made fighters' colours.
#include "game/vf/vf_hooks.h"

#include "board/model1.h"
#include "game/vf/vf_ram.h"
#include "render3d/view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace game::vf {

namespace {

// A look kept for an outgoing fighter is still drawn for this many frames
// before its own colours take over.
constexpr int64_t look_margin = 8;


float env_float(const char* name, bool& found) {
    const char* text = std::getenv(name);
    found = text && *text;
    return found ? std::strtof(text, nullptr) : 0.0f;
}

// t(a, from, d): how many of n polygons have come at frame a of a stage that
// begins at `from` and takes d frames.
int64_t reached(int64_t a, int64_t from, int64_t d, int64_t n) {
    if (a < from) return 0;
    return std::min((a - from) * n / d + 1, n);
}

outgoing_look* look_holding(gameplay_state& s, uint32_t polygon, bool (*fits)(const outgoing_look&, int64_t),
                            int64_t frame) {
    for (outgoing_look& look : s.outgoing_looks)
        if (fits(look, frame) && look.models.contains(polygon)) return &look;
    return nullptr;
}

} // namespace

const video_switches& video_switches_from_environment() {
    static const video_switches switches = [] {
        video_switches v;
        v.no_neck_fit = env_set("VF_NO_NECK_FIT");
        v.neck_log = env_set("VF_NECKLOG");
        v.head_log = env_set("VF_HEADLOG");
        const char* outfit = std::getenv("VF_OUTFIT");
        v.outfit_off = outfit && std::strcmp(outfit, "off") == 0;
        bool found = false;
        const float value = env_float("VF_OUTFIT", found);
        if (found && !v.outfit_off) v.outfit = value;
        if (const char* theme = std::getenv("VF_OUTFIT_THEME")) v.outfit_theme = int32_t(std::strtol(theme, nullptr, 10));
        const char* skin = std::getenv("VF_SKIN_MATCH");
        v.skin_match_off = skin && std::strcmp(skin, "off") == 0;
        return v;
    }();
    return switches;
}

int build_class(const build_at& at, int index) {
    const int64_t i = index, n = at.polygons;
    if (i >= reached(at.frames, at.start, 16, n)) return -1;
    if (i >= reached(at.frames - 4, at.start, 16, n)) return 2;
    if (i >= reached(at.frames, at.length, 10, n)) return 3;
    if (i >= reached(at.frames - 4, at.length, 10, n)) return 2;
    return 0;
}

uint32_t wireframe_colour(const char* text) {
    return uint32_t(std::strtoul(text ? text : "", nullptr, 16)) | 0xFF000000u;
}

std::optional<uint32_t> vf_wireframe_colour(uint32_t colour, uint32_t address, uint32_t colour_word) {
    // Bit 24 without bit 31: a polygon the board draws as a line or shadow, not part of a fighter's skin.
    if ((colour_word & 0x1000000u) && !(colour_word & 0x80000000u)) return std::nullopt;
    if ((address & 0x7FFFFF) < VIDEO.model_shadow_threshold) return std::nullopt;
    return colour;
}

void vf_before_render(gameplay_state& s) {
    s.head_piece_counts.clear();
    s.neck_settle();
}

game::object_effects vf_effects_for_object(const std::shared_ptr<gameplay_state>& state, uint32_t texture,
                                           uint32_t polygon, uint32_t count, const float* data) {
    gameplay_state& s = *state;
    model1& m = s.machine;
    game::object_effects e;
    const uint32_t split = VIDEO.model_shadow_threshold;
    // Read at every call: a person switches these while looking at a held frame.
    if ((env_set("VF_FIGHTERS_ONLY") && polygon < split) || (env_set("VF_STAGE_ONLY") && polygon >= split)) {
        e.skip = true;
        return e;
    }

    const bool in_ram = data && !m.render_memories.polygon_ram.empty() &&
                        reinterpret_cast<const uint32_t*>(data) == m.render_memories.polygon_ram.data();
    if (s.dump) s.dump_part(texture, polygon | (in_ram ? 0x800000u : 0u), count);

    build_at at;
    const bool built = (s.build_start[0] >= 0 || s.build_start[1] >= 0) && s.build_info(polygon, at);

    // Made fighters' colours.
    colour_effect colours;
    colours.state = state;
    if (s.random_on && !s.select_was_showing) {
        const int64_t frame = int64_t(m.frame_number);
        outgoing_look* b = look_holding(
            s, polygon, [](const outgoing_look& l, int64_t f) { return l.record != 0 && l.until > f + look_margin; }, frame);
        if (!b && !s.outfit_value.empty()) {
            const int owner = s.model_owner(polygon);
            const uint32_t r = owner >= 0 ? s.build_record[std::size_t(owner)] : 0;
            if (r != 0) {
                if (s.random_names.contains(r) && !s.video.skin_match_off) {
                    colours.skin_source = r;
                    colours.own_sample = false;
                    const auto target = s.skin_samples.find(r);
                    colours.skin_target = target != s.skin_samples.end() ? &target->second : nullptr;
                }
                if (r == dural_record && s.random_cpu && s.random_names.contains(dural_record))
                    colours.light_mode = s.dural_lightmode();
                if (colours.light_mode == -1 && s.random_names.contains(r)) {
                    const auto value = s.outfit_value.find(r);
                    if (!s.video.outfit_off && value != s.outfit_value.end()) {
                        colours.outfit_value = s.video.outfit.value_or(value->second);
                        const auto theme = s.outfit_theme.find(r);
                        colours.outfit_theme =
                            s.video.outfit_theme.value_or(theme != s.outfit_theme.end() ? theme->second : 0);
                        colours.histogram = &s.outfit_histograms[r];
                    }
                }
            }
        }
        if (colours.skin_source == 0 && colours.outfit_value < 0.0f) {
            outgoing_look* look =
                b ? b
                  : look_holding(s, polygon, [](const outgoing_look& l, int64_t f) { return l.until >= f; }, frame);
            if (look) {
                if (!s.video.outfit_off && look->outfit_value >= 0.0f) {
                    colours.outfit_value = s.video.outfit.value_or(look->outfit_value);
                    colours.outfit_theme = s.video.outfit_theme.value_or(look->outfit_theme);
                    colours.histogram = &look->histogram;
                }
                if (!s.video.skin_match_off && look->skin_in_use) {
                    colours.skin_source = look->record;
                    colours.skin_target = &look->skin;
                    colours.own_sample = true;
                }
            }
        }
    }

    // A borrowed head piece: its turn and tint. A piece both players' heads
    // use goes to the player whose torso is nearer, or else to the second
    // drawing of it since the last pass began.
    const head_piece* piece = nullptr;
    if (const auto found = s.head_pieces.find(polygon); found != s.head_pieces.end()) {
        piece = &found->second;
        if (const auto shared = s.head_pieces_shared.find(polygon); shared != s.head_pieces_shared.end()) {
            const uint32_t n = s.head_piece_counts[polygon]++;
            bool second;
            if (s.neck_records[0].valid && s.neck_records[1].valid && m.view) {
                const auto& t = m.view->matrix;
                auto d2 = [&](const neck_record& r) {
                    const double x = t[9] - r.torso_position[0], y = t[10] - r.torso_position[1],
                                 z = t[11] - r.torso_position[2];
                    return x * x + y * y + z * z;
                };
                second = d2(s.neck_records[1]) < d2(s.neck_records[0]);
            } else {
                second = n == 1;
            }
            if (second) piece = &shared->second;
        }
    }
    const float cos = piece ? piece->cos : 1.0f, sin = piece ? piece->sin : 0.0f;
    if (piece) {
        colours.tint_hue = piece->colour[0];
        colours.tint_saturation = piece->colour[1];
        colours.tint_value = piece->colour[2];
    }

    if (s.torso_polys[0] != 0 || s.torso_polys[1] != 0) {
        int player = -1;
        if (polygon == s.torso_polys[0]) {
            player = 0;
            if (s.torso_polys[0] == s.torso_polys[1] && s.shared_torso_count++ > 0) player = 1;
        } else if (polygon == s.torso_polys[1]) {
            player = 1;
        }
        if (player >= 0) s.neck_torso(player, data, polygon);
    }

    std::array<float, 3> offset{};
    bool fitted = false;
    if (piece && piece->player >= 0)
        fitted = s.neck_head(piece->player, piece->strand != 0, data, polygon, cos, sin, offset.data());

    e.skip = built && at.frames < at.start;
    e.light_index = colours.light_mode;
    if (sin != 0.0f || fitted)
        e.vertex = [sin, cos, fitted, offset](float& x, float& y, float& z) {
            if (sin != 0.0f) {
                const float nx = cos * x + sin * z, nz = cos * z - sin * x;
                x = nx, z = nz;
            }
            if (fitted) x += offset[0], y += offset[1], z += offset[2];
        };
    if (sin != 0.0f)
        e.normal = [sin, cos](float& x, float&, float& z) {
            const float nx = cos * x + sin * z, nz = cos * z - sin * x;
            x = nx, z = nz;
        };
    if (built) e.part = [at](int index) { return build_class(at, index); };
    if (colours.light_mode >= 0 || built || colours.tint_hue >= 0.0f || colours.outfit_value >= 0.0f ||
        colours.skin_source != 0)
        e.colour = colours;
    return e;
}

// Installs the hooks; the wireframe colour only when VF_WIREFRAME is set now.
void configure_video(model1&, const std::shared_ptr<gameplay_state>& state, game::gameplay_callbacks& hooks) {
    state->video = video_switches_from_environment();
    state->dump = part_dump::from_environment();
    if (const char* wire = std::getenv("VF_WIREFRAME")) {
        const uint32_t colour = wireframe_colour(wire);
        hooks.quad_colour = [colour](uint32_t address, uint32_t word) {
            return vf_wireframe_colour(colour, address, word);
        };
    }
    hooks.before_render = [state] { vf_before_render(*state); };
    hooks.effects_for_object = [state](uint32_t, uint32_t texture, uint32_t polygon, uint32_t count,
                                       const float* data) {
        return vf_effects_for_object(state, texture, polygon, count, data);
    };
}

} // namespace game::vf
