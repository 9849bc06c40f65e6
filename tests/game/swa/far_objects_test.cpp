// Star Wars Arcade's far objects on a synthetic machine: objects the game
// drops (the TGP read hook collects them), copies of the objects it draws,
// and the scene entry of the display list under which they are filed.
#include "game/swa/detail.h"
#include "game/swa/far_scenery.h"

#include "tests/support/swa_far_scenery.h"
#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

using test_support::synthetic_machine;
namespace fx = test_support::swa;

constexpr float far_limit = 262144.0f;
using mat = std::array<float, 9>;  // the display list's layout: m0..m2 the image of x

// The display lists of successive frames (0x600000 and 0x610000 in turn),
// whose scene entry (at + 0x100) the game writes at PC 0xC18C1; a model so
// large that every copy passes the view test.
struct space_scene {
    synthetic_machine m;
    int list = 0;  // the list of the next scene entry
    static constexpr uint32_t scene_word = 0x80;  // the scene entry's display-list word index
    static constexpr uint32_t dropped = 0x402000;
    explicit space_scene(float model_size = 1e6f)
        : m("swa", {.polygons = fx::model_rom({{-model_size, 0, 0}, {model_size, 0, 0}})}) {
        fx::clear_ram(m);
        game::swa::set_full_draw_distance(m.machine(), true);
        fx::put_camera(m, fx::identity_rotation, {0, 0, 0});
        m.poke32(dropped + 2, 0x405000);
        m.poke32(0x405000, 0);  // the polygon word: the large model
        m.poke32(dropped + 6, 0x40123);
        m.poke_float(dropped + 0x38, 3.0f);
    }
    uint32_t list_base() const { return list ? 0x610000 : 0x600000; }
    void registers(uint32_t pc, uint32_t r11) {
        m.set_register(25, fx::records);
        m.set_register(11, r11);
        m.set_pc(pc);
    }
    // The game drops the object at `dropped` (TGP result at 0xDB927) while
    // it writes the next list.
    void drop(std::array<float, 3> p, uint32_t model = 0) {
        for (uint32_t i = 0; i < 3; ++i) m.poke_float(dropped + 0x0C + 4 * i, p[i]);
        m.poke32(dropped + 0x24, model);
        m.poke32(fx::records + 0x7068, list_base());
        registers(0xDB927, 0);
        m.set_register(20, dropped);
        fx::tgp_result(m, 0xBF800000u);
    }
    // Twelve float words of a display-list entry (+4 to +48), written while
    // no drawing routine runs.
    void entry_words(uint32_t entry, const std::array<float, 12>& w) {
        registers(0, 0);
        for (uint32_t k = 0; k < 12; ++k) m.poke_float(entry + 4 + 4 * k, w[k]);
    }
    // The game writes the next list's scene entry; what the board then files under it.
    std::vector<game::render_object> scene(const std::array<float, 12>& w = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}) {
        const uint32_t entry = list_base() + 0x100;
        entry_words(entry, w);
        m.poke32(entry + 60, 0x1F46A4);
        registers(0xC18C1, entry + 68);
        const auto extras = fx::write_list_word(m, scene_word + 1, list);
        list ^= 1;
        const auto found = extras.find(scene_word);
        return found == extras.end() ? std::vector<game::render_object>{} : found->second;
    }
};

std::array<float, 3> translation(const game::render_object& o) { return {o.matrix[9], o.matrix[10], o.matrix[11]}; }

const game::render_object* at_x(const std::vector<game::render_object>& objects, float x) {
    auto found = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.matrix[9] == x; });
    return found == objects.end() ? nullptr : &*found;
}

TEST(SwaFarObjects, FadeTowardsTheFarLimit) {
    space_scene s;
    const struct {
        float distance;  // in far limits
        bool collected;
        float fade;
    } cases[] = {{0.9f, true, 0.4f}, {0.95f, true, 0.2f}, {1.0f, false, 0}, {0.75f, true, 1.0f}, {0.5f, true, 1.0f}};
    for (const auto& c : cases) {
        s.drop({0, 0, c.distance * far_limit});
        const auto objects = s.scene();
        const game::render_object* o = at_x(objects, 0);
        ASSERT_EQ(o != nullptr, c.collected) << c.distance;
        if (!o) continue;
        EXPECT_NEAR(o->colour_scale, c.fade, 1e-4f) << c.distance;
        EXPECT_EQ(o->texture, 0x40123u);
        EXPECT_TRUE(o->has_bounds);
        EXPECT_EQ(o->identity, uint64_t{space_scene::dropped} << 24) << "tag: the instance itself";
    }
}

TEST(SwaFarObjects, SpaceLatticeAlongX) {
    space_scene s;
    s.drop({10000, 0, 0});
    std::vector<float> x;
    for (const auto& o : s.scene()) x.push_back(o.matrix[9]);
    EXPECT_EQ(x, (std::vector<float>{10000 - 2 * 131072, 10000 - 131072, 10000, 10000 + 131072}));
    // The z spacing comes on while far scenery is active (or a bit of 0x8001
    // of the game's word at R25 + 0x77C4 is set).
    s.m.poke16(fx::records + 0x77C4, 0x8000);
    s.drop({10000, 0, 0});
    const auto objects = s.scene();
    EXPECT_GT(objects.size(), 4u);
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o.matrix[11] == 131072; }));
}

TEST(SwaFarObjects, SurfaceLatticeWrapsVertically) {
    space_scene s;
    s.m.poke8(fx::records + 0x7009, 4);  // no z spacing
    s.drop({0, 3840, 0}, 0xDB88C);
    const auto objects = s.scene();
    // kx = -1, 0, 1 as they are, then again 8192 lower at weight 0.875.
    ASSERT_EQ(objects.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(objects[i].matrix[10], i < 3 ? 3840.0f : 3840.0f - 8192.0f) << i;
        EXPECT_EQ(objects[i].matrix[9], 32768.0f * (float(i % 3) - 1)) << i;
    }
    EXPECT_FLOAT_EQ(objects[1].colour_scale, 1.0f);
    EXPECT_FLOAT_EQ(objects[4].colour_scale, 0.875f);
    EXPECT_NEAR(objects[0].matrix[0], 2.5f, 1e-6f) << "the surface kind's scale";
    s.drop({0, 2048, 0}, 0xDB88C);
    EXPECT_EQ(s.scene().size(), 3u) << "within the wrap's margin: no second copy";
}

// A V60 value from memory can be anything: non-finite or huge positions add nothing.
TEST(SwaFarObjects, PositionsThatCannotBeCopiedAddNothing) {
    space_scene s;
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
        s.drop({bad, 0, 0});
        EXPECT_TRUE(s.scene().empty()) << bad;
    }
}

mat product(const mat& a, const mat& b) {
    mat o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) o[3 * c + r] += a[3 * k + r] * b[3 * c + k];
    return o;
}
std::array<float, 3> apply(const mat& a, std::array<float, 3> v) {
    std::array<float, 3> o{};
    for (int r = 0; r < 3; ++r) o[r] = a[r] * v[0] + a[3 + r] * v[1] + a[6 + r] * v[2];
    return o;
}

TEST(SwaFarObjects, EmissionIsInTheSceneEntrysFrame) {
    space_scene s;
    const float c30 = std::cos(0.5f), s30 = std::sin(0.5f);
    const mat camera{c30, 0, -s30, 0, 1, 0, s30, 0, c30};
    const std::array<float, 3> eye{50, 60, 70};
    fx::put_camera(s.m, camera, eye);
    const std::array<float, 3> p{100, 200, 5000};
    s.m.poke16(space_scene::dropped + 0x40, 0);
    s.m.poke16(space_scene::dropped + 0x42, 0);
    s.drop(p);
    // The scene entry: twice a turn about z, moved.
    const float cz = std::cos(0.3f), sz = std::sin(0.3f);
    const mat e{2 * cz, 2 * sz, 0, -2 * sz, 2 * cz, 0, 0, 0, 2};
    const std::array<float, 3> t{10, 20, 30};
    const auto objects = s.scene({e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], t[0], t[1], t[2]});
    ASSERT_EQ(objects.size(), 4u) << "kx = -2 to 1: 50 units from the lattice's camera, the copy 262094 away is in reach";
    mat placement = camera;
    for (float& x : placement) x *= 3;  // the object's scale, no turn
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        const mat back = product(e, {o.matrix[0], o.matrix[1], o.matrix[2], o.matrix[3], o.matrix[4], o.matrix[5],
                                      o.matrix[6], o.matrix[7], o.matrix[8]});
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], placement[k], 1e-4f) << i << " " << k;
        const float kx = float(i) - 2;
        const auto want = apply(camera, {p[0] + kx * 131072 - eye[0], p[1] - eye[1], p[2] - eye[2]});
        const auto moved = apply(e, translation(o));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k] + t[k], want[k], 0.05f) << i << " " << k;
    }
    s.drop(p);
    EXPECT_TRUE(s.scene({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}).empty()) << "a singular scene matrix";
}

// An object dropped after the scene entry reaches the board at the next
// word the game writes into the batch's list, from whatever code writes it
// (the board's gate opens everywhere while a batch has a scene entry).
TEST(SwaFarObjects, LateDropIsEmittedFromAnyCode) {
    space_scene s;
    EXPECT_TRUE(s.scene().empty()) << "nothing dropped yet";
    constexpr uint32_t later = 0x600400;  // list 0, after the scene entry
    for (uint32_t i = 0; i < 3; ++i) s.m.poke_float(space_scene::dropped + 0x0C + 4 * i, i == 2 ? 5000.0f : 0.0f);
    s.m.poke32(space_scene::dropped + 0x24, 0);
    s.m.poke32(fx::records + 0x7068, later);
    s.registers(0xDB927, 0);
    s.m.set_register(20, space_scene::dropped);
    fx::tgp_result(s.m, 0xBF800000u);

    s.registers(0xFF1234, 0x700000);
    EXPECT_FALSE(fx::write_list_word(s.m, 0x210).count(space_scene::scene_word)) << "R11 outside the batch";
    s.registers(0xFF1234, later + 0x10);
    const auto extras = fx::write_list_word(s.m, 0x208);
    ASSERT_TRUE(extras.count(space_scene::scene_word));
    EXPECT_FALSE(extras.at(space_scene::scene_word).empty());
}

// The game draws instance R20 of a copied type through an entry after the
// scene's; its copies join the batch, filed under the scene entry.
std::vector<game::render_object> own_object(space_scene& s, uint32_t type) {
    s.scene();  // list 0's scene entry starts the batch
    constexpr uint32_t entry = 0x600200, instance = 0x403000;
    s.entry_words(entry, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1000});
    s.m.poke32(entry + 60, 0x123456);         // not the scene's model
    s.m.poke32(entry + 68 - 16 + 4, 0x40777);  // the object command at R11 - 16
    s.m.poke32(entry + 68 - 16 + 8, 0);
    s.m.poke32(instance + 36, type);
    s.m.poke_float(instance + 20, 1000);
    s.registers(0xC1995, entry + 68);
    s.m.set_register(20, instance);
    const auto extras = fx::write_list_word(s.m, ((entry >> 1) & 0x7FFF) + 1);
    const auto found = extras.find(space_scene::scene_word);
    return found == extras.end() ? std::vector<game::render_object>{} : found->second;
}

TEST(SwaFarObjects, OwnObjectsCopiesLeaveOutTheGamesOwn) {
    space_scene s;
    const auto objects = own_object(s, 0xDB502);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(translation(objects[0]), (std::array<float, 3>{-131072, 0, 1000}));
    EXPECT_EQ(translation(objects[1]), (std::array<float, 3>{131072, 0, 1000}));
    EXPECT_EQ(objects[0].texture, 0x40777u);
    EXPECT_EQ(fx::state(s.m).far.batch.drawn.count(0x403000), 1u);
    space_scene other;
    EXPECT_TRUE(own_object(other, 0xDB503).empty()) << "an instance of a type that isn't copied";
}

TEST(SwaFarObjects, InjectedObjectComesBackWithFullDistanceOff) {
    space_scene s;
    game::swa::set_full_draw_distance(s.m.machine(), false);
    game::swa::set_lod(s.m.machine(), false);
    s.m->wide = true;
    s.m->extra_columns = 93;
    fx::rom32(s.m, 0x23C022, 0x4321);
    s.m.set_register(20, 0x404000);
    s.m.poke32(0x404000 + 2, 0x23C01A);
    s.m.set_pc(0xC18AF);
    EXPECT_EQ(s.m->read32(0x404000 + 2), 0x23C01Eu) << "hidden from the game";
    constexpr uint32_t entry = 0x600300, word = 0x180;
    s.registers(0xC18C1, entry + 68);
    EXPECT_TRUE(fx::write_list_word(s.m, word + 5).empty());
    EXPECT_TRUE(fx::state(s.m).injected_object) << "not its entry yet";
    const auto extras = fx::write_list_word(s.m, word + 1);
    ASSERT_TRUE(extras.count(word));
    ASSERT_EQ(extras.at(word).size(), 1u);
    EXPECT_EQ(extras.at(word)[0].texture, 0x53777u);
    EXPECT_EQ(extras.at(word)[0].polygon, 0x4321u);
    EXPECT_FALSE(extras.at(word)[0].has_matrix);
    EXPECT_FALSE(fx::state(s.m).injected_object);
}

TEST(SwaFarObjects, FarShipsAndTypeTablesWhileFarSceneryIsActive) {
    space_scene s;
    auto& st = fx::state(s.m);
    // One ship in the ship list, 100000 ahead after the lift at R25 + 0x773A.
    fx::rom16(s.m, 0xDF2EE, 1);
    fx::rom32(s.m, 0xDF2F0 + 8, 0);
    fx::rom32(s.m, 0xDF2F0 + 12, uint32_t(-100));
    fx::rom32(s.m, 0xDF2F0 + 16, 100000);
    s.m.poke32(fx::records + 0x773A, 100);
    for (uint32_t a = 0x9A644; a < 0x9B600; a += 4) fx::rom32(s.m, a, 0);  // ship parts: the large model
    fx::rom32(s.m, 0xDC8C0, 0);
    fx::rom32(s.m, 0xDC8C4, 0);
    // The first type entry: a table object (type 0xDB200) 50000 ahead, whose
    // instance the object-type map doesn't know. The other entries' copies
    // carry tags of their own.
    for (uint32_t e = 0xDF38A; e < 0xDF796; e += 28) fx::rom32(s.m, e + 16, 10000000);
    for (uint32_t e = 0xDF7B2; e < 0xDF802; e += 20) fx::rom32(s.m, e + 16, 10000000);
    s.m.poke8(fx::records + 0x7009, 4);
    fx::rom32(s.m, 0xDF38A, 0xDB200);
    fx::rom32(s.m, 0xDF38A + 8, 0);
    fx::rom32(s.m, 0xDF38A + 12, 0);
    fx::rom32(s.m, 0xDF38A + 16, 50000);
    fx::rom_float(s.m, 0xDF38A + 20, 1.0f);
    fx::rom32(s.m, 0x23BA7A, 0);
    EXPECT_TRUE(s.scene().empty()) << "far scenery not active";
    st.far_active = true;
    const auto objects = s.scene();
    auto tagged = [&](uint32_t tag) {
        return std::count_if(objects.begin(), objects.end(), [&](const auto& o) { return o.identity >> 24 == tag; });
    };
    // The lattice copies within reach: the ship 100000 ahead has ten (kz
    // from -2 to 1, kx within one spacing where they reach), each with seven
    // parts; the table object 50000 ahead twelve.
    EXPECT_EQ(tagged(0xDF2F0), 7 * 10);
    EXPECT_EQ(tagged(0xDF38A), 12);
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const auto& o) {
        return o.identity >> 24 == 0xDF38A && o.texture == 0x51962 && o.matrix[11] == 50000;
    }));
    st.hide_far = true;
    const auto hidden = s.scene();
    EXPECT_EQ(std::count_if(hidden.begin(), hidden.end(), [](const auto& o) { return o.identity >> 24 == 0xDF2F0; }),
              0)
        << "the hide flag stops the ships";
    // An instance of the entry's type that the game drew itself in this
    // batch is not added again.
    st.hide_far = false;
    st.object_types[0xDF38A] = 0x403000;
    s.m.poke32(0x403000 + 36, 0xDB200);
    const auto with_instance = s.scene();
    EXPECT_GT(std::count_if(with_instance.begin(), with_instance.end(),
                            [](const auto& o) { return o.identity >> 24 == 0xDF38A; }),
              0);
    st.far.batch = {};
    s.drop({0, 0, 1e7f});  // the instance drawn in list 0's batch
    st.far.batch.drawn.insert(0x403000);
    const auto drawn = s.scene();
    EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](const auto& o) { return o.identity >> 24 == 0xDF38A; }),
              0);
}

} // namespace
