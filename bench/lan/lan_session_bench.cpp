// A linked frame's LAN work on the host of four computers (the roster
// check, the three guests' newest blocks fetched and parsed, the drop and
// pause checks, its own block published to three peers) against parsing the
// same three blocks alone. The computers sit on the virtual LAN, whose sends
// go nowhere once the game has started.
#include "bench/support/ratio_main.h"
#include "link/lan/lan_internal.h"
#include "link/lan/start_payload.h"
#include "link/lan_session.h"
#include "tests/support/lan_lab.h"

#include <cstring>

namespace {

constexpr uint32_t stamp = 0x5E55'1011;

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Four computers playing; every guest's first block has reached the host.
struct four_linked {
    test_support::lan_lab lab{3};
    lan_connection lan[4];
    lan_link_group group[4];
    model1_link_board board[4];
    uint64_t now = 10'000;
    uint32_t step = 0;

    four_linked() {
        for (int i = 0; i < 4; ++i) lab.add("CAB" + std::to_string(i + 1));
        lab.on(0, [&] { lan_host(lab[0]); });
        for (int i = 1; i < 4; ++i) {
            lan_room room;
            lab.on(i, [&] { lan_join(lab[i], lan_room_at(room, lab.address(0))); });
        }
        lab.tick_until([&] { return lab[0]->roster_count == 4 && lab[3]->state == lan_in_room; });
        const std::vector<uint8_t> payload = lan_build_start_payload(1, stamp, std::vector<uint8_t>{1});
        lab.on(0, [&] { lan_start(lab[0], payload.data(), int(payload.size())); });
        lab.tick_until([&] { return lab[3]->state == lan_playing && lab[1]->state == lan_playing; });
        for (int i = 0; i < 4; ++i) {
            lan[i].context = lab[i];
            std::string message;
            lab.on(i, [&] { check_lan_roster(group[i], lab[i], stamp, [](link_snapshot s) { return s; }, 4, message); });
            board[i].enable = 1;
            board[i].memory[1] = i == 0 ? 1 : 2;
            board[i].memory[4] = 1;
        }
        for (int i = 1; i < 4; ++i) lab.on(i, [&] { frame(i); });
        lab.on(0, [&] { lan_poll(lab[0]); });
        lab.net.keep_log = false;
        lab.net.sink = true;
    }
    bool frame(int i) {
        ++board[i].exchange_count;
        return run_lan_linked_frame(group[i], lan[i], now, &board[i]);
    }
    // Every guest's stored block becomes a newer one of a later exchange.
    void newer_blocks() {
        ++step;
        now += 16;
        for (int i = 1; i < 4; ++i) {
            uint8_t* block = lab[0]->participants[i].block;
            put32(block + 12, step);
            put32(block + 24, step + 1);
        }
    }
};

void linked_frame_four(benchmark::State& state) {
    four_linked l;
    bool ok = true;
    l.lab.on(0, [&] {
        for (auto _ : state) {
            l.newer_blocks();
            ok = l.frame(0) && ok;
        }
    });
    if (!ok || l.group[0].present_mask != 0x0F || !l.group[0].peers[3].received)
        state.SkipWithError("the linked frame did not keep its four cabinets");
}

// The same frames while this cabinet's board stands (paused under the
// menu, say): a block goes out only every 16 ms, here every 16th frame.
void linked_frame_between_publishes(benchmark::State& state) {
    four_linked l;
    bool ok = true;
    l.lab.on(0, [&] {
        for (auto _ : state) {
            l.newer_blocks();
            l.now -= 15;
            ok = run_lan_linked_frame(l.group[0], l.lan[0], l.now, &l.board[0]) && ok;
        }
    });
    if (!ok || l.group[0].present_mask != 0x0F) state.SkipWithError("the linked frame did not keep its four cabinets");
}

void three_parses(benchmark::State& state) {
    four_linked l;
    lan_link_peer peers[3];
    for (int i = 0; i < 3; ++i) peers[i] = l.group[0].peers[i + 1];
    bool ok = true;
    for (auto _ : state) {
        l.newer_blocks();
        for (int i = 0; i < 3; ++i)
            ok = parse_lan_link_block(peers[i], l.lab[0]->participants[i + 1].block, lan_link_block_size) && ok;
    }
    if (!ok) state.SkipWithError("a block was refused");
}

BENCHMARK(linked_frame_four)->Unit(benchmark::kNanosecond);
BENCHMARK(linked_frame_between_publishes)->Unit(benchmark::kNanosecond);
BENCHMARK(three_parses)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"linked frame of four vs three block parses", "linked_frame_four", "three_parses"},
         {"linked frame of four, no block due, vs three block parses", "linked_frame_between_publishes",
          "three_parses"}});
}
