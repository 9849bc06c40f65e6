#pragma once
// V60 programs that benchmarks run on more than one bus. The mixed integer
// and control program: loads and stores through several addressing modes,
// arithmetic, logic, shifts, multiply, compare and branch, push/pop,
// BSR/RSR, JSR/RET with PREPARE/DISPOSE and a DBcc loop, over a data block
// at `data_at` (about 0x400 bytes below and above it); when `stack_at` is
// given it also sets its stack. R9 counts calls of its framed routine.
#include "cpu/v60.h"
#include "tests/support/v60_asm.h"

#include <cstdint>
#include <vector>

namespace bench_support {

using namespace v60asm;

inline constexpr int SP = v60_device::R_SP, FP = v60_device::R_FP, AP = v60_device::R_AP;

inline std::vector<uint8_t> mixed_program(assembler& a, uint32_t data_at, uint32_t stack_at = 0) {
    label outer = a.new_label(), loop = a.new_label(), skip = a.new_label(), leaf = a.new_label(),
          framed = a.new_label();
    if (stack_at) a.op("mov.w", imm_long(stack_at), reg(SP));
    a.op("mov.w", imm_long(data_at), reg(1));
    a.bind(outer);
    a.op("mov.w", imm_long(64), reg(10));
    a.bind(loop);
    a.op("mov.w", inc(1), reg(2));
    a.op("add.w", reg(2), reg(3));
    a.op("xor.w", reg(3), reg(4));
    a.op("shl.w", imm(3), reg(4));
    a.op("cmp.w", reg(4), reg(5));
    a.branch("bgt", skip);
    a.op("mov.w", reg(4), reg(5));
    a.bind(skip);
    a.op("mov.w", reg(3), disp(-4, 1));
    a.op("push", reg(3));
    a.branch("bsr", leaf);
    a.op("pop", reg(6));
    a.op("mul.w", imm(7), reg(6));
    a.op("movz.bw", reg(6), reg(7));
    a.op("and.h", imm_long(0x0FF0), reg(7));
    a.op("mov.b", reg(7), indexed(disp(0x100, 1), 10));
    a.op("push", reg(AP));
    a.op("jsr", pc_to(framed));
    a.db("dbr", 10, loop);
    a.op("sub.w", imm_long(64 * 4), reg(1));
    a.branch("br", outer);

    a.bind(leaf);
    a.op("add.w", imm(1), reg(3));
    a.op("test.w", reg(3));
    a.op("rsr");

    a.bind(framed);
    a.op("prepare", imm(8));
    a.op("mov.w", reg(3), disp(-4, FP));
    a.op("sub.w", disp(-4, FP), reg(8));
    a.op("inc.w", reg(9));
    a.op("dispose");
    a.op("ret", imm(0));
    return a.bytes();
}

} // namespace bench_support
