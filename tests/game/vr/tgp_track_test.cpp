// Virtua Racing's track functions at high level, on a board's FIFOs and a
// forged TGP data ROM.
#include "game/vr/tgp_track.h"

#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <bit>

using namespace game::vr;
using namespace test_support;

namespace {

uint32_t f2u(float f) { return std::bit_cast<uint32_t>(f); }

struct track_board {
    std::unique_ptr<model1> m = make_vr_machine();
    tgp_track_hle hle{*m};
    std::vector<uint32_t>& rom = m->tgp_data.words;

    std::vector<uint32_t> call(uint32_t number, const std::vector<uint32_t>& arguments) {
        m->fifo_out.words.clear();
        for (uint32_t a : arguments) m->fifo_in.words.push_back(a);
        EXPECT_EQ(hle.arguments(number), arguments.size());
        EXPECT_TRUE(hle.run(number));
        EXPECT_TRUE(m->fifo_in.words.empty()) << number;
        return {m->fifo_out.words.begin(), m->fifo_out.words.end()};
    }
    // Track 0's road rows start at word `rows`, its lookup lists at `lists`.
    void layout(uint32_t rows, uint32_t lists, uint32_t size) {
        rom.assign(size, 0);
        rom[16] = lists;
        rom[32] = rows;
    }
    // Row r: a square of side 2 x half around (cx, cz), corners at height
    // `y`, centre at `y` too.
    void flat_row(uint32_t rows, uint32_t r, float cx, float cz, float half, float y, uint32_t info) {
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        const uint32_t at = rows + 16 * r;
        for (int k = 0; k < 4; ++k) {
            rom[at + 3 * k] = f2u(cx + half * corners[k][0]);
            rom[at + 3 * k + 1] = f2u(y);
            rom[at + 3 * k + 2] = f2u(cz + half * corners[k][1]);
        }
        rom[at + 12] = f2u(cx), rom[at + 13] = f2u(y), rom[at + 14] = f2u(cz);
        rom[at + 15] = info;
    }
};

TEST(VrTgpTrack, TheTableOfFunctions) {
    track_board b;
    EXPECT_EQ(tgp_track_hle::arguments(15), 0xFFFFFFFFu);
    b.m->fifo_in.words.push_back(7);
    EXPECT_FALSE(b.hle.run(15));
    EXPECT_EQ(b.m->fifo_in.words.size(), 1u) << "nothing popped";
    b.m->fifo_in.words.clear();
    EXPECT_EQ(tgp_track_hle::arguments(49), 12u);
    EXPECT_EQ(tgp_track_hle::find(71)->handler, &tgp_track_hle::car_move);
    EXPECT_EQ(b.call(50, {f2u(1), f2u(2), f2u(3)}), std::vector<uint32_t>{f2u(-1.0f)}) << "colbox_test";
    b.call(14, {f2u(1), f2u(2), f2u(3), f2u(0.5f)});
    EXPECT_EQ(b.call(46, {f2u(4), f2u(6), f2u(3)}), std::vector<uint32_t>{f2u(4.5f)}) << "vlength";
    b.call(64, {f2u(10), f2u(20), f2u(1)});
    EXPECT_EQ(b.call(65, {f2u(13), f2u(24)}), std::vector<uint32_t>{f2u(4.0f)}) << "col_testpt";
}

TEST(VrTgpTrack, RoadRowsReadThroughTheSelectedTrack) {
    track_board b;
    b.layout(100, 90, 200);
    b.rom[33] = 150;  // track 1's rows
    b.flat_row(100, 5, 0, 0, 1, 7, 0xABC);
    b.call(13, {0});
    EXPECT_EQ(b.call(48, {0x10005}), std::vector<uint32_t>{0xABC}) << "only the row's low 16 bits count";
    const std::vector<uint32_t> quad = b.call(24, {5});
    ASSERT_EQ(quad.size(), 12u);
    EXPECT_EQ(quad[1], f2u(7));
    EXPECT_EQ(b.call(44, {5}), (std::vector<uint32_t>{f2u(0), f2u(7), f2u(0)}));
    // Track 1's row 3 reaches past the ROM's end at word 200: zeros.
    b.call(13, {1});
    b.rom[198] = 11, b.rom[199] = 12;
    const std::vector<uint32_t> past = b.call(24, {3});
    EXPECT_EQ(past, (std::vector<uint32_t>{11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b.call(24, {0x20000000}), std::vector<uint32_t>(12, 0)) << "rows x 16 don't wrap";
    b.call(13, {7});  // a start word beyond the table reads 0
    EXPECT_EQ(b.call(44, {0}), std::vector<uint32_t>(3, 0));
}

TEST(VrTgpTrack, LookupFindsTheNearestHeight) {
    track_board b;
    b.layout(100, 60, 300);
    // Two rows over the same ground at heights 5 and 20, listed as 2 and 6.
    b.flat_row(100, 2, 0, 0, 4, 5, 0);
    b.flat_row(100, 6, 0, 0, 4, 20, 0);
    b.rom[61] = 2, b.rom[62] = 2, b.rom[63] = 6;  // list 1 (word 61): 2 rows
    const struct Case {
        float wanted, x, z;
        uint32_t list;
        float height;
        uint32_t row;
    } cases[] = {{6, 1, 1, 1, 5, 2}, {18, 1, -1, 1, 20, 7}, {12.5f, -3, 2, 1, 5, 2}, {6, 9, 9, 1, 0, 0},
                 {6, 1, 1, 0, 0, 0}};  // list 0 (word 60) holds no rows
    for (const Case& c : cases) {
        b.m->copro_ram[0] = b.m->copro_ram[1] = b.m->copro_ram[2] = 0xDEAD;
        EXPECT_TRUE(b.call(54, {f2u(c.wanted), c.list, f2u(c.x), f2u(c.z)}).empty());
        EXPECT_EQ(b.m->copro_ram[0], 0u);
        EXPECT_EQ(b.m->copro_ram[1], f2u(c.height)) << c.wanted << " at " << c.x << ", " << c.z;
        EXPECT_EQ(b.m->copro_ram[2], c.row) << c.wanted;
    }
    b.rom[61] = 0xFFFFFFFF;  // a count far beyond the ROM: cut to the words left
    b.call(54, {f2u(6), 1, f2u(1), f2u(1)});
    EXPECT_EQ(b.m->copro_ram[1], f2u(5));
}

TEST(VrTgpTrack, CarMoveUsesTheBoardsSineTables) {
    track_board b;
    for (const uint32_t angle : {0u, 0x4000u, 0x12345u, 0xC000u, 0x2000u}) {
        const auto a = static_cast<int16_t>(angle & 0xFFFF);
        const std::vector<uint32_t> out = b.call(71, {angle, f2u(3), f2u(10), f2u(-2)});
        const float dx = 3 * model1::tsin(a), dz = 3 * model1::tcos(a);
        EXPECT_EQ(out, (std::vector<uint32_t>{f2u(dx), f2u(dz), f2u(10 + dx), f2u(-2 + dz)})) << angle;
    }
}

} // namespace
