// Rolling random fighters on the synthetic image, driven through the select
// screen a frame at a time: what each Akira record holds for each player's
// choice, what survives a roll, the CPU's fighters, switching off, and the
// move pointers held after a reset.
#include "game/vf/vf_game.h"
#include "game/vf/vf_gameplay.h"

#include "board/model1.h"
#include "tests/support/vf_select_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::vf_records;
using test_support::vf_select_timeline;

constexpr uint32_t first_akira = 0xFD4F99, second_akira = 0xFD3F6F, lau_record = 0xFD2F45;

class VfRoll : public ::testing::Test, public vf_select_timeline {
protected:
    const std::vector<uint8_t> stock = image;

    void SetUp() override { s.random_state = 4321; }
    std::vector<uint8_t> stock_record(uint32_t r) const {
        return {stock.begin() + r, stock.begin() + r + test_support::vf_record_size};
    }
    int made_cpu_records() const {
        return int(std::count_if(s.random_names.begin(), s.random_names.end(),
                                 [](const auto& e) { return e.first != first_akira && e.first != second_akira; }));
    }
    // The records and the block made fighters use, as the game's image has them.
    void expect_stock(const std::string& what) {
        for (const auto& r : vf_records)
            EXPECT_TRUE(record(r.record) == stock_record(r.record)) << what << ": " << r.name << std::hex << " " << r.record;
        EXPECT_TRUE(std::all_of(image.begin() + 0xF80000, image.begin() + 0xFC0000, [](uint8_t b) { return b == 0xFF; }))
            << what;
        EXPECT_TRUE(s.random_names.empty() && s.slot_in_force.empty() && s.secret_names.empty()) << what;
    }
};

TEST_F(VfRoll, APickedSeedsFighterIsKeptUntilTheChoiceChanges) {
    s.slot_kind[0] = 2, s.slot_value[0] = 1234;
    vf.set_random_fighter(true, false, false);
    player(0, 0x08);
    select(true);
    frames(1);
    ASSERT_TRUE(s.random_names.count(first_akira));
    EXPECT_EQ(s.slot_in_force[first_akira].kind, 2);
    EXPECT_EQ(s.slot_in_force[first_akira].value, 1234u);
    player(0, 0x98);  // picked, the cursor held on the Akira slot
    frames(1);
    EXPECT_EQ(s.picked[0], first_akira);
    const std::vector<uint8_t> fighter = record(first_akira);
    const float outfit = s.outfit_value.at(first_akira);
    select(false);
    frames(3);
    select(true);
    frames(1);  // the next select screen rolls again
    EXPECT_TRUE(record(first_akira) == fighter);
    EXPECT_EQ(s.outfit_value.at(first_akira), outfit) << "remade, the seed's fighter would get new colours";

    s.slot_kind[0] = 1, s.slot_value[0] = 0;
    select(false);
    frames(1);
    select(true);
    frames(1);
    EXPECT_FALSE(record(first_akira) == fighter);
    EXPECT_EQ(s.slot_in_force[first_akira].kind, 1);
    EXPECT_TRUE(s.random_names.count(first_akira));
}

// Attract mode shows no select screen: the option call rolls, and the demo
// fights' frames keep what it rolled.
TEST_F(VfRoll, InAttractModeEachRecordShowsItsOwnPlayersChoice) {
    struct Case {
        const char* name;
        int32_t kind[2];
        uint32_t value[2];
    };
    const Case cases[] = {{"Dural and a seed", {3, 2}, {7, 77}}, {"Akira and a named fighter", {0, 1}, {0, 0}}};
    for (const Case& c : cases) {
        s.slot_kind = {c.kind[0], c.kind[1]};
        s.slot_value = {c.value[0], c.value[1]};
        vf.set_random_fighter(true, false, false);
        frames(2);
        for (int p = 0; p < 2; ++p) {
            const uint32_t r = test_support::vf_akira_records[p];
            ASSERT_TRUE(s.slot_in_force.count(r)) << c.name << ", player " << p;
            EXPECT_EQ(s.slot_in_force[r].kind, c.kind[p]) << c.name << ", player " << p;
            EXPECT_EQ(s.slot_in_force[r].value, c.kind[p] >= 2 ? c.value[p] : 0) << c.name << ", player " << p;
            EXPECT_EQ(s.random_names.count(r), c.kind[p] == 1 || c.kind[p] == 2 ? 1u : 0u) << c.name << ", player " << p;
        }
        vf.set_random_fighter(false, false, false);
    }
    // Dural's record into Akira's, except his code; no head of his own: a portrait head.
    s.slot_kind = {3, 0}, s.slot_value = {7, 0};
    vf.set_random_fighter(true, false, false);
    frames(1);
    EXPECT_EQ(s.secret_names[first_akira], "DURAL");
    const std::vector<uint8_t> dural = stock_record(0xFD369B), now = record(first_akira);
    for (uint32_t b = 0; b < test_support::vf_record_size; ++b)
        if (b != 13 && (b < 4 || b >= 8) && (b < 114 || b >= 118)) {
            ASSERT_EQ(now[b], dural[b]) << "byte " << b;
        }
    EXPECT_EQ(s.pending_image_writes.at(first_akira), test_support::vf_u32(stock, 0xFD369B + 4))
        << "Dural's moves once the first frames after the reset are over";
    EXPECT_EQ(test_support::vf_u32(image, first_akira + 114), 0xF80200u);
    EXPECT_EQ(test_support::vf_u32(image, 0xF80280), test_support::vf_u32(stock, 0xFD369B + 22));
}

TEST_F(VfRoll, SecretCharacters) {
    s.random_on = 1;
    s.random_fighter_cast();
    struct Case {
        int number;
        uint32_t record, from;
        uint32_t head;  // 0: the source's own
    };
    const Case cases[] = {{1, first_akira, 0xFD33AF, 0}, {1, second_akira, 0xFD4843, 0}, {4, second_akira, 0xFD510F, 0xF80300},
                          {7, first_akira, 0xFD369B, 0xF80200}};
    for (const Case& c : cases) {
        s.random_akira_record(c.record, 3, uint32_t(c.number));
        const std::vector<uint8_t> from = stock_record(c.from), now = record(c.record);
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + 114, from.begin())) << c.number;
        EXPECT_EQ(test_support::vf_u32(image, c.record + 114), c.head ? c.head : test_support::vf_u32(stock, c.from + 114))
            << c.number;
        EXPECT_EQ(s.secret_names[c.record], s.record_name(c.from)) << c.number;
        EXPECT_EQ(s.made_move_owner[c.record], test_support::vf_u32(stock, c.from + 4)) << c.number;
        EXPECT_EQ(s.made_character_tables[c.record],
                  test_support::vf_u32(stock, test_support::vf_character_tables + 4 * std::min<uint32_t>(stock[c.from + 12], 9)))
            << c.number;
    }
    EXPECT_EQ(image[0xFC7ACC], 125) << "Siba's portrait byte";
    // An unknown number leaves Akira's own bytes.
    s.random_akira_record(first_akira, 3, 8);
    EXPECT_TRUE(record(first_akira) == stock_record(first_akira));
    EXPECT_FALSE(s.secret_names.count(first_akira));
}

TEST_F(VfRoll, SwitchingOffPutsEveryRecordBack) {
    s.slot_kind = {2, 3}, s.slot_value = {99, 7};
    vf.set_random_fighter(true, true, true);
    player(0, 0x08);
    select(true);
    frames(2);
    select(false);
    frames(2);
    ASSERT_GT(made_cpu_records(), 0);
    vf.set_random_fighter(false, false, false);
    expect_stock("switched off");
}

TEST_F(VfRoll, TheCpusFightersWaitForTheEndOfTheSelectScreen) {
    vf.set_random_fighter(true, false, true);
    EXPECT_GT(made_cpu_records(), 0) << "the option call makes them at once";
    EXPECT_TRUE(s.random_names.count(lau_record));
    select(true);
    frames(1);
    EXPECT_EQ(made_cpu_records(), 0);
    EXPECT_EQ(s.cpu_pending, 1);
    frames(1);
    EXPECT_EQ(made_cpu_records(), 0) << "not while the select screen shows";
    select(false);
    frames(1);
    EXPECT_TRUE(s.random_names.count(lau_record));
    EXPECT_EQ(s.cpu_pending, 0);
}

TEST_F(VfRoll, AnAkiraRecordTheCpuFoughtWithComesBack) {
    s.slot_kind = {0, 0};
    player(0, 0x08);
    vf.set_random_fighter(true, false, true);
    ASSERT_TRUE(s.random_names.count(second_akira)) << "nobody plays Akira's records: the CPU does";
    s.fight_on = 1;
    s.fight_records = {second_akira};
    const std::vector<uint8_t> fighter = record(second_akira);
    const std::string name = s.random_names[second_akira];
    select(true);
    frames(1);
    EXPECT_TRUE(s.cpu_kept.count(second_akira));
    EXPECT_FALSE(s.random_names.count(second_akira));
    select(false);
    frames(1);
    EXPECT_TRUE(record(second_akira) == fighter);
    EXPECT_EQ(s.random_names[second_akira], name);
}

// Any sequence of choices, picks, screens and switches: switching off gives
// back the game's own records and leaves the made fighters' block empty.
TEST_F(VfRoll, SwitchingOffAlwaysRestoresTheStockRecords) {
    std::mt19937 rng(20261217);
    const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const uint8_t flag_sets[] = {0, 0x08, 0x18, 0x98};
    const uint8_t positions[] = {0, 9, 3, 12};
    for (int sequence = 0; sequence < 12; ++sequence) {
        std::string ops;
        for (int step = 0; step < 14; ++step) {
            switch (pick(6)) {
            case 0: {
                const bool on = pick(3) != 0;
                vf.set_random_fighter(on, pick(2), pick(2));
                ops += on ? "on " : "off ";
                if (!on && !s.strands_moved) expect_stock(ops);
                break;
            }
            case 1: {
                const int p = pick(2), kind = pick(4);
                s.slot_kind[std::size_t(p)] = kind;
                s.slot_value[std::size_t(p)] = kind == 2 ? rng() % 5000 : kind == 3 ? 1 + rng() % 8 : 0;
                ops += "choice" + std::to_string(kind) + " ";
                break;
            }
            case 2:
                player(pick(2), flag_sets[pick(4)], positions[pick(4)]);
                ops += "flags ";
                break;
            case 3:
                select(pick(2));
                frames(1 + pick(3));
                ops += "frames ";
                break;
            case 4:
                vf.set_strands_moved(pick(2));
                ops += "strands ";
                break;
            case 5:
                record_word(pick(2), vf_records[std::size_t(pick(26))].record);
                ops += "record ";
                break;
            }
        }
        vf.set_strands_moved(false);
        vf.set_random_fighter(false, false, false);
        expect_stock(ops);
        if (HasFailure()) return;
    }
}

// Made fighters' move pointers: the stock ones stand for the first 205
// frames after a reset, the made ones come back at frame 206.
TEST_F(VfRoll, HeldMovePointersOfMadeFightersComeBackAtFrame206) {
    m->reset();
    vf.set_random_fighter(true, true, false);
    const uint32_t stock_pointer = test_support::vf_u32(stock, first_akira + 4);
    ASSERT_TRUE(s.pending_image_writes.count(first_akira));
    const uint32_t made = s.pending_image_writes.at(first_akira);
    EXPECT_NE(made, stock_pointer);
    EXPECT_EQ(test_support::vf_u32(image, first_akira + 4), stock_pointer);
    // A later pointer found in the record is put back too, but not kept.
    image[first_akira + 4] ^= 0x40;
    s.random_fighter_hold_moves();
    EXPECT_EQ(s.pending_image_writes.at(first_akira), made);
    // The frame end runs before the board counts the frame: the frames
    // numbered 205 and 206 after the reset end as the 206th and 207th run.
    frames(206);
    ASSERT_EQ(m->frame_number - s.reset_frame, 206u);
    EXPECT_EQ(test_support::vf_u32(image, first_akira + 4), stock_pointer) << "frame 205";
    frames(1);
    EXPECT_EQ(test_support::vf_u32(image, first_akira + 4), made) << "frame 206";
    EXPECT_TRUE(s.pending_image_writes.empty());
}

// The log switch is read once per process: a child of its own.
TEST_F(VfRoll, TheHoldLineOfAMadeFighter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("VF_HOLDLOG", "1", 1);
            m->frame_number = 40;
            m->reset();
            s.random_state = 4321;
            vf.set_random_fighter(true, true, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "HOLD fd4f99 frame 40 boot 40: f8[0-9a-f]{4} held, fca100 back\n");
}

// ---- The frame end's random-fighter work ----

namespace frame_cases {

struct camera_case {
    const char* name;
    int32_t kind[2];
    uint32_t value[2];
    uint8_t flags[2], cursor[2];
    int row;
};

} // namespace frame_cases

TEST_F(VfRoll, TheSlotsCameraIsTheRowBothPlayersAgreeOn) {
    using frame_cases::camera_case;
    // Player 2's cursor position 0 shows the second Akira record, 2 Kage.
    const camera_case cases[] = {
        {"first alone, secret Takeru", {3, 1}, {3, 0}, {0x08, 0}, {0, 0}, 3},
        {"first alone, secret Dural: row 7", {3, 1}, {7, 0}, {0x08, 0}, {0, 0}, 7},
        {"second on Akira's own record disagrees", {3, 0}, {3, 0}, {0x08, 0x08}, {0, 0}, 0},
        {"second on another slot agrees to nothing", {3, 0}, {3, 0}, {0x08, 0x08}, {0, 2}, 3},
        {"both secret Siba", {3, 3}, {1, 1}, {0x08, 0x08}, {0, 0}, 1},
    };
    for (const camera_case& c : cases) {
        vf.set_random_fighter(false, false, false);
        select(false);
        frames(1);
        s.slot_kind = {c.kind[0], c.kind[1]};
        s.slot_value = {c.value[0], c.value[1]};
        for (int p = 0; p < 2; ++p) player(p, c.flags[p]), m.poke8(p ? 0x40751C : 0x40749C, c.cursor[p]);
        vf.set_random_fighter(true, false, false);
        select(true);
        frames(1);
        EXPECT_EQ(s.camera_row, c.row) << c.name;
    }
}

TEST_F(VfRoll, AnAkiraRecordNobodyFightsWithGetsAkiraBack) {
    player(0, 0x08);
    vf.set_random_fighter(true, false, false);
    select(true);
    frames(1);
    ASSERT_TRUE(s.random_names.count(first_akira));
    // The fight: player 1 plays Lau (the game says so in the record word).
    select(false);
    record_word(0, lau_record);
    frames(1);
    EXPECT_EQ(s.slot_in_force[first_akira].kind, 0);
    EXPECT_FALSE(s.random_names.count(first_akira));
    EXPECT_TRUE(record(first_akira) == stock_record(first_akira));
    // With CPU random fighters the record gets a named fighter of the CPU's instead.
    vf.set_random_fighter(true, false, true);
    record_word(0, 0);
    select(true);
    frames(1);
    select(false);
    record_word(0, lau_record);
    frames(2);
    EXPECT_EQ(s.slot_in_force[first_akira].kind, 0);
    EXPECT_TRUE(s.random_names.count(first_akira));
}

TEST_F(VfRoll, TheCpusLastFighterIsMadeAnewWhenItLeaves) {
    vf.set_random_fighter(true, false, true);
    ASSERT_TRUE(s.random_names.count(lau_record));
    // Attract mode's demo fights: the CPU's records come and go.
    record_word(1, lau_record);
    frames(1);
    const std::vector<uint8_t> lau = record(lau_record);
    const std::string name = s.random_names[lau_record];
    record_word(1, 0xFD30BB);
    frames(1);
    EXPECT_FALSE(record(lau_record) == lau && s.random_names[lau_record] == name) << "Lau's fighter made anew";
    // During a fight with a player in, what the CPU met stays.
    player(0, 0x08);
    record_word(0, first_akira);
    frames(1);
    EXPECT_EQ(s.fight_on, 1);
    EXPECT_TRUE(s.fight_records.count(0xFD30BB));
    const std::vector<uint8_t> jacky = record(0xFD30BB);
    record_word(1, lau_record);
    frames(1);
    EXPECT_TRUE(record(0xFD30BB) == jacky);
    EXPECT_TRUE(s.fight_records.count(lau_record));
}

} // namespace
