// The session's side of a LAN race on the virtual LAN: the host's start
// request, every member's acceptance of a start, and linked frames on a
// clock the test moves (silences, drops, departures, the host's pause
// phases, the pump's schedule and the roster check).
#include "board/model1.h"
#include "game/vr/controls.h"
#include "game/vr/romset.h"
#include "host/saves.h"
#include "link/lan/lan.h"
#include "link/lan/start_payload.h"
#include "link/lan_page.h"
#include "link/lan_session.h"
#include "tests/board/board_fixture.h"
#include "tests/link/lan_session_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lan_session_test;

// Runs one refused start after another against a single room of three, and puts the accepted
// request last: once that start goes out the room is playing, so a refusal could no longer be
// tried in it. The payload that reaches a guest is then compared byte for byte with one built from
// the same fingerprint, stamp and settings.
TEST(LanStart, TheHostsRequestNeedsReadyMembersAndSettings) {
    lan_room_lab room(3);
    lan_connection lan;
    lan.context = room.lab[0];
    struct request_case {
        const char* name;
        int busy_member;  // -1 none
        int max_players;
        std::vector<uint8_t> settings;
        const char* message;  // null: the start goes out
    };
    const request_case cases[] = {
        {"busy member", 2, 4, race_settings, "Two to four ready racers are needed. Finish any local races first."},
        {"room larger than the most", -1, 2, race_settings, "Two ready players are needed. Finish any local games first."},
        {"no race settings", -1, 4, {}, "Two to four ready racers are needed. Finish any local races first."},
        {"all ready", -1, 4, race_settings, nullptr},
    };
    for (const request_case& c : cases) {
        // Every member's status is set again for each case, so the busy member of the first case
        // is ready for the later ones and each refusal has just one cause.
        for (int i = 0; i < 3; ++i) room.lab.on(i, [&] { lan_set_status(room.lab[i], i == c.busy_member ? 0 : 1); });
        room.lab.tick(12);  // a keep-alive carries every member's status to the host
        // Emptied so that the text of the previous refusal can't pass for this case's, and so that
        // the accepted case can expect no message at all.
        lan.message.clear();
        bool started = false;
        room.lab.on(0, [&] { started = request_lan_start(lan, c.max_players, fingerprint, 77, c.settings); });
        EXPECT_EQ(started, c.message == nullptr) << c.name;
        EXPECT_EQ(lan.message, c.message ? c.message : "") << c.name;
    }
    EXPECT_TRUE(room.lab.tick_until([&] { return room.lab[2]->state == lan_playing; }));
    uint8_t data[lan_most_start_data];
    int size = 0;
    room.lab.on(2, [&] { EXPECT_TRUE(lan_game_started(room.lab[2], data, &size, nullptr)); });
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), lan_build_start_payload(fingerprint, 77, race_settings));

    // This connection has no context, while the data is the valid payload just received, so the
    // refusal can only come from the LAN being closed.
    lan_connection closed;
    EXPECT_FALSE(start_lan_session(closed, data, std::size_t(size)));
    EXPECT_EQ(closed.message, "LAN is not open.");
}

// Gives one started room ten payloads and cabinet states. Each refused case differs from the
// accepted one in a single respect, so its message shows which check stopped it. Only the accepted
// case goes on to the cabinet numbers and the two saved copies.
TEST(LanStart, AcceptanceChecksThenKeepsBaselines) {
    auto machine = board_test::make_board();
    // Steps of 7 wrap at 256 without repeating inside any 256 bytes in a row, so a copy of the
    // NVRAM taken one byte too early or too late would not compare equal.
    for (std::size_t i = 0; i < machine->backup_ram.size(); ++i) machine->backup_ram[i] = uint8_t(i * 7);
    lan_room_lab room(2);
    room.start(0x0BADF00D);
    const std::vector<uint8_t> good = lan_build_start_payload(fingerprint, 0x0BADF00D, race_settings);
    // Byte 12 holds the settings size, which is 3 for these race settings. Writing 2 makes it
    // disagree with the bytes that follow. The payload of 12 zero bytes ends just before this
    // byte, which is why its log line reports settings size 0.
    std::vector<uint8_t> wrong_size = good;
    wrong_size[12] = 2;
    // The fingerprint lies in bytes 4 to 7, low byte first. Flipping the lowest bit of byte 5
    // turns AB into AA, so 1234ABCD is logged as 1234aacd.
    std::vector<uint8_t> foreign = good;
    foreign[5] ^= 1;

    const char* incompatible = lan_start_refused;
    const char* local_game = "Cannot start LAN while a local game is in progress.";
    struct accept_case {
        const char* name;
        std::vector<uint8_t> payload;
        lan_play_check play;
        std::pair<std::size_t, std::size_t> range;
        bool settings_taken;
        const char* message;  // null: accepted
        const char* log;      // in the log when not null
    };
    // The default values describe play that a LAN start allows; each of the three variants changes
    // one field to make a local game that blocks it.
    lan_play_check pc;
    lan_play_check arcade = pc, two_players = pc, monitor = pc;
    arcade.pc_play_style = false;
    two_players.local_players = 2;
    monitor.monitor_exists = true;
    const std::size_t nvram = machine->backup_ram.size();
    // The two range cases sit on either side of the limit. Starting 8 bytes before the end with 9
    // bytes runs one byte over. Starting one past the end with no bytes must fail too, although a
    // check of the size against the NVRAM size minus the start would wrap around to a huge number
    // and let it through.
    const accept_case cases[] = {
        {"12 zero bytes", std::vector<uint8_t>(12, 0), pc, {0x100, 0x40}, true, incompatible,
         "LAN: invalid start packet: size 12, peer fingerprint 00000000, settings size 0"},
        {"settings size byte", wrong_size, pc, {0x100, 0x40}, true, incompatible, "settings size 2"},
        {"foreign fingerprint", foreign, pc, {0x100, 0x40}, true, incompatible, "peer fingerprint 1234aacd"},
        {"arcade play", good, arcade, {0x100, 0x40}, true, local_game, nullptr},
        {"two local players", good, two_players, {0x100, 0x40}, true, local_game, nullptr},
        {"live monitor", good, monitor, {0x100, 0x40}, true, local_game, nullptr},
        {"range past the NVRAM", good, pc, {nvram - 8, 9}, true, "Invalid LAN NVRAM settings range.", nullptr},
        {"range start past the NVRAM", good, pc, {nvram + 1, 0}, true, "Invalid LAN NVRAM settings range.", nullptr},
        {"race settings refused", good, pc, {0x100, 0x40}, false, "Incompatible LAN race settings.", nullptr},
        {"accepted", good, pc, {0x100, 0x40}, true, nullptr, nullptr},
    };
    for (const accept_case& c : cases) {
        // Host, connection, group and copies are new in each round, so nothing that a refused case
        // left in them can reach the next one. Only the machine and the room are shared.
        race_host host;
        host.range = c.range;
        host.accept_settings = c.settings_taken;
        lan_connection lan;
        // Computer 1 of the room is its second member, hence cabinet 2 of 2 in the checks below.
        lan.context = room.lab[1];
        lan_link_group group;
        std::vector<uint8_t> eeprom, nvram_copy;
        lan_start_cabinet cabinet;
        cabinet.fingerprint = fingerprint;
        cabinet.allowed = [&] { return check_lan_allowed(c.play, nullptr); };
        cabinet.machine = machine.get();
        cabinet.host = &host;
        testing::internal::CaptureStderr();
        lan_start_result result{};
        room.lab.on(1, [&] { result = accept_lan_start_payload(c.payload, lan, group, cabinet, eeprom, nvram_copy); });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.message ? lan_start_result::refused : lan_start_result::accepted) << c.name;
        EXPECT_EQ(lan.message, c.message ? c.message : "") << c.name;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
        }
        if (c.message) continue;
        EXPECT_EQ(group.own_cabinet, 2u);
        EXPECT_EQ(group.cabinet_count, 2u);
        EXPECT_EQ(group.session_stamp, 0x0BADF00Du);
        EXPECT_EQ(host.applied, race_settings);
        // The EEPROM is kept whole, but of the NVRAM only the shared range is kept: 0x40 bytes
        // from 0x100, which ends before 0x140.
        const auto image = eeprom_image(*machine);
        EXPECT_EQ(eeprom, std::vector<uint8_t>(image.begin(), image.end()));
        EXPECT_EQ(nvram_copy, std::vector<uint8_t>(machine->backup_ram.begin() + 0x100, machine->backup_ram.begin() + 0x140));
    }
}

// A refused start, and a linked game that ends, leave this computer in a
// new room of its own with the cabinet's saves as they were.
TEST(LanStart, ReturnToSoloRestoresTheSavesAndHostsOrLeaves) {
    auto machine = board_test::make_board();
    race_host host;
    // Both rounds use the same machine, so the second also starts from what the first one
    // restored. The room is built anew because the return takes this computer out of the old one.
    for (bool leave : {false, true}) {
        lan_room_lab room(2);
        room.start(5);
        lan_connection lan;
        lan.context = room.lab[1];
        lan_link_group group;
        std::vector<uint8_t> eeprom, nvram;
        lan_start_cabinet cabinet;
        cabinet.fingerprint = fingerprint;
        cabinet.machine = machine.get();
        cabinet.host = &host;
        // Taken before the acceptance, so the comparison at the end covers the whole NVRAM and not
        // just the shared range.
        const std::vector<uint8_t> nvram_before = machine->backup_ram;
        const auto eeprom_before = eeprom_image(*machine);
        room.lab.on(1, [&] {
            ASSERT_EQ(accept_lan_start(lan, group, cabinet, eeprom, nvram), lan_start_result::accepted);
        });
        attach_lan_link_board(*machine);
        // The linked game played with the host's shared values.
        std::fill(machine->backup_ram.begin() + 0x100, machine->backup_ram.begin() + 0x140, uint8_t(0xEE));
        auto changed = eeprom_before;
        // An exclusive or with a nonzero value changes the byte whatever it held, so the EEPROM is
        // sure to differ until the return puts it back.
        changed[3] ^= 0x5A;
        set_eeprom_image(*machine, changed);
        bool ok = false;
        room.lab.on(1, [&] { ok = lan_return_to_solo(lan, group, machine.get(), &host, eeprom, nvram, leave); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(machine->backup_ram, nvram_before) << leave;
        EXPECT_EQ(eeprom_image(*machine), eeprom_before) << leave;
        EXPECT_FALSE(machine->link);
        EXPECT_FALSE(machine->external_link_exchange);
        EXPECT_EQ(group.own_cabinet, 0u);
        EXPECT_TRUE(eeprom.empty() && nvram.empty());
        if (leave) {
            EXPECT_EQ(lan.context, nullptr);
            room.lab.contexts[1] = nullptr;  // closed by the return
        } else {
            EXPECT_TRUE(lan_hosting(lan.context));
            // The room carries this computer's own id, which shows that it is a new room and not
            // the one the linked game was started in.
            EXPECT_EQ(lan.context->room_id, lan.context->own_id);
        }
    }
}

// Two to four linked computers on a clock the test moves in passes of
// 10 ms. Each pass: the virtual LAN's tick, then on every running
// computer the pump, its board's exchange and its linked frame.
struct linked_lab {
    lan_room_lab room;
    int count;
    std::vector<lan_connection> lan;
    // Indexed by computer from 0, like the other vectors here. Cabinet numbers are one higher, and
    // in present_mask computer i has bit 1 << i.
    std::vector<lan_link_group> group;
    std::vector<model1_link_board> board;
    std::vector<bool> running;     // false: the computer's program is stopped
    std::vector<bool> exchanging;  // false: its board's count stands still
    // Set once the linked frame returns false. From then on pass() skips the computer entirely,
    // its pump included.
    std::vector<bool> ended;
    uint64_t now = 100'000;

    linked_lab(int n, bool retire = true) : room(n), count(n), lan(n), group(n), board(n), running(n, true),
                                             exchanging(n, true), ended(n, false) {
        // The stamp 42 must be the one that check_lan_roster gets below, as that call ties each
        // group to this start.
        room.start(42);
        for (int i = 0; i < n; ++i) {
            lan[i].context = room.lab[i];
            std::string message;
            lan_retire_policy policy;
            // The policy returns the snapshot unchanged. What matters to these tests is that there
            // is one: with an empty policy a game of three ends when a cabinet goes missing.
            if (retire) policy = [](link_snapshot s) { return s; };
            room.lab.on(i, [&] {
                EXPECT_TRUE(lan_game_started(room.lab[i], nullptr, nullptr, nullptr));
                EXPECT_TRUE(check_lan_roster(group[i], room.lab[i], 42, policy, 4, message)) << message;
            });
            board[i].enable = 1;
            board[i].memory[1] = i == 0 ? 1 : 2;
        }
    }
    void pass() {
        now += 10;
        room.lab.net.tick();
        for (int i = 0; i < count; ++i) {
            if (!running[i] || ended[i]) continue;
            room.lab.on(i, [&] {
                pump_lan(lan[i], now);
                // Stands in for the game's own exchange. A board marked failed still counts here;
                // only a cleared enable or exchanging stops the count.
                if (exchanging[i] && board[i].enable) ++board[i].exchange_count;
                if (!run_lan_linked_frame(group[i], lan[i], now, &board[i])) ended[i] = true;
            });
        }
    }
    void run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) pass();
    }
    // Runs until computer i's game ends; the milliseconds it took, or -1.
    long run_until_end(int i, uint64_t limit_ms) {
        // The time includes the pass in which the game ended. At the limit the result is -1, so a
        // test that expects more than 0 also fails when the game never ends.
        const uint64_t from = now;
        while (!ended[i] && now - from < limit_ms) pass();
        return ended[i] ? long(now - from) : -1;
    }
};

TEST(LanLinkedFrame, AGuestWaitsLongerForTheHostsFirstBlock) {
    // The host's board never comes up: only its keep-alives arrive.
    linked_lab before(2);
    // With enable at 0 the board's count never moves either, but the host's pump still runs in
    // each pass, so the guest sees a living member that sends no blocks. It then waits about 15 s,
    // against 3 s once a first block has come.
    before.board[0].enable = 0;
    const long first = before.run_until_end(1, 20'000);
    EXPECT_GT(first, 14'900);
    EXPECT_LE(first, 15'020);
    EXPECT_EQ(before.lan[1].message, "The host disconnected. The linked game has ended.");
    // The host takes its step before the guest in each pass, so when the guest ends the host has
    // not yet had a pass in which to notice.
    EXPECT_FALSE(before.ended[0]);

    // Blocks came, then the host's board failed.
    linked_lab after(2);
    after.run(500);
    // peers[0] is the host as the guest sees it. This has to hold before the board fails, or the
    // long first wait would be measured again.
    ASSERT_TRUE(after.group[1].peers[0].received);
    after.board[0].failed = 1;
    const long later = after.run_until_end(1, 20'000);
    EXPECT_GT(later, 2'900);
    EXPECT_LE(later, 3'020);
    EXPECT_EQ(after.lan[1].message, "The host disconnected. The linked game has ended.");
}

TEST(LanLinkedFrame, TheHostDropsASilentGuestAndTheRestGoOn) {
    for (int members : {3, 4}) {
        linked_lab lab(members);
        lab.run(500);
        lab.board[2].failed = 1;  // cabinet 3 only sends keep-alives now
        testing::internal::CaptureStderr();
        const uint64_t from = lab.now;
        while (lab.group[0].present_mask & 4) lab.pass();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_GT(lab.now - from, 3'000u);
        EXPECT_LE(lab.now - from, 3'020u);
        // Two or three players remain, depending on the room. The line expects gone=0 because the
        // cabinet's keep-alives still arrive, and data=1 because its blocks have stopped.
        const std::string line = "LAN: cabinet 3 disconnected; " + std::to_string(members - 1) +
                                 " players remain (gone=0 data=1 frame=";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // The others learn it from the host's mask; cabinet 3 from the same.
        lab.run(200);
        EXPECT_TRUE(lab.ended[2]);
        EXPECT_EQ(lab.lan[2].message, "The host lost this player's connection. The linked game has ended.");
        for (int i : {0, 1}) {
            EXPECT_FALSE(lab.ended[i]) << members << " members, computer " << i;
            // Only bit 2 is cleared: 7 becomes 3 with three members, and 15 becomes 11 with four.
            // The other cabinets keep their numbers.
            EXPECT_EQ(lab.group[i].present_mask, (1u << members) - 1 - 4);
        }
    }
}

TEST(LanLinkedFrame, TwoPlayersEndWhenOneLeaves) {
    linked_lab lab(2);
    lab.run(500);
    lab.running[1] = false;  // the guest's program stopped: no blocks, no keep-alives
    EXPECT_GT(lab.run_until_end(0, 5'000), 0);
    EXPECT_EQ(lab.lan[0].message, "Fewer than two players remain. The linked game has ended.");

    // Without a policy for a missing cabinet three can't go on with two.
    linked_lab strict(3, false);
    strict.run(500);
    strict.running[2] = false;
    EXPECT_GT(strict.run_until_end(0, 5'000), 0);
    EXPECT_EQ(strict.lan[0].message, "A cabinet disconnected. This game cannot continue without it.");
}

TEST(LanLinkedFrame, AStalledGuestIsDroppedOnlyWhileTheGameRuns) {
    linked_lab lab(3);
    lab.run(500);
    lan_pause_opened(lab.group[0], lab.now);
    lab.exchanging[1] = false;  // still sending, but its machine stands
    // Twice the 3 s that would get a standing guest dropped in a running game.
    lab.run(6'000);
    EXPECT_EQ(lab.group[0].present_mask, 7u) << "kept under the host's pause";
    // The guest's machine moves again before the pause closes, so it isn't standing when the game
    // runs on.
    lab.exchanging[1] = true;
    lan_pause_closed(lab.group[0]);
    // Closing the pause starts a countdown of three steps of a second each, so 4 s are enough to
    // reach phase 0.
    lab.run(4'000);
    ASSERT_EQ(lab.group[0].link_phase, 0);
    lab.exchanging[1] = false;
    lab.run(3'200);
    EXPECT_EQ(lab.group[0].present_mask, 5u) << "dropped once it stood 3 s while the others ran";
}

TEST(LanLinkedFrame, PausePhasesStepTogetherEverySecond) {
    linked_lab lab(3);
    lab.run(500);
    EXPECT_STREQ(lan_pause_key(lab.group[1], lab.now), "Only the host can pause or resume the LAN race.");
    EXPECT_EQ(lab.group[1].link_phase, 0);
    // Guest 3's program stands before it could follow the pause.
    lab.running[2] = false;
    EXPECT_EQ(lan_pause_key(lab.group[0], lab.now), nullptr);
    EXPECT_EQ(lab.group[0].link_phase, 1);
    // Together with the 1,000 ms below, guest 3 is silent for 1.3 s. That stays under the 3 s
    // after which the host would drop it, so the host is still waiting for its report.
    lab.run(300);
    EXPECT_EQ(lab.group[1].link_phase, 1);
    // Resume asked: the host waits until every guest reports the pause.
    lan_pause_key(lab.group[0], lab.now);
    lab.run(1'000);
    EXPECT_EQ(lab.group[0].link_phase, 1);
    lab.running[2] = true;

    std::vector<std::pair<int, uint64_t>> steps;
    // Records each change of the host's phase with its time, until phase 0 or 600 passes, which
    // are 6 s. The first change, from 1 to 2, depends on guest 3's report, so only the gaps
    // between the four recorded steps are checked.
    for (int t = 0; t < 600 && (steps.empty() || steps.back().first != 0); ++t) {
        const uint8_t before = lab.group[0].link_phase;
        lab.pass();
        if (lab.group[0].link_phase != before) steps.push_back({lab.group[0].link_phase, lab.now});
    }
    ASSERT_EQ(steps.size(), 4u);
    const int order[] = {2, 3, 4, 0};
    for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(steps[k].first, order[k]);
    for (std::size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GE(steps[k].second - steps[k - 1].second, 1'000u);
        EXPECT_LE(steps[k].second - steps[k - 1].second, 1'100u);
    }
    lab.run(100);
    for (int i : {1, 2}) {
        EXPECT_EQ(lab.group[i].link_phase, 0);
        EXPECT_EQ(lab.group[i].phase_counter, lab.group[0].phase_counter);
    }
}

TEST(LanLinkedFrame, TheRosterMustStayAsStarted) {
    linked_lab lab(2);
    lab.run(100);
    // Changes only the guest's own record of the first member's id; the room itself stays intact.
    // The limit of 100 ms is far below any silence limit, so the roster check must be what ends
    // the game.
    lab.group[1].ids[0] ^= 1;
    EXPECT_GT(lab.run_until_end(1, 100), 0);
    EXPECT_EQ(lab.lan[1].message, "The player roster changed. The linked game has ended.");

    linked_lab fewer(2);
    fewer.group[0].cabinet_count = 3;
    EXPECT_GT(fewer.run_until_end(0, 100), 0);
    EXPECT_EQ(fewer.lan[0].message, "LAN session interrupted. The linked game has ended.");
}

TEST(LanPump, FourUpdatesAPassAndAGapEndsTheGame) {
    linked_lab lab(2);
    lab.run(200);
    lan_context* ctx = lab.room.lab[0];
    lan_connection& lan = lab.lan[0];
    uint32_t ticks = ctx->now;
    // 100 ms late: six ticks due, four run, the rest dropped.
    lab.room.lab.on(0, [&] { pump_lan(lan, lab.now + 100); });
    EXPECT_EQ(ctx->now - ticks, 4u);
    // The schedule counts in milliseconds times 60, so one tick is 1000 units. A delay of 100 ms
    // is 6000 units, or six ticks. After the four updates the next tick is set one full tick ahead
    // of the present, which forgets the other two. The call 10 ms later adds only 600 units and so
    // runs none.
    EXPECT_EQ(lan.next_tick, (lab.now + 100) * 60 + 1000);
    ticks = ctx->now;
    lab.room.lab.on(0, [&] { pump_lan(lan, lab.now + 110); });
    EXPECT_EQ(ctx->now, ticks) << "no tick due: a poll only";

    // Four seconds without a pass while playing: the next linked frame ends.
    lab.now += 4'000;
    lab.room.lab.on(0, [&] { pump_lan(lan, lab.now); });
    // The pump only marks the gap. The linked frame that follows ends the game, clears the mark
    // and replaces the message with its own.
    EXPECT_TRUE(lan.interrupted);
    EXPECT_EQ(lan.message, "LAN session interrupted by sleep or suspension.");
    bool ok = true;
    lab.room.lab.on(0, [&] { ok = run_lan_linked_frame(lab.group[0], lan, lab.now, &lab.board[0]); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(lan.interrupted);
    EXPECT_EQ(lan.message, "LAN session interrupted. The linked game has ended.");
}

TEST(LanStatus, TextAndLineFollowTheLink) {
    linked_lab lab(3);
    lan_link_group& host = lab.group[0];
    EXPECT_EQ(lan_status_text(host, lab.lan[0], 4, true), "LAN: preparing cabinets...");
    lab.run(200);
    EXPECT_EQ(lan_status_text(host, lab.lan[0], 4, true), "LAN linked race - host controls pause");
    lan_pause_opened(host, lab.now);
    EXPECT_EQ(lan_status_text(host, lab.lan[0], 4, true), "LAN: paused by host");
    // Set by hand, with no pass in between. The countdown goes through phases 2, 3 and 4, and the
    // middle one shows 2 seconds left. A connection message follows on a line of its own.
    host.link_phase = 3;
    lab.lan[0].message = "LAN: NO ANSWER";
    EXPECT_EQ(lan_status_text(host, lab.lan[0], 4, true), "LAN: resuming in 2...\nLAN: NO ANSWER");
    // With at most two players the text says game instead of race. This guest has had no pass
    // since the host paused, so it still shows the running text.
    EXPECT_EQ(lan_status_text(lab.group[1], lab.lan[1], 2, true), "LAN linked game - host controls pause");

    lan_status_facts facts;
    facts.ticks = 9;
    facts.phase = 0x1234;
    facts.frames = 70;
    facts.ready = true;
    // Only the low byte of the phase is printed, in hex, so 0x1234 gives 34. participants=7 is the
    // mask of three cabinets and racers=3 their count. The countdown still counts as paused.
    EXPECT_EQ(lan_status_line(host, lab.lan[0], facts),
              "LAN: status cabinet=1 running=1 ticks=9 phase=34 participants=7 menu=0 frame=70 ready=1 paused=1 "
              "countdown=2 racers=3\n");
    lan_connection outside;
    EXPECT_EQ(lan_status_text(lan_link_group{}, outside, 4, true), "");
}

} // namespace
