// The library's scalar functions: operand words in, pushed words out, bit for
// bit. Matrix, slot and RAM functions are in tgp_matrix_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/tgp_hle/tgp_hle_fixture.h"

namespace {

using namespace tgp_hle_test;
using fn = void (model1::*)();
using words = std::vector<uint32_t>;

// Words cross the FIFOs as raw bits, so floats are compared as bit patterns, and 0 and -0 count as
// different answers.
uint32_t f(float v) { return fbits(v); }

// One call: in is queued first word first, and out must match in the order of the pushes. An empty
// out demands that nothing is pushed.
struct word_case {
    const char* name;
    fn function;
    words in;
    words out;
};

// Runs the cases in order on one board. run() refills the FIFOs for each case but leaves the rest
// of the board alone, so an accumulator set by one row is there for the next. The accumulator test
// depends on this, and its rows can't be reordered freely.
void check(model1& m, const std::vector<word_case>& cases) {
    for (const word_case& c : cases) {
        EXPECT_EQ(run(m, c.function, c.in), c.out) << c.name;
        // An empty queue shows that the function took no fewer words than in holds, and the
        // starved flag below that it took no more.
        EXPECT_TRUE(m.fifo_in.words.empty()) << c.name << ": takes all its operands";
        EXPECT_FALSE(m.fifo_in.starved) << c.name;
    }
}

TEST(tgp_functions, arithmetic) {
    auto m = make_board();
    // A zero divisor of either sign gives 0, not infinity. f47 adds its third operand to each of
    // the first two: 1 + 10 and 2 + 10. itof rounds 2^24 + 1, which no float can hold, to 2^24.
    // ftoi cuts toward zero, and whatever doesn't fit, NaN included, gives 0x80000000; 2147483520
    // is 2^31 - 128, the last float below the limit.
    check(*m, {
        {"fadd", &model1::fadd, {f(1.5f), f(2.25f)}, {f(3.75f)}},
        {"fsub takes a - b", &model1::fsub, {f(1.0f), f(3.0f)}, {f(-2.0f)}},
        {"fmul", &model1::fmul, {f(1.5f), f(-4.0f)}, {f(-6.0f)}},
        {"fdiv 6 / 3", &model1::fdiv, {f(6.0f), f(3.0f)}, {f(2.0f)}},
        // 5/3 rounds to 0x3FD55555; (1/3)·5 rounds once more, up.
        {"fdiv is reciprocal times dividend", &model1::fdiv, {f(5.0f), f(3.0f)}, {0x3FD55556}},
        {"fdiv by 0", &model1::fdiv, {f(6.0f), f(0.0f)}, {0}},
        {"fdiv by -0", &model1::fdiv, {f(6.0f), f(-0.0f)}, {0}},
        {"fsqrt", &model1::fsqrt, {f(2.0f)}, {0x3FB504F3}},
        {"f47", &model1::f47, {f(1.0f), f(2.0f), f(10.0f)}, {f(11.0f), f(12.0f)}},
        {"itof negative", &model1::itof, {0xFFFFFFFE}, {f(-2.0f)}},
        {"itof rounds", &model1::itof, {16777217}, {f(16777216.0f)}},
        {"ftoi 2.9", &model1::ftoi, {f(2.9f)}, {2}},
        {"ftoi -2.9", &model1::ftoi, {f(-2.9f)}, {0xFFFFFFFE}},
        {"ftoi largest in range", &model1::ftoi, {f(2147483520.0f)}, {0x7FFFFF80}},
        {"ftoi lowest", &model1::ftoi, {f(-2147483648.0f)}, {0x80000000}},
        {"ftoi 2^31", &model1::ftoi, {f(2147483648.0f)}, {0x80000000}},
        {"ftoi 3e9", &model1::ftoi, {f(3.0e9f)}, {0x80000000}},
        {"ftoi -3e9", &model1::ftoi, {f(-3.0e9f)}, {0x80000000}},
        {"ftoi infinity", &model1::ftoi, {0x7F800000}, {0x80000000}},
        {"ftoi NaN", &model1::ftoi, {0x7FC00000}, {0x80000000}},
    });
    // Checked apart from the table because the sign and payload of the NaN are left open, so there
    // is no exact word to expect.
    EXPECT_TRUE(std::isnan(as_float(run(*m, &model1::fsqrt, {f(-1.0f)}).at(0))));
}

TEST(tgp_functions, angles_and_trigonometry) {
    auto m = make_board();
    // A full turn is 0x10000, and angles come back sign-extended from 16 bits, so a half turn is
    // 0xFFFF8000 from either side. Truncation shows at (-1, -0.5): about -27931.98 units gives
    // -27931, 0xFFFF92E5, where rounding would give -27932. The sine and cosine zeros must be
    // exact, which a plain cosf of a rounded pi / 2 would not be. xyz2rqf answers length, angle in
    // the x-z plane, then elevation; straight up or down, the plane angle is 0.
    check(*m, {
        {"anglev (1, 0)", &model1::anglev, {f(1.0f), f(0.0f)}, {0}},
        {"anglev (0, 0)", &model1::anglev, {f(0.0f), f(0.0f)}, {0}},
        {"anglev (-1, 0)", &model1::anglev, {f(-1.0f), f(0.0f)}, {0xFFFF8000}},
        {"anglev (-1, -0)", &model1::anglev, {f(-1.0f), f(-0.0f)}, {0xFFFF8000}},
        {"anglev (0, 1)", &model1::anglev, {f(0.0f), f(1.0f)}, {0x4000}},
        {"anglev (0, -1)", &model1::anglev, {f(0.0f), f(-1.0f)}, {0xFFFFC000}},
        {"anglev (1, 1)", &model1::anglev, {f(1.0f), f(1.0f)}, {0x2000}},
        {"anglev (1, -1)", &model1::anglev, {f(1.0f), f(-1.0f)}, {0xFFFFE000}},
        {"anglev (-1, -1)", &model1::anglev, {f(-1.0f), f(-1.0f)}, {0xFFFFA000}},
        {"anglev (1, 0.5)", &model1::anglev, {f(1.0f), f(0.5f)}, {4836}},
        {"anglev truncates toward zero", &model1::anglev, {f(-1.0f), f(-0.5f)}, {0xFFFF92E5}},
        {"anglev +pi wraps to a half turn", &model1::anglev, {f(-1.0f), f(1e-30f)}, {0xFFFF8000}},
        {"anglev NaN is not an axis", &model1::anglev, {0x7FC00000, f(1.0f)}, {0}},
        {"anglep takes first minus second", &model1::anglep, {f(2.0f), f(2.0f), f(2.0f), f(3.0f)}, {0xFFFFC000}},
        {"anglep (1, 0)", &model1::anglep, {f(3.0f), f(2.0f), f(2.0f), f(2.0f)}, {0}},
        {"fcos quarter turn", &model1::fcos_m1, {0x4000}, {0}},
        {"fcos low 16 bits only", &model1::fcos_m1, {0x00014000}, {0}},
        {"fcos half turn", &model1::fcos_m1, {0x8000}, {f(-1.0f)}},
        {"fcos eighth turn", &model1::fcos_m1, {0x2000}, {0x3F3504F3}},
        {"fsin quarter turn", &model1::fsin_m1, {0x4000}, {f(1.0f)}},
        {"fsin minus a quarter turn", &model1::fsin_m1, {0xFFFFC000}, {f(-1.0f)}},
        {"fsin half turn", &model1::fsin_m1, {0x8000}, {0}},
        {"fsinm", &model1::fsinm_m1, {0x2000, f(2.0f)}, {0x3FB504F3}},
        {"fcosm", &model1::fcosm_m1, {0x8000, f(3.0f)}, {f(-3.0f)}},
        {"xyz2rqf along z", &model1::xyz2rqf, {f(0.0f), f(0.0f), f(5.0f)}, {f(5.0f), 0x4000, 0}},
        {"xyz2rqf along -x", &model1::xyz2rqf, {f(-2.0f), f(0.0f), f(0.0f)}, {f(2.0f), 0xFFFF8000, 0}},
        {"xyz2rqf straight up", &model1::xyz2rqf, {f(0.0f), f(2.0f), f(0.0f)}, {f(2.0f), 0, 0x4000}},
        {"xyz2rqf straight down", &model1::xyz2rqf, {f(0.0f), f(-3.0f), f(0.0f)}, {f(3.0f), 0, 0xFFFFC000}},
        {"xyz2rqf elevation", &model1::xyz2rqf, {f(1.0f), f(1.0f), f(0.0f)}, {0x3FB504F3, 0, 0x2000}},
    });
}

TEST(tgp_functions, vectors_and_distances) {
    auto m = make_board();
    // With A at the origin, B on x and C on y, triangle_normal gives -z, so the order of the
    // corners decides the side. catmull_rom takes four points, then t. cpa holds its time between
    // start and end: A moving from 0 to 1 toward a B resting at 5 would meet it at t = 5, is held
    // at t = 1 and leaves 4; moving away, it is held at t = 0 and leaves 5.
    check(*m, {
        {"distance3", &model1::distance3, {f(1), f(2), f(3), f(4), f(6), f(3)}, {f(5.0f)}},
        {"distance", &model1::distance, {f(1), f(1), f(4), f(5)}, {f(5.0f)}},
        {"normalize", &model1::normalize, {f(3), f(0), f(4)}, {f(0.6f), 0, f(0.8f)}},
        {"triangle_normal", &model1::triangle_normal, {f(0), f(0), f(0), f(2), f(0), f(0), f(0), f(2), f(0)},
         {0, 0, f(-1.0f)}},
        // A normal shorter than 0.001 is scaled by 0: the sign of its zeros stays.
        {"triangle_normal degenerate", &model1::triangle_normal,
         {f(0), f(0), f(0), f(0.01f), f(0), f(0), f(0), f(0.01f), f(0)}, {0, 0, 0x80000000}},
        {"catmull_rom t = 0 is P1", &model1::catmull_rom,
         {f(0), f(10), f(-1), f(1), f(20), f(-2), f(2), f(30), f(-3), f(3), f(40), f(-4), f(0.0f)},
         {f(1), f(20), f(-2)}},
        {"catmull_rom t = 1 is P2", &model1::catmull_rom,
         {f(0), f(10), f(-1), f(1), f(20), f(-2), f(2), f(30), f(-3), f(3), f(40), f(-4), f(1.0f)},
         {f(2), f(30), f(-3)}},
        {"catmull_rom t = 0.5", &model1::catmull_rom,
         {f(0), f(10), f(-1), f(1), f(20), f(-2), f(2), f(30), f(-3), f(3), f(40), f(-4), f(0.5f)},
         {f(1.5f), f(25.0f), f(-2.5f)}},
        // Per axis: start and end of A, then of B.
        {"cpa at rest", &model1::cpa, {f(0), f(0), f(3), f(3), 0, 0, 0, 0, 0, 0, 0, 0}, {f(3.0f)}},
        {"cpa passing through", &model1::cpa, {f(-1), f(1), f(1), f(-1), 0, 0, 0, 0, 0, 0, 0, 0}, {0}},
        {"cpa after the end", &model1::cpa, {f(0), f(1), f(5), f(5), 0, 0, 0, 0, f(2), f(2), f(2), f(2)},
         {f(4.0f)}},
        {"cpa before the start", &model1::cpa, {f(0), f(-1), f(5), f(5), 0, 0, 0, 0, 0, 0, 0, 0}, {f(5.0f)}},
        // The speed squared overflows and t comes out NaN: taken as 0.
        {"cpa NaN time", &model1::cpa, {f(1e20f), f(2e20f), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x7F800000}},
    });
    const words zero = run(*m, &model1::normalize, {0, 0, 0});
    // The size is asserted first, since the loop below would pass on an empty answer without
    // checking anything.
    ASSERT_EQ(zero.size(), 3u);
    for (uint32_t w : zero) EXPECT_TRUE(std::isnan(as_float(w))) << "a zero vector has no direction";
}

TEST(tgp_functions, accumulator) {
    auto m = make_board();
    const std::pair<fn, float> steps[] = {
        {&model1::acc_set, 2.0f}, {&model1::acc_add, 1.0f}, {&model1::acc_mul, 4.0f},
        {&model1::acc_sub, 2.0f}, {&model1::acc_div, 5.0f},
    };
    // The operations push nothing, so their combined effect shows only through acc_get.
    for (auto [op, v] : steps) EXPECT_TRUE(run(*m, op, {f(v)}).empty());
    EXPECT_EQ(run(*m, &model1::acc_get, {}), words{f(2.0f)}) << "((2 + 1) * 4 - 2) / 5";

    // Each acc_get or acc_geti row reads what the row above it left. 0xFFFFFFF9 is the integer -7,
    // stored as a float. The NaN must come back with its payload, so storing may not alter the
    // bits. Unlike fdiv, acc_div by 0 gives infinity.
    check(*m, {
        {"acc_seti", &model1::acc_seti, {0xFFFFFFF9}, {}},
        {"acc_get", &model1::acc_get, {}, {f(-7.0f)}},
        {"acc_set keeps the word", &model1::acc_set, {0x7FC12345}, {}},
        {"acc_get gives it back", &model1::acc_get, {}, {0x7FC12345}},
        {"acc_set -2.9", &model1::acc_set, {f(-2.9f)}, {}},
        {"acc_geti truncates", &model1::acc_geti, {}, {0xFFFFFFFE}},
        {"acc_set 3e9", &model1::acc_set, {f(3.0e9f)}, {}},
        {"acc_geti out of range", &model1::acc_geti, {}, {0x80000000}},
        {"acc_set 1", &model1::acc_set, {f(1.0f)}, {}},
        {"acc_div by 0", &model1::acc_div, {0}, {}},
        {"acc_get infinity", &model1::acc_get, {}, {0x7F800000}},
    });
}

TEST(tgp_functions, placeholders_take_their_operands_and_answer_zeros) {
    auto m = make_board();
    struct placeholder {
        const char* name;
        fn function;
        size_t operands, results;
    };
    for (const placeholder& p : {placeholder{"f42", &model1::f42, 3, 6}, {"f43", &model1::f43, 6, 4},
                                 {"f56", &model1::f56, 7, 1}, {"f92", &model1::f92, 4, 0},
                                 {"f93", &model1::f93, 1, 0}, {"f94", &model1::f94, 1, 0},
                                 {"f52", &model1::f52, 0, 0}, {"f80", &model1::f80, 0, 0},
                                 {"f99", &model1::f99, 0, 0}}) {
        // With non-zero filler, an answer that echoes an operand can't pass for the expected
        // zeros.
        words in(p.operands, 0xDEADBEEF);
        // One word more than the function may take: if it takes too few, filler stays in front of
        // this word, and if too many, this word is gone.
        in.push_back(0x12345678);
        EXPECT_EQ(run(*m, p.function, in), words(p.results, 0)) << p.name;
        EXPECT_EQ(m->fifo_in.words, tgp_words{0x12345678}) << p.name << " takes only its operands";
    }
}

// Operands missing from the FIFO read as 0 and mark it starved, and every
// result is still pushed.
TEST(tgp_functions, short_fifo_still_pushes_every_result) {
    auto m = make_board();
    struct short_case {
        const char* name;
        fn function;
        words in;
        words out;
    };
    // The answers follow from reading 0: cos 0 is 1, fdiv by 0 is 0, and catmull_rom at t = 0 is
    // P1. transform_point also relies on the matrix of a fresh board leaving (2, 0, 0) in place.
    const short_case cases[] = {
        {"fcos of a missing angle", &model1::fcos_m1, {}, {f(1.0f)}},
        {"fdiv by a missing divisor", &model1::fdiv, {f(6.0f)}, {0}},
        {"anglev", &model1::anglev, {}, {0}},
        {"transform_point with x only", &model1::transform_point, {f(2.0f)}, {f(2.0f), 0, 0}},
        {"xyz2rqf", &model1::xyz2rqf, {}, {0, 0, 0}},
        {"catmull_rom without t", &model1::catmull_rom,
         {f(0), f(10), f(-1), f(1), f(20), f(-2), f(2), f(30), f(-3), f(3), f(40), f(-4)}, {f(1), f(20), f(-2)}},
        {"f42", &model1::f42, {1}, words(6, 0)},
        {"f102", &model1::f102, {f(1.0f), f(2.0f), f(3.0f)}, {f(3.0f), 0, 0, 0, 0, 0}},
    };
    for (const short_case& c : cases) {
        EXPECT_EQ(run(*m, c.function, c.in), c.out) << c.name;
        EXPECT_TRUE(m->fifo_in.starved) << c.name;
    }
    // run() clears the starved flag set by the cases above, so the check below judges this call
    // alone.
    EXPECT_EQ(run(*m, &model1::matrix_read, {}).size(), 12u);
    EXPECT_FALSE(m->fifo_in.starved) << "a function without operands takes nothing";
}

} // namespace
