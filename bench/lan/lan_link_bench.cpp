// The LAN link's cost on a machine frame: a frame of a cabinet linked with
// three others over the LAN (lines 0-383, the exchange, lines 384-423, the
// publish, three peer blocks parsed) against a solo frame of the same
// program; and the link work alone against copying four link snapshots.
#include "bench/support/ratio_main.h"
#include "bench/support/v60_programs.h"
#include "tests/support/v60_boot_image.h"

#include "board/model1.h"
#include "link/lan_link.h"
#include "tests/board/board_fixture.h"

#include <cstring>

namespace {

constexpr uint32_t stamp = 0x600D'5EED;

std::vector<uint8_t> busy_program() {
    v60asm::assembler a(0x1000);
    return v60asm::boot_image(bench_support::mixed_program(a, 0x510000, 0x50F000), 0x1000);
}

// Cabinet 1 of 4 with every peer's block at hand; `blocks` as the peers
// would publish them, their sequences stepped before each parse.
struct linked {
    model1 machine{board_test::regions_for(board_test::test_game, busy_program())};
    lan_link_group group;
    uint8_t blocks[3][lan_link_block_size] = {};
    uint8_t out[lan_link_block_size] = {};
    uint32_t sequence = 0;
    uint64_t now_ms = 0;

    explicit linked(bool link) {
        machine.reset();
        if (!link) return;
        attach_lan_link_board(machine);
        machine.write16(0xB01000, 1);
        machine.write8(0xB00001, 1);
        machine.write8(0xB00004, 1);
        group.own_cabinet = 1;
        group.cabinet_count = 4;
        group.present_mask = 0x0F;
        group.session_stamp = stamp;
        for (int c = 2; c <= 4; ++c) {
            lan_link_peer& p = group.peers[c - 1];
            p.session_stamp = stamp;
            p.expected_cabinet = uint8_t(c);
            uint8_t* b = blocks[c - 2];
            std::memcpy(b, "M1LB", 4);
            b[4] = lan_link_block_version;
            b[5] = uint8_t(c);
            b[6] = 1;
            std::memcpy(b + 8, &stamp, 4);
            b[20] = 0x0F;
            for (int i = 28; i < lan_link_block_size; ++i) b[i] = uint8_t(c + i);
        }
    }
    // After the frame: the own block published, the peers' newest parsed.
    void publish_and_read() {
        benchmark::DoNotOptimize(lan_link_publish_block(group, machine, now_ms += 17, out));
        ++sequence;
        for (int c = 2; c <= 4; ++c) {
            std::memcpy(blocks[c - 2] + 12, &sequence, 4);
            parse_lan_link_block(group.peers[c - 1], blocks[c - 2], lan_link_block_size);
        }
    }
    void link_work() {
        lan_link_exchange(group, machine);
        publish_and_read();
    }
    void frame() {
        for (int line = 0; line < 384; ++line) machine.run_scanline();
        lan_link_exchange(group, machine);
        while (machine.scanline != 0) machine.run_scanline();
        publish_and_read();
        machine.samples.clear();
    }
};

void linked_frame(benchmark::State& state) {
    linked l(true);
    l.frame();  // the peers' first blocks: from the next frame on the link runs
    for (auto _ : state) l.frame();
    if (!l.group.exchanged) state.SkipWithError("the link never exchanged");
}
void solo_frame(benchmark::State& state) {
    linked l(false);
    for (auto _ : state) {
        l.machine.run_frame();
        l.machine.samples.clear();
    }
}
BENCHMARK(linked_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(solo_frame)->Unit(benchmark::kMillisecond);

void link_work(benchmark::State& state) {
    linked l(true);
    l.link_work();
    for (auto _ : state) l.link_work();
    if (!l.group.exchanged) state.SkipWithError("the link never exchanged");
}
void copy_four_snapshots(benchmark::State& state) {
    static link_snapshot from[4], to[4];
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) std::memcpy(to[i].data(), from[i].data(), sizeof(link_snapshot));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(link_work)->Unit(benchmark::kNanosecond);
BENCHMARK(copy_four_snapshots)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"linked frame vs solo frame", "linked_frame", "solo_frame"},
         {"exchange + three parses + publish vs copying 4 x 4096 bytes", "link_work", "copy_four_snapshots"}});
}
