/*
 * Decides, for each object the board draws, whether it is skipped, how its polygons behave under
 * ray tracing and which colours they take. The object's owner record and model id are first boiled
 * down to a small set of flags, with car paint looked up in tables in the program ROM. A callback
 * holding those flags then classifies each polygon as it is drawn. The gameplay hook adds to this
 * the hiding of trackside objects, a rival's colours laid under the classification, and a separate
 * recolouring of the player's car.
 */
#include "game/vr/video_effects.h"
#include "game/vr/car_bodies.h"

#include "board/model1.h"
#include "game/vr/vr_game.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace game::vr {

namespace {

constexpr uint32_t colour_byte_address = 0x40DCA2;
// The coloured-model table: rows of 32 bytes.
constexpr uint32_t coloured_models = 0xFCD195;
constexpr uint32_t player_models = 0xFD377A;  // 16 pointers
constexpr uint32_t linked_models = 0xFD4A39;  // 3 pointers
// The end of the three linked-model pointers (0xFD4A39 + 12), the last of these tables; the
// program ROM must reach this far before they are read.
constexpr size_t tables_end = 0xFD4A45;

constexpr uint32_t row_word(uint32_t row, uint32_t offset) { return coloured_models + 32 * row + offset; }

// A model entry pointer names a model only inside 0x200000-0x2FFFF8.
bool names_model(uint32_t pointer) { return pointer >= 0x200000 && pointer <= 0x2FFFF8; }
// An entry's first word is its model id and the word at +4 its colour word. The upper bound on the
// pointer leaves room for both.
uint32_t model_of(model1& m, uint32_t pointer) { return names_model(pointer) ? peek32(m, pointer) : 0xFFFFFFFF; }
uint32_t model_at(model1& m, uint32_t table_word) { return model_of(m, peek32(m, table_word)); }

// The low 10 bits of the board's colour-index entry of a colour word; the
// index comes from ROM data, so it is bound-tested (0xFFFF: none).
uint16_t colour_code(model1& m, uint32_t colour_word) {
    const std::vector<uint16_t>& table = m.render_memories.texture_ram;
    if (colour_word < 0x40000 || colour_word - 0x40000 >= table.size()) return 0xFFFF;
    // Ten bits give at most 1023, so a real code can't be mistaken for 0xFFFF.
    return table[colour_word - 0x40000] & 0x3FF;
}

// The paint of a model entry: the code one colour word above its texture word.
uint16_t paint_colour(model1& m, uint32_t pointer) {
    if (!names_model(pointer)) return 0xFFFF;
    const uint32_t texture = peek32(m, pointer + 4);
    // The bound stops one short of 0xFFFFF because the word after this one is read.
    if (texture < 0x40000 || texture > 0xFFFFE) return 0xFFFF;
    return colour_code(m, texture + 1);
}

bool any_model(model1& m, uint32_t first, uint32_t count, uint32_t d) {
    for (uint32_t i = 0; i < count; ++i)
        if (model_at(m, first + 4 * i) == d) return true;
    return false;
}

// d = first + step x i for some i below count; the range test first, as
// nearly every model lies outside every series.
bool in_series(uint32_t d, uint32_t first, uint32_t step, uint32_t count) {
    // The first test also guards the unsigned subtraction, which would wrap for a smaller d. For a
    // series from 0x241664 in steps of 2401, an offset of 4802 is its third model, while 4803
    // leaves a remainder and is rejected.
    return d >= first && d - first <= step * (count - 1) && (d - first) % step == 0;
}

// What the per-surface step needs of its object: small enough for the
// callback to hold without an allocation, as it is made for every object.
struct surface_flags {
    uint32_t model = 0;  // the model id: bit 23 for polygon RAM
    uint16_t paint = 0xFFFF;
    bool shadows : 1 = false, reflections : 1 = false;
    bool not_record : 1 = false, tunnel : 1 = false, sparse : 1 = false, car : 1 = false;
    bool lamp_a : 1 = false, lamp_b : 1 = false;
    bool has_mask : 1 = false, scheme : 1 = false, in_schemes : 1 = false, other_car : 1 = false;  // H and I
    bool player_car : 1 = false, player_variant : 1 = false;
};
// The id takes four bytes, the paint two, and the fourteen flags share the last two. A larger
// struct may push the callback onto the heap for every object.
static_assert(sizeof(surface_flags) <= 8);

// The mask is kept out of surface_flags because that struct has to stay small; copying this back
// to the base type drops the mask.
struct object_flags : surface_flags {
    std::vector<bool> paint_mask;  // by polygon index, from the reference model
};

// The polygons of the reference model whose colour is body paint.
void reference_mask(model1& m, uint32_t field, object_flags& f) {
    // Set before any check can fail, so a bad reference model leaves an empty or short mask and
    // the polygons beyond it are not painted, instead of being judged by colour code.
    f.has_mask = true;
    const uint32_t pointer = peek32(m, row_word(0, field));
    const uint32_t model = model_of(m, pointer);
    // The sum is taken in 64 bits, so a huge model id can't wrap round and pass the bound.
    if (!names_model(pointer) || uint64_t{model} + 16 > polygon_rom_words(m)) {
        report_once(m, "VR: invalid reference livery model at table field %d", static_cast<int>(field));
        return;
    }
    uint32_t colour_word = peek32(m, pointer + 4);
    if (colour_word > 0xFFFFF) return;
    const std::vector<uint8_t>& rom = m.rom_regions[model1::regions::polygons];
    const uint64_t words = polygon_rom_words(m);
    // Polygon records start 6 words into the model and are 10 words long; a header with its two
    // low bits clear ends the list.
    for (uint64_t at = uint64_t{model} + 6; at < words; at += 10) {
        uint32_t header;
        std::memcpy(&header, &rom[4 * at], 4);
        if ((header & 3) == 0) break;
        // Bit 12 moves to the next colour word before the lookup, otherwise the polygon shares the
        // previous one's. With the bit set, clear and set from word W, three polygons use W + 1, W
        // + 1 and W + 2.
        colour_word += (header >> 12) & 1;
        if (colour_word < 0x40000 || colour_word > 0xFFFFF) break;
        const uint16_t code = colour_code(m, colour_word);
        // One entry is pushed per polygon, so the position in the mask is the polygon's index;
        // skipping one would shift every later answer.
        f.paint_mask.push_back(code == 2 || code == 19 || code == 31 || code == 394);
    }
}

// Looks the model up in the rows of coloured models, then in the player, linked and other-car
// tables. A match in rows 0 to 7 takes its paint from field 16 of the same row and its mask from
// the same field of row 0.
void identify_paint(model1& m, uint32_t record, object_flags& f) {
    const uint32_t d = f.model;
    const uint32_t player = peek32(m, player_record_address);
    bool hit = false;
    for (uint32_t row = 0; row < 8 && !hit; ++row)
        for (uint32_t field : {0u, 4u, 8u, 12u, 16u}) {
            if (model_at(m, row_word(row, field)) != d) continue;
            hit = true;
            f.paint = paint_colour(m, peek32(m, row_word(row, 16)));
            f.player_car = field == 8 && record == player;
            reference_mask(m, field, f);
            break;
        }
    if (!hit) f.paint = 0xFFFF;
    f.player_variant = record == player && d == model_at(m, row_word(16, 8));
    f.scheme = f.has_mask || f.player_variant || d == model_at(m, row_word(16, 4)) || any_model(m, player_models, 16, d);
    f.in_schemes = f.scheme || any_model(m, linked_models, 3, d);
    for (uint32_t row = 17; row < 32 && !f.other_car; ++row)
        for (uint32_t field : {0u, 4u, 12u, 16u})
            if (model_at(m, row_word(row, field)) == d) {
                f.other_car = true;
                break;
            }
    // This comes after the row search so that the chosen colour overrides the paint found there. A
    // colour byte of 3 takes the paint from row 3; 0 or anything above 7 keeps the earlier one.
    if (f.in_schemes && record == player) {
        const uint8_t n = peek8(m, colour_byte_address);
        if (n >= 1 && n <= 7) f.paint = paint_colour(m, peek32(m, row_word(n, 16)));
    }
    f.player_car = f.player_car || f.player_variant;
}

// Squaring both sides avoids a root and lets the normal have any length: y must be at least 0.8 of
// it. (1, -2, 0) passes with 4 against 3.2, and (1, -1, 0) fails with 1 against 1.28.
bool facing_down(const float (&n)[3]) { return n[1] < 0 && n[1] * n[1] >= 0.64f * (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

// Writes one polygon's effects into out. The depth bias, the reflection and its normal are set
// only where they apply, so elsewhere the values the caller put there remain.
void classify_surface(const surface_flags& f, const std::vector<bool>* paint_mask, uint32_t i, uint32_t a,
                      const float (&n)[3], bool gather, game::surface_effects& out) {
    // A reference, so the tunnel recolouring below changes the output word and also the code that
    // the later tests see.
    uint16_t& c = out.texture_word;
    const bool lit = gather && f.shadows;
    out.rt_weight = 0.0f;
    out.rt_group = false;
    if (lit) {
        // Both changes keep the top six bits: code 0x21E becomes 0x21C and 0x21B becomes 0x21D.
        if (f.tunnel && n[1] < 0) {
            if ((c & 0x3FF) == 0x21E)
                c = c & 0xFE1C;
            else if ((c & 0x3FF) == 0x21B)
                c = static_cast<uint16_t>((c & 0xFC00) | 0x21D);
        }
        if (f.reflections) {
            // For a lamp model only polygons of kind 2 in the header's low bits give light. A
            // model in both lamp sets would get the weaker 0.125.
            if ((f.lamp_a || f.lamp_b) && (a & 3) == 2) {
                out.rt_group = true;
                out.rt_weight = f.lamp_b ? 0.125f : 1.0f;
            } else if (f.not_record && (c & 0x3FF) == 0x363) {
                static constexpr uint32_t glowing[] = {0xA41D3, 0xA4A12, 0xA7BE5, 0xA9B08};
                out.rt_weight = std::find(std::begin(glowing), std::end(glowing), f.model) != std::end(glowing) ? 1.0f : 0.0f;
            }
        }
    }
    // Taken after the recolouring above; reading it earlier would classify a tunnel face by its
    // old colour.
    const uint16_t k = c & 0x3FF;
    // The masked tests cover runs of codes: 0x24E-0x24F, 0x28C-0x28F and 0x2B2-0x2B3.
    const bool floor = (c & 0x3FE) == 0x24E || (c & 0x3FC) == 0x28C || (c & 0x3FE) == 0x2B2 || k == 573 || k == 579 ||
                       k == 688 || k == 836 || k == 865 || k == 866;
    // In a sparse model only polygons 0 to 99 are ray traced.
    const bool traced = !f.sparse || i < 100;
    if (floor && f.not_record && facing_down(n)) {
        out.ray_traced = f.reflections && traced;
        out.rt_lift = true;
        out.depth_bias = 0.05f;
    } else {
        out.ray_traced = traced;
        out.rt_lift = false;
    }
    out.hidden = lit && (f.model == 0x12A927 || f.model == 0x12A822) && ((a >> 13) & 1);
    if (!f.reflections) return;
    const std::array<float, 3> normal{n[0], n[1], n[2]};
    // Water is tested first, so a face that matches it is never treated as paint. The mask decides
    // by polygon index where there is one, and the colour code decides otherwise.
    if (water_surface(f.model, k, normal)) {
        out.reflection = 1;
    } else if (f.car && (f.in_schemes || f.other_car)) {
        const bool paint = f.has_mask ? paint_mask && i < paint_mask->size() && (*paint_mask)[i]
                                      : car_paint(k, f.paint, f.other_car) || (f.player_variant && k == 244);
        if (paint) out.reflection = 2;
    }
    // Nearly level faces of the player's car that tilt towards negative z reflect as if exactly
    // level. The limits are plain components, so they suit a normal of unit length, such as (0,
    // -0.98, -0.2).
    if (out.reflection == 2 && f.player_car && n[1] < -0.95f && n[2] < -0.15f) {
        out.reflect_normal[0] = 0, out.reflect_normal[1] = -1, out.reflect_normal[2] = 0;
        out.has_reflect_normal = true;
    }
}

} // namespace

bool water_surface(uint32_t model, uint16_t code, const std::array<float, 3>& n) {
    static constexpr uint16_t water[] = {601, 602, 603, 629, 631, 632, 699, 700, 701, 702, 789, 790, 791};
    // The id limit also shuts out models read from polygon RAM, whose ids carry bit 23.
    if (model > 0x7FFFF || std::find(std::begin(water), std::end(water), code) == std::end(water)) return false;
    return n[1] < 0 && n[1] * n[1] >= 0.64f * (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// A paint of 0xFFFF matches nothing by itself, but the four body codes still count as paint.
bool car_paint(uint16_t code, uint16_t paint, bool with_trim) {
    if (code == 2 || code == 31 || code == 238 || code == 246) return true;
    if (paint != 0xFFFF && code == paint) return true;
    if (!with_trim) return false;
    return code == 7 || code == 8 || code == 19 || code == 260 || (code >= 262 && code <= 271) || code == 496;
}

namespace {

// Fills the effects record `e` (fresh) of one object.
void fill_video_effects(model1& m, uint32_t record, uint32_t polygon, const float* polygon_data, game::object_effects& e) {
    surface_flags f;
    const bool from_rom = polygon_data == reinterpret_cast<const float*>(m.rom_regions[model1::regions::polygons].data());
    // Bit 23 keeps a polygon RAM address from matching a ROM model with the same number in the
    // tests below.
    const uint32_t d = f.model = polygon | (from_rom ? 0 : 0x800000);
    f.not_record = record < 0x400000 || record > 0x40FFFF;
    f.tunnel = f.not_record && (d == 0x8168 || d == 0x101C0 || d == 0x16210 || d == 0x1C2F6);
    f.sparse = !f.tunnel && (in_series(d, 0x180004, 1421, 32) || in_series(d, 0x18B1A4, 1331, 128));
    f.reflections = m.rt_reflections_enabled();
    const bool hiding_model = d == 0x12A927 || d == 0x12A822;
    // Shadows matter only to a few models and to the surface step.
    const bool shadow_model = d == 0x106EC4 || hiding_model;
    const bool surface_step = f.not_record || f.sparse || f.reflections;
    // This has to be settled before the next two tests, which both read f.shadows.
    if (shadow_model || surface_step) f.shadows = m.rt_shadows_enabled();
    if (d == 0x100EDE || (d == 0x106EC4 && f.shadows)) e.ray_traced = false;
    // A game record's object (not one lit by reflections) whose every
    // surface keeps the board's defaults gets no surface step: no call per
    // polygon, and the board may keep its colours in its object cache.
    if (!surface_step && !(f.shadows && hiding_model)) return;
    f.car = car_index(record) >= 0;
    f.lamp_a = f.car && in_series(d, 0x241664, 2401, 16);
    f.lamp_b = f.car && (d == 0x280019 || d == 0x280402 || d == 0x28DBBE || d == 0x28E097 || in_series(d, 0x2809DF, 2001, 27));
    // With a shorter program ROM the tables are not read, and the object falls through to the
    // plain callback with no paint known.
    if (f.reflections && f.car && m.rom_regions[model1::regions::maincpu].size() >= tables_end) {
        object_flags paint;
        static_cast<surface_flags&>(paint) = f;
        identify_paint(m, record, paint);
        f = paint;
        if (f.has_mask) {
            // The callback outlives this call and may be copied, so its copies share one constant
            // mask instead of each carrying the vector.
            auto mask = std::make_shared<const std::vector<bool>>(std::move(paint.paint_mask));
            e.surface = [f, mask](uint32_t i, uint32_t header, float (&normal)[3], bool& gather,
                                  game::surface_effects& out) {
                classify_surface(f, mask.get(), i, header, normal, gather, out);
            };
            return;
        }
    }
    e.surface = [f](uint32_t i, uint32_t header, float (&normal)[3], bool& gather, game::surface_effects& out) {
        classify_surface(f, nullptr, i, header, normal, gather, out);
    };
}

} // namespace

game::object_effects video_effects(model1& m, uint32_t record, uint32_t polygon, const float* polygon_data) {
    game::object_effects e;
    fill_video_effects(m, record, polygon, polygon_data, e);
    return e;
}

// The order matters: a skipped object returns before any other work, the lighting callback is made
// next, and the rival colours wrap it. The player's own colour goes into the separate texture
// callback at the end.
game::object_effects vr_object_effects(model1& m, gameplay_state& s, uint32_t record, uint32_t texture, uint32_t polygon,
                                       uint32_t size, const float* polygon_data, const car_body::rival_paint_mapping* paint) {
    (void)texture;
    game::object_effects e;  // one record, returned by every path
    // Trackside objects that the extended draw distance draws itself: the
    // cheap range tests first, this runs for every object.
    if (record >= 0x407900 && record <= 0x40FFFF && size != 0 && s.extended_draw_distance) {
        const uint32_t type = peek32(m, record + 0x0A);
        if (type == 0xFFACF0 || type == 0xFFC380 || type == 0xFFCC7D || type == 0xFFD2D8) {
            e.skip = true;
            return e;
        }
    }
    fill_video_effects(m, record, polygon, polygon_data, e);
    if (paint && record != 0 && s.player_model_rivals && paint->record == record && paint->polygon == polygon &&
        paint->mapping) {
        // The rival's colours onto the player's model, then the surface's own effects.
        e.surface = [&m, table = paint->mapping, inner = std::move(e.surface)](
                        uint32_t i, uint32_t header, float (&normal)[3], bool& gather, game::surface_effects& out) {
            // A negative or absent entry leaves the polygon its own colour.
            if (i < table->size() && (*table)[i] >= 0) {
                const std::vector<uint16_t>& colours = m.render_memories.texture_ram;
                const auto index = static_cast<std::size_t>((*table)[i]);
                if (index < colours.size())
                    out.texture_word = static_cast<uint16_t>((out.texture_word & 0xFC00) | (colours[index] & 0x3FF));
            }
            // Runs after the recolouring so that paint and water are judged by the new colour. It
            // may be empty, since an object that needs no surface step gets no callback.
            if (inner) inner(i, header, normal, gather, out);
        };
    }
    if (!s.standalone_car_colour) return e;
    const uint8_t state = vr_game_state(m);
    // The recolouring applies only in game states 18 and 20, with a link role of 0, and to the
    // object owned by the player's record.
    if ((state != 20 && state != 18) || peek8(m, link_role_address) != 0) return e;
    if (record == 0 || record != peek32(m, player_record_address)) return e;
    const uint8_t n = peek8(m, colour_byte_address);
    if (n == 0) return e;
    if (n > 7) {
        report_once(m, "VR: invalid standalone livery color %u", n);
        return e;
    }
    auto listed = [&](uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (peek32(m, peek32(m, first + 4 * i)) == polygon) return true;
        return false;
    };
    // Only the body models listed in these tables are recoloured; other objects of the same record
    // keep their colours.
    if (peek32(m, peek32(m, row_word(16, 4))) != polygon && !listed(player_models, 16) && !listed(linked_models, 3)) return e;
    const uint32_t livery_entry = peek32(m, row_word(n, 16));
    const uint16_t livery = colour_code(m, peek32(m, livery_entry + 4));
    if (livery == 0xFFFF) return e;  // beyond the colour table: no livery
    // Replaces the three body codes and keeps the top six bits: with livery 0x155, the word 0x8C02
    // becomes 0x8D55.
    e.texture = [livery](uint16_t word) {
        const uint16_t k = word & 0x3FF;
        return k == 2 || k == 238 || k == 246 ? static_cast<uint16_t>((word & 0xFC00) | livery) : word;
    };
    return e;
}

} // namespace game::vr
