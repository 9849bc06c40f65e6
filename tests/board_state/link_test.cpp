// Two boards joined through an in-process transport, run in lockstep: the
// snapshot exchange at line 384, its handshake bytes, block slots, counters
// and failures, as the V60 sees them through the link registers.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/model1.h"
#include "tests/board_state/state_fixture.h"

namespace {

using board_state_test::make_board;
using snapshot = model1::link_board::snapshot;

constexpr uint32_t link_memory = 0xB00000;
// The blocks lie end to end: 452 is 0x1C4, so the own block at 0x010 ends where slot 1 starts,
// slot 1 ends at 0x398, and slot 2 ends at 0x55C.
constexpr uint32_t own_block = 0x010, slot1 = 0x1D4, slot2 = 0x398, block_size = 452;

// Two cabinets in one thread. The first cabinet's exchange takes the second's
// current snapshot and leaves its own for the second's exchange, which runs
// in the same scanline.
struct linked_pair {
    std::unique_ptr<model1> first = make_board();
    std::unique_ptr<model1> second = make_board();
    // A copy of what the first cabinet sent. The second can't read the first's memory instead,
    // because by its turn that exchange has already changed it.
    std::optional<snapshot> from_first;
    std::vector<uint8_t> handshakes_sent[2];

    linked_pair() {
        attach(*first, 0);
        attach(*second, 1);
    }

    void attach(model1& m, int side) {
        m.link = std::make_unique<model1::link_board>();
        // The function holds a pointer to this pair, so the pair must stay where it was built
        // while its boards run.
        m.link->transport = [this, side](const snapshot& own, snapshot& peer) {
            handshakes_sent[side].push_back(own[0]);
            if (side == 0) {
                // The second board hasn't run this line yet, so its live memory still holds the
                // state from before its own exchange.
                peer = second->link->memory;
                from_first = own;
            } else {
                // Needs the first cabinet's exchange to have run, or the optional is empty;
                // run_frame() steps the first board ahead of the second for this.
                peer = *from_first;
            }
            return true;
        };
    }

    // Both games: enable the link, set the mode and the share flag, fill the
    // own block (and the master's bytes 6-15) with a pattern of their own.
    void start_games(uint8_t first_mode, uint8_t second_mode, uint8_t share) {
        const uint8_t modes[2] = {first_mode, second_mode};
        model1* boards[2] = {first.get(), second.get()};
        for (int side = 0; side < 2; ++side) {
            model1& m = *boards[side];
            m.write16(0xB01000, 1);
            m.write16(0xB01002, 1);
            m.write8(link_memory + 1, modes[side]);
            m.write8(link_memory + 4, share);
            // The first cabinet gets 0x66 to 0x6F and the second 0xC6 to 0xCF, so a copied byte
            // shows where it came from. The block patterns below differ by 0x80 at each offset for
            // the same reason.
            for (uint32_t i = 6; i < 16; ++i) m.write8(link_memory + i, static_cast<uint8_t>(0x60 * (side + 1) + i));
            for (uint32_t i = 0; i < block_size; ++i)
                m.write8(link_memory + own_block + i, static_cast<uint8_t>(side * 0x80 + i));
        }
    }

    void run_frame() {
        do {
            first->run_scanline();
            second->run_scanline();
        } while (first->scanline != 0);
    }
};

TEST(link, exchanges_every_frame_at_line_384) {
    linked_pair pair;
    pair.start_games(1, 2, 1);
    std::vector<int> exchange_lines;
    uint64_t seen = 0;
    pair.second->scanline_observer = [&](int line) {
        if (pair.second->link->exchange_count != seen) exchange_lines.push_back(line);
        seen = pair.second->link->exchange_count;
    };
    for (int frame = 0; frame < 3; ++frame) pair.run_frame();

    EXPECT_EQ(exchange_lines, (std::vector<int>{384, 384, 384}));
    EXPECT_EQ(pair.first->link->exchange_count, 3u);
    EXPECT_EQ(pair.handshakes_sent[0], (std::vector<uint8_t>{5, 1, 1})) << "5 until the first good exchange";
    EXPECT_EQ(pair.handshakes_sent[1], (std::vector<uint8_t>{5, 1, 1}));

    model1* boards[2] = {pair.first.get(), pair.second.get()};
    for (int side = 0; side < 2; ++side) {
        model1& m = *boards[side];
        const auto& mem = m.link->memory;
        EXPECT_EQ(mem[0], 1) << side;
        EXPECT_EQ(mem[2], side + 1) << side << ": the own mode";
        EXPECT_EQ(mem[3], 2) << side;
        EXPECT_EQ(mem[5], 0) << side;
        // Slots go by role, not by own and peer: both boards end with the same two slots, their
        // own block included.
        for (uint32_t i = 0; i < block_size; ++i) {
            ASSERT_EQ(mem[slot1 + i], static_cast<uint8_t>(i)) << side << ": the master's block in slot 1";
            ASSERT_EQ(mem[slot2 + i], static_cast<uint8_t>(0x80 + i)) << side << ": the slave's block in slot 2";
        }
        // Bit 7 of the low byte is clear once an exchange has succeeded: 0x7F here, 0xFF before.
        EXPECT_EQ(m.read16(0xB01002), 0xFF7F) << side << ": status 1, exchanged";
        EXPECT_EQ(m.read16(link_memory + 2), 0x0200 | (side + 1));
    }
    for (uint32_t i = 6; i < 16; ++i) {
        EXPECT_EQ(pair.second->link->memory[i], 0x60 + i) << "the slave copies the master's byte " << i;
        EXPECT_EQ(pair.first->link->memory[i], 0x60 + i) << "the master keeps its own byte " << i;
    }

    // A write to B01000 starts the count again and the handshake over.
    pair.first->write16(0xB01000, 1);
    // Just the first board restarts. Its count drops to 0 at the write, before the next exchange,
    // while the second goes on to 4, so the two counts need not agree.
    EXPECT_EQ(pair.first->link->exchange_count, 0u);
    EXPECT_EQ(pair.first->read16(0xB01002), 0xFFFF) << "not exchanged since";
    pair.run_frame();
    EXPECT_EQ(pair.handshakes_sent[0].back(), 5);
    EXPECT_EQ(pair.first->link->exchange_count, 1u);
    EXPECT_EQ(pair.second->link->exchange_count, 4u);
}

TEST(link, two_masters_fail_and_stay_failed) {
    linked_pair pair;
    pair.start_games(1, 1, 1);
    testing::internal::CaptureStderr();
    pair.run_frame();
    const std::string err = testing::internal::GetCapturedStderr();
    // A cabinet in mode 1 expects a peer in mode 2. Both print the same line, as the second works
    // from the copy sent before the first one failed.
    const std::string line = "Model 1 link: expected cabinet mode 2, received 1\n";
    EXPECT_EQ(err, line + line);
    for (model1* m : {pair.first.get(), pair.second.get()}) {
        EXPECT_EQ(m->link->failed, 1);
        EXPECT_EQ(m->link->memory[0], 0xFF);
        EXPECT_EQ(m->read16(0xB01002), 0xFFFF) << "status 1, bit 7: not exchanged";
    }
    pair.run_frame();
    EXPECT_EQ(pair.handshakes_sent[0].size(), 1u) << "a failed link is not tried again";
    EXPECT_EQ(pair.first->link->memory[0], 0xFF);
}

TEST(link, unshared_blocks_leave_the_slots_alone) {
    linked_pair pair;
    pair.start_games(1, 2, 0);
    model1* boards[2] = {pair.first.get(), pair.second.get()};
    // Fills both slots with a pattern unlike the blocks', so a copy made in spite of the clear
    // share flag would show.
    for (model1* m : boards)
        for (uint32_t i = slot1; i < slot2 + block_size; ++i) m->link->memory[i] = static_cast<uint8_t>(i * 7);
    const snapshot before[2] = {boards[0]->link->memory, boards[1]->link->memory};
    pair.run_frame();
    for (int side = 0; side < 2; ++side) {
        // Bytes 0 to 5 are left out because the exchange updates its state there, such as the
        // handshake in byte 0.
        const uint32_t changing = side == 0 ? 6 : 16;  // the slave takes bytes 6-15 too
        for (uint32_t i = changing; i < 4096; ++i)
            ASSERT_EQ(boards[side]->link->memory[i], before[side][i]) << side << ", byte " << i;
        EXPECT_EQ(boards[side]->link->exchange_count, 1u);
    }
}

TEST(link, a_link_never_enabled_is_never_exchanged) {
    linked_pair pair;
    // The transport is attached but B01000 is not written. Both cabinets are set as masters, so an
    // exchange would also fail and leave 0xFF in byte 0.
    for (model1* m : {pair.first.get(), pair.second.get()}) {
        m->write8(link_memory + 1, 1);
        m->write16(link_memory + 0x20, 0x1234);
    }
    const snapshot before = pair.first->link->memory;
    for (int frame = 0; frame < 2; ++frame) pair.run_frame();
    EXPECT_EQ(pair.first->link->memory, before);
    EXPECT_TRUE(pair.handshakes_sent[0].empty());
    EXPECT_TRUE(pair.handshakes_sent[1].empty());
}

} // namespace

// A group's delivery into one cabinet's board: nothing on a disabled board,
// link state 0xFF on a failed one, and the three refusals.
namespace {

TEST(link, group_delivery_refusals_and_idle_boards) {
    struct Case {
        const char* what;
        uint8_t enable, failed, own_mode;
        unsigned id;
        std::size_t count;
        uint8_t second_mode;
        const char* refusal;  // "" delivers
        uint8_t status;       // byte 0 afterwards
    };
    // A disabled or failed board returns without a refusal. The case with count 9 goes past the
    // five snapshots in group, so it rests on a disabled board not walking the group.
    const Case cases[] = {
        {"a slave's delivery", 1, 0, 2, 2, 2, 2, "", 1},
        {"disabled", 0, 0, 2, 2, 2, 2, "", 0x5A},
        {"failed", 1, 1, 2, 2, 2, 2, "", 0xFF},
        {"disabled, whatever the group", 0, 0, 2, 9, 9, 1, "", 0x5A},
        {"one cabinet", 1, 0, 1, 1, 1, 2, "Model 1 link requires two to four cabinets and a valid ID", 0x5A},
        {"five cabinets", 1, 0, 2, 2, 5, 2, "Model 1 link requires two to four cabinets and a valid ID", 0x5A},
        {"id 0", 1, 0, 1, 0, 2, 2, "Model 1 link requires two to four cabinets and a valid ID", 0x5A},
        {"two masters", 1, 0, 2, 2, 2, 1, "Model 1 link requires one master followed by slaves", 0x5A},
        {"a slave board as cabinet 1", 1, 0, 2, 1, 2, 2, "Model 1 link cabinet role does not match its ID", 0x5A},
    };
    for (const Case& c : cases) {
        model1_link_board board;
        board.enable = c.enable;
        board.failed = c.failed;
        board.memory[0] = 0x5A;
        board.memory[1] = c.own_mode;
        snapshot group[5]{};
        // Starts each cabinet as a sharing slave whose block begins with 0x33; the next two lines
        // then set the first two modes. Byte 16 is own_block, so a delivery puts cabinet 1's 0x33
        // at the start of slot 1.
        for (auto& s : group) s[1] = 2, s[4] = 1, s[16] = 0x33;
        group[0][1] = 1;
        group[1][1] = c.second_mode;
        std::string refusal;
        try {
            check_link_roles(board, c.id, group, c.count);
        } catch (const std::invalid_argument& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.what;
        EXPECT_EQ(board.memory[0], c.status) << c.what;
        // Status 1 marks the one case that delivers; the others must leave the count and the slot
        // at 0, so a refusal has to come before any copying.
        EXPECT_EQ(board.exchange_count, c.status == 1 ? 1u : 0u) << c.what;
        EXPECT_EQ(board.memory[slot1], c.status == 1 ? 0x33 : 0) << c.what;
    }
}

} // namespace
