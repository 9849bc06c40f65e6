// The recompiler against the interpreter's own run loop on the same
// programs, in slices of one scanline's cycles: the runtime with an empty
// native table (every instruction through the fall-back loop), native code,
// and native code without the inline forms (M1_NO_NATIVE_OPS). Compare the
// instructions-per-second figures of one run:
// - random program: the fall-back should keep at least 0.8 of the
//   interpreter's rate; native code runs most instructions through the same
//   handlers, so it gains what the dispatch and the five inline forms save;
// - polling loop (a byte load, a bit test and BE): all inline;
// - machine frames of the board's interrupt-counting program and of the
//   end-to-end test game (drawing its picture, or with smooth frames as a
//   player runs it): host time per frame, board included, with the ratio of
//   the recompiled frame to the interpreted one at the end. The counting
//   program idles in a branch to itself, which both sides skip, so its frame
//   is the board's: a ratio near 1 is all it can show.
// Also the build itself, and the cost of a call into RAM code as its range
// grows (every call re-reads and compares the whole range).
#include "board/model1.h"
#include "cpu/v60.h"
#include "rec/native.h"
#include "rec/runtime.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"
#include "bench/support/ratio_main.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/end_to_end_code_map.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_random_program.h"
#include "tests/support/video_board.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using P = test_support::random_v60_program;

constexpr int scanline_cycles = 1166;  // 5248 / 4.5

struct machine {
    test_support::flat_ram_bus bus{1u << 20};
    v60_device cpu;
    machine() {
        const P p = test_support::make_random_v60_program(3);
        test_support::attach(cpu, bus, int32_t(P::entry));
        bus.load(0, p.rom);
        bus.load(P::data, p.data_bytes);
    }
};

// The bus's memory widened to the 16 MiB the analysis reads (the bus
// mirrors it the same way).
std::vector<uint8_t> image_of(const test_support::flat_ram_bus& bus) {
    std::vector<uint8_t> image(rec::IMAGE_SIZE);
    for (size_t a = 0; a < image.size(); a += bus.ram.size())
        std::copy(bus.ram.begin(), bus.ram.end(), image.begin() + ptrdiff_t(a));
    return image;
}

// Entries a run would gather: the reset address and every vector.
rec::hints entries_of(const test_support::flat_ram_bus& bus, uint32_t reset, uint32_t code_end) {
    rec::hints map;
    map.entries.insert(reset);
    for (uint32_t v = 0; v < 0x400; v += 4)
        if (const uint32_t t = bus.peek32(v); t >= reset && t < code_end) map.entries.insert(t);
    return map;
}

void build_or_fail(benchmark::State& state, const std::vector<uint8_t>& image, const rec::hints& map,
                   bool inline_forms) {
    if (!inline_forms) setenv("M1_NO_NATIVE_OPS", "1", 1);
    rec::native_stats stats;
    const bool built = rec::build_native(image, map, &stats);
    unsetenv("M1_NO_NATIVE_OPS");
    if (!built) state.SkipWithError("build refused");
    state.counters["native_ops"] = double(stats.native_ops);
}

// Slices of a scanline on a context; items are instructions.
void run_slices(benchmark::State& state, rec::context& ctx) {
    int64_t cycles = 0;
    for (auto _ : state) {
        ctx.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - rec::cycles) / 8);
    state.counters["fallbacks"] = double(rec::fallback_count());
}

void interpreter(benchmark::State& state) {
    machine m;
    int64_t cycles = 0;
    for (auto _ : state) {
        m.cpu.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - m.cpu.own_cycles) / 8);
}
BENCHMARK(interpreter)->Name("interpreter/random program");

void runtime(benchmark::State& state) {
    machine m;
    rec::context ctx;
    ctx.attach(m.cpu, "bench");
    int64_t cycles = 0;
    for (auto _ : state) {
        ctx.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - rec::cycles) / 8);
}
BENCHMARK(runtime)->Name("rec::run, empty table/random program");

// The random program's main loop is entered by a return from the reset
// code, so its own entries come from the code map a run gathers; here the
// fall-back note of that one address is the only interpreted call.
void native_random(benchmark::State& state) {
    machine m;
    rec::context ctx;
    ctx.attach(m.cpu, "bench");
    rec::hints map = entries_of(m.bus, P::entry, P::rom_end);
    // Where the reset code's RETIS lands: the main loop.
    {
        v60_device probe;
        test_support::flat_ram_bus bus(1u << 20);
        bus.ram = m.bus.ram;
        test_support::attach(probe, bus, int32_t(P::entry));
        for (int i = 0; i < 64; ++i) {
            const uint8_t opcode = bus.peek8(probe.reg[v60_device::R_PC]);
            probe.step();
            if (opcode == 0xFA || opcode == 0xFB) {
                map.entries.insert(probe.reg[v60_device::R_PC]);
                break;
            }
        }
    }
    build_or_fail(state, image_of(m.bus), map, state.range(0) != 0);
    run_slices(state, ctx);
}
BENCHMARK(native_random)->Name("native/random program")->Arg(1)->ArgName("inline_forms");
BENCHMARK(native_random)->Name("native/random program")->Arg(0)->ArgName("inline_forms");

constexpr uint32_t poll_flag = 0x9020;

// A byte load, a bit test and a BE on a bit nobody sets; or that poll
// inside a loop of register arithmetic (mixed: 4 of 10 instructions inline).
struct polling_machine {
    test_support::flat_ram_bus bus{1u << 20};
    v60_device cpu;
    explicit polling_machine(bool mixed) {
        using namespace v60asm;
        assembler a(0x1000);
        a.op("mov.w", imm_long(0x80000), reg(31));
        const label poll = a.bind_new();
        if (mixed) {
            const label skip = a.new_label();
            a.op("add.w", reg(1), reg(2));
            a.op("xor.w", reg(2), reg(3));
            a.op("mov.b", at(poll_flag), reg(5));
            a.op("test1", imm(3), reg(5));
            a.branch("be", skip);
            a.op("add.w", imm(1), reg(6));
            a.bind(skip);
            a.op("shl.w", imm(1), reg(3));
            a.op("sub.w", reg(3), reg(7));
            a.op("cmp.w", reg(7), reg(4));
            a.op("add.w", imm(1), reg(4));
            a.branch("bne", poll);
            a.branch("br", poll);
        } else {
            a.op("mov.b", at(poll_flag), reg(5));
            a.op("test1", imm(3), reg(5));
            a.branch("be", poll);
            a.branch("br", poll);
        }
        test_support::attach(cpu, bus, 0x1000);
        bus.load(a.origin(), a.bytes());
    }
};

void polling_interpreter(benchmark::State& state) {
    polling_machine m(state.range(0) != 0);
    int64_t cycles = 0;
    for (auto _ : state) {
        m.cpu.run(scanline_cycles);
        cycles += scanline_cycles;
    }
    state.SetItemsProcessed((cycles - m.cpu.own_cycles) / 8);
}
BENCHMARK(polling_interpreter)->Name("interpreter/polling loop")->Arg(0)->Arg(1)->ArgName("mixed");

void polling_native(benchmark::State& state) {
    polling_machine m(state.range(1) != 0);
    rec::context ctx;
    ctx.attach(m.cpu, "bench");
    build_or_fail(state, image_of(m.bus), entries_of(m.bus, 0x1000, 0x2000), state.range(0) != 0);
    run_slices(state, ctx);
}
BENCHMARK(polling_native)->Name("native/polling loop")->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"inline_forms", "mixed"});

// Frames are timed whole, or (`share`) only inside the V60's slices, the
// rest of the frame (scanline work, sound, the picture) left out: what the
// recompiler can change.
enum class timing : uint8_t { frame, v60_share };

// Runs `frame` once per iteration; with timing::v60_share, the time spent in
// the board's V60 slice runner (installed before) is the iteration's time.
template <class Frame>
void run_frames(benchmark::State& state, model1& m, timing t, Frame frame) {
    if (t == timing::frame) {
        for (auto _ : state) frame();
        return;
    }
    std::function<void(int)> inner = m.v60_slice_runner;
    if (!inner) {
        inner = [&m](int c) {
            m.cpu.instruction_hook = m.v60_instruction_hook;
            m.cpu.run(c);
        };
    }
    std::chrono::steady_clock::duration spent{};
    m.v60_slice_runner = [&](int c) {
        const auto start = std::chrono::steady_clock::now();
        inner(c);
        spent += std::chrono::steady_clock::now() - start;
    };
    for (auto _ : state) {
        spent = {};
        frame();
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
}

// Host time per machine frame of the board's interrupt-counting program.
void counting_frames(benchmark::State& state, bool recompiled, timing t) {
    model1 m(board_test::regions_for(board_test::test_game, board_test::counting_program()));
    m.reset();
    rec::context ctx;
    if (recompiled) {
        ctx.attach(m.cpu, "bench");
        rec::hints map;
        map.entries.insert(uint32_t(m.cpu.reset_address));
        for (uint32_t v = 0; v < 0x400; v += 4) map.entries.insert(m.cpu.program->read32(0x2000 + v));
        build_or_fail(state, rec::read_program_image(m.cpu), map, true);
        m.v60_slice_runner = [&](int c) { ctx.run(c); };
    }
    run_frames(state, m, t, [&] { m.run_frame(); });
    if (recompiled) rec::detach(m.cpu);
}
void counting_interpreted(benchmark::State& state) { counting_frames(state, false, timing::frame); }
void counting_recompiled(benchmark::State& state) { counting_frames(state, true, timing::frame); }
void counting_v60_interpreted(benchmark::State& state) { counting_frames(state, false, timing::v60_share); }
void counting_v60_recompiled(benchmark::State& state) { counting_frames(state, true, timing::v60_share); }
BENCHMARK(counting_interpreted)->Name("machine frame/counting program/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK(counting_recompiled)->Name("machine frame/counting program/recompiled")->Unit(benchmark::kMillisecond);
BENCHMARK(counting_v60_interpreted)->Name("V60 share of a machine frame/counting program/interpreted")
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(counting_v60_recompiled)->Name("V60 share of a machine frame/counting program/recompiled")
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

// Host time per machine frame of the end-to-end test game (its copies into
// tile RAM, palette and display list, and its wait), recompiled from a code
// map of its first frames as the program's own map is made.
test_support::video_game bench_game{"m1rbench"};

const test_support::end_to_end_game& bench_test_game() {
    static const test_support::end_to_end_game game = test_support::build_end_to_end_game();
    return game;
}

// With `smooth`, the board runs as the program runs it at any frame rate but
// 30: smooth frames on, so a machine frame records its display list and the
// picture is made in the host's pass; without, every machine frame draws
// the arcade picture itself.
void test_game_frames(benchmark::State& state, bool recompiled, bool smooth, timing t = timing::frame) {
    const test_support::end_to_end_game& game = bench_test_game();
    auto m = test_support::make_end_to_end_board("m1rbench", game);
    m->set_smooth(smooth);
    rec::context ctx;
    if (recompiled) {
        const std::string path = "/tmp/rec_bench_test_game.map";
        if (test_support::write_end_to_end_code_map("m1rbench", path, 3, game) == 0) {
            state.SkipWithError("no code map");
            return;
        }
        rec::hints map;
        const bool read = map.read(path);
        std::remove(path.c_str());
        ctx.attach(m->cpu, "bench");
        if (!read) {
            state.SkipWithError("code map unreadable");
            return;
        }
        std::vector<uint8_t> image(rec::IMAGE_SIZE);
        std::copy_n(game.program.begin(), std::min(game.program.size(), image.size()), image.begin());
        build_or_fail(state, image, map, true);
        m->v60_slice_runner = [&](int c) { ctx.run(c); };
    }
    // Past the boot-time tables: the loop's passes only.
    for (int frame = 0; frame < 8; ++frame) m->run_frame();
    run_frames(state, *m, t, [&] { m->run_frame(); });
    if (recompiled) {
        state.counters["fallbacks"] = double(rec::fallback_count());
        rec::detach(m->cpu);
    }
}
void test_game_interpreted(benchmark::State& state) { test_game_frames(state, false, false); }
void test_game_recompiled(benchmark::State& state) { test_game_frames(state, true, false); }
void smooth_interpreted(benchmark::State& state) { test_game_frames(state, false, true); }
void smooth_recompiled(benchmark::State& state) { test_game_frames(state, true, true); }
BENCHMARK(test_game_interpreted)->Name("machine frame/test game/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK(test_game_recompiled)->Name("machine frame/test game/recompiled")->Unit(benchmark::kMillisecond);
void test_game_v60_interpreted(benchmark::State& state) { test_game_frames(state, false, false, timing::v60_share); }
void test_game_v60_recompiled(benchmark::State& state) { test_game_frames(state, true, false, timing::v60_share); }
BENCHMARK(test_game_v60_interpreted)->Name("V60 share of a machine frame/test game/interpreted")
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(test_game_v60_recompiled)->Name("V60 share of a machine frame/test game/recompiled")
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(smooth_interpreted)->Name("machine frame/test game, smooth frames/interpreted")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(smooth_recompiled)->Name("machine frame/test game, smooth frames/recompiled")
    ->Unit(benchmark::kMillisecond);

// The build for a program of many functions: 16 copies of a random program
// 64 KiB apart, each entered at its own functions.
void build(benchmark::State& state) {
    test_support::flat_ram_bus bus{1u << 20};
    const P p = test_support::make_random_v60_program(5);
    bus.load(0, p.rom);
    const rec::hints map = entries_of(bus, P::entry, P::rom_end);
    std::vector<uint8_t> image = image_of(bus);
    rec::hints all;
    for (uint32_t k = 0; k < 16; ++k) {
        std::copy(p.rom.begin() + P::entry, p.rom.end(), image.begin() + ptrdiff_t(P::entry + k * 0x10000));
        for (uint32_t e : map.entries) all.entries.insert(e + k * 0x10000);
    }
    v60_device cpu;
    test_support::attach(cpu, bus, int32_t(P::entry));
    rec::context ctx;
    ctx.attach(cpu, "bench");
    rec::native_stats stats;
    for (auto _ : state) rec::build_native(image, all, &stats);
    state.counters["functions"] = double(stats.functions);
    state.counters["instructions"] = double(stats.instructions);
    state.counters["code_bytes"] = double(stats.code_bytes);
}
BENCHMARK(build)->Name("build_native/16 random programs")->Unit(benchmark::kMillisecond);

// One call into RAM code (a counting function) from a ROM loop, as the
// range named in the code map grows: items are calls.
void ram_call(benchmark::State& state) {
    test_support::flat_ram_bus bus;
    v60_device cpu;
    v60asm::assembler a(0x1000);
    a.op("mov.w", v60asm::imm_long(0x80000), v60asm::reg(31));
    const v60asm::label top = a.bind_new();
    a.op("jsr", v60asm::at(0x500000));
    a.branch("br", top);
    v60asm::assembler r(0x500000);
    r.op("add.w", v60asm::imm(1), v60asm::at(0x9000));
    r.op("rsr");
    test_support::attach(cpu, bus, 0x1000);
    bus.load(a.origin(), a.bytes());
    bus.load(r.origin(), r.bytes());
    rec::context ctx;
    ctx.attach(cpu, "bench");
    rec::hints map;
    map.entries.insert(0x1000);
    map.ram.push_back({0x500000, 0x500000 + uint32_t(state.range(0))});
    build_or_fail(state, bus.ram, map, true);
    for (auto _ : state) ctx.run(scanline_cycles);
    state.SetItemsProcessed(int64_t(bus.peek32(0x9000)));
}
BENCHMARK(ram_call)->Name("native/RAM call")->RangeMultiplier(8)->Range(0x40, 0x40000)->ArgName("range_bytes");

// One instruction per slice: the switch into the coroutine, the slow path
// and the switch back dominate.
void enter_and_yield(benchmark::State& state) {
    test_support::flat_ram_bus bus(1u << 16);
    v60_device cpu;
    test_support::attach(cpu, bus, 0x1000);
    v60asm::assembler a(0x1000);
    const v60asm::label self = a.bind_new();
    a.branch("br", self);
    bus.load(a.origin(), a.bytes());
    rec::context ctx;
    ctx.attach(cpu, "bench");
    for (auto _ : state) ctx.run(8);
}
BENCHMARK(enter_and_yield)->Name("rec::run, enter + one instruction + yield");

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(
        argc, argv,
        {{"machine frame, counting program (recompiled / interpreted)", "machine frame/counting program/recompiled",
          "machine frame/counting program/interpreted"},
         {"machine frame, test game (recompiled / interpreted)", "machine frame/test game/recompiled",
          "machine frame/test game/interpreted"},
         {"machine frame, test game with smooth frames (recompiled / interpreted)",
          "machine frame/test game, smooth frames/recompiled", "machine frame/test game, smooth frames/interpreted"},
         {"V60 share of a machine frame, counting program (recompiled / interpreted)",
          "V60 share of a machine frame/counting program/recompiled",
          "V60 share of a machine frame/counting program/interpreted"},
         {"V60 share of a machine frame, test game (recompiled / interpreted)",
          "V60 share of a machine frame/test game/recompiled", "V60 share of a machine frame/test game/interpreted"}});
}
