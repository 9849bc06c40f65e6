#pragma once
// The FIFO port's word operations, which the bus's aligned 32-bit path and
// the port's 16-bit halves share. Inline: the V60 makes one for every word
// it sends to the high-level TGP or takes from it.
#include <cstdio>

#include "board/model1.h"
#include "common/log.h"

// A dropped word means nothing takes the FIFO's words: said once.
inline void note_dropped_word(const tgp_fifo& fifo, const char* name, m1::log_limited& once) {
    if (once.allow())
        m1::log_line("tgp: the %s FIFO holds %zu words that nothing takes; further words are dropped\n", name,
                     fifo.words.size());
}

inline uint32_t model1::v60_copro_fifo_take() {
    uint32_t word = 0;
    if (!fifo_out.words.empty()) {
        word = fifo_out.words.front();
        fifo_out.words.pop_front();
    } else {
        fifo_out.starved = true;
    }
    if (callbacks.copro_read) word = callbacks.copro_read(pc(), word);
    fifo_out_word = word;
    return word;
}

inline void model1::v60_copro_fifo_push(uint32_t word) {
    fifo_in_word = word;
    fifo_in_pc = pc();
    if (callbacks.copro_write) {
        word = callbacks.copro_write(pc(), word);
        fifo_in_word = word;
    }
    static m1::log_limited dropped_once;
    if (!fifo_in.push(word)) note_dropped_word(fifo_in, "input", dropped_once);
}
