// The camera repair of a slot pairing, on scenes built in world space and
// seen by a moving camera: the simple re-pairing of repairable slots, the
// seeded prediction, objects fixed to the camera, anchors, the cut verdict,
// new world objects, deferred slots, the ring of records, and a static world
// under random camera moves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "blend/slot_pairing.h"
#include "board/model1.h"
#include "game/video_profile.h"
#include "tests/support/video_board.h"

namespace {

using mat9 = std::array<double, 9>;  // row-major
using vec = std::array<double, 3>;

constexpr double pi = 3.14159265358979323846;

mat9 mul(const mat9& a, const mat9& b) {
    mat9 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return c;
}
vec mul(const mat9& a, const vec& v) {
    return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
            a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}
// A turn of `degrees` about a unit axis.
mat9 turn(double degrees, vec axis = {0, 1, 0}) {
    const double a = degrees * pi / 180.0, c = std::cos(a), s = std::sin(a), x = axis[0], y = axis[1], z = axis[2];
    return {c + x * x * (1 - c),     x * y * (1 - c) - z * s, x * z * (1 - c) + y * s,
            y * x * (1 - c) + z * s, c + y * y * (1 - c),     y * z * (1 - c) - x * s,
            z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)};
}
constexpr mat9 identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// An object in the world: its axes (columns) and position.
struct thing {
    uint32_t model = 0;
    mat9 axes = identity;
    vec at{};
    bool faces_camera = false;  // a sprite: its axes stay the camera's
};
// The camera: world to camera space is p -> turn·(p - eye).
struct eye {
    mat9 turn = identity;
    vec at{};
};

object_slot seen(const thing& o, const eye& e) {
    const mat9 axes = o.faces_camera ? identity : mul(e.turn, o.axes);
    const vec p = mul(e.turn, vec{o.at[0] - e.at[0], o.at[1] - e.at[1], o.at[2] - e.at[2]});
    object_slot s;
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) s.matrix[size_t(3 * k + r)] = float(axes[size_t(3 * r + k)]);
    for (int r = 0; r < 3; ++r) s.matrix[size_t(9 + r)] = float(p[size_t(r)]);
    s.models = {o.model};
    return s;
}

logic_frame frame_of(int32_t number, const std::vector<thing>& things, const eye& e) {
    logic_frame f;
    f.frame = number;
    for (const thing& o : things) f.slots.push_back(seen(o, e));
    return f;
}

// Objects spread around a point ahead, each of its own model from `first`
// with its own axes.
std::vector<thing> scenery(int count, uint32_t first, uint32_t seed, vec centre = {0, 0, 100}, double spread = 40) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<thing> out;
    for (int i = 0; i < count; ++i) {
        thing o;
        o.model = first + uint32_t(i);
        o.axes = turn(180.0 * unit(random), {0, 1, 0});
        o.at = {centre[0] + spread * unit(random), centre[1] + 0.3 * spread * unit(random),
                centre[2] + spread * unit(random)};
        out.push_back(o);
    }
    return out;
}

std::vector<int32_t> same_order(const logic_frame& p, const logic_frame& c) {
    std::vector<int32_t> pairing(c.slots.size());
    for (size_t u = 0; u < pairing.size(); ++u) pairing[u] = u < p.slots.size() ? int32_t(u) : pair_none;
    return pairing;
}

// As the blend does before each call.
int repair(model1& m, const logic_frame& p, const logic_frame& c, std::vector<int32_t>& pairing,
           std::vector<char> repairable = {}) {
    repairable.resize(c.slots.size(), 0);
    m.camera_step_cut = m.camera_step_continuous = m.camera_matrices_ready = false;
    m.camera_residuals.assign(c.slots.size(), -1.0f);
    m.loose_pairs.assign(c.slots.size(), 0);
    return m.repair_by_camera(p, c, pairing, repairable);
}

const camera_motion* record_to(const model1& m, int32_t to) {
    for (const camera_motion& r : m.camera_motions)
        if (r.to_frame == to) return &r;
    return nullptr;
}

constexpr uint32_t world_first = 800;  // models 800-899 are fixed in the world

test_support::video_game untracked_game{"m1repair"};
test_support::video_game tracked_game{"m1repairtrack", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.camera_tracking = true;
    v.world_object_ranges = {world_first, world_first + 100};
    return v;
}()};
test_support::video_game anchored_game{"m1repairanchor", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.world_object_ids = {900};
    return v;
}()};

// A camera moving ahead and turning a little each frame.
eye moving_eye(int frame, double step = 2.0, double yaw = 0.5) {
    return {turn(yaw * frame), {0.0, 0.0, step * frame}};
}

TEST(camera_repair, untracked_repairs_only_repairable_slots) {
    // Twenty objects, two of them look-alikes (model 77) that the list
    // order paired the wrong way round.
    std::vector<thing> things = scenery(20, 100, 1);
    things[3].model = things[7].model = 77;
    const logic_frame p = frame_of(10, things, moving_eye(10));
    std::vector<thing> swapped = things;
    std::swap(swapped[3], swapped[7]);
    const logic_frame c = frame_of(11, swapped, moving_eye(11));

    struct Case {
        const char* name;
        std::vector<char> repairable;
        std::vector<int32_t> expected;  // slots 3 and 7
        int count;
    };
    std::vector<char> only_3(20, 0), both(20, 0);
    only_3[3] = 1;
    both[3] = both[7] = 1;
    const Case cases[] = {
        {"none repairable", {}, {3, 7}, 0},
        {"slot 3 repairable", only_3, {7, 7}, 1},
        {"both repairable", both, {7, 3}, 2},
    };
    for (const Case& cs : cases) {
        auto m = untracked_game.make_board();
        std::vector<int32_t> pairing = same_order(p, c);
        EXPECT_EQ(repair(*m, p, c, pairing, cs.repairable), cs.count) << cs.name;
        EXPECT_EQ(pairing[3], cs.expected[0]) << cs.name;
        EXPECT_EQ(pairing[7], cs.expected[1]) << cs.name;
        for (size_t u = 0; u < 20; ++u)
            if (u != 3 && u != 7) {
                EXPECT_EQ(pairing[u], int32_t(u)) << cs.name;
                EXPECT_LE(m->camera_residuals[u], 0.02f) << cs.name << " slot " << u;
            }
        EXPECT_GT(m->camera_residuals[3], 0.02f) << cs.name << ": residuals are those of the fit";
        // A record per call, a verdict, but no camera matrices.
        const camera_motion* r = record_to(*m, 11);
        ASSERT_NE(r, nullptr) << cs.name;
        EXPECT_EQ(r->from_frame, 10);
        EXPECT_TRUE(r->valid) << cs.name;
        EXPECT_NEAR(r->turn_degrees, 0.5, 1e-3) << cs.name;
        EXPECT_FALSE(m->camera_step_cut) << cs.name;
        EXPECT_FALSE(m->camera_step_continuous) << cs.name << ": no record before";
        EXPECT_FALSE(m->camera_matrices_ready) << cs.name;
        EXPECT_TRUE(m->camera_matrices.empty()) << cs.name;
    }

    // Seven correspondences are too few for a fit.
    auto m = untracked_game.make_board();
    const logic_frame p7 = frame_of(10, std::vector<thing>(things.begin(), things.begin() + 7), moving_eye(10));
    const logic_frame c7 = frame_of(11, std::vector<thing>(things.begin(), things.begin() + 7), moving_eye(11));
    std::vector<int32_t> pairing = same_order(p7, c7);
    EXPECT_EQ(repair(*m, p7, c7, pairing), 0);
    EXPECT_EQ(record_to(*m, 11), nullptr);
    EXPECT_FALSE(m->camera_step_cut);
}

TEST(camera_repair, seeded_prediction_and_objects_fixed_to_the_camera) {
    std::vector<thing> things = scenery(20, 100, 2);
    things[4].model = things[15].model = 77;
    // A cockpit: it stays where it is in camera space while the camera moves.
    auto with_cockpit = [&](std::vector<thing> list, int frame) {
        const eye e = moving_eye(frame);
        thing cockpit;
        cockpit.model = 500;
        cockpit.faces_camera = true;
        // World position that lands at (0, 1, 4) in camera space.
        const vec local{0, 1, 4};
        const mat9& t = e.turn;
        const vec back{t[0] * local[0] + t[3] * local[1] + t[6] * local[2],
                       t[1] * local[0] + t[4] * local[1] + t[7] * local[2],
                       t[2] * local[0] + t[5] * local[1] + t[8] * local[2]};
        cockpit.at = {back[0] + e.at[0], back[1] + e.at[1], back[2] + e.at[2]};
        list.push_back(cockpit);
        return frame_of(frame, list, e);
    };
    auto m = tracked_game.make_board();
    const logic_frame f1 = with_cockpit(things, 1), f2 = with_cockpit(things, 2);
    std::vector<int32_t> pairing = same_order(f1, f2);
    repair(*m, f1, f2, pairing);
    ASSERT_NE(record_to(*m, 2), nullptr);
    ASSERT_TRUE(record_to(*m, 2)->valid);
    EXPECT_GT(m->camera_residuals[20], 0.3f) << "without a seed the cockpit is a poor correspondence";

    std::vector<thing> swapped = things;
    std::swap(swapped[4], swapped[15]);
    const logic_frame f3 = with_cockpit(swapped, 3);
    pairing = same_order(f2, f3);
    // The prediction from the record of 1 -> 2 mends the look-alikes
    // uncounted; everything then fits the camera.
    EXPECT_EQ(repair(*m, f2, f3, pairing), 0);
    EXPECT_EQ(pairing[4], 15);
    EXPECT_EQ(pairing[15], 4);
    EXPECT_TRUE(m->camera_step_continuous);
    EXPECT_TRUE(m->camera_matrices_ready);
    for (size_t u = 0; u < 20; ++u) EXPECT_LE(m->camera_residuals[u], 0.02f) << "slot " << u;
    // The cockpit takes no part: its residual is the caller's -1, its pairing unchanged.
    EXPECT_EQ(m->camera_residuals[20], -1.0f);
    EXPECT_EQ(pairing[20], 20);
    EXPECT_EQ(m->loose_pairs[20], 0);
}

TEST(camera_repair, camera_matrices_and_slots_the_camera_does_not_explain) {
    // A slow camera: object 5 turns on its own by 10 degrees, object 6 rides
    // along with the camera for a frame (it stays put on the screen).
    const std::vector<thing> things = scenery(20, 100, 11);
    auto m = tracked_game.make_board();
    auto at = [](int frame) { return moving_eye(frame, 0.5, 0.0); };
    const logic_frame f1 = frame_of(1, things, at(1)), f2 = frame_of(2, things, at(2));
    std::vector<int32_t> pairing = same_order(f1, f2);
    repair(*m, f1, f2, pairing);
    std::vector<thing> later = things;
    later[5].axes = mul(turn(10), later[5].axes);
    later[6].at[2] += at(3).at[2] - at(2).at[2];
    const logic_frame f3 = frame_of(3, later, at(3));
    pairing = same_order(f2, f3);
    EXPECT_EQ(repair(*m, f2, f3, pairing), 0);
    ASSERT_TRUE(m->camera_matrices_ready);
    EXPECT_EQ(m->camera_residuals[5], -1.0f) << "turned on its own";
    EXPECT_EQ(m->camera_residuals[6], -1.0f) << "still on the screen";
    for (size_t u = 0; u < 20; ++u) {
        EXPECT_EQ(pairing[u], int32_t(u));
        if (u == 5 || u == 6) continue;
        EXPECT_GE(m->camera_residuals[u], 0.0f) << "slot " << u;
        EXPECT_LE(m->camera_residuals[u], 0.02f) << "slot " << u;
        // The camera matrix is the object's pose in the earlier frame, as
        // nearly as the fit (which the rider pulls a little) has it.
        const object_slot truth = seen(things[u], at(2));
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(m->camera_matrices[u][size_t(i)], truth.matrix[size_t(i)], i < 9 ? 1e-3 : 0.05)
                << "slot " << u << " element " << i;
    }
}

TEST(camera_repair, anchors_must_lie_together) {
    struct Case {
        double apart;
        bool record;
    };
    for (const Case& c : {Case{0.5, true}, Case{0.99, true}, Case{1.5, false}}) {
        std::vector<thing> things = scenery(3, 100, 3);
        thing anchor;
        anchor.model = 900;
        anchor.axes = turn(30);
        anchor.at = {5, 0, 80};
        things.push_back(anchor);
        anchor.at[0] += c.apart;
        things.push_back(anchor);
        auto m = anchored_game.make_board();
        const eye e1{turn(1), {0, 0, 0}}, e2{turn(2), {1, 0, 2}};
        const logic_frame p = frame_of(10, things, e1), cf = frame_of(11, things, e2);
        std::vector<int32_t> pairing = same_order(p, cf);
        repair(*m, p, cf, pairing);
        const camera_motion* r = record_to(*m, 11);
        ASSERT_EQ(r != nullptr, c.record) << "anchors " << c.apart << " apart";
        if (!r) continue;
        // The anchors' own axes give the turn: 1 degree about the vertical.
        EXPECT_NEAR(r->turn_degrees, 1.0, 1e-3);
        const mat9 expected = turn(1);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(r->rotation[size_t(i)], expected[size_t(i)], 1e-5);
        for (size_t u = 0; u < cf.slots.size(); ++u) EXPECT_LE(m->camera_residuals[u], 0.02f);
    }
}

TEST(camera_repair, cut_verdicts) {
    // Scenery around (0, 0, 100): an orbit about that point moves little
    // there whatever the turn, a push moves everything along.
    struct Case {
        const char* name;
        double degrees;            // orbit about the scenery's centre
        double push;               // the camera moves ahead by this much
        bool sprites;              // the objects' axes stay the camera's
        int before;                // 0 no record before, 1 a consistent calm one, 2 one that moved
        bool cut;
    };
    const Case cases[] = {
        {"20 degrees, scenery turns with the camera", 20, 0, false, 0, true},
        {"20 degrees, sprites", 20, 0, true, 0, false},
        {"10 degrees, scenery, calm", 10, 0, false, 0, false},
        {"still, motion 0.05", 0, 5, false, 0, false},
        {"still, motion 0.15, nothing before", 0, 15, false, 0, true},
        {"still, motion 0.15, consistent before", 0, 15, false, 1, false},
        {"still, motion 0.15, moving before", 0, 15, false, 2, false},
        {"still, motion 0.3, consistent before", 0, 30, false, 1, true},
    };
    for (const Case& c : cases) {
        std::vector<thing> things = scenery(24, 100, 4, {0, 0, 100}, 10);
        for (thing& o : things) o.faces_camera = c.sprites;
        const mat9 orbit = turn(c.degrees);
        const vec centre{0, 0, 100};
        // Seen from the orbiting eye, the scene is the first view turned
        // about the centre: camera-space positions p -> orbit·(p - centre) + centre - push.
        logic_frame p = frame_of(10, things, eye{});
        logic_frame cf = p;
        cf.frame = 11;
        for (object_slot& s : cf.slots) {
            const vec q{s.matrix[9], s.matrix[10], s.matrix[11] - centre[2]};
            const vec moved = mul(orbit, q);
            s.matrix[9] = float(moved[0]);
            s.matrix[10] = float(moved[1]);
            s.matrix[11] = float(moved[2] + centre[2] - c.push);
            if (!c.sprites)
                for (int k = 0; k < 3; ++k) {
                    const vec axis = mul(orbit, vec{s.matrix[size_t(3 * k)], s.matrix[size_t(3 * k + 1)],
                                                    s.matrix[size_t(3 * k + 2)]});
                    for (int e = 0; e < 3; ++e) s.matrix[size_t(3 * k + e)] = float(axis[size_t(e)]);
                }
        }
        auto m = untracked_game.make_board();
        if (c.before) {
            camera_motion& r = m->camera_motions[5];
            r.from_frame = 9;
            r.to_frame = 10;
            r.mean_shift = {0, 0, -c.push};
            r.relative_motion = c.before == 2 ? 0.05 : 0.0;
            if (c.before == 2) r.mean_shift = {8, 0, 0};
        }
        std::vector<int32_t> pairing = same_order(p, cf);
        repair(*m, p, cf, pairing);
        const camera_motion* r = record_to(*m, 11);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_NEAR(r->turn_degrees, c.degrees, 1e-3) << c.name;
        EXPECT_EQ(m->camera_step_cut, c.cut) << c.name << " (motion " << r->relative_motion << ")";
        EXPECT_EQ(m->camera_step_continuous, !c.cut && c.before != 0) << c.name;
        EXPECT_EQ(r->valid, !c.cut) << c.name;
    }
}

// A convoy of objects driving together outnumbers the world objects. Ten
// sprites (whose axes tell nothing) get the fit taken again over the world
// objects alone; six are too few for that, but their own axes propose the
// camera's turn.
TEST(camera_repair, world_objects_outvoted_by_a_convoy) {
    struct Case {
        const char* name;
        int world;
        bool sprites;
    };
    for (const Case& c : {Case{"ten sprites: the world refit", 10, true}, Case{"six with axes: their turn", 6, false}}) {
        std::vector<thing> world = scenery(c.world, world_first, 9);
        for (thing& o : world) o.faces_camera = c.sprites;
        const std::vector<thing> convoy = scenery(20, 100, 10, {0, 0, 90}, 20);
        auto scene = [&](int frame) {
            std::vector<thing> list = world;
            for (thing o : convoy) {
                o.at[0] += 8.0 * frame;
                list.push_back(o);
            }
            return frame_of(10 + frame, list, eye{turn(0.3 * frame), {0, 0, 1.0 * frame}});
        };
        auto m = tracked_game.make_board();
        const logic_frame p = scene(0), cf = scene(1);
        std::vector<int32_t> pairing = same_order(p, cf);
        repair(*m, p, cf, pairing);
        const camera_motion* r = record_to(*m, 11);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_NEAR(r->turn_degrees, 0.3, 1e-3) << c.name;
        const size_t n = cf.slots.size(), w = size_t(c.world);
        for (size_t u = 0; u < w; ++u) EXPECT_LE(m->camera_residuals[u], 0.02f) << c.name << " world slot " << u;
        for (size_t u = w; u < n; ++u) EXPECT_GT(m->camera_residuals[u], 0.02f) << c.name << " convoy slot " << u;
    }
}

TEST(camera_repair, a_new_world_object_comes_from_where_the_camera_says) {
    std::vector<thing> things = scenery(20, world_first, 5);
    thing newcomer;
    newcomer.model = world_first + 50;
    newcomer.axes = turn(70, {0.6, 0.8, 0});
    newcomer.at = {12, -3, 140};
    auto m = tracked_game.make_board();
    const logic_frame f1 = frame_of(1, things, moving_eye(1)), f2 = frame_of(2, things, moving_eye(2));
    std::vector<int32_t> pairing = same_order(f1, f2);
    repair(*m, f1, f2, pairing);
    std::vector<thing> more = things;
    more.push_back(newcomer);
    const logic_frame f3 = frame_of(3, more, moving_eye(3));
    pairing = same_order(f2, f3);
    EXPECT_EQ(repair(*m, f2, f3, pairing), 1);
    EXPECT_EQ(pairing[20], pair_camera);
    EXPECT_EQ(m->camera_residuals[20], 0.0f);
    ASSERT_TRUE(m->camera_matrices_ready);
    // Its true pose in the previous frame's camera space.
    const object_slot truth = seen(newcomer, moving_eye(2));
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(m->camera_matrices[20][size_t(i)], truth.matrix[size_t(i)], i < 9 ? 1e-4 : 2e-3) << "element " << i;
    for (size_t u = 0; u < 20; ++u) EXPECT_EQ(pairing[u], int32_t(u));
}

TEST(camera_repair, a_newcomer_beside_a_moving_object_follows_it) {
    // A car drives across a still scene; an object appears beside it.
    const std::vector<thing> statics = scenery(16, world_first, 6);
    auto car_at = [](int frame) {
        thing car;
        car.model = 50;
        car.at = {-20.0 + 6.0 * frame, 0, 60};
        return car;
    };
    auto scene = [&](int frame, bool with_newcomer) {
        std::vector<thing> list = statics;
        list.push_back(car_at(frame));
        if (with_newcomer) {
            thing newcomer;
            newcomer.model = 60;
            newcomer.at = car_at(frame).at;
            newcomer.at[0] += 3;
            list.push_back(newcomer);
        }
        return frame_of(10 + frame, list, moving_eye(frame, 1.0, 0.0));
    };
    auto m = tracked_game.make_board();
    for (int f = 0; f < 2; ++f) {
        const logic_frame p = scene(f, false), c = scene(f + 1, false);
        std::vector<int32_t> pairing = same_order(p, c);
        repair(*m, p, c, pairing);
    }
    const camera_motion* last = record_to(*m, 12);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->residuals.size(), 17u) << "the full repair shares its residuals";
    EXPECT_GT(last->residuals[16], 0.05f) << "the car moved";

    const logic_frame p = scene(2, false), c = scene(3, true);
    std::vector<int32_t> pairing = same_order(p, c);
    repair(*m, p, c, pairing);
    EXPECT_EQ(pairing[16], 16) << "the car keeps its partner";
    EXPECT_EQ(pairing[17], pair_camera);
    EXPECT_EQ(m->loose_pairs[17], 1);
    // Its previous matrix: its own, moved back by the car's step.
    const object_slot& now = c.slots[17];
    const float car_step = c.slots[16].matrix[9] - p.slots[16].matrix[9];
    EXPECT_NEAR(m->camera_matrices[17][9], now.matrix[9] - car_step, 1e-3);
    EXPECT_NEAR(m->camera_matrices[17][11], now.matrix[11] - (c.slots[16].matrix[11] - p.slots[16].matrix[11]), 1e-3);
    // A deferred slot's residual is not handed on to the next step.
    EXPECT_EQ(m->camera_residuals[17], 0.0f);
    const camera_motion* shared = record_to(*m, 13);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->residuals.size(), 18u);
    EXPECT_EQ(shared->residuals[17], -1.0f);
}

TEST(camera_repair, the_ring_of_records_wraps) {
    const std::vector<thing> things = scenery(10, 100, 7);
    auto m = untracked_game.make_board();
    auto step = [&](int from, int to) {
        const logic_frame p = frame_of(from, things, moving_eye(from)), c = frame_of(to, things, moving_eye(to));
        std::vector<int32_t> pairing = same_order(p, c);
        repair(*m, p, c, pairing);
    };
    for (int f = 100; f < 116; ++f) step(f, f + 1);
    EXPECT_EQ(m->camera_motion_next, 0);
    EXPECT_EQ(m->camera_motions[15].to_frame, 116);
    step(116, 117);
    EXPECT_EQ(m->camera_motion_next, 1);
    EXPECT_EQ(m->camera_motions[0].to_frame, 117);
    EXPECT_EQ(m->camera_motions[1].to_frame, 102);
    // The same later frame again overwrites its own record.
    step(115, 117);
    EXPECT_EQ(m->camera_motion_next, 1);
    EXPECT_EQ(m->camera_motions[0].from_frame, 115);
    EXPECT_EQ(m->camera_motions[1].to_frame, 102);
}

TEST(camera_repair, a_static_world_fits_any_small_move) {
    std::mt19937 random(8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 24; ++trial) {
        const std::vector<thing> things = scenery(30, world_first, 100 + uint32_t(trial), {0, 0, 120}, 60);
        vec axis{unit(random), unit(random), unit(random)};
        const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (double& a : axis) a /= l;
        const eye e1{turn(30 * unit(random)), {0, 0, 0}};
        const eye e2{mul(turn(10 * std::fabs(unit(random)), axis), e1.turn), {5 * unit(random), 5 * unit(random), 5 * unit(random)}};
        auto m = (trial % 2 ? tracked_game : untracked_game).make_board();
        const logic_frame p = frame_of(10, things, e1), c = frame_of(11, things, e2);
        std::vector<int32_t> pairing = same_order(p, c);
        repair(*m, p, c, pairing);
        for (size_t u = 0; u < c.slots.size(); ++u) {
            EXPECT_GE(m->camera_residuals[u], 0.0f) << "trial " << trial << " slot " << u;
            EXPECT_LE(m->camera_residuals[u], 0.02f) << "trial " << trial << " slot " << u;
            EXPECT_EQ(pairing[u], int32_t(u)) << "trial " << trial;
        }
    }
}

} // namespace
