// Cabinets linked in one process, on machines whose V60 idles: the test
// plays the games' part by writing their link memories itself.
#include "game/vr/game_host.h"
#include "game/vr/local_link.h"
#include "game/vr/race_recorder.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using game::vr::linked_pair;

// Five idle machines: racers 0-3 and a monitor. Made once (a machine takes
// a while to make) and handed to each test at a frame boundary, unlinked.
struct machines {
    static std::vector<std::unique_ptr<model1>>& all() {
        static std::vector<std::unique_ptr<model1>> made;
        if (made.empty())
            for (int i = 0; i < 5; ++i) made.push_back(test_support::make_vr_machine());
        return made;
    }
    machines() {
        for (auto& m : all()) {
            while (m->scanline != 0) m->run_scanline();
            m->link.reset();
            m->external_link_exchange = false;
        }
    }
    model1* operator[](std::size_t i) const { return all()[i].get(); }
};

// A cabinet's game in play: the board enabled, its mode in byte 1, its
// block present (byte 4) and filled with `mark`, the shared race data
// (bytes 6-15) marked too.
void play(model1& m, uint8_t mode, uint8_t mark) {
    m.link->enable = 1;
    m.link->memory[1] = mode;
    m.link->memory[4] = 1;
    std::fill(m.link->memory.begin() + 16, m.link->memory.begin() + 468, mark);
    std::fill(m.link->memory.begin() + 6, m.link->memory.begin() + 16, static_cast<uint8_t>(mark + 1));
}

template <typename E>
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "nothing thrown";
}

TEST(LocalLink, WhoMayLink) {
    machines m;
    struct Case {
        const char* what;
        std::vector<model1*> racers;
        model1* monitor;
        const char* refusal;  // "" links
    };
    const char* count = "linked cabinets require two to four players or a monitor";
    const char* distinct = "linked cabinets must be distinct machines";
    const Case cases[] = {
        {"two racers", {m[0], m[1]}, nullptr, ""},
        {"one racer before a monitor", {m[0]}, m[4], ""},
        {"four racers and a monitor", {m[0], m[1], m[2], m[3]}, m[4], ""},
        {"one racer alone", {m[0]}, nullptr, count},
        {"no racer", {}, m[4], count},
        {"five racers", {m[0], m[1], m[2], m[3], m[4]}, nullptr, count},
        {"a racer given twice", {m[0], m[1], m[0]}, nullptr, distinct},
        {"the monitor racing", {m[0], m[4]}, m[4], distinct},
        {"a missing racer", {m[0], nullptr}, nullptr, distinct},
    };
    for (const Case& c : cases) {
        std::string refusal = "";
        try {
            linked_pair pair(c.racers, c.monitor);
            for (model1* r : c.racers) EXPECT_TRUE(r->link && r->external_link_exchange) << c.what;
        } catch (const std::invalid_argument& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.what;
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(m[i]->link) << c.what << ": the boards go with the link";
    }
}

// The boards are the group's alone: their own exchange must never run.
TEST(LocalLink, TheBoardsNeverExchangeByThemselves) {
    machines m;
    linked_pair pair({m[0]}, m[4]);
    link_snapshot peer{};
    EXPECT_EQ(thrown<std::logic_error>([&] { m[0]->link->transport(m[0]->link->memory, peer); }),
              "group links exchange snapshots together");
    EXPECT_EQ(thrown<std::logic_error>([&] { m[4]->link->transport(m[4]->link->memory, peer); }),
              "a relay must not publish racing data");
}

// Four racers and a monitor after one frame: every racer holds its place,
// the count, everyone's blocks and the master's race data; the monitor is
// the relay (place 0). Cabinet 5 doesn't exist.
TEST(LocalLink, FourRacersAndAMonitorAfterOneFrame) {
    machines m;
    std::array<model1*, 4> racers{m[0], m[1], m[2], m[3]};
    model1* const group[4] = {m[0], m[1], m[2], m[3]};
    const auto link = make_game_host()->make_group_link(group, 4, m[4]);
    for (int i = 0; i < 4; ++i) play(*racers[i], i == 0 ? 1 : 2, static_cast<uint8_t>(0x10 * (i + 1)));
    play(*m[4], 0, 0x99);
    link->run_frame();
    for (unsigned i = 0; i < 4; ++i) {
        const link_snapshot& mem = racers[i]->link->memory;
        const std::string who = "racer " + std::to_string(i);
        EXPECT_EQ(mem[0], 1) << who;
        EXPECT_EQ(link->cabinet_status(i).id, i + 1) << who;
        EXPECT_EQ(link->cabinet_status(i).racers, 4u) << who;
        EXPECT_EQ(link->cabinet_status(i).exchanges, 1u) << who;
        for (int k = 0; k < 4; ++k)
            for (std::size_t at : {std::size_t(468 + 452 * k), std::size_t(468 + 452 * k + 451)})
                EXPECT_EQ(mem[at], 0x10 * (k + 1)) << who << " holds racer " << k << "'s block at " << at;
        for (int b = 6; b < 16; ++b) EXPECT_EQ(mem[b], 0x11) << who << " byte " << b << " from the master";
    }
    const link_snapshot& relay = m[4]->link->memory;
    EXPECT_EQ(relay[2], 0);
    EXPECT_EQ(relay[3], 4);
    EXPECT_EQ(relay[920], 0x20);
    EXPECT_EQ(relay[6], 0x11);
    EXPECT_EQ(link->cabinet_status(4).exchanges, 1u);
    const cabinet_link_status none = link->cabinet_status(5);
    EXPECT_EQ(none.id + none.racers + none.exchanges, 0u);
    for (model1* r : racers) EXPECT_EQ(r->scanline, 0) << "the frame ran whole";
}

// A frame that can't run: it begins mid-frame (before any line runs), or
// two masters (at line 384, where the machines then stand). A racer whose
// link isn't in play holds the whole exchange back, yet the frame runs.
TEST(LocalLink, FramesThatCantRunAndExchangesHeldBack) {
    machines m;
    linked_pair pair({m[0], m[1]}, nullptr);
    play(*m[0], 1, 1);
    play(*m[1], 2, 2);
    for (int i = 0; i < 12; ++i) m[1]->run_scanline();
    EXPECT_EQ(thrown<std::logic_error>([&] { pair.run_linked_frame(); }), "linked cabinets must start at a frame boundary");
    EXPECT_EQ(m[0]->scanline, 0) << "no line ran";
    EXPECT_EQ(m[1]->scanline, 12);
    m[1]->run_frame();

    m[1]->link->enable = 0;
    pair.run_linked_frame();
    EXPECT_EQ(m[0]->link->exchange_count, 0u) << "a racer out of play: no exchange";
    EXPECT_EQ(m[0]->scanline, 0);
    m[1]->link->enable = 1;
    m[1]->link->memory[1] = 1;
    EXPECT_EQ(thrown<std::logic_error>([&] { pair.run_linked_frame(); }),
              "linked cabinets must be configured as master and slaves");
    EXPECT_EQ(m[0]->scanline, 384);
    EXPECT_EQ(m[1]->scanline, 384);
}

// A monitor in the master's mode: its relay fails (0xFF) with its line,
// the racers exchange all the same. One racer before a monitor is served
// its own data.
TEST(LocalLink, TheRelayAndTheSingleRacer) {
    machines m;
    {
        linked_pair pair({m[0], m[1]}, m[4]);
        play(*m[0], 1, 1);
        play(*m[1], 2, 2);
        play(*m[4], 1, 9);
        testing::internal::CaptureStderr();
        pair.run_linked_frame();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Model 1 relay: expected relay/master/slave modes 0/1/2\n"),
                  std::string::npos);
        EXPECT_TRUE(m[4]->link->failed);
        EXPECT_EQ(m[4]->link->memory[0], 0xFF);
        EXPECT_EQ(m[0]->link->memory[0], 1);
        EXPECT_EQ(m[1]->link->exchange_count, 1u);
    }
    linked_pair alone({m[0]}, m[4]);
    play(*m[0], 1, 5);
    play(*m[4], 0, 9);
    alone.run_linked_frame();
    const link_snapshot& mem = m[0]->link->memory;
    EXPECT_EQ(mem[0], 1);
    EXPECT_EQ(mem[2], 1);
    EXPECT_EQ(mem[3], 1);
    EXPECT_EQ(mem[468], 5) << "its own block comes back as racer 1's";
    EXPECT_EQ(m[4]->link->memory[3], 1);
    EXPECT_EQ(m[4]->link->memory[468], 5);
}

// A retired racer: the others see its rewritten snapshot (a standing
// cabinet), it goes on receiving theirs. The link's taking apart tells the
// machines' modules and removes the boards.
TEST(LocalLink, ARetiredRacerAndTheTakingApart) {
    machines m;
    auto link = make_game_host()->make_local_link(m[0], m[1], m[4]);
    play(*m[0], 1, 1);
    play(*m[1], 2, 2);
    play(*m[4], 0, 9);
    link->run_frame();
    EXPECT_EQ(link->cabinet_status(2).exchanges, 1u) << "cabinet 2 of a link of two is its monitor";
    EXPECT_EQ(link->cabinet_status(3).exchanges, 0u);
    EXPECT_FALSE(link->retire_cabinet(m[4])) << "the monitor doesn't race";
    ASSERT_TRUE(link->retire_cabinet(m[1]));
    // The departed player's game moves on; its block changes.
    std::fill(m[1]->link->memory.begin() + 16, m[1]->link->memory.begin() + 468, uint8_t{0x77});
    std::fill(m[0]->link->memory.begin() + 16, m[0]->link->memory.begin() + 468, uint8_t{0x33});
    link->run_frame();
    const link_snapshot& master = m[0]->link->memory;
    EXPECT_EQ(master[920], 0x02) << "the master sees the kept block, not the new one";
    EXPECT_EQ(m[1]->link->memory[468], 0x33) << "the retired racer still receives the master's block";
    EXPECT_EQ(m[1]->link->memory[920], 0x77) << "its own entry is what it holds now";

    auto& state = *game::vr::state_of(*m[4]);
    state.monitor_racer_count = 3;
    link.reset();
    EXPECT_EQ(state.monitor_racer_count, 0u) << "link_sync(null) drops the monitor's copy";
    for (int i : {0, 1, 4}) {
        EXPECT_FALSE(m[i]->link);
        EXPECT_FALSE(m[i]->external_link_exchange);
    }
}

} // namespace
