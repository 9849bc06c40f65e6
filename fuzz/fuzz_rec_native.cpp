// The native build on any code: the input's first bytes name a RAM range,
// the rest is placed at 0x1000 of an image that is otherwise undefined
// opcodes, and the build analyses and compiles everything reachable from
// there (nothing runs). A range inside the RAM windows must be accepted and
// any other refused; an accepted build installs a sorted table with a row
// for every function it counted.
#include "cpu/v60.h"
#include "fuzz/fuzz_target.h"
#include "rec/native.h"
#include "rec/runtime.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_random_program.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t code_at = 0x1000;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_rec_native: %s\n", what);
    std::abort();
}

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    using namespace v60asm;
    assembler poll(code_at);
    const label top = poll.bind_new();
    poll.op("mov.b", at(0x9020), reg(5));
    poll.op("test1", imm(3), reg(5));
    poll.branch("be", top);
    poll.op("jsr", at(0x500000));
    poll.branch("br", top);
    input first = {0x00, 0x00, 0x50, 0x00, 0x01, 0x50, 0x00};  // 0x500000..0x500100
    first.insert(first.end(), poll.bytes().begin(), poll.bytes().end());
    const test_support::random_v60_program p = test_support::make_random_v60_program(9);
    input second(8, 0);
    second.insert(second.end(), p.rom.begin() + code_at, p.rom.begin() + code_at + 0x2000);
    return {first, second};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::flat_ram_bus bus(1u << 16);
    static v60_device cpu;
    static rec::context ctx;
    static const bool attached = (test_support::attach(cpu, bus, int32_t(code_at)), ctx.attach(cpu, "fuzz"), true);
    (void)attached;

    fuzz::reader in(data, size);
    const uint32_t start = in.take<uint32_t>() & 0xFFFFFF;
    const uint32_t end = in.take<uint32_t>() & 0xFFFFFF;
    const fuzz::input code = in.rest(0x10000);
    std::vector<uint8_t> image(rec::IMAGE_SIZE, 0x06);
    std::copy(code.begin(), code.end(), image.begin() + code_at);
    rec::hints map;
    map.entries.insert(code_at);
    if (start || end) map.ram.push_back({start, end});

    rec::native_stats stats;
    const bool built = rec::build_native(image, map, &stats);
    const bool window = (start >= 0x400000 && end <= 0x410000) || (start >= 0x500000 && end <= 0x540000);
    check(built == (map.ram.empty() || (window && start < end)), "a RAM range was judged wrongly");
    if (!built) return 0;
    const rec::run_state& state = ctx.state();
    check(state.rows == stats.functions, "a row for every function");
    for (size_t i = 1; i < state.rows; ++i)
        check(state.table[i - 1].address <= state.table[i].address, "rows out of order");
    check(stats.instructions >= stats.functions && stats.native_ops <= stats.instructions, "counts disagree");
    check((stats.overlays != nullptr) == !map.ram.empty(), "overlay counters without RAM ranges");
    return 0;
}
