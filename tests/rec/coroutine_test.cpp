// The switch keeps each side's callee-saved registers and floating-point
// control state, and a new coroutine starts from the default control state.
#include <gtest/gtest.h>

#include "rec/coroutine.h"
#include "tests/support/sanitizer.h"

#include <cstdint>
#include <vector>
#include <xmmintrin.h>

// probe_switch(from, to, seed): loads seed+1 ... seed+6 into rbx, rbp and
// r12-r15, switches, and returns the OR of each register XOR its value, so
// 0 when all six came back intact.
asm(R"(
    .text
    .macro probe_check register, offset
    leaq \offset(%rdx), %rcx
    xorq \register, %rcx
    orq %rcx, %rax
    .endm
    .globl probe_switch
    .type probe_switch, @function
probe_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %rdx
    leaq 1(%rdx), %rbx
    leaq 2(%rdx), %rbp
    leaq 3(%rdx), %r12
    leaq 4(%rdx), %r13
    leaq 5(%rdx), %r14
    leaq 6(%rdx), %r15
    callq coro_switch
    popq %rdx
    xorl %eax, %eax
    .irp pair, "%rbx,1", "%rbp,2", "%r12,3", "%r13,4", "%r14,5", "%r15,6"
    probe_check \pair
    .endr
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size probe_switch, .-probe_switch
    .section .note.GNU-stack,"",@progbits
    .text
)");

extern "C" uint64_t probe_switch(rec::coro_ctx* from, rec::coro_ctx* to, uint64_t seed);

namespace {

constexpr int switches = 1000000;

uint16_t control_word() {
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_control_word(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

struct pair {
    rec::coro_ctx host, coroutine;
    rec::coro_stack stack;
    rec::fiber_note host_note, coroutine_note;
    const void* host_bottom = nullptr;
    size_t host_size = 0;
    uint64_t bad = 0;        // mismatches seen on the coroutine side
    uint32_t first_mxcsr = 0;
    uint16_t first_cw = 0;

    pair() { EXPECT_TRUE(stack.reserve(1 << 20)); }
    void enter() {
        host_note.start_switch(stack.base(), stack.size());
        rec::coro_switch(&host, &coroutine);
        host_note.finish_switch();
    }
    void yield() {
        coroutine_note.start_switch(host_bottom, host_size);
        rec::coro_switch(&coroutine, &host);
        coroutine_note.finish_switch(&host_bottom, &host_size);
    }
};

TEST(coroutine, each_side_keeps_its_floating_point_control_state) {
    pair p;
    rec::coro_init(&p.coroutine, p.stack.base(), p.stack.size(), [](void* arg) {
        auto& q = *static_cast<pair*>(arg);
        q.coroutine_note.finish_switch(&q.host_bottom, &q.host_size);
        q.first_mxcsr = _mm_getcsr();
        q.first_cw = control_word();
        _mm_setcsr(0x1F80 | 0x6000);   // round toward zero
        set_control_word(0x37F | 0xC00);
        for (;;) {
            q.yield();
            q.bad += (_mm_getcsr() & 0xFFC0) != (0x1F80 | 0x6000);
            q.bad += control_word() != (0x37F | 0xC00);
        }
    }, &p);

    const uint32_t host_mxcsr = _mm_getcsr();
    const uint16_t host_cw = control_word();
    _mm_setcsr(0x1F80 | 0x2000); // round down
    set_control_word(0x37F | 0x400);
    uint64_t host_bad = 0;
    for (int i = 0; i < switches / 2; ++i) {
        p.enter();
        host_bad += (_mm_getcsr() & 0xFFC0) != (0x1F80 | 0x2000);
        host_bad += control_word() != (0x37F | 0x400);
    }
    _mm_setcsr(host_mxcsr);
    set_control_word(host_cw);

    EXPECT_EQ(p.first_mxcsr & 0xFFC0, 0x1F80u) << "a new coroutine starts with the default MXCSR";
    EXPECT_EQ(p.first_cw, 0x37F) << "and the default x87 control word";
    EXPECT_EQ(host_bad, 0u);
    EXPECT_EQ(p.bad, 0u);
}

TEST(coroutine, callee_saved_registers_survive_both_ways) {
    struct probe_pair : pair {
        uint64_t coroutine_mismatch = 0;
    } p;
    rec::coro_init(&p.coroutine, p.stack.base(), p.stack.size(), [](void* arg) {
        auto& q = *static_cast<probe_pair*>(arg);
        q.coroutine_note.finish_switch(&q.host_bottom, &q.host_size);
        for (uint64_t i = 0;; ++i) {
            q.coroutine_note.start_switch(q.host_bottom, q.host_size);
            q.coroutine_mismatch |= probe_switch(&q.coroutine, &q.host, 0x5A5A000000000000u + i * 16);
            q.coroutine_note.finish_switch(&q.host_bottom, &q.host_size);
        }
    }, &p);
    uint64_t host_mismatch = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        p.host_note.start_switch(p.stack.base(), p.stack.size());
        host_mismatch |= probe_switch(&p.host, &p.coroutine, 0xC3C3000000000000u + i * 16);
        p.host_note.finish_switch();
    }
    EXPECT_EQ(host_mismatch, 0u);
    EXPECT_EQ(p.coroutine_mismatch, 0u);
}

} // namespace

// Frames dropped without returning leave their redzones poisoned on the
// stack. Forgetting the frames must clear poison anywhere between the deepest
// page a frame touched and the top, including pages in between that nothing
// wrote (the far side of a large local array).
TEST(coroutine, forgetting_its_frames_clears_the_poison_left_on_the_stack) {
    if (!test_support::address_sanitized()) GTEST_SKIP() << "poison is AddressSanitizer's";
    rec::coro_stack stack;
    ASSERT_TRUE(stack.reserve(1 << 20));
    char* top = static_cast<char*>(stack.base()) + stack.size();
    top[-1] = 1;       // the first frame's page
    top[-600000] = 1;  // the deepest frame's page
    for (size_t down : {64u, 9000u, 300000u, 599000u}) __asan_poison_memory_region(top - down, 32);
    ASSERT_NE(__asan_region_is_poisoned(stack.base(), stack.size()), nullptr);
    stack.forget_frames();
    EXPECT_EQ(__asan_region_is_poisoned(stack.base(), stack.size()), nullptr);
}
