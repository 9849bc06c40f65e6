// The switch itself is a few instructions of assembly: push the six
// callee-saved registers, keep MXCSR and the x87 control word in one 8-byte
// slot below them, swap stack pointers, undo the same on the other side.
#include "rec/coroutine.h"

#include <cstdint>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define M1_REC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M1_REC_ASAN 1
#endif
#endif
#ifdef M1_REC_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Frame layout, from the saved stack pointer up:
//   +0  MXCSR (4 bytes), x87 control word (2 bytes), 2 spare
//   +8  r15, r14, r13, r12, rbx, rbp
//   +56 return address
asm(R"(
    .text
    .globl coro_switch
    .type coro_switch, @function
    .p2align 4
coro_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq (%rsi), %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size coro_switch, .-coro_switch

    .globl coro_start
    .type coro_start, @function
    .p2align 4
coro_start:
    movq %r13, %rdi
    callq *%r12
    ud2
    .size coro_start, .-coro_start
    .section .note.GNU-stack,"",@progbits
    .text
)");

extern "C" void coro_start();

namespace rec {

extern "C" void coro_init(coro_ctx* ctx, void* stack, size_t size, void (*fn)(void*), void* arg) {
    const uintptr_t top = (reinterpret_cast<uintptr_t>(stack) + size) & ~uintptr_t(15);
    auto* frame = reinterpret_cast<uint64_t*>(top - 64);
    frame[0] = 0x1F80u | (uint64_t(0x37Fu) << 32);
    frame[1] = 0;                                    // r15
    frame[2] = 0;                                    // r14
    frame[3] = reinterpret_cast<uint64_t>(arg);      // r13
    frame[4] = reinterpret_cast<uint64_t>(fn);       // r12
    frame[5] = 0;                                    // rbx
    frame[6] = 0;                                    // rbp
    frame[7] = reinterpret_cast<uint64_t>(&coro_start);
    ctx->sp = frame;
}

bool coro_stack::reserve(size_t size) {
    if (m_base && m_size >= size) return true;
    release();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    void* p = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    if (mprotect(p, page, PROT_NONE) != 0) {
        munmap(p, size + page);
        return false;
    }
    m_mapping = p;
    m_mapping_size = size + page;
    m_base = static_cast<char*>(p) + page;
    m_size = size;
    return true;
}

void coro_stack::forget_frames() {
#ifdef M1_REC_ASAN
    // Frames dropped without returning leave their redzones poisoned. Only
    // pages a frame touched can hold poison: an instrumented frame writes its
    // lowest word, and frames lie together below the top, so clearing from
    // the lowest page ever touched up to the top clears them all. Clearing
    // the whole reservation wrote its full shadow (32 MB for a 256 MB stack)
    // at every start, which was most of a sanitized test's time.
    if (!m_base) return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = m_size / page;
    std::vector<unsigned char> resident(pages);
    size_t low = 0;
    if (mincore(m_base, m_size, resident.data()) == 0)
        while (low < pages && !(resident[low] & 1)) ++low;
    if (low < pages) __asan_unpoison_memory_region(static_cast<char*>(m_base) + low * page, m_size - low * page);
#endif
}

void coro_stack::release() {
    if (!m_mapping) return;
    forget_frames();
    munmap(m_mapping, m_mapping_size);
    m_mapping = m_base = nullptr;
    m_mapping_size = m_size = 0;
}

#ifdef M1_REC_ASAN
void fiber_note::start_switch(const void* bottom, size_t size) {
    __sanitizer_start_switch_fiber(&fake_stack, bottom, size);
}
void fiber_note::finish_switch(const void** bottom, size_t* size) {
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
}
#else
void fiber_note::start_switch(const void*, size_t) {}
void fiber_note::finish_switch(const void** bottom, size_t* size) {
    if (bottom) *bottom = nullptr;
    if (size) *size = 0;
}
#endif

} // namespace rec
