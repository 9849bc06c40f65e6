// Two computers' sessions in one process on the virtual LAN, each with a
// booted cabinet 1 of the link test game (master and slave by their NVRAM):
// a room made and joined, the host's start taken by
// both, the cabinets booted into the linked game and exchanging, each
// showing the other's pass count; then the host's pause, a guest that
// leaves, and the host back in a room of its own.
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"
#include "link/lan_session_loop.h"
#include "tests/link/session_fixture.h"
#include "tests/support/has_text.h"
#include "tests/support/lan_lab.h"
#include "tests/support/vr_machine.h"

#include <gtest/gtest.h>

namespace {

using test_support::has;

// The link test game that reads its link mode from its NVRAM, in attract
// mode from time to time as the race test game is.
const test_support::end_to_end_game& lan_link_game() {
    static const test_support::end_to_end_game game = [] {
        test_support::end_to_end_options o;
        o.vr_race = o.show_inputs = true;
        o.link_mode = 3;
        return test_support::build_end_to_end_game_with(o);
    }();
    return game;
}

// A cabinet's link RAM word at `at`, as the game reads it.
uint32_t link_word(const model1& m, int at) {
    const auto& ram = m.link->memory;
    return uint32_t(ram[at]) | uint32_t(ram[at + 1]) << 8;
}

struct two_computers {
    test_support::lan_lab lab{21};
    startup_test::temp_tree t;
    session_state s[2];
    int host[2];
    uint64_t now = 50'000;

    two_computers() {
        for (int i = 0; i < 2; ++i) {
            host[i] = lab.net.add_host(0xC0A8'0900u + 20 + uint32_t(i));
            session_test::start_session(s[i], t.path("data" + std::to_string(i)), true, lan_link_game());
            s[i].lan.settings = test_support::lan_block_settings();
            s[i].lan_fingerprint = lan_game_fingerprint(s[i].regions.images);
            s[i].lan_max_players = 4;
            EXPECT_TRUE(boot_cabinet(s[i], 0));
            // Each cabinet's link setting in its NVRAM; the race settings
            // the host shares come from a game's EEPROM.
            s[i].cabinets[0]->backup_ram[test_support::end_to_end_link_mode_byte - 0x400000] = uint8_t(i + 1);
            test_support::write_vr_eeprom(*s[i].cabinets[0], {});
            EXPECT_TRUE(check_cabinet_boot(s[i]));
            s[i].cabinets[0]->settings.lan_name = i == 0 ? "HOST" : "GUEST";
            // Into attract mode, where players may join.
            for (int f = 0; f < 400 && !s[i].cabinets[0]->host->joinable_phase(); ++f) run_session_frame(s[i]);
            EXPECT_TRUE(s[i].cabinets[0]->host->joinable_phase()) << "computer " << i;
        }
    }
    template <class F> void on(int i, F&& f) { lab.net.on(host[i], f); }
    // One pass of both computers: the LAN step, then in a linked game a
    // frame when one may run. Outside one the machines stand, as under the
    // open LAN page.
    void pass() {
        now += 17;
        lab.net.tick();
        for (int i = 0; i < 2; ++i)
            on(i, [&] {
                ASSERT_EQ(session_lan_step(s[i], now), 0);
                if (s[i].lan_link.own_cabinet == 0 || !lan_frame_may_run(s[i])) return;
                run_session_frame(s[i]);
                lan_boot_step(s[i]);
                ++s[i].frames;
                ASSERT_GE(lan_linked_step(s[i], now), 0);
            });
    }
    void passes(int n) {
        for (int k = 0; k < n && !testing::Test::HasFatalFailure(); ++k) pass();
    }
};

TEST(LanSessionRun, TwoComputersRaceLinked) {
    two_computers c;
    c.on(0, [&] { ASSERT_TRUE(open_lan_context(c.s[0].lan, "HOST") && create_lan_room(c.s[0].lan)); });
    c.on(1, [&] {
        lan_room room;
        ASSERT_TRUE(open_lan_context(c.s[1].lan, "GUEST"));
        ASSERT_TRUE(join_lan_room(c.s[1].lan, lan_room_at(room, lan_make_address(c.lab.net.host_ip(c.host[0]),
                                                                                  lan_port(c.s[0].lan.context)))));
    });
    c.passes(60);
    ASSERT_EQ(lan_role_of(c.s[1].lan.context), lan_in_room);

    testing::internal::CaptureStderr();
    c.s[0].lan_start_requested = true;
    c.passes(600);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.s[0].lan.message, "");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("computer " + std::to_string(i));
        EXPECT_EQ(c.s[i].lan_link.own_cabinet, uint32_t(i + 1));
        EXPECT_TRUE(has(log, "LAN: preparing cabinet " + std::to_string(i + 1) + ", generation ")) << log;
        EXPECT_TRUE(has(log, "LAN: cabinet " + std::to_string(i + 1) + " boot complete; showing game")) << log;
        EXPECT_TRUE(has(log, "LAN: cabinet " + std::to_string(i + 1) + " board ready (role=" + std::to_string(i + 1) +
                                 ")"))
            << log;
        EXPECT_FALSE(c.s[i].lan_booting);
        EXPECT_TRUE(c.s[i].lan_link.exchanged);
        EXPECT_EQ(c.s[i].lan_eeprom_baseline.size(), 128u);
    }
    EXPECT_EQ(c.s[0].lan_link.session_stamp, c.s[1].lan_link.session_stamp);
    // Each shows the other's count: cabinet c's block lands at 16 + 452c.
    const model1& a = *c.s[0].cabinets[0];
    const model1& b = *c.s[1].cabinets[0];
    const uint32_t b_seen_by_a = link_word(a, 16 + 452 * 2), a_seen_by_b = link_word(b, 16 + 452 * 1);
    EXPECT_GT(b_seen_by_a, 100u);
    EXPECT_GT(a_seen_by_b, 100u);
    c.passes(30);
    EXPECT_GT(link_word(a, 16 + 452 * 2), b_seen_by_a) << "the count goes on";

    // The host pauses: both machines stand, then count down and run again.
    const uint64_t a_exchanges = a.link->exchange_count;
    lan_pause_key(c.s[0].lan_link, c.now);
    c.passes(30);
    EXPECT_TRUE(c.s[1].paused);
    const uint64_t paused_at = a.link->exchange_count;
    c.passes(30);
    EXPECT_EQ(a.link->exchange_count, paused_at);
    EXPECT_GE(paused_at, a_exchanges);
    EXPECT_EQ(lan_pause_key(c.s[1].lan_link, c.now), std::string("Only the host can pause or resume the LAN race."));
    lan_pause_key(c.s[0].lan_link, c.now);
    c.passes(300);
    EXPECT_EQ(c.s[1].lan_link.link_phase, 0);
    EXPECT_FALSE(c.s[1].paused);
    EXPECT_GT(a.link->exchange_count, paused_at);

    // The guest leaves: the host's game ends and it hosts a new room, its
    // cabinet solo again.
    testing::internal::CaptureStderr();
    c.s[1].lan_reset_requested = true;
    c.passes(400);
    const std::string end = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.s[1].lan.context, nullptr);
    EXPECT_EQ(c.s[1].lan_link.own_cabinet, 0u);
    EXPECT_EQ(c.s[0].lan_link.own_cabinet, 0u);
    EXPECT_TRUE(has(end, "LAN: cabinet 2 disconnected; 1 players remain")) << end;
    EXPECT_EQ(c.s[0].lan.message, "Fewer than two players remain. The linked game has ended.");
    EXPECT_TRUE(lan_hosting(c.s[0].lan.context));
    EXPECT_FALSE(c.s[0].cabinets[0]->link);
    EXPECT_TRUE(c.s[0].cabinets[0]->host->joinable_phase());
    c.on(0, [&] { stop_lan_search(c.s[0].lan); });
}

} // namespace
