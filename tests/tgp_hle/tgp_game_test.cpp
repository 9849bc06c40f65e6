// A game whose high-level TGP dispatches command words to the library, driven
// by a hand-assembled V60 program on a whole board: the program writes
// commands and operands into the FIFO window and reads the answers back.
#include <gtest/gtest.h>

#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"
#include "tests/tgp_hle/tgp_hle_fixture.h"

namespace {

using namespace tgp_hle_test;

constexpr uint32_t fifo = 0xD80000;
constexpr uint32_t results = 0x500000;  // work RAM
constexpr uint32_t main_at = 0x1000;

struct program_builder {
    v60asm::assembler a{main_at};
    uint32_t next_result = results;

    void send(uint32_t word) { a.op("mov.w", v60asm::imm_long(word), v60asm::at(fifo)); }
    void call(uint32_t number, std::initializer_list<uint32_t> operands) {
        send(command(number));
        for (uint32_t w : operands) send(w);
    }
    void take(int count) {
        for (int i = 0; i < count; ++i, next_result += 4) a.op("mov.w", v60asm::at(fifo), v60asm::at(next_result));
    }
};

std::vector<uint8_t> tgp_program() {
    using namespace v60asm;
    program_builder p;
    assembler& a = p.a;

    // Ten times r2 = fadd(r2, 1.5).
    a.op("mov.w", imm(10), reg(1));
    a.op("mov.w", imm(0), reg(2));
    const label loop = a.bind_new();
    p.send(command(0));
    a.op("mov.w", reg(2), at(fifo));
    p.send(fbits(1.5f));
    a.op("mov.w", at(fifo), reg(2));
    a.op("sub.w", imm(1), reg(1));
    a.branch("bne", loop);
    a.op("mov.w", reg(2), at(p.next_result));
    p.next_result += 4;

    p.call(16, {});                                           // matrix_ident
    p.call(18, {fbits(1.0f), fbits(2.0f), fbits(3.0f)});      // matrix_trans
    p.call(5, {});                                            // matrix_push
    p.call(22, {0x4000});                                     // matrix_rotz
    p.call(26, {fbits(1.0f), 0, 0});                          // transform_point
    p.take(3);
    p.call(6, {});                                            // matrix_pop
    p.call(26, {fbits(1.0f), 0, 0});
    p.take(3);
    p.call(3, {fbits(5.0f), fbits(3.0f)});                    // fdiv
    p.call(10, {fbits(-1.0f), 0});                            // anglev
    p.take(2);
    p.send(command(4));                                       // no such function: dropped
    p.call(36, {fbits(2.0f)});                                // acc_set
    p.call(38, {fbits(0.5f)});                                // acc_add
    p.call(37, {});                                           // acc_get
    p.call(42, {1, 2, 3});                                    // six zeros
    p.take(7);
    const label idle = a.bind_new();
    a.branch("br", idle);

    return boot_image(a.bytes(), main_at);
}

TEST(tgp_game, v60_program_gets_its_answers_through_the_fifos) {
    auto m = make_board(dispatch_game, tgp_program());
    m->run_frame();

    std::vector<uint32_t> got;
    for (uint32_t at = 0; at < 17 * 4; at += 4)
        got.push_back(m->work_ram[at] | m->work_ram[at + 1] << 8 | m->work_ram[at + 2] << 16 |
                      uint32_t(m->work_ram[at + 3]) << 24);
    const std::vector<uint32_t> expected = {
        fbits(15.0f),
        fbits(1.0f), fbits(1.0f), fbits(3.0f),  // rotated a quarter turn about z, then moved
        fbits(2.0f), fbits(2.0f), fbits(3.0f),  // the matrix from before the rotation
        0x3FD55556, 0xFFFF8000,
        fbits(2.5f), 0, 0, 0, 0, 0, 0,
        0,  // nothing more was answered
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(m->fifo_in.words.empty());
    EXPECT_TRUE(m->fifo_out.words.empty());
    EXPECT_FALSE(m->fifo_in.starved) << "every function found its operands queued";
    EXPECT_FALSE(m->fifo_out.starved) << "every answer was there when the V60 read it";
    EXPECT_EQ(m->stack_depth, 0);
}

} // namespace
