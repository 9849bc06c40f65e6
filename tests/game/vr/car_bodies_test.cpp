// The car bodies: the tachometer needle, the face geometry the rival paint
// reads from the polygon ROM (and what it refuses), the nearest-face match,
// and the objects the followed car gets in a replay.
#include "game/vr/car_bodies.h"

#include "board/model1.h"
#include "game/vr/video_effects.h"
#include "game/vr/vr_game.h"
#include "tests/support/end_to_end_board.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace test_support;
using game::vr::car_body::vec3;

namespace {

// Turns a car record's address into an index into backup RAM, which starts at 0x400000. It serves
// rival records as well: 0x400F80 gives 0xF80.
constexpr uint32_t player_offset(uint32_t record) { return record - 0x400000; }

TEST(VrCarBodies, NeedleAngles) {
    struct needle_case {
        int32_t revolutions;
        int16_t angle;
    };
    // The angle is held at both ends: up to 6000 revolutions, negative ones included, it rests at
    // 16384, and from 16253 on it stays at -170, which is 65366 read as a signed 16-bit number.
    for (const needle_case& c : {needle_case{0, 16384}, needle_case{6000, 16384}, needle_case{-5, 16384},
                                 needle_case{16253, -170}, needle_case{18000, -170}}) {
        EXPECT_EQ(game::vr::car_body::needle_angle(c.revolutions), c.angle) << c.revolutions;
    }
    // Rising from 16384 with the revolutions, wrapping past 32767.
    EXPECT_GT(game::vr::car_body::needle_angle(9000), 16384);
    EXPECT_LT(game::vr::car_body::needle_angle(15000), 0);
}

TEST(VrCarBodies, TriangleDistanceMatchesDenseSampling) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int round = 0; round < 40; ++round) {
        const vec3 a{u(random), u(random), u(random)}, b{u(random), u(random), u(random)}, c{u(random), u(random), u(random)};
        const vec3 p{u(random), u(random), u(random)};
        float best = std::numeric_limits<float>::max();
        constexpr int steps = 200;
        // Keeping i + j within steps keeps s + t at 1 or below, so each sampled point lies on the
        // triangle and not on the other half of the parallelogram.
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j) {
                const float s = float(i) / steps, t = float(j) / steps;
                float d = 0.0f;
                for (int k = 0; k < 3; ++k) {
                    const float q = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
                    d += (p[k] - q) * (p[k] - q);
                }
                best = std::min(best, d);
            }
        const float exact = game::vr::car_body::point_triangle_distance(p, a, b, c);
        // Distances are squared here. The samples are points of the triangle, so the true minimum
        // can't be larger than the best of them, apart from rounding.
        EXPECT_LE(exact, best + 1e-4f) << round;
        // Corners differ by at most 4 on each axis, so an edge is at most about 6.93 long and a
        // grid step about 0.035. The nearest sample can be no farther off than that, which 0.05
        // covers.
        EXPECT_NEAR(std::sqrt(exact), std::sqrt(best), 0.05f) << round;
    }
    // A degenerate triangle is its edges.
    EXPECT_FLOAT_EQ(game::vr::car_body::point_triangle_distance({0, 1, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}), 1.0f);
}

// A board of the test game whose polygon ROM holds `words`, with model
// entries in work RAM.
struct body_board {
    explicit body_board(const std::vector<uint32_t>& words) {
        // The game is built once for all boards. Each board changes its own copy, so one test's
        // polygons don't reach another.
        static const end_to_end_game built = build_end_to_end_game();
        end_to_end_game game = built;
        game.polygons.clear();
        // Words are stored low byte first, four bytes each, so an index in words into the vector
        // is also the index a model entry uses.
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) game.polygons.push_back(static_cast<uint8_t>(w >> (8 * b)));
        machine = make_end_to_end_board(game::vr::PROFILE.id, game);
        // Tests write colour numbers into this vector by index, so it has to be long enough before
        // they do. A longer one is left as it is.
        if (machine->render_memories.texture_ram.size() < 0xC0000) machine->render_memories.texture_ram.resize(0xC0000);
    }
    // Picks the memory by address: work RAM from 0x500000 up, backup RAM from 0x400000 below that.
    // All four bytes must lie inside the chosen memory, since no bound is checked.
    void poke32(uint32_t address, uint32_t value) {
        std::vector<uint8_t>& ram = address >= 0x500000 ? machine->work_ram : machine->backup_ram;
        const uint32_t base = address >= 0x500000 ? 0x500000 : 0x400000;
        for (int b = 0; b < 4; ++b) ram[address - base + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    // A model entry in work RAM: polygon word index and texture word.
    uint32_t entry(uint32_t at, uint32_t start, uint32_t texture) {
        // An entry takes eight bytes, so a second one can follow at 0x500208. The address is
        // handed back so that a call can stand where an entry argument is wanted.
        poke32(at, start);
        poke32(at + 4, texture);
        return at;
    }
    std::unique_ptr<model1> machine;
};

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Six shared corner words, a painted quad (sharing 1), a plain triangle,
// then the end flag.
std::vector<uint32_t> two_faces(float quad_x) {
    // A face takes ten words: a flag word, a normal and two corners. The low bits of the flag word
    // tell the quad (0x101) from the triangle (0x002), whose second corner is left zero. With six
    // words in front and one behind, the body is 6 + 10 + 10 + 1 = 27 words long. quad_x goes into
    // the quad's c2, so a caller can spoil a single corner.
    return {bits(0), bits(0), bits(0), bits(1), bits(0), bits(0),
            0x101, bits(0), bits(0), bits(2), bits(quad_x), bits(1), bits(0), bits(0), bits(1), bits(0),
            0x002, bits(0), bits(1), bits(0), bits(3), bits(3), bits(3), 0, 0, 0,
            0};
}

TEST(VrCarBodies, ReadsFacesAndRefusesBrokenGeometry) {
    body_board board(two_faces(1.0f));
    model1& m = *board.machine;
    m.render_memories.texture_ram[0x10] = 31;  // car paint
    // The texture word 0x40010 leads to index 0x10 of texture RAM, the place just filled, and the
    // quad reports that index as its colour.
    const auto faces = game::vr::car_body::read_body_faces(m, board.entry(0x500200, 0, 0x40010));
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 2u);
    const game::vr::body_face& quad = (*faces)[0];
    // The two leading corners arrive in reverse: the second becomes c0 and the first c1. The
    // face's own corners follow as c2 and c3.
    EXPECT_EQ(quad.c0, (vec3{1, 0, 0}));
    EXPECT_EQ(quad.c1, (vec3{0, 0, 0}));
    EXPECT_EQ(quad.c3, (vec3{0, 1, 0}));
    EXPECT_EQ(quad.normal, (vec3{0, 0, 1})) << "made unit length";
    EXPECT_TRUE(quad.painted);
    EXPECT_EQ(quad.colour, 0x10u);
    const game::vr::body_face& triangle = (*faces)[1];
    EXPECT_EQ(triangle.c0, quad.c2) << "the quad's second sharing keeps c1";
    EXPECT_EQ(triangle.c1, quad.c1);
    // A triangle repeats its last corner as c3. Its centre must count that corner once: x is (1 +
    // 0 + 3) / 3 = 4/3, where four corners would give 7/4.
    EXPECT_EQ(triangle.c3, triangle.c2);
    EXPECT_FALSE(triangle.painted);
    // Centres: three corners for the triangle, four for the quad.
    const vec3 centre = game::vr::car_body::face_centre(triangle);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(centre[k], k < 2 ? 4.0f / 3.0f : 1.0f) << k;
    EXPECT_EQ(game::vr::car_body::face_centre(quad), (vec3{0.5f, 0.5f, 0.0f}));

    // Each refused: the start index comes from ROM and must not wrap.
    struct broken_case {
        const char* name;
        uint32_t start, texture;
    };
    // The length of the ROM in words, which has to follow any change to two_faces.
    const uint32_t n = 27;
    // 0xFFFFFFFC + 6 wraps to 2 in 32 bits and would pass a plain end check. Starting at n - 5
    // leaves five words where six are needed, and n - 6 leaves just those six, with no flag word
    // after them to end the body.
    for (const broken_case& c : {broken_case{"an index near 2^32", 0xFFFFFFFCu, 0x40010},
                                 broken_case{"fewer than 6 words left", n - 5, 0x40010},
                                 broken_case{"no end flag", n - 6, 0x40010},
                                 broken_case{"a start past the end", n, 0x40010},
                                 broken_case{"a texture word out of range", 0, 0x3FFFF}}) {
        EXPECT_FALSE(game::vr::car_body::read_body_faces(m, board.entry(0x500200, c.start, c.texture))) << c.name;
    }
    // One infinite corner is enough to refuse the whole body, though the triangle after it is
    // finite in its own words.
    body_board unfinished(two_faces(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(game::vr::car_body::read_body_faces(*unfinished.machine, unfinished.entry(0x500200, 0, 0x40010)))
        << "a corner that is not finite";
}

TEST(VrCarBodies, PaintComesFromTheNearestFaceTurnedTheSameWay) {
    // Rival: a painted face turned like the player's far away (colour 0x20)
    // and a nearer one turned the other way (0x30). Player: one paint face.
    std::vector<uint32_t> w = {
        // rival at 0: far face with normal +z, near face with normal +x
        bits(0), bits(0), bits(5), bits(1), bits(0), bits(5),
        0x101, bits(0), bits(0), bits(1), bits(1), bits(1), bits(5), bits(0), bits(1), bits(5),
        0x1101, bits(1), bits(0), bits(0), bits(0), bits(0), bits(0.2f), bits(0), bits(1), bits(0.2f),
        0};
    // The player's body follows directly behind the rival's, so its start is the word count so
    // far, 27.
    const uint32_t player = static_cast<uint32_t>(w.size());
    for (uint32_t v : {bits(0), bits(0), bits(0), bits(1), bits(0), bits(0), 0x101u, bits(0), bits(0), bits(1),
                       bits(1), bits(1), bits(0), bits(0), bits(1), bits(0), 0u})
        w.push_back(v);
    body_board board(w);
    model1& m = *board.machine;
    auto& colours = m.render_memories.texture_ram;
    colours[0x20] = 31;
    colours[0x21] = 2;
    colours[0x40] = 19;
    // The rival's entry comes first and the player's second. The result gives, for the player's
    // face, the texture RAM index of the rival colour it should take.
    const auto table = game::vr::car_body::build_paint_mapping(m, board.entry(0x500200, 0, 0x40020),
                                                               board.entry(0x500208, player, 0x40040));
    ASSERT_TRUE(table);
    // The player's face lies at z = 0 with normal +z. The rival's face at z = 5 has the same
    // normal, while the one at z = 0.2 points along +x, so distance alone would choose wrongly.
    EXPECT_EQ(*table, (std::vector<int32_t>{0x20})) << "the face turned the same way, though farther";
}

// The followed car in a replay: its cockpit in the in-car view, its wheels
// when a rival is shown with the player's model.
struct cockpit_board : body_board {
    // One zero word will do for the polygon ROM, because these checks count objects and measure
    // matrices and read no faces.
    cockpit_board() : body_board({0}) {
        poke32(game::vr::player_record_address, player);
        // Both car records at rest: no speed, no steering, hand pose 0.
        for (uint32_t record : {player, rival})
            std::fill_n(machine->backup_ram.begin() + (record - 0x400000), 0x280, uint8_t{0});
        m().replay_view_active = true;
        // The hand table's fourteen entries name a valid model entry.
        std::vector<uint8_t>& rom = m().rom_regions[model1::regions::maincpu];
        // All fourteen pointers hold the same address, so a hand pose can't fail because of what
        // its entry names.
        for (uint32_t j = 0; j < 14; ++j)
            for (uint32_t b = 0; b < 4; ++b) rom[0xFD49C1 + 4 * j + b] = static_cast<uint8_t>(0x2E0740u >> (8 * b));
        game::vr::state_of(m())->player_model_rivals = true;
    }
    model1& m() { return *machine; }
    // Asks for the objects of one car record under a replay camera. A target of 0 follows the
    // player's car; a rival is followed by its record address. The callback accepts whatever it is
    // asked about, so it never thins out the result.
    std::vector<game::render_object> objects(uint32_t target, bool in_car, uint32_t record) {
        model1::replay_camera camera;
        camera.view = in_car ? 1 : 4;
        camera.follow = in_car;
        camera.target = target;
        camera.anchor_flag = true;
        m().replay_camera_override = camera;
        return game::vr::vr_replay_cockpit(m(), *game::vr::state_of(m()), [](uint32_t, uint32_t) { return true; },
                                           record, 0x1234);
    }
    // The records lie 0x280 bytes apart, the size cleared above, so the rival's starts where the
    // player's ends.
    static constexpr uint32_t player = 0x400D00, rival = 0x400F80;
};

TEST(VrCarBodies, CockpitAndWheelsOfTheFollowedCar) {
    cockpit_board b;
    b.machine->backup_ram[player_offset(cockpit_board::player) + 0x1AC] = 12;
    EXPECT_EQ(b.objects(0, true, cockpit_board::player).size(), 9u) << "hand pose 12 is drawn";
    EXPECT_TRUE(b.objects(0, false, cockpit_board::player).empty()) << "the player's car never gets wheels";
    EXPECT_TRUE(b.objects(0, true, cockpit_board::rival).empty()) << "not the followed car";
    b.machine->backup_ram[player_offset(cockpit_board::player) + 0x1AC] = 13;
    EXPECT_TRUE(b.objects(0, true, cockpit_board::player).empty()) << "hand pose 13 is refused";

    // A computer-driven rival at rest: four wheels, the rear ones wider
    // while the wheel switch is off, whatever its flag word says.
    b.poke32(cockpit_board::rival, 0x1F0000);
    // The switch byte at 0x191 is still zero from the constructor, so the set bits in the flag
    // word hide no wheel.
    std::vector<game::render_object> wheels = b.objects(cockpit_board::rival, false, cockpit_board::rival);
    ASSERT_EQ(wheels.size(), 4u);
    // Measures the first axis of the matrix. Turning a wheel leaves this length alone, so anything
    // other than 1 is widening.
    auto x_length = [](const game::render_object& o) {
        return std::sqrt(o.matrix[0] * o.matrix[0] + o.matrix[1] * o.matrix[1] + o.matrix[2] * o.matrix[2]);
    };
    EXPECT_FLOAT_EQ(x_length(wheels[0]), 1.0f);
    EXPECT_FLOAT_EQ(x_length(wheels[2]), 1.2f);
    // The nine cockpit objects counted for the player's car and the four wheels make 13.
    EXPECT_EQ(b.objects(cockpit_board::rival, true, cockpit_board::rival).size(), 13u) << "in the car: cockpit too";
    // The wheel switch lets the flag word hide wheels (bit 20 is wheel 0).
    b.machine->backup_ram[player_offset(cockpit_board::rival) + 0x191] = 1;
    b.poke32(cockpit_board::rival, 1u << 20);
    wheels = b.objects(cockpit_board::rival, false, cockpit_board::rival);
    ASSERT_EQ(wheels.size(), 3u);
    // With wheel 0 hidden the others move down one place, so index 2 is now the last wheel, a rear
    // one that was 1.2 wide before.
    EXPECT_FLOAT_EQ(x_length(wheels[2]), 1.0f) << "not widened with the switch on";
    game::vr::state_of(b.m())->player_model_rivals = false;
    EXPECT_TRUE(b.objects(cockpit_board::rival, false, cockpit_board::rival).empty());
}

} // namespace

namespace {

// Two bodies in the polygon ROM (the rival's of the paint test, the
// player's) named by model entries in the program ROM: the player's model
// table and the first rival row.
struct paint_board : body_board {
    static constexpr uint32_t rival_entry = 0x2A0000, player_entry = 0x2A0008, rear_entry = 0x2A0010;
    // Word indices into what bodies() returns. The rival's body is 27 words long, and player_start
    // must change with it.
    static constexpr uint32_t rival_start = 0, player_start = 27;
    paint_board() : body_board(bodies()) {
        rom32(rival_entry, rival_start);
        rom32(rival_entry + 4, 0x40020);
        rom32(player_entry, player_start);
        rom32(player_entry + 4, 0x40040);
        // These two numbers are never read as geometry; they are distinct values the rear view
        // test can recognise once they have been copied.
        rom32(rear_entry, 0x1234);
        rom32(rear_entry + 4, 0x45678);
        // The table slots hold addresses of model entries, not the entries themselves, so a lookup
        // goes from table to entry to polygon start.
        for (uint32_t k : {4u, 8u, 12u}) rom32(0xFCD235 + k, player_entry);
        for (uint32_t o : {12u, 8u, 0u}) rom32(0xFCD3C1 - o, rival_entry);
        poke32(game::vr::player_record_address, 0x400D00);
        auto& colours = machine->render_memories.texture_ram;
        colours[0x20] = 31;
        colours[0x21] = 2;
        colours[0x40] = 19;
        game::vr::state_of(*machine)->player_model_rivals = true;
    }
    // Static because its result is an argument of the base constructor and is needed before any
    // part of this object exists.
    static std::vector<uint32_t> bodies() {
        std::vector<uint32_t> w = {
            bits(0), bits(0), bits(5), bits(1), bits(0), bits(5),
            0x101, bits(0), bits(0), bits(1), bits(1), bits(1), bits(5), bits(0), bits(1), bits(5),
            0x1101, bits(1), bits(0), bits(0), bits(0), bits(0), bits(0.2f), bits(0), bits(1), bits(0.2f),
            0,
            bits(0), bits(0), bits(0), bits(1), bits(0), bits(0),
            0x101, bits(0), bits(0), bits(1), bits(1), bits(1), bits(0), bits(0), bits(1), bits(0),
            0};
        return w;
    }
    // The program ROM counterpart of poke32: the address is used directly as the index, and the
    // bytes go in low first.
    void rom32(uint32_t address, uint32_t value) {
        std::vector<uint8_t>& rom = machine->rom_regions[model1::regions::maincpu];
        for (uint32_t b = 0; b < 4; ++b) rom[address + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    // Starts as an object that shows the rival's own body. Texture and size differ from what a
    // replacement writes, so a field left untouched can be told from one that was set.
    struct fetched {
        uint32_t texture = 0x40001, polygon = rival_start, size = 7;
    };
    // The fields are passed by reference and changed in place. The mapping belongs to the caller
    // and lives on between calls, carrying the current record and the cache of tables.
    fetched paint(game::vr::rival_paint_mapping& mapping, uint32_t record) {
        fetched f;
        game::vr::vr_rival_paint(*machine, *game::vr::state_of(*machine), mapping, record, f.texture, f.polygon, f.size);
        return f;
    }
};

TEST(VrCarBodies, RivalsInThePlayersModelKeepTheirPaint) {
    paint_board b;
    game::vr::rival_paint_mapping mapping;
    const paint_board::fetched first = b.paint(mapping, 0x400F80);
    EXPECT_EQ(first.polygon, paint_board::player_start);
    EXPECT_EQ(first.texture, 0x40040u);
    EXPECT_EQ(first.size, 0u);
    ASSERT_EQ(mapping.record, 0x400F80u);
    ASSERT_NE(mapping.mapping, nullptr);
    EXPECT_EQ(*mapping.mapping, (std::vector<int32_t>{0x20}));
    const auto table = mapping.mapping;
    // 0x401200 is the next car record, 0x280 bytes on. The pointer comparison shows that the table
    // was reused and not built again with equal contents.
    b.paint(mapping, 0x401200);
    EXPECT_EQ(mapping.mapping, table) << "two rivals of one model pair share one table";
    EXPECT_EQ(mapping.cache.size(), 1u);

    // The effects hook repaints the object the mapping names, and only it.
    game::object_effects e = game::vr::vr_object_effects(*b.machine, *game::vr::state_of(*b.machine), 0x401200,
                                                         0x40040, paint_board::player_start, 0, nullptr, &mapping);
    // The mapping now names 0x401200, the record painted last, and the hook was asked for that
    // same record, so it has a surface step to offer.
    ASSERT_TRUE(e.surface);
    float normal[3] = {0, 0, 1};
    bool gather = false;
    game::surface_effects out;
    out.texture_word = 0x8402;
    e.surface(0, 0x101, normal, gather, out);
    // The table's entry is 0x20, and texture RAM holds 31 there. The 2 at the bottom of 0x8402 is
    // replaced by it, giving 0x841F.
    EXPECT_EQ(out.texture_word, 0x8400 | 31) << "the rival's colour number, the upper bits kept";

    struct unchanged_case {
        const char* name;
        uint32_t record;
    };
    for (const unchanged_case& c : {unchanged_case{"the player's own car", 0x400D00},
                                    unchanged_case{"not a car record", 0x400F81}}) {
        const paint_board::fetched f = b.paint(mapping, c.record);
        EXPECT_EQ(f.polygon, paint_board::rival_start) << c.name;
        // The calls before left a record in the mapping. A refused car must set it to 0, or the
        // effects hook could still take the old table for current.
        EXPECT_EQ(mapping.record, 0u) << c.name;
    }
    game::vr::state_of(*b.machine)->player_model_rivals = false;
    EXPECT_EQ(b.paint(mapping, 0x400F80).polygon, paint_board::rival_start) << "the arcade's rivals";
}

TEST(VrCarBodies, TheRearViewShowsThePlayersOwnBody) {
    paint_board b;
    constexpr uint32_t player = 0x400D00;
    std::fill_n(b.machine->backup_ram.begin() + player_offset(player), 0x280, uint8_t{0});
    // The record holds addresses of model entries: the car's body at 0xA2 and the body for the
    // rear view at 0x18.
    b.poke32(player + 0xA2, paint_board::player_entry);
    b.poke32(player + 0x18, paint_board::rear_entry);
    struct rear_case {
        const char* name;
        uint32_t view_word, record, polygon;
        bool replaced;
    };
    // The first case meets all the conditions, and each of the others breaks one of them, so no
    // condition can hide behind another.
    for (const rear_case& c : {rear_case{"the rear view", 2, player, paint_board::player_start, true},
                               rear_case{"the word at 0x501A28 other than 2", 1, player, paint_board::player_start, false},
                               rear_case{"another car", 2, 0x400F80, paint_board::player_start, false},
                               rear_case{"not the body polygon", 2, player, 99, false}}) {
        b.poke32(0x501A28, c.view_word);
        uint32_t texture = 0x40001, polygon = c.polygon, size = 3;
        game::vr::vr_rear_view_body(*b.machine, c.record, texture, polygon, size);
        // A replacement takes both words from the rear entry and sets the size to 0; a refused one
        // leaves all three values as they came in.
        EXPECT_EQ(polygon, c.replaced ? 0x1234u : c.polygon) << c.name;
        EXPECT_EQ(texture, c.replaced ? 0x45678u : 0x40001u) << c.name;
        EXPECT_EQ(size, c.replaced ? 0u : 3u) << c.name;
    }
}

} // namespace
