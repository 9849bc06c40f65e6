// Wing War's cameras for frame blending (taken in play from the matrix before
// a list position, fitted in the credits from point pairs) and its horizon
// and ground on a widened picture, through the hooks on a synthetic machine.
#include "game/wingwar/cameras.h"
#include "game/wingwar/wingwar_game.h"

#include "tests/support/synthetic_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace {

using test_support::synthetic_machine;
using matrix12 = std::array<float, 12>;

// A proper rotation (about x, then y), as three columns.
std::array<float, 9> rotation(double ax, double ay) {
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    // R = Rx(ax) * Ry(ay)
    const double r[3][3] = {{cy, 0, sy}, {sx * sy, cx, -sx * cy}, {-cx * sy, sx, cx * cy}};
    // Column j lands in elements 3j to 3j + 2, the layout of the first nine entries of a matrix12.
    // With ax = 0 and ay a quarter turn the result is 0, 0, -1, then 0, 1, 0, then 1, 0, 0.
    std::array<float, 9> columns{};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) columns[size_t(3 * j + k)] = float(r[k][j]);
    return columns;
}

// Computes q = R p + t with R stored as columns, so component k takes elements k, 3 + k and 6 + k.
// The tests use it as the reference for what the hooks must undo or recover.
std::array<float, 3> apply(const std::array<float, 9>& r, const std::array<float, 3>& p, const std::array<float, 3>& t) {
    std::array<float, 3> q{};
    for (int k = 0; k < 3; ++k) q[size_t(k)] = r[size_t(k)] * p[0] + r[size_t(3 + k)] * p[1] + r[size_t(6 + k)] * p[2] + t[size_t(k)];
    return q;
}

// The tolerance is absolute and the same for rotation and translation, so it has to allow for the
// rounding of the largest positions a test uses.
void expect_near(const matrix12& got, const matrix12& want, float tolerance, const std::string& name) {
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << name << " element " << i;
}

// The game in play writing the camera before list position w of a list:
// the matrix that places the scenery record at `a`, whose position is p.
struct PlaySetup {
    // The record is reached through the node: the 32-bit value at node - 6 holds the record's ROM
    // address.
    static constexpr uint32_t node = 0x40C300, record = 0x230000;
    synthetic_machine m{"wingwar"};
    // Only the bits under 0x610000 choose the list's base: 0x600010 gives 0x600000 and 0x610400
    // gives 0x610000. The matrix is written from that base whatever the low bits are, so the
    // capture has to drop them too.
    uint32_t cursor = 0x600010;
    // Writes below run with the program counter away from the game's
    // writers, so that the hooks they fire leave the lists alone.
    void place(const std::array<float, 3>& p) {
        m.set_pc(0);
        m.poke32(node - 6, record);
        // The position is three floats at record + 0, + 4 and + 8, stored low byte first in the
        // program ROM image.
        std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i) image[record + 4 * uint32_t(k) + uint32_t(i)] = uint8_t(std::bit_cast<uint32_t>(p[size_t(k)]) >> (8 * i));
    }
    void write_matrix(uint32_t w, const matrix12& c) {
        m.set_pc(0);
        // A list position is two bytes, so the matrix starts 46 bytes before position w and its 48
        // bytes end with that position's own two. For w = 41 it fills offsets 36 to 83 from the
        // list's base.
        for (uint32_t i = 0; i < 12; ++i) m.poke_float((cursor & 0x610000) + 2 * w - 46 + 4 * i, c[i]);
    }
    void capture(uint32_t w) {
        // The hook reads machine state, not arguments: the cursor in R14, the node in R21 and the
        // program counter of the game's matrix writer. All three must be set before the callback,
        // after write_matrix has run with the same w and cursor.
        m.set_register(14, cursor);
        m.set_register(21, node);
        m.set_pc(game::wingwar::play_camera_pc);
        // The callback takes the position by reference and can move it, as the scenery pass does.
        // A camera capture must add no objects and leave it alone.
        uint32_t position = w;
        EXPECT_TRUE(m->callbacks.extra_objects(position).empty());
        EXPECT_EQ(position, w);
    }
};

// The listed matrix places a record at p, so its translation is R p + t, and the capture must take
// R p off again. With R the identity, p = (10, 0, 0) and a listed translation of (12, 0, 5), the
// camera's translation is (2, 0, 5).
TEST(WingwarCameras, PlayCaptureGivesTheCameraOfTheWorldOrigin) {
    const std::array<float, 9> r = rotation(0.3, -1.1);
    const std::array<float, 3> p = {1200.0f, -40.0f, 5300.0f}, camera_t = {-15.0f, 22.0f, 640.0f};
    const std::array<float, 3> placed = apply(r, p, camera_t);
    // A fresh machine for each cursor keeps a view captured for one list from satisfying the
    // checks on the other.
    for (uint32_t cursor : {0x600010u, 0x610400u}) {
        PlaySetup s;
        s.cursor = cursor;
        s.place(p);
        s.write_matrix(41, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], placed[0], placed[1], placed[2]});
        // The lifetime checks below count from this frame number, which is the one current when
        // the capture runs.
        s.m->frame_number = 10;
        s.capture(41);
        const int list = cursor >= 0x610000 ? 1 : 0;
        const std::optional<matrix12> v = s.m->callbacks.view_override(list);
        ASSERT_TRUE(v) << std::hex << cursor;
        // The tolerance covers float rounding: the positions run to thousands, where neighbouring
        // floats lie about 0.0005 apart, and the subtraction carries that error into a small
        // result.
        expect_near(*v, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], camera_t[0], camera_t[1], camera_t[2]},
                    5e-3f, "list " + std::to_string(list));
        EXPECT_FALSE(s.m->callbacks.view_override(1 - list)) << "the other list has none";
        // Two frames later still; three frames later nothing.
        s.m->frame_number = 12;
        EXPECT_TRUE(s.m->callbacks.view_override(list));
        s.m->frame_number = 13;
        EXPECT_FALSE(s.m->callbacks.view_override(list));
    }
}

TEST(WingwarCameras, ZeroMatrixGivesNoCameraForTheFrame) {
    PlaySetup s;
    s.place({1, 2, 3});
    const std::array<float, 9> r = rotation(0.2, 0.4);
    s.write_matrix(41, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 1, 2, 3});
    s.m->frame_number = 20;
    s.capture(41);
    ASSERT_TRUE(s.m->callbacks.view_override(0));
    // Only the nine rotation elements are zero. The translation of 7, 8, 9 shows that a zero
    // rotation alone is enough to mean no camera.
    s.write_matrix(41, {0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9});
    s.m->frame_number = 21;
    s.capture(41);
    EXPECT_FALSE(s.m->callbacks.view_override(0)) << "the earlier camera is not kept either";
    // The camera of frame 20 would still be young enough at frame 21, so its absence has to come
    // from the new capture. The stamp of 21 confirms that the empty capture replaced it.
    EXPECT_EQ(game::wingwar::state_of(s.m.machine())->list_views[0].frame, 21u);
}

TEST(WingwarCamerasDeathTest, PlayCaptureOfDataTheGameCannotHoldStopsTheProgram) {
    // In this style the child process runs the test binary again from the start up to the death
    // statement, instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<float, 9> r = rotation(0.2, 0.4);
    const struct Case {
        std::string message;
        std::function<void(PlaySetup&)> act;
    } cases[] = {
        {"Wing War interpolation: invalid camera matrix cursor 005ffffe/0029",
         [](PlaySetup& s) {
             // This cursor lies just below 0x600000, the base of list 0. The next case keeps a
             // good cursor but uses w = 21, where the matrix would start at 2 * 21 - 46 = -4,
             // before the list.
             s.cursor = 0x5FFFFE;
             s.capture(41);
         }},
        {"Wing War interpolation: invalid camera matrix cursor 00600010/0015", [](PlaySetup& s) { s.capture(21); }},
        {"Wing War draw distance: invalid scenery ROM address 002ffff6",
         [](PlaySetup& s) {
             // The address is ten bytes below 0x300000, so a twelve-byte position read from there
             // would run past that boundary.
             s.m.poke32(PlaySetup::node - 6, 0x2FFFF6);
             s.capture(41);
         }},
        {"Wing War interpolation: invalid scenery camera rotation for record 00230000",
         [](PlaySetup& s) {
             // The first column has length 1.02 while the other two are unit vectors, so the
             // matrix is close to a rotation but too far off to be accepted.
             s.write_matrix(41, {1.02f, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
             s.capture(41);
         }},
        {"Wing War interpolation: non-finite camera for record 00230000",
         [r, inf](PlaySetup& s) {
             // The rotation written next is a proper one, so the rotation check passes and the
             // infinity shows up only in the computed camera.
             s.place({inf, 0, 0});
             s.write_matrix(41, {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 0, 0, 0});
             s.capture(41);
         }},
    };
    // Each case gets its own machine inside the child process, so no broken state carries over.
    // The anchors in the pattern demand that the message is all that reaches stderr.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                PlaySetup s;
                s.place({1, 2, 3});
                c.act(s);
            },
            ::testing::ExitedWithCode(1), "^" + c.message + "\n$")
            << c.message;
}

// The credits: an object at R24 + 8 and the position the game wrote for it
// before list position w, called from the credits' caller.
struct CreditsSetup {
    static constexpr uint32_t object = 0x40D000, stack = 0x40E800;
    synthetic_machine m{"wingwar"};
    uint32_t cursor = 0x600000;
    uint32_t caller = game::wingwar::credits_camera_caller;
    // Plays one credits write: p goes to the object, q to the list, and the registers are set as
    // the writer would have them before the hook is called. Calls within one frame accumulate
    // samples.
    void sample(uint32_t w, const std::array<float, 3>& p, const std::array<float, 3>& q) {
        m.set_pc(0);
        for (int k = 0; k < 3; ++k) {
            m.poke_float(object + 8 + 4 * uint32_t(k), p[size_t(k)]);
            // The three floats end with position w's own two bytes, as the matrix does in play:
            // for w = 31 they fill offsets 52 to 63.
            m.poke_float((cursor & 0x610000) + 2 * w - 10 + 4 * uint32_t(k), q[size_t(k)]);
        }
        // The hook tells the credits from other users of the same writer by the return address on
        // top of the stack, so the caller must be stored where the stack pointer points.
        m.poke32(stack, caller);
        m.set_register(v60_device::R_SP, stack);
        m.set_register(24, object);
        m.set_register(11, cursor);
        m.set_pc(game::wingwar::credits_camera_pc);
        uint32_t position = w;
        EXPECT_TRUE(m->callbacks.extra_objects(position).empty());
    }
};

TEST(WingwarCameras, CreditsFitRecoversARigidTransformFromThreeSamples) {
    const std::array<float, 9> r = rotation(-0.35, 2.2);
    const std::array<float, 3> t = {30.0f, -12.5f, 41.0f};
    // The points share the height 2.5, so they span only a level plane. They don't measure the
    // rotation's y column directly; it follows from the other two because the transform is a
    // proper rotation.
    const std::array<std::array<float, 3>, 4> points = {{{-80, 2.5f, 40}, {60, 2.5f, 35}, {10, 2.5f, -90}, {5, 2.5f, 5}}};
    CreditsSetup s;
    s.m->frame_number = 100;
    s.sample(31, points[0], apply(r, points[0], t));
    s.sample(37, points[1], apply(r, points[1], t));
    EXPECT_FALSE(s.m->callbacks.view_override(0)) << "two samples fit nothing";
    s.sample(43, points[2], apply(r, points[2], t));
    std::optional<matrix12> v = s.m->callbacks.view_override(0);
    ASSERT_TRUE(v) << "the third sample fits";
    const matrix12 want = {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], t[0], t[1], t[2]};
    expect_near(*v, want, 1e-4f, "three samples");

    // Another caller of the writer is no credits sample.
    s.caller = 0x3AFA4;
    // The point is far off the fitted transform and would spoil the fit if taken. The sample count
    // staying at 3 shows it was turned away before being stored.
    s.sample(45, {0, 0, 0}, {1e6f, 0, 0});
    EXPECT_EQ(game::wingwar::state_of(s.m.machine())->credit_samples[0].samples.size(), 3u);
    s.caller = game::wingwar::credits_camera_caller;

    // A new frame starts its samples afresh: one sample, no camera.
    s.m->frame_number = 101;
    s.sample(31, points[3], apply(r, points[3], t));
    EXPECT_EQ(game::wingwar::state_of(s.m.machine())->credit_samples[0].samples.size(), 1u);
    // The fit of frame 100 isn't carried over, unlike a camera captured in play, which still holds
    // two frames later.
    EXPECT_FALSE(s.m->callbacks.view_override(0));
}

TEST(WingwarCameras, CreditsFitRefusesSamplesNoRigidTransformExplains) {
    const std::array<float, 9> r = rotation(0.5, 0.1);
    const std::array<float, 3> t = {1, 2, 3};
    // Builds samples as the fit takes them, p in the first three floats and q in the last three.
    // The stretch applies only to the p that goes into q, so any factor but 1 breaks the distances
    // between points.
    auto samples_of = [&](std::vector<std::array<float, 3>> points, float stretch) {
        std::vector<std::array<float, 6>> s;
        for (const auto& p : points) {
            const std::array<float, 3> q = apply(r, {stretch * p[0], p[1], p[2]}, t);
            s.push_back({p[0], p[1], p[2], q[0], q[1], q[2]});
        }
        return s;
    };
    const std::vector<std::array<float, 3>> good = {{-80, 1, 40}, {60, 1, 35}, {10, 1, -90}};
    EXPECT_TRUE(game::wingwar::fit_credits_camera(samples_of(good, 1.0f)));
    EXPECT_FALSE(game::wingwar::fit_credits_camera(samples_of(good, 1.5f))) << "a stretched x column";
    // Points on one line leave the turn about that line open, so many rotations would match them
    // equally well.
    EXPECT_FALSE(game::wingwar::fit_credits_camera(samples_of({{0, 1, 0}, {10, 1, 10}, {20, 1, 20}}, 1.0f)))
        << "points on one line";
    // A rigid transform does produce these samples, but the third point is at height 50 and the
    // others at 1. The fit accepts only samples that agree with a common height.
    EXPECT_FALSE(game::wingwar::fit_credits_camera(samples_of({{-80, 1, 40}, {60, 1, 35}, {10, 50, -90}, {3, 1, 3}}, 1.0f)))
        << "a sample at another height misses the fit";
}

TEST(WingwarCamerasDeathTest, CreditsCursorOutsideTheListsStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Masked with 0x610000 this cursor gives 0x600000, so the helper's own writes still land in
    // list 0. Only the hook sees the whole register and rejects it.
    EXPECT_EXIT(
        {
            CreditsSetup s;
            s.cursor = 0x620000;
            s.sample(31, {0, 0, 0}, {0, 0, 0});
        },
        ::testing::ExitedWithCode(1), "^Wing War interpolation: invalid credits matrix cursor 00620000/001f\n$");
}

// The widened picture: the 3D camera at a known position P, seen through a
// quarter turn about y.
struct WideSetup {
    synthetic_machine m{"wingwar"};
    std::array<float, 3> eye = {1000.0f, -12.0f, 2000.0f};
    explicit WideSetup(int extra = 64) {
        m->wide = true;
        m->extra_columns = extra;
        m->render_scale = 2;
        m->view->zoom_x = 1.5f;
        m->view->zoom_y = -3.0f;
        const std::array<float, 9> r = rotation(0.0, std::acos(-1.0) / 2);
        // The translation is -R eye, which puts the eye at the camera's origin. Here it comes to
        // (-2000, 12, 1000), and the ground code has to get back from it to the eye.
        const std::array<float, 3> t = apply(r, {-eye[0], -eye[1], -eye[2]}, {0, 0, 0});
        std::copy(r.begin(), r.end(), m->view->matrix.begin());
        std::copy(t.begin(), t.end(), m->view->matrix.begin() + 9);
    }
    // The two pointers let a test offer the same texture, polygon and count from ROM or from RAM.
    // The hook tells the memories apart by the data pointer alone.
    const float* rom() { return reinterpret_cast<const float*>(m->rom_regions[model1::regions::polygons].data()); }
    const float* ram() { return reinterpret_cast<const float*>(m->render_memories.polygon_ram.data()); }
    game::object_effects effects(uint32_t texture, uint32_t polygon, uint32_t count, const float* data) {
        return m->callbacks.effects_for_object(0, texture, polygon, count, data);
    }
};

TEST(WingwarHorizon, HorizonStretchesOnlyOnAWidenedPicture) {
    WideSetup s(64);
    game::object_effects e = s.effects(0x5B471, 0xA7, 10, s.ram());
    ASSERT_TRUE(e.vertex);
    float x = 100.0f, y = 7.0f, z = -3.0f;
    e.vertex(x, y, z);
    // The factor is hypot(312, 192) / 248, about 1.477, so x goes from 100 to about 147.7.
    EXPECT_FLOAT_EQ(x, 100.0f * float(std::hypot(64.0 + 248.0, 192.0) / 248.0));
    EXPECT_EQ(y, 7.0f);
    EXPECT_EQ(z, -3.0f);
    EXPECT_FALSE(s.effects(0x5B471, 0xA7, 10, s.rom()).vertex) << "the horizon is in polygon RAM";
    EXPECT_FALSE(s.effects(0x5B471, 0xA7, 11, s.ram()).vertex);
    // With no extra columns the formula still gives hypot(248, 192) / 248, about 1.265. The hook
    // therefore has to test for a widened picture itself and can't rely on the factor becoming 1.
    EXPECT_GT(game::wingwar::horizon_factor(0), 1.0f) << "a factor that must not apply at e = 0";
    // Both conditions are needed: the wide switch on and a nonzero number of extra columns. Each
    // pair here meets just one of them.
    for (const auto& [wide, extra] : {std::pair{true, 0}, std::pair{false, 64}}) {
        s.m->wide = wide;
        s.m->extra_columns = extra;
        EXPECT_FALSE(s.effects(0x5B471, 0xA7, 10, s.ram()).vertex) << wide << " " << extra;
        EXPECT_FALSE(s.effects(0x46A75, 0xC6E0F, 8, s.rom()).vertex) << wide << " " << extra;
    }
}

TEST(WingwarHorizon, GroundEdgesReachTheWidenedView) {
    const struct Case {
        uint32_t texture, polygon, count;
        float x_lo, x_hi, z_lo, z_hi, height;
    } cases[] = {
        {0x46A75, 0xC6E0F, 8, -5120, 12800, -3072, 23040, -2.0f},
        {0x46A68, 0xC6D4D, 5, -12800, 5120, -2560, 20480, -2.0f},
        {0x46AAB, 0xC7CA2, 0x14, -8192, 10240, -8192, 10240, 0.0f},
    };
    WideSetup s(64);
    for (const Case& c : cases) {
        game::object_effects e = s.effects(c.texture, c.polygon, c.count, s.rom());
        ASSERT_TRUE(e.vertex) << std::hex << c.texture;
        // The reach grows with the eye's height above or below the ground. For the first two
        // grounds the difference is 10, which gives about 58617; for the third it is 12, about
        // 70340.
        const double d = 8.0 * std::fabs(s.eye[1] - c.height) * 2 * std::hypot(3.0, std::hypot(64.0 + 248.0, 192.0));
        // Taking the minimum and maximum means an edge can move outward but never inward. For the
        // first ground, x runs from 1000 - 58617 = -57617 to 59617.
        const float x_lo = std::min(c.x_lo, float(s.eye[0] - d)), x_hi = std::max(c.x_hi, float(s.eye[0] + d));
        const float z_lo = std::min(c.z_lo, float(s.eye[2] - d)), z_hi = std::max(c.z_hi, float(s.eye[2] + d));
        // Corners move on both axes. A vertex one unit inside the edges stays put, and one on the
        // far z edge at x = 0 moves in z only, so the edge test is made per axis.
        const struct {
            float x, z, want_x, want_z;
        } vertices[] = {{c.x_lo, c.z_lo, x_lo, z_lo}, {c.x_hi, c.z_hi, x_hi, z_hi}, {c.x_lo, c.z_hi, x_lo, z_hi},
                        {c.x_lo + 1, c.z_lo + 1, c.x_lo + 1, c.z_lo + 1}, {0, c.z_hi, 0, z_hi}};
        for (const auto& v : vertices) {
            float x = v.x, y = -2.0f, z = v.z;
            e.vertex(x, y, z);
            EXPECT_NEAR(x, v.want_x, 0.05f) << std::hex << c.texture << std::dec << " " << v.x << "," << v.z;
            EXPECT_NEAR(z, v.want_z, 0.05f) << std::hex << c.texture << std::dec << " " << v.x << "," << v.z;
            EXPECT_EQ(y, -2.0f);
        }
        EXPECT_FALSE(s.effects(c.texture, c.polygon, c.count, s.ram()).vertex) << "the ground is in polygon ROM";
        EXPECT_FALSE(s.effects(c.texture + 1, c.polygon, c.count, s.rom()).vertex);
    }
}

TEST(WingwarHorizonDeathTest, GroundCameraTheBoardCannotHoldStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A zero rotation can't be inverted, so no eye position could be found from the view matrix.
    EXPECT_EXIT(
        {
            WideSetup s;
            std::fill(s.m->view->matrix.begin(), s.m->view->matrix.begin() + 9, 0.0f);
            s.effects(0x46A75, 0xC6E0F, 8, s.rom());
        },
        ::testing::ExitedWithCode(1), "^Wing War horizon: invalid ground camera rotation\n$");
    // The NaN goes into the translation only. The rotation stays valid, so the check before this
    // one passes and the finite check has to catch it.
    EXPECT_EXIT(
        {
            WideSetup s;
            s.m->view->matrix[10] = std::numeric_limits<float>::quiet_NaN();
            s.effects(0x46A75, 0xC6E0F, 8, s.rom());
        },
        ::testing::ExitedWithCode(1), "^Wing War horizon: non-finite ground camera or projection\n$");
}

} // namespace
