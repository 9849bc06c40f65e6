// The V60 interpreter on any code: the input is placed at the reset address
// of a flat 1 MB RAM and runs for 20,000 cycles. Junk code may end the run
// with a fatal message; that is an answer, not a fault.
#include "cpu/v60.h"
#include "fuzz/fuzz_target.h"
#include "tests/support/flat_ram_bus.h"
#include "tests/support/v60_asm.h"

#include <algorithm>

namespace {

struct v60_stopped {};
constexpr uint32_t code_at = 0x1000;

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    using namespace v60asm;
    assembler loop(code_at);
    const label top = loop.bind_new();
    loop.op("add.w", imm(3), reg(1));
    loop.op("mov.w", reg(1), at(0x2000));
    loop.op("movcu.b", ind(1), count_reg(5), ind(2), count_reg(5));
    loop.op("addf.s", reg(1), reg(2));
    loop.db("dbne", 2, top);
    assembler bits(code_at);
    bits.op("sch1bsu", disp(2, 1), count(20), reg(5));
    bits.op("movbsu", disp(3, 1), count_reg(5), disp(5, 2));
    bits.op("extbfz", disp(4, 1), count_reg(4), reg(5));
    return {loop.bytes(), bits.bytes()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool handler = (v60_set_fatal_handler([](const char*) { throw v60_stopped{}; }), true);
    (void)handler;
    test_support::flat_ram_bus bus(1u << 20);
    v60_device cpu;
    test_support::attach(cpu, bus, int32_t(code_at));
    bus.load(code_at, std::vector<uint8_t>(data, data + std::min<size_t>(size, 0x8000)));
    cpu.reg[v60_device::R_SP] = 0x80000;
    cpu.reg[5] = size > 4 ? uint32_t(data[0]) << 24 | data[1] : 0;  // counts may be huge
    try {
        cpu.run(20000);
    } catch (const v60_stopped&) {
    }
    return 0;
}
