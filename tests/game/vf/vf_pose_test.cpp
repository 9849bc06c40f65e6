// Made fighters on the synthetic Virtua Fighter image as the video hooks
// see them: the head pose of both players' fighters, the hair strands
// (their polygons and the settling of the game's strand tasks) and the
// build-up. Switches read once per process are tried in child processes.
#include "game/vf/vf_game.h"

#include "board/model1.h"
#include "tests/support/synthetic_machine.h"
#include "tests/support/vf_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

// A namespace of its own: the program's other files, batched with this one,
// name their records alike.
namespace {
namespace pose {

using test_support::synthetic_machine;
using test_support::vf_strand_block;
using test_support::vf_u32;

constexpr uint32_t akira1 = 0xFD4F99, akira2 = 0xFD3F6F, pai = 0xFD3987, lau = 0xFD2F45, lau2 = 0xFD46CD;
// The second player's record word lies 0x1800 bytes after the first's, the key byte follows 4
// bytes after each record word, and the flag bytes are 0x80 apart. Index p means the same player
// in each of these arrays.
constexpr uint32_t record_word[2] = {0x4006B0, 0x401EB0}, flags[2] = {0x407483, 0x407503};
constexpr uint32_t key_byte[2] = {0x4006B4, 0x401EB4}, move_word = 0x4006C8;
// Indexed by player, with the blocks running the other way: player p gets block 9 - p.
constexpr uint8_t strand_keys[2] = {0x16, 0x0B};  // blocks 9 and 8 of the fixture

// Each test gets a machine of its own. A test pokes records and flags into memory as the game
// would leave them, calls one hook of `s` per video frame, then reads the maps that the hook
// filled in.
class VfPoseFixture : public ::testing::Test {
protected:
    // `m` has to stay the first member: `s`, `image` and `ram` below are references into it and
    // are bound in declaration order. Both parts are moved out of one built image, so the polygons
    // and the program that points at them belong together.
    synthetic_machine m = [] {
        test_support::vf_image image = test_support::make_vf_image();
        return synthetic_machine("vf", {.polygons = std::move(image.polygons), .program = std::move(image.program)});
    }();
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
    std::vector<uint8_t>& ram = m->backup_ram;

    // The cast is taken here, before a test rewrites any record. A test that sets `move_leans` by
    // hand relies on this, as the cast fills that map too.
    VfPoseFixture() {
        std::fill(ram.begin(), ram.end(), uint8_t(0));  // the battery RAM starts as 0xFF
        s.random_fighter_cast();
        s.random_on = 1;
    }
    // The polygon address is the low 23 bits of the word 8 bytes into a part; the bits above are
    // masked off. The result is the key under which the head, strand and build maps hold a model.
    uint32_t polygon_of(uint32_t part) const { return vf_u32(image, part + 8) & 0x7FFFFF; }
    uint32_t head_of(uint32_t record) const { return vf_u32(image, record + 114); }
    // The part pointers start 0x40 bytes into the head list and go on while the upper half of the
    // word is 0x002D, so the first other word ends the list. The record must have a head list: a
    // pointer of 0 would be read as a list at the start of the image.
    std::vector<uint32_t> head_polygons(uint32_t record) const {
        std::vector<uint32_t> out;
        for (uint32_t at = head_of(record) + 0x40; vf_u32(image, at) >> 16 == 0x002D; at += 4)
            out.push_back(polygon_of(vf_u32(image, at)));
        return out;
    }
    // Lowest byte first, so 0xFD3987 is stored as 87 39 FD 00. Writing single bytes also allows
    // the odd addresses that records and strand tables use.
    void put_u32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) bytes[at + uint32_t(b)] = uint8_t(v >> (8 * b));
    }
    // With `in` false the fighter is present but nobody plays it, which is how the build-up tests
    // set up a CPU fighter.
    void plays(int p, uint32_t record, bool in = true) {
        m.poke32(record_word[p], record);
        m.poke8(flags[p], in ? 0x08 : 0);
    }
    // `record` holds a made fighter wearing `head_donor`'s head.
    void made(uint32_t record, uint32_t head_donor) {
        // Only the head pointer changes, so the body, and with it the body's lean, stays the
        // record's own. The donor's current pointer is read: a donor that was itself made passes
        // on its borrowed head.
        put_u32(image, record + 114, head_of(head_donor));
        // The name is what marks a record as made for the build-up: build_with() below sets
        // nothing else, and a record without a name gets no build models.
        s.random_names[record] = "MADE";
    }
    // The moved strand table gives each player's key the fixture's block.
    void strands_moved() {
        // An entry of the moved table is 5 bytes, a key and then the block's address. Player 1's
        // key goes to 0xF80800 and its address to 0xF80801, player 2's to 0xF80805 and 0xF80806,
        // and the 0xFF at 0xF8080A ends the table.
        s.strands_moved = 1;
        for (int p = 0; p < 2; ++p) {
            image[0xF80800 + 5 * uint32_t(p)] = strand_keys[p];
            put_u32(image, 0xF80801 + 5 * uint32_t(p), vf_strand_block(9 - uint32_t(p)));
            m.poke8(key_byte[p], strand_keys[p]);
        }
        image[0xF8080A] = 0xFF;
        // The game's own table is kept as a copy because strand_polys() uses its block addresses
        // to know where a player's block ends.
        s.strand_table_copy.assign(image.begin() + test_support::vf_fight_strands,
                                   image.begin() + test_support::vf_fight_strands + 71);
    }
};

// Both parts are compared because the cosine alone can't tell a turn of -8 degrees from one of 8.
void expect_turn(const game::vf::head_piece& p, float degrees, const char* what) {
    EXPECT_NEAR(p.cos, std::cos(degrees * 0.017453292f), 1e-6f) << what;
    EXPECT_NEAR(p.sin, std::sin(degrees * 0.017453292f), 1e-6f) << what;
}

// ---- Head pose ----

using VfHeads = VfPoseFixture;

// Runs in a child process and reports by exit code. The first entry gives Akira 2.5; the empty
// entry is skipped; fd3987 has no number and gets 0 in place of its usual -8; the semicolon ends
// the reading, so fd3811 keeps its built-in -6.
void leans_from_the_environment() {
    ::setenv("VF_LEAN", "fd4f99:2.5,,fd3987;fd3811:4", 1);
    // No image is needed, since the lean is looked up by record address alone.
    synthetic_machine m("vf");
    const game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    const float got[3] = {s.head_lean(0xFD4F99), s.head_lean(0xFD3987), s.head_lean(0xFD3811)};
    std::exit(got[0] == 2.5f && got[1] == 0.0f && got[2] == -6.0f ? 0 : 1);
}

TEST_F(VfHeads, LeanOfARecord) {
    EXPECT_EQ(s.head_lean(pai), -8.0f);
    EXPECT_EQ(s.head_lean(akira1), 0.0f);
    EXPECT_EQ(s.head_lean(0xFD43D9), -6.0f);
    EXPECT_EQ(s.head_lean(0xFD4263), -10.0f);
}

// Named records take their lean from VF_LEAN; what follows a malformed
// character is ignored. (No fixture: the child reads VF_LEAN at its first lean.)
TEST(VfHeadsLean, FromTheEnvironment) {
    // The threadsafe style starts the test program again for the child, so a switch that is read
    // once per process is still unread there when the child sets it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(leans_from_the_environment(), ::testing::ExitedWithCode(0), "");
}

// The turn is the head's lean less the body's: -8 - 0 = -8 degrees. It's there in full on the
// first frame, as there is no earlier turn to move away from.
TEST_F(VfHeads, PaisHeadOnAkirasBodyTurnsFromItsFirstFrame) {
    made(akira1, pai);
    plays(0, akira1);
    s.random_fighter_heads();
    const std::vector<uint32_t> head = head_polygons(pai);
    ASSERT_FALSE(head.empty());
    ASSERT_EQ(s.head_pieces.size(), head.size()) << "player 2 has no fighter";
    for (const uint32_t polygon : head) {
        const game::vf::head_piece& p = s.head_pieces.at(polygon);
        expect_turn(p, -8.0f, "PAI's -8 against Akira's 0");
        EXPECT_EQ(p.player, 0);
        EXPECT_EQ(p.strand, 0);
        EXPECT_EQ(p.colour, (std::array<float, 3>{-1, -1, 1})) << "no hair shade";
    }
    EXPECT_EQ(s.torso_polys[0], polygon_of(vf_u32(image, akira1 + 18)));
    // With a hair shade the strands of its block come along, tinted.
    s.hair_shade[akira1] = 0.5f;
    // This fills the strand table and the key bytes as well as setting the switch; the hook needs
    // all three to find the block whose strands it adds.
    strands_moved();
    s.random_fighter_heads();
    const uint32_t strand = polygon_of(vf_u32(image, vf_strand_block(9) + test_support::vf_strand_part_at));
    ASSERT_TRUE(s.head_pieces.contains(strand));
    EXPECT_EQ(s.head_pieces.at(strand).strand, 1);
    // Strand pieces are coloured with the head but not turned: a cosine of 1 is no turn.
    EXPECT_EQ(s.head_pieces.at(strand).cos, 1.0f);
    EXPECT_EQ(s.head_pieces.at(head[0]).colour, (std::array<float, 3>{0.5f, -1, 1}));
    expect_turn(s.head_pieces.at(head[0]), -8.0f, "the same record: no smoothing towards anything new");
}

// The turn follows the move: 35% of the way to a new difference per frame.
void lean_by_move() {
    ::setenv("VF_LEAN_BY_MOVE", "1", 1);
    test_support::vf_image built = test_support::make_vf_image();
    synthetic_machine m("vf", {.polygons = std::move(built.polygons), .program = std::move(built.program)});
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    std::vector<uint8_t>& image = m->rom_regions[model1::regions::maincpu];
    std::fill(m->backup_ram.begin(), m->backup_ram.end(), uint8_t(0));
    s.random_fighter_cast();
    s.random_on = 1, s.random_moves = 1;
    // The fixture's made() isn't at hand in a free function, so PAI's head pointer is copied onto
    // Akira's record byte by byte.
    for (int b = 0; b < 4; ++b) image[akira1 + 114 + uint32_t(b)] = image[pai + 114 + uint32_t(b)];
    s.random_names[akira1] = "MADE";
    // These must come after the cast, which fills the same map with leans of its own.
    s.move_leans[0x2345] = 0.0f;   // Akira's move
    s.move_leans[0x1234] = -8.0f;  // PAI's
    m.poke32(0x4006B0, akira1);
    int wrong = 0;
    const struct {
        uint16_t move;
        float smoothed;
    } frames[] = {{0x2345, -8.0f}, {0x1234, -5.2f}, {0x1234, -3.38f}, {0x7777, -2.197f}};
    for (const auto& f : frames) {
        m.poke16(0x4006C8, f.move);
        s.random_fighter_heads();
        if (std::fabs(s.head_lean_smoothed[0] - f.smoothed) > 1e-4f) {
            std::fprintf(stderr, "move %04x: %f, not %f\n", f.move, double(s.head_lean_smoothed[0]), double(f.smoothed));
            ++wrong;
        }
    }
    // The count is at most 4, so as an exit code it can't wrap round to the 0 that means success.
    std::exit(wrong);
}

TEST_F(VfHeads, WithLeanByMoveTheTurnMovesAThirdOfTheWayEachFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start up to this statement, so no head hook may be
    // called above it: that could read the switch before lean_by_move() sets it. The variable is
    // set in the child only, which leaves the rest of this test without it.
    EXPECT_EXIT(lean_by_move(), ::testing::ExitedWithCode(0), "");
    // Without the switch the body's own lean holds whatever the move.
    made(akira1, pai);
    plays(0, akira1);
    s.random_moves = 1;
    s.move_leans[0x1234] = -8.0f;
    // Move 1234 is played twice to catch a turn that starts moving late. If the move's lean were
    // used, the second frame would already give -5.2.
    for (uint16_t move : {0x2345, 0x1234, 0x1234}) {
        m.poke16(move_word, move);
        s.random_fighter_heads();
        EXPECT_EQ(s.head_lean_smoothed[0], -8.0f) << std::hex << move;
    }
}

// A fighter that isn't made still has its head pieces listed, but with player -1, a sine of 0 and
// the neutral colour, so looking one up changes nothing.
TEST_F(VfHeads, FightersThatArentMadeGetPiecesOfNoPlayerAndNoTurn) {
    plays(0, pai);  // PAI's own head on PAI's own body
    s.random_fighter_heads();
    const std::vector<uint32_t> head = head_polygons(pai);
    ASSERT_EQ(s.head_pieces.size(), head.size());
    for (const uint32_t polygon : head) {
        const game::vf::head_piece& p = s.head_pieces.at(polygon);
        EXPECT_EQ(p.player, -1);
        EXPECT_EQ(p.sin, 0.0f);
        EXPECT_EQ(p.colour, (std::array<float, 3>{-1, -1, 1}));
    }
    // The select screen shows the record under the cursor: position 0 is Akira's slot.
    s.select_was_showing = 1;
    // The cursor's record takes the place of the player's record word, which still holds PAI.
    // PAI's pieces go in this same frame, without the four-frame hold of the next test.
    s.random_fighter_heads();
    EXPECT_TRUE(s.head_pieces.contains(head_polygons(akira1)[0]));
    EXPECT_FALSE(s.head_pieces.contains(head[0]));
    EXPECT_EQ(s.torso_polys[0], 0u);
    // With random fighters off there is nothing at all.
    s.select_was_showing = 0;
    s.random_on = 0;
    // Switched off, the hook has to empty its maps; merely returning early would leave last
    // frame's pieces in use.
    s.random_fighter_heads();
    EXPECT_TRUE(s.head_pieces.empty());
    EXPECT_EQ(s.torso_polys, (std::array<uint32_t, 2>{}));
}

// Frames 0 to 3 after the change hold the pieces of both heads, and from frame 4 the old ones are
// gone. The new head is listed from frame 0, so at no time is a fighter without pieces.
TEST_F(VfHeads, TheOldPiecesWinForFourFramesAfterAChange) {
    made(akira1, pai);
    plays(0, akira1);
    s.random_fighter_heads();
    const uint32_t old_piece = head_polygons(pai)[0];
    plays(0, lau);
    for (int f = 0; f < 6; ++f) {
        s.random_fighter_heads();
        EXPECT_EQ(s.head_pieces.contains(old_piece), f < 4) << "frame " << f;
        EXPECT_TRUE(s.head_pieces.contains(head_polygons(lau)[0])) << "frame " << f;
    }
    EXPECT_EQ(s.head_record[0], lau);
}

TEST_F(VfHeads, PiecesOfBothPlayersGoToTheSharedMap) {
    // Two records of one name share a head list.
    plays(0, lau);
    plays(1, lau2);
    s.random_fighter_heads();
    const std::vector<uint32_t> head = head_polygons(lau);
    // Pieces are keyed by polygon, so two fighters with one head list don't double the count. The
    // second player's copy goes into the shared map instead of overwriting the first's.
    EXPECT_EQ(s.head_pieces.size(), head.size());
    EXPECT_EQ(s.head_pieces_shared.size(), head.size());
    // A made head on the second player: its turn is in the shared map.
    made(akira2, pai);
    plays(0, pai);
    plays(1, akira2);
    // LAU's pieces may linger for four frames, so the fifth call is the first whose maps are
    // settled.
    for (int f = 0; f < 5; ++f) s.random_fighter_heads();  // past the outgoing pieces
    ASSERT_TRUE(s.head_pieces_shared.contains(head_polygons(pai)[0]));
    // One polygon, two answers: it belongs to an unmade fighter in the first map and to the second
    // player's made one in the shared map. A single map could hold just one of the two turns.
    EXPECT_EQ(s.head_pieces.at(head_polygons(pai)[0]).player, -1);
    EXPECT_EQ(s.head_pieces_shared.at(head_polygons(pai)[0]).player, 1);
    expect_turn(s.head_pieces_shared.at(head_polygons(pai)[0]), -8.0f, "PAI's head on the second Akira");
}

// ---- Hair strands ----

class VfHairStrands : public VfPoseFixture {
protected:
    static constexpr uint32_t task = 0x1000;  // work-RAM offset of the strand task
    VfHairStrands() { strands_moved(); }

    // The task's routine is at `t`, its block at `t` + 4 and the player's side in the byte 48
    // before it, so `t` must be at least 48.
    void put_task(uint32_t t, uint32_t routine, uint32_t block, int side) {
        put_u32(ram, t, routine);
        put_u32(ram, t + 4, block);
        ram[t - 48] = uint8_t(side);
    }
    // Field `field` of point k of the task's chain (x, y, z, then the motion triple).
    float point(uint32_t t, uint32_t k, uint32_t field) {
        // `field` is a byte offset, not an index: 0, 4 and 8 are x, y and z, and 16 is the
        // vertical motion. The chain starts 50 bytes into the task with 24 bytes per point.
        return std::bit_cast<float>(vf_u32(ram, t + 50 + 24 * k + field));
    }
    void put_point(uint32_t t, uint32_t k, float x, float y, float z, float motion = 0.0f) {
        // `motion` goes into the middle of the motion triple, which point() reads back at offset
        // 16.
        const float fields[6] = {x, y, z, 0, motion, 0};
        for (uint32_t f = 0; f < 6; ++f) put_u32(ram, t + 50 + 24 * k + 4 * f, std::bit_cast<uint32_t>(fields[f]));
    }
    uint32_t strand_polygon(uint32_t e) const {
        return polygon_of(vf_u32(image, vf_strand_block(e) + test_support::vf_strand_part_at));
    }
};

TEST_F(VfHairStrands, WithStrandsNotMovedNothingIsTouched) {
    put_task(task, 0xFFC57B, vf_strand_block(3), 1);
    put_point(task, 1, 0, 9, 0, 1.0f);
    s.strands_moved = 0;
    const std::vector<uint8_t> before = ram;
    s.random_fighter_strands_settle();
    std::vector<uint32_t> polys;
    s.strand_polys(0, polys);
    EXPECT_EQ(ram, before);
    EXPECT_TRUE(polys.empty());
    // The second half proves the first: the same memory does change once the switch is on, so the
    // unchanged RAM above wasn't just a task that the scan had missed.
    s.strands_moved = 1;
    s.random_fighter_strands_settle();
    EXPECT_NE(ram, before) << "the same task is stopped with strands moved";
}

TEST_F(VfHairStrands, TasksOfAnotherBlockAreStoppedAtOnce) {
    // 0xFFC57B is the routine of a running strand and 0xFFC49D the one that a stopped task is left
    // with. The task that is allowed to go on has its mode byte reset to 0 as well, and only the
    // heavy block gives 2.
    const struct {
        const char* name;
        uint32_t routine, block;
        int side;
        uint32_t after;
        uint8_t mode;
    } cases[] = {
        {"second player's task on the first player's block", 0xFFC57B, vf_strand_block(9), 1, 0xFFC49D, 0},
        {"second player's task on its own block", 0xFFC57B, vf_strand_block(8), 1, 0xFFC57B, 0},
        {"the heavy strands' block", 0xFFC57B, 0xFDAC50, 0, 0xFFC49D, 2},
        {"the second kind while the player has a block", 0xFFC577, vf_strand_block(9), 0, 0xFFC49D, 0},
    };
    for (const auto& c : cases) {
        put_task(task, c.routine, c.block, c.side);
        // The 7 is a value no case expects, so a mode byte that was never written shows up as a
        // failure.
        ram[task - 20] = 7;
        s.random_fighter_strands_settle();
        EXPECT_EQ(vf_u32(ram, task), c.after) << c.name;
        EXPECT_EQ(ram[task - 20], c.mode) << c.name;
    }
}

// All six tasks would be stopped if found, so the routine word tells which places were scanned:
// 190 is too low, 0x5001 is odd, and `last` + 10 is too near the end of RAM.
TEST_F(VfHairStrands, TasksAreFoundAtEvenPlacesFrom200WhileTheirWordsFit) {
    const uint32_t last = uint32_t(ram.size()) - 514;
    const struct {
        uint32_t at;
        bool scanned;
    } tasks[] = {{190, false}, {200, true}, {0x3000, true}, {last, true}, {last + 10, false}, {0x5001, false}};
    for (const auto& t : tasks) put_task(t.at, 0xFFC57B, vf_strand_block(9), 1);  // not the second player's block
    // In memory the routine is 7B C5 FF 00. A search for the C5 that lost its step on these two
    // false hits would jump over the real task at 0x3000.
    ram[0x2FFE] = 0xC5;  // a routine's second byte at even and odd places before a task
    ram[0x2FFF] = 0xC5;
    s.random_fighter_strands_settle();
    for (const auto& t : tasks)
        EXPECT_EQ(vf_u32(ram, t.at), t.scanned ? 0xFFC49Du : 0xFFC57Bu) << std::hex << t.at;
}

TEST_F(VfHairStrands, AJumpingRootPutsTheChainBackInItsRestShape) {
    using test_support::vf_strand_rest;
    // A moving chain is reset when its root jumps too far in one frame. The limit lies between
    // 0.04 and 0.06 if the chain was still last frame, and between 0.9 and 1.1 if it was moving; a
    // chain that is still now isn't reset even by a jump of 5.
    const struct {
        const char* name;
        int side;
        bool moving_before, moving_now;
        float jump;
        bool reset;
    } cases[] = {
        {"still last frame, moved 0.06", 0, false, true, 0.06f, true},
        {"still last frame, moved 0.04", 0, false, true, 0.04f, false},
        {"moving last frame too, moved 0.9", 0, true, true, 0.9f, false},
        {"moving last frame too, moved 1.1", 0, true, true, 1.1f, true},
        {"a still chain", 0, false, false, 5.0f, false},
        {"the second player's, mirrored in x and z", 1, false, true, 0.06f, true},
    };
    for (const auto& c : cases) {
        const uint32_t e = c.side ? 8 : 9;
        put_task(task, 0xFFC57B, vf_strand_block(e), c.side);
        // Each case starts without a remembered root; otherwise the last case's position would
        // count as a jump.
        s.strand_history.clear();
        // Point 2 carries the motion in the first frame and point 1 in the second, so motion in
        // either one makes the chain count as moving. The heights 2, 1.5 and 1 stay under the
        // droop line, which keeps drooping out of this test.
        for (uint32_t k = 0; k < 3; ++k) put_point(task, k, 1, 2 - 0.5f * float(k), 3, c.moving_before && k == 2 ? 0.5f : 0.0f);
        s.random_fighter_strands_settle();
        for (uint32_t k = 0; k < 3; ++k) put_point(task, k, 1 + c.jump, 2 - 0.5f * float(k), 3, c.moving_now && k == 1 ? 0.5f : 0.0f);
        s.random_fighter_strands_settle();
        const float mirror = c.side ? -1.0f : 1.0f;
        for (uint32_t k = 1; k < 3; ++k) {
            // The rest shape is kept relative to its first point, so it is moved to where the root
            // is now. For the second player x and z change sign, a half turn about the vertical
            // axis.
            const float rest[3] = {(vf_strand_rest(e, k, 0) - vf_strand_rest(e, 0, 0)) * mirror + 1 + c.jump,
                                   vf_strand_rest(e, k, 1) - vf_strand_rest(e, 0, 1) + 2,
                                   (vf_strand_rest(e, k, 2) - vf_strand_rest(e, 0, 2)) * mirror + 3};
            const float x = point(task, k, 0), y = point(task, k, 4), z = point(task, k, 8);
            if (c.reset) {
                EXPECT_FLOAT_EQ(x, rest[0]) << c.name << " point " << k;
                EXPECT_FLOAT_EQ(y, rest[1]) << c.name << " point " << k;
                EXPECT_FLOAT_EQ(z, rest[2]) << c.name << " point " << k;
                EXPECT_EQ(point(task, k, 16), 0.0f) << c.name << ": motion cleared, below the droop line";
            } else {
                EXPECT_EQ(x, 1 + c.jump) << c.name << " point " << k;
                EXPECT_EQ(y, 2 - 0.5f * float(k)) << c.name << " point " << k;
            }
        }
        ASSERT_EQ(s.strand_history.size(), 1u) << c.name;
        EXPECT_EQ(s.strand_history.begin()->first, task + 76) << c.name;
        // The history holds the root's position and then 1 for a still chain or 0 for a moving
        // one. That last number picks the jump limit on the next frame.
        EXPECT_EQ(s.strand_history.begin()->second,
                  (std::vector<float>{1 + c.jump, 2, 3, c.moving_now ? 0.0f : 1.0f})) << c.name;
    }
}

// The line drops 0.02 per point below the root's height. Point 1 at 1.99 is above 1.98 and loses
// 0.012 of its vertical motion; point 2 at 1.95 is below 1.96 and keeps all of it.
TEST_F(VfHairStrands, MovingPointsAboveTheLineDroop) {
    put_task(task, 0xFFC57B, vf_strand_block(9), 0);
    // Point 1 lies above 2 - 0.02, point 2 below 2 - 0.04.
    put_point(task, 0, 0, 2, 0);
    put_point(task, 1, 0, 1.99f, 0, 0.25f);
    put_point(task, 2, 0, 1.95f, 0, 0.25f);
    s.random_fighter_strands_settle();
    EXPECT_EQ(point(task, 1, 16), 0.25f - 0.012f);
    EXPECT_EQ(point(task, 2, 16), 0.25f);
    EXPECT_EQ(point(task, 0, 16), 0.0f) << "the root is never pulled";
}

TEST_F(VfHairStrands, AChainWithoutPointsDropsTheFramesSettling) {
    put_task(task, 0xFFC57B, vf_strand_block(9), 0);
    put_point(task, 1, 0, 1, 0, 0.25f);
    s.random_fighter_strands_settle();
    // A copy, not a reference, so the comparison after the next frame is with the old contents.
    const auto history = s.strand_history;
    ASSERT_EQ(history.size(), 1u);
    // A zero in this byte leaves the chain without points. The root then jumps to 5, 5, 5, which
    // must neither reach the history nor move the chain.
    image[vf_strand_block(9) + test_support::vf_strand_chain_at + 13] = 0;
    put_point(task, 0, 5, 5, 5);
    s.random_fighter_strands_settle();
    EXPECT_EQ(s.strand_history, history) << "last frame's roots stay";
    EXPECT_EQ(point(task, 1, 16), 0.25f - 0.012f) << "pulled down once, by the first frame only";
}

TEST_F(VfHairStrands, PolygonsOfAPlayersBlockStopAtTheNextGameBlock) {
    std::vector<uint32_t> polys;
    s.strand_polys(0, polys);
    EXPECT_EQ(polys, (std::vector<uint32_t>{strand_polygon(9)})) << "a part pointer at an odd address";
    // Holds the fixture to an odd offset, because the check above is meant to catch a scan that
    // reads even offsets only.
    EXPECT_EQ(test_support::vf_strand_part_at % 2, 1u);
    // Without the game's table the scan runs 0x300 bytes, into the blocks after it.
    s.strand_table_copy.clear();
    polys.clear();
    s.strand_polys(0, polys);
    EXPECT_EQ(polys, (std::vector<uint32_t>{strand_polygon(9), strand_polygon(10), strand_polygon(11)}));
    // A key the moved table doesn't hold has no block.
    m.poke8(key_byte[1], 0x55);
    polys.clear();
    s.strand_polys(1, polys);
    EXPECT_TRUE(polys.empty());
}

// ---- Build-up ----

class VfBuild : public VfPoseFixture {
protected:
    VfBuild() {
        m->frame_number = 1000;
        made(akira1, pai);
        plays(0, akira1);
    }
    uint32_t part_at(uint32_t record, uint32_t offset) const { return polygon_of(vf_u32(image, record + offset)); }
    // The frame number goes up before the hook runs, so the first call after one at frame 1000
    // sees 1001.
    void frames(int n, bool at_select = false) {
        for (int f = 0; f < n; ++f) {
            ++m->frame_number;
            s.random_fighter_build(at_select);
        }
    }
};

TEST_F(VfBuild, AMadeFighterBuildsUpGroupByGroupAndEndsAfter101Frames) {
    s.random_fighter_build(false);
    // A build starts 8 frames after the fighter appears: 1000 + 8. Until then its age is negative,
    // which is the -8 that build_info() gives below.
    EXPECT_EQ(s.build_start[0], 1008);
    const struct {
        uint32_t polygon;
        int group;
    } models[] = {{part_at(akira1, 62), 0}, {part_at(akira1, 74), 0}, {part_at(akira1, 50), 3},
                  {part_at(akira1, 18), 4}, {part_at(akira1, 42), 6}, {part_at(akira1, 120), 7},
                  {part_at(akira1, 200), 7}, {head_polygons(pai)[3], 8}, {part_at(akira1, 22), 8}};
    for (const auto& model : models) {
        ASSERT_TRUE(s.build_models[0].contains(model.polygon)) << model.group;
        EXPECT_EQ(s.build_models[0].at(model.polygon).group, model.group);
        EXPECT_EQ(s.build_models[0].at(model.polygon).polygons, 3) << "the fixture's parts draw three";
        EXPECT_TRUE(s.part_models[0].contains(model.polygon));
    }
    game::vf::build_at at;
    ASSERT_TRUE(s.build_info(part_at(akira1, 42), at));
    EXPECT_EQ(at.frames, -8);
    EXPECT_EQ(at.start, 36);
    EXPECT_EQ(at.length, 82);
    // Frame 1108 is 100 frames after the start and the build still runs; frame 1109 makes it 101
    // and ends it. Only the build's own map is emptied then, while `part_models` goes on naming
    // the player's models.
    frames(108);  // frame 1108: 100 frames old
    EXPECT_EQ(s.build_start[0], 1008);
    frames(1);
    EXPECT_EQ(s.build_start[0], -1);
    EXPECT_TRUE(s.build_models[0].empty());
    EXPECT_FALSE(s.build_info(part_at(akira1, 42), at));
    EXPECT_TRUE(s.part_models[0].contains(part_at(akira1, 42))) << "still the player's models";
}

TEST_F(VfBuild, TheOutgoingLookAndAkirasOwnRecord) {
    s.outfit_value[akira1] = 0.75f;
    s.outfit_theme[akira1] = 3;
    s.skin_samples[akira1].count = 9;
    s.random_fighter_build(false);
    // Copied now because the next frame replaces the map with the new fighter's models.
    const auto models = s.part_models[0];
    // From one made fighter to another: the old one's look stays until frame + 12.
    made(0xFD3811, pai);
    plays(0, 0xFD3811);
    frames(1);
    // This is a reference to the player's one outgoing look, which the second change below
    // overwrites; that is why the later checks read it afresh.
    const game::vf::outgoing_look& look = s.outgoing_looks[0];
    EXPECT_EQ(look.record, akira1);
    EXPECT_EQ(look.until, 1001 + 12);
    EXPECT_EQ(look.models, models);
    EXPECT_EQ(look.outfit_value, 0.75f);
    EXPECT_EQ(look.outfit_theme, 3);
    EXPECT_TRUE(look.skin_in_use);
    EXPECT_EQ(s.build_start[0], 1009);
    // Then to Akira's own record: its models, nothing to build.
    plays(0, akira2);
    frames(1);
    EXPECT_TRUE(s.part_models[0].contains(part_at(akira2, 18)));
    EXPECT_TRUE(s.build_models[0].empty());
    EXPECT_EQ(s.build_start[0], -1);
    EXPECT_EQ(s.outgoing_looks[0].record, 0xFD3811u);
    EXPECT_EQ(s.outgoing_looks[0].outfit_value, -1.0f) << "a record without an outfit";
}

TEST_F(VfBuild, WhoBuildsAndWhen) {
    // Attract mode: nobody plays.
    m.poke8(flags[0], 0);
    s.random_fighter_build(false);
    EXPECT_FALSE(s.part_models[0].empty());
    EXPECT_TRUE(s.build_models[0].empty());
    EXPECT_EQ(s.build_start[0], -1);

    // A CPU fighter in a fight builds up the first time only.
    s.fight_on = 1;
    plays(0, lau);
    made(akira2, pai);
    plays(1, akira2, false);
    frames(1);
    EXPECT_EQ(s.build_start[1], 1009);
    plays(1, lau2, false);
    frames(1);
    plays(1, akira2, false);
    frames(1);
    // -1 in `build_start` is what says that nothing builds; `build_models` may be filled all the
    // same.
    EXPECT_EQ(s.build_start[1], -1) << "met before in this fight";
    EXPECT_FALSE(s.build_models[1].empty()) << "its models are still known";

    // On the select screen the fighters are followed but don't build; after it they do.
    s.fight_built.clear();
    plays(0, akira1);
    frames(1, true);
    // The fighter is the same on both frames, yet the build begins on the first frame after the
    // select screen, not on the one where the fighter was first seen.
    EXPECT_EQ(s.build_start[0], -1);
    EXPECT_FALSE(s.build_models[0].empty());
    frames(1, false);
    EXPECT_EQ(s.build_start[0], int64_t(m->frame_number) + 8) << "forgotten after the select screen";
}

// The exit code is 0 whatever happens, so the line printed to stderr is the real result: the test
// matches its pattern against it.
void build_with(const char* name, const char* value) {
    ::setenv(name, value, 1);
    test_support::vf_image built = test_support::make_vf_image();
    synthetic_machine m("vf", {.polygons = std::move(built.polygons), .program = std::move(built.program)});
    game::vf::gameplay_state& s = *game::vf::state_of(m.machine());
    std::fill(m->backup_ram.begin(), m->backup_ram.end(), uint8_t(0));
    s.random_on = 1;
    s.random_names[akira1] = "MADE";
    m.poke32(0x4006B0, akira1);
    m.poke8(0x407483, 0x08);
    m->frame_number = 500;
    s.random_fighter_build(false);
    game::vf::build_at at;
    // Taking the first part relies on `part_models` being filled even with VF_NO_BUILD, which the
    // last pattern checks by asking for a nonzero count.
    const bool info = s.build_info(*s.part_models[0].begin(), at);
    std::fprintf(stderr, "start %lld models %zu parts %zu info %d\n", static_cast<long long>(s.build_start[0]),
                 s.build_models[0].size(), s.part_models[0].size(), int(info));
    std::exit(0);
}

TEST(VfBuildSwitches, DelayAndNoBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch adds to the standard 8 frames and doesn't replace them: 500 + 8 + 30 = 538, and
    // -8 cancels the wait so that the build starts at 500.
    EXPECT_EXIT(build_with("VF_BUILD_DELAY", "30"), ::testing::ExitedWithCode(0), "start 538 models [1-9]");
    EXPECT_EXIT(build_with("VF_BUILD_DELAY", "-8"), ::testing::ExitedWithCode(0), "start 500 models [1-9]");
    EXPECT_EXIT(build_with("VF_NO_BUILD", "1"), ::testing::ExitedWithCode(0), "start -1 models 0 parts [1-9][0-9]* info 0");
}

} // namespace pose
} // namespace
