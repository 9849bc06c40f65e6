#pragma once
// A small Virtua Fighter 3D scene for the video hooks: a stage, a torso
// and a head borrowed from another fighter, as polygon-ROM models,
// and the random fighters' state that puts the head on the torso (until the
// random-fighter generator is built, the tests set that state here).
//
// Models, in units of `unit`, each a strip of quads:
//   - the stage: a wall 6 wide and 3 high (polygon address 0x1000, below
//     the split at 0x80000 that tells stage from fighters);
//   - the torso: a trapezoid 1 high from a base 1 wide at y 0 to a neck
//     0.2 wide at y 1 (0x80000);
//   - the head: a trapezoid 0.3 high from a chin 0.16 wide at its origin to
//     0.3 wide (0x80100).
// `vf_scene_program` and `vf_scene_made_fighter` give the random fighters'
// own work a made fighter that wears the scene's models.
// Header-only, like video_board.h.
#include "board/model1.h"
#include "game/vf/vf_game.h"
#include "render3d/view.h"
#include "tests/support/vf_image.h"
#include "tests/support/video_kit.h"

#include <array>
#include <cstdint>
#include <vector>

namespace test_support {

inline constexpr uint32_t vf_stage_model = 0x1000, vf_torso_model = 0x80000, vf_head_model = 0x80100;
inline constexpr uint32_t vf_scene_texture = 0x40000;  // texture words: stage, torso, head colours

// Each model a strip of `rows` quads from its base to its top.
inline std::vector<uint8_t> vf_fighter_polygons(float unit, int rows = 4) {
    const uint32_t header = 1u | 2u << 8 | 1u << 10;  // a quad; the next one continues from its top edge
    auto model = [&](float base, float top, float height) {
        std::vector<model_polygon> strip;
        for (int k = 1; k <= rows; ++k) {
            const float f = float(k) / float(rows), half = (base + (top - base) * f) / 2 * unit;
            strip.push_back({header, {0, 0, -1}, {-half, height * f * unit, 0}, {half, height * f * unit, 0}});
        }
        return encode_model({-base / 2 * unit, 0, 0}, {base / 2 * unit, 0, 0}, strip);
    };
    std::vector<uint8_t> rom;
    place_words(rom, vf_stage_model, model(6.0f, 6.0f, 3.0f));
    place_words(rom, vf_torso_model, model(1.0f, 0.2f, 1.0f));
    place_words(rom, vf_head_model, model(0.16f, 0.3f, 0.3f));
    rom.resize(std::max<std::size_t>(rom.size(), 0x100000), 0);
    return rom;
}

// Player `player`'s fighter wears `head` on `torso`, turned by (cos, sin).
inline void vf_borrowed_head(game::vf::gameplay_state& s, int player, uint32_t head = vf_head_model,
                             uint32_t torso = vf_torso_model, float cos = 1.0f, float sin = 0.0f) {
    game::vf::head_piece piece;
    piece.polygon = head;
    piece.cos = cos;
    piece.sin = sin;
    piece.player = player;
    s.head_pieces[head] = piece;
    s.torso_polys[std::size_t(player)] = torso;
    s.part_models[std::size_t(player)].insert(head);
    s.part_models[std::size_t(player)].insert(torso);
}

// A model of player `player`'s made fighter builds up in group `group`
// from machine frame `start`.
inline void vf_building(game::vf::gameplay_state& s, int player, uint32_t polygon, int group, int polygons,
                        int64_t start) {
    s.part_models[std::size_t(player)].insert(polygon);
    s.build_models[std::size_t(player)][polygon] = {group, polygons};
    s.build_start[std::size_t(player)] = start;
}

// Random fighters on, and player `player`'s fighter a made one in `record`
// with an outfit of value `outfit` and theme `theme`.
inline void vf_made_fighter(game::vf::gameplay_state& s, int player, uint32_t record, float outfit, int theme = 0) {
    s.random_on = 1;
    s.build_record[std::size_t(player)] = record;
    s.random_names[record] = "MADE";
    s.outfit_value[record] = outfit;
    s.outfit_theme[record] = theme;
}

// The synthetic Virtua Fighter image with the scene's models in it: the
// first Akira record's torso part (+18) is the torso model, and the first
// part of PAI's head list the head model.
inline constexpr uint32_t vf_scene_record = 0xFD4F99, vf_scene_head_donor = 0xFD3987;
inline std::vector<uint8_t> vf_scene_program() {
    std::vector<uint8_t> program = make_vf_image().program;
    const auto put = [&](uint32_t at, uint32_t v) {
        for (uint32_t b = 0; b < 4; ++b) program[at + b] = uint8_t(v >> (8 * b));
    };
    put((vf_u32(program, vf_scene_record + 18) & 0xFFFFFF) + 8, vf_torso_model);
    const uint32_t head_list = vf_u32(program, vf_scene_head_donor + vf_head_pointer_at);
    put((vf_u32(program, head_list + 0x40) & 0xFFFFFF) + 8, vf_head_model);
    return program;
}

// Random fighters on, and the first player (alone in the game) plays a made
// fighter in the scene's record that wears PAI's head, with a hair shade
// and an outfit. The cast is taken first, from the image as the game has it.
inline void vf_scene_made_fighter(model1& m, game::vf::gameplay_state& s, float hair_shade = -1.0f,
                                  float outfit = -1.0f, int theme = 0) {
    s.random_fighter_cast();
    std::vector<uint8_t>& program = m.rom_regions[model1::regions::maincpu];
    const uint32_t head = vf_u32(program, vf_scene_head_donor + vf_head_pointer_at);
    for (uint32_t b = 0; b < 4; ++b) program[vf_scene_record + vf_head_pointer_at + b] = uint8_t(head >> (8 * b));
    s.random_on = 1;
    s.random_names[vf_scene_record] = "MADE";
    if (hair_shade >= 0.0f) s.hair_shade[vf_scene_record] = hair_shade;
    if (outfit >= 0.0f) s.outfit_value[vf_scene_record] = outfit, s.outfit_theme[vf_scene_record] = theme;
    const uint32_t words[2][2] = {{0x4006B0, vf_scene_record}, {0x401EB0, 0}};
    for (const auto& [at, value] : words)
        for (uint32_t b = 0; b < 4; ++b) m.write8(at + b, uint8_t(value >> (8 * b)));
    m.write8(0x407483, 0x08);
    m.write8(0x407503, 0);
}

// What the random fighters' frame work does for the scene each frame
// (the head pose alone clears the pieces while the feature is off).
inline void vf_scene_fighter_frame(game::vf::gameplay_state& s) {
    s.random_fighter_heads();
    if (s.random_on) s.random_fighter_build(false);
}

// Puts the matrix the board holds while it pushes an object.
inline void vf_place(model1& m, const std::array<float, 12>& matrix) { m.view->matrix = matrix; }
inline std::array<float, 12> vf_at(float x, float y, float z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

// The scene as the game would list it: the stage far behind, the torso,
// then the head seated `head_gap` units above the collar, less `head_drop`.
struct vf_scene_layout {
    float unit = 40.0f;
    bool stage = true, fighter = true;
    float head_gap = 0.2f;
    float head_drop = 0.0f;
};
inline constexpr uint16_t vf_scene_colours[3] = {palette_word(4, 8, 20), palette_word(28, 14, 4),
                                                 palette_word(30, 22, 17)};  // stage, torso, head

inline void vf_paint_scene(model1& m) {
    for (uint32_t i = 0; i < 3; ++i) poke_palette(m, 4096 + 9 + i, vf_scene_colours[i]);
    poke_plain_colour_table(m);
}

inline display_list vf_scene_list(const vf_scene_layout& l) {
    display_list d;
    d.texture_data(vf_scene_texture, {0xC09, 0xC0A, 0xC0B}).front_view();
    if (l.stage) d.matrix(vf_at(0, -1.5f * l.unit, 400)).object(vf_scene_texture, vf_stage_model, 0);
    if (l.fighter) {
        const float torso_y = -0.5f * l.unit;
        d.matrix(vf_at(0, torso_y, 200)).object(vf_scene_texture + 1, vf_torso_model, 0);
        d.matrix(vf_at(0, torso_y + (0.95f + l.head_gap - l.head_drop) * l.unit, 200))
            .object(vf_scene_texture + 2, vf_head_model, 0);
    }
    d.end();
    return d;
}

// One 3D pass of the scene into the board's frame picture.
inline void vf_draw_scene(model1& m, const vf_scene_layout& l) {
    poke_display_list(m, 0, vf_scene_list(l));
    m.model1_listctl_w(1, 0x1F, 0xFFFF);
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
}

} // namespace test_support
