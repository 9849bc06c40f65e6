// The current matrix, its stack, the numbered slots, the RAM pointer and the
// segment-and-quad test. Matrices are compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/tgp_hle/tgp_hle_fixture.h"

namespace {

using namespace tgp_hle_test;
using words = std::vector<uint32_t>;
using floats = std::vector<float>;

uint32_t f(float v) { return fbits(v); }

words bits_of(const float* m, size_t n = 12) {
    words w;
    for (size_t i = 0; i < n; ++i) w.push_back(fbits(m[i]));
    return w;
}
words bits_of(const floats& v) { return bits_of(v.data(), v.size()); }

void set_matrix(float* m, const floats& v) { std::copy(v.begin(), v.end(), m); }

const floats counting = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const floats identity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

TEST(tgp_matrix, write_read_and_simple_forms) {
    auto m = make_board();
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(identity)) << "reset makes M the identity";

    words raw = bits_of(counting);
    raw[4] = 0x7FC01234;  // any word goes through unchanged
    EXPECT_TRUE(run(*m, &model1::matrix_write, raw).empty());
    EXPECT_EQ(run(*m, &model1::matrix_read, {}), raw);
    EXPECT_EQ(run(*m, &model1::matrix_readt, {}), (words{f(10), f(11), f(12)}));
    EXPECT_EQ(run(*m, &model1::matrix_rtrans, {}), (words{f(10), f(11), f(12)}));

    set_matrix(m->current_matrix, counting);
    run(*m, &model1::transpose, {});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({1, 4, 7, 2, 5, 8, 3, 6, 9, 10, 11, 12}));
    run(*m, &model1::matrix_unrot, {});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 11, 12})) << "T stays";
    run(*m, &model1::matrix_ident, {});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(identity));

    // Translate, then scale the rows: the point (1, 1, 1) lands on the scaled
    // axes plus the translation.
    run(*m, &model1::matrix_trans, {f(1), f(2), f(3)});
    run(*m, &model1::matrix_scale, {f(2), f(3), f(4)});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3}));
    EXPECT_EQ(run(*m, &model1::transform_point, {f(1), f(1), f(1)}), (words{f(3), f(5), f(7)}));
    // A translation adds x·X + y·Y + z·Z to T.
    set_matrix(m->current_matrix, counting);
    run(*m, &model1::matrix_trans, {f(1), f(0), f(-1)});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6}));
}

TEST(tgp_matrix, matrix_mul_applies_before_the_current_matrix) {
    auto m = make_board();
    set_matrix(m->current_matrix, counting);
    // Rows: X, then Z, then Y; translation X + 2·Y, from the old rows.
    EXPECT_TRUE(run(*m, &model1::matrix_mul, bits_of({1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 2, 0})).empty());
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({1, 2, 3, 7, 8, 9, 4, 5, 6, 19, 23, 27}));
}

TEST(tgp_matrix, rotations) {
    struct rotation {
        const char* name;
        void (model1::*function)();
        words in;
        floats start, result;
    };
    const floats moved = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    const rotation cases[] = {
        {"rotx uses the low 16 bits", &model1::matrix_rotx, {0x00014000}, moved, {1, 0, 0, 0, 0, -1, 0, 1, 0, 1, 2, 3}},
        {"roty quarter", &model1::matrix_roty, {0x4000}, moved, {0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 2, 3}},
        {"rotz quarter", &model1::matrix_rotz, {0x4000}, moved, {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3}},
        {"rotx half turn negates Y and Z", &model1::matrix_rotx, {0x8000}, counting,
         {1, 2, 3, -4, -5, -6, -7, -8, -9, 10, 11, 12}},
        {"rotz minus a quarter", &model1::matrix_rotz, {0xC000}, counting, {4, 5, 6, -1, -2, -3, 7, 8, 9, 10, 11, 12}},
        // The direction (1, 0) in the x-z plane: a quarter turn about Y; the
        // middle operand is not used.
        {"rdir (1, _, 0)", &model1::matrix_rdir, {f(1), 0xFFFFFFFF, f(0)}, moved, {0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 2, 3}},
    };
    auto m = make_board();
    for (const rotation& c : cases) {
        set_matrix(m->current_matrix, c.start);
        EXPECT_TRUE(run(*m, c.function, c.in).empty()) << c.name;
        EXPECT_TRUE(m->fifo_in.words.empty()) << c.name;
        EXPECT_EQ(bits_of(m->current_matrix), bits_of(c.result)) << c.name;
    }
    set_matrix(m->current_matrix, counting);
    run(*m, &model1::matrix_rdir, {0, 0x3F800000, 0});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(counting)) << "no direction: no turn";
}

TEST(tgp_matrix, matrix_sdir) {
    auto m = make_board();
    struct direction {
        const char* name;
        floats xyz, result;
    };
    const direction cases[] = {
        {"none", {0, 0, 0}, counting},
        {"along z", {0, 0, 1}, {-1, -2, -3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"along x", {3, 0, 0}, {7, 8, 9, 4, 5, 6, 1, 2, 3, 10, 11, 12}},
    };
    for (const direction& c : cases) {
        set_matrix(m->current_matrix, counting);
        run(*m, &model1::matrix_sdir, bits_of(c.xyz));
        EXPECT_EQ(bits_of(m->current_matrix), bits_of(c.result)) << c.name;
    }
    // Straight up the basis's last two rows divide by zero.
    set_matrix(m->current_matrix, counting);
    run(*m, &model1::matrix_sdir, {0, f(2), 0});
    EXPECT_EQ(bits_of(m->current_matrix, 3), bits_of({4, 5, 6}));
    for (int e = 3; e < 9; ++e) EXPECT_TRUE(std::isnan(m->current_matrix[e])) << e;
    EXPECT_EQ(bits_of(m->current_matrix + 9, 3), bits_of({10, 11, 12}));
}

TEST(tgp_matrix, stack_holds_32_matrices) {
    auto m = make_board();
    for (int i = 0; i < 33; ++i) {
        m->current_matrix[0] = static_cast<float>(i);
        run(*m, &model1::matrix_push, {});
    }
    EXPECT_EQ(m->stack_depth, 32);
    EXPECT_EQ(m->matrix_stack[31][0], 31.0f) << "the 33rd push changed nothing";
    run(*m, &model1::matrix_pop, {});
    EXPECT_EQ(m->current_matrix[0], 31.0f);
    EXPECT_EQ(m->stack_depth, 31);

    run(*m, &model1::clear_stack, {});
    m->current_matrix[0] = 99.0f;
    run(*m, &model1::matrix_pop, {});
    EXPECT_EQ(m->current_matrix[0], 99.0f) << "an empty stack ignores a pop";
    EXPECT_EQ(m->stack_depth, 0);

    set_matrix(m->current_matrix, counting);
    run(*m, &model1::push_and_ident, {});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(identity));
    run(*m, &model1::matrix_pop, {});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(counting));

    m->stack_depth = 32;
    run(*m, &model1::push_and_ident, {});
    EXPECT_EQ(m->stack_depth, 32) << "a full stack skips the push, not the identity";
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(identity));
}

TEST(tgp_matrix, slots) {
    auto m = make_board();
    set_matrix(m->current_matrix, counting);
    run(*m, &model1::vmat_store, {20});
    run(*m, &model1::vmat_store, {21});
    EXPECT_EQ(bits_of(m->vmat_slots[20]), bits_of(counting));
    for (int s = 0; s < 20; ++s) EXPECT_EQ(bits_of(m->vmat_slots[s]), words(12, 0)) << s;
    EXPECT_EQ(run(*m, &model1::vmat_read, {20}), bits_of(counting));
    EXPECT_EQ(run(*m, &model1::vmat_read, {21}), words(12, 0));

    run(*m, &model1::matrix_ident, {});
    run(*m, &model1::vmat_restore, {21});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(identity));
    run(*m, &model1::vmat_restore, {20});
    EXPECT_EQ(bits_of(m->current_matrix), bits_of(counting));

    // Slot dst = slot src followed by M, here a swap of x and y. In place the
    // later elements of a row see its first element already replaced.
    set_matrix(m->vmat_slots[2], counting);
    set_matrix(m->current_matrix, {0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0});
    run(*m, &model1::vmat_mul, {2, 3});
    EXPECT_EQ(bits_of(m->vmat_slots[3]), bits_of({2, 1, 3, 5, 4, 6, 8, 7, 9, 11, 10, 12}));
    run(*m, &model1::vmat_mul, {2, 2});
    EXPECT_EQ(bits_of(m->vmat_slots[2]), bits_of({2, 2, 3, 5, 5, 6, 8, 8, 9, 11, 11, 12}));
    run(*m, &model1::vmat_mul, {2, 21});
    run(*m, &model1::vmat_mul, {21, 2});
    EXPECT_EQ(bits_of(m->vmat_slots[2]), bits_of({2, 2, 3, 5, 5, 6, 8, 8, 9, 11, 11, 12}));
    EXPECT_TRUE(m->fifo_in.words.empty());
}

TEST(tgp_matrix, flatten_drops_y_from_slots_0_to_15) {
    auto m = make_board();
    for (int s = 0; s < 21; ++s) set_matrix(m->vmat_slots[s], counting);
    set_matrix(m->current_matrix, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
    run(*m, &model1::vmat_flatten, {});
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(bits_of(m->vmat_slots[s]), bits_of({1, 0, 3, 4, 0, 6, 7, 0, 9, 11, 2, 15})) << s;
    EXPECT_EQ(bits_of(m->vmat_slots[16]), bits_of(counting));

    // The product with 0 is formed: an infinite Y element makes NaN.
    set_matrix(m->vmat_slots[0], counting);
    m->current_matrix[3] = INFINITY;
    run(*m, &model1::vmat_flatten, {});
    EXPECT_TRUE(std::isnan(m->vmat_slots[0][0]));
    EXPECT_EQ(m->vmat_slots[0][1], 0.0f);
}

TEST(tgp_matrix, slots_and_matrix_through_ram_wrap_inside_it) {
    auto m = make_board();
    for (int s = 0; s < 21; ++s)
        for (int e = 0; e < 12; ++e) m->vmat_slots[s][e] = static_cast<float>(s * 100 + e);
    std::fill(m->copro_ram.get(), m->copro_ram.get() + 0x8000, 0xAAAAAAAA);
    run(*m, &model1::vmat_save, {0x7FF0});  // slot 1 onwards wraps to word 0
    EXPECT_EQ(m->copro_ram[0x7FF0], f(0.0f));
    EXPECT_EQ(m->copro_ram[0x7FFB], f(11.0f));
    EXPECT_EQ(m->copro_ram[0x7FFC], 0xAAAAAAAA) << "the four words after a slot are kept";
    EXPECT_EQ(m->copro_ram[0x0000], f(100.0f));
    EXPECT_EQ(m->copro_ram[0x00E0 + 11], f(1511.0f)) << "slot 15";
    EXPECT_EQ(m->copro_ram[0x00F0], 0xAAAAAAAA) << "slot 16 is not saved";

    for (int s = 0; s < 21; ++s) std::fill(m->vmat_slots[s], m->vmat_slots[s] + 12, -1.0f);
    run(*m, &model1::vmat_load, {0xFFFF7FF0});
    for (int s = 0; s < 16; ++s)
        for (int e = 0; e < 12; ++e) EXPECT_EQ(m->vmat_slots[s][e], static_cast<float>(s * 100 + e)) << s << "," << e;
    EXPECT_EQ(m->vmat_slots[16][0], -1.0f);

    run(*m, &model1::vmat_load1, {0x7FF0});  // slot 0's words
    EXPECT_EQ(bits_of(m->current_matrix), bits_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    run(*m, &model1::vmat_load1, {0x7FF8});  // words 0x7FF8-0x7FFF, then 0-3
    EXPECT_EQ(bits_of(m->current_matrix, 4), bits_of({8, 9, 10, 11}));
    EXPECT_EQ(bits_of(m->current_matrix + 8, 4), bits_of({100, 101, 102, 103}));
}

TEST(tgp_matrix, ram_pointer) {
    auto m = make_board();
    run(*m, &model1::ram_setadr, {0});
    EXPECT_EQ(m->ram_adr, 0x8000) << "RAM word 0";
    run(*m, &model1::f103, {0});
    EXPECT_EQ(m->ram_adr, 0x8001) << "RAM word 1";
    run(*m, &model1::f103, {0x12347FFE});
    EXPECT_EQ(m->ram_adr, 0xFFFF);
    run(*m, &model1::ram_setadr, {0xFFFF8005});
    EXPECT_EQ(m->ram_adr, 0x0005);

    m->copro_ram[0x7FFF] = 0xBEEF1234;
    m->copro_ram[0] = f(2.5f);
    m->ram_adr = 0xFFFF;
    EXPECT_EQ(m->ram_get_i(), 0x1234u);
    EXPECT_EQ(m->ram_adr, 0x0000);
    EXPECT_EQ(m->ram_get_f(), 2.5f);
    EXPECT_EQ(m->ram_adr, 0x0001);

    // A translation read from RAM, across the wrap.
    m->copro_ram[0x7FFE] = f(1.0f), m->copro_ram[0x7FFF] = f(0.0f), m->copro_ram[0] = f(-1.0f);
    m->ram_adr = 0xFFFE;
    set_matrix(m->current_matrix, counting);
    EXPECT_TRUE(run(*m, &model1::ram_trans, {}).empty());
    EXPECT_EQ(m->ram_adr, 0x0001);
    EXPECT_EQ(bits_of(m->current_matrix + 9, 3), bits_of({4, 5, 6}));
}

TEST(tgp_matrix, f102_translates_and_echoes) {
    auto m = make_board();
    set_matrix(m->current_matrix, counting);
    EXPECT_EQ(run(*m, &model1::f102, {f(1), 0, f(-1), 4, 5, 6, 7, 8}), (words{f(-1), 4, 5, 6, 7, 8}));
    EXPECT_EQ(bits_of(m->current_matrix + 9, 3), bits_of({4, 5, 6}));
    EXPECT_EQ(m->f102_calls, 1u);
}

// A data ROM with quad list 0 of two records at word 200: a unit square
// around x = 6 and one around the origin, both in the plane z = 5. List 1
// holds the second square with its corners in the other order.
std::vector<uint32_t> quad_data() {
    std::vector<uint32_t> d(0x200);
    d[16] = 100;  // the list table
    d[100] = 2, d[101] = 200;
    d[102] = 1, d[103] = 300;
    auto quad = [&](uint32_t r, float cx, float turn) {
        const floats corners = {cx - 1, -turn, 5, cx + 1, -turn, 5, cx + 1, turn, 5, cx - 1, turn, 5, 0, 0, 1, -5};
        for (size_t i = 0; i < corners.size(); ++i) d[r + i] = f(corners[i]);
        d[r + 16] = 0xFFFFFFFF;  // unused
    };
    quad(200, 6.0f, 1.0f);
    quad(217, 0.0f, 1.0f);
    quad(300, 0.0f, -1.0f);
    return d;
}

TEST(tgp_matrix, intercept) {
    auto m = make_board();
    EXPECT_EQ(run(*m, &model1::intercept, {0, 0, 0, 0, 0, f(10), 0}), words{1}) << "an empty data ROM: no quads";
    EXPECT_EQ(m->int_hit_index, 0u);

    m->tgp_data.words = quad_data();
    EXPECT_EQ(run(*m, &model1::intercept, {0, 0, 0, 0, 0, f(10), 0}), words{0});
    EXPECT_EQ(m->int_hit_index, 217u);
    EXPECT_EQ(run(*m, &model1::int_point, {}), (words{0, 0, f(5)}));
    EXPECT_EQ(run(*m, &model1::int_normal, {}), (words{0, 0, f(1)}));

    // Stopping short of the plane misses; the hit point stays, the index
    // moves past the list.
    EXPECT_EQ(run(*m, &model1::intercept, {0, 0, 0, 0, 0, f(4), 0}), words{1});
    EXPECT_EQ(m->int_hit_index, 234u);
    EXPECT_EQ(run(*m, &model1::int_point, {}), (words{0, 0, f(5)}));
    // Through the plane beside both squares.
    EXPECT_EQ(run(*m, &model1::intercept, {f(3), 0, 0, f(3), 0, f(10), 0}), words{1});
    // Either winding of the corners counts.
    EXPECT_EQ(run(*m, &model1::intercept, {0, 0, 0, 0, 0, f(10), 1}), words{0});
    EXPECT_EQ(m->int_hit_index, 300u);

    // A list count from the data runs far past the ROM's end; those records
    // read as zeros and none of them is hit.
    m->tgp_data.words.resize(0x100);  // list 1's record would be met out of step
    m->tgp_data.words[100] = 0x0F000000;
    EXPECT_EQ(run(*m, &model1::intercept, {0, 0, 0, 0, 0, f(4), 0}), words{1});
    EXPECT_EQ(m->int_hit_index, 200u + 17u * 0x0F000000u);
}

} // namespace
