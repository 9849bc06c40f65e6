// The scanline scheduler with the board's clocked parts: interrupt
// controller, two timers, the serial link to the sound board, the high-level
// I/O window and the ROM bank register. Board time is a 16 MHz clock; a line
// is 656 ticks (41 microseconds) and a frame 424 lines.
#include <algorithm>

#include "board/model1.h"
#include "board/model1io.h"
#include "sound/m1audio.h"

namespace {

constexpr int vblank_line = 384;
constexpr int32_t uart_byte_ticks = 5120;

constexpr uint8_t irq_timer = 1 << 0;
constexpr uint8_t irq_vblank = 1 << 1;
constexpr uint8_t irq_uart = 1 << 3;

} // namespace

// Calls run_scanline before testing, because scanline is 0 at the start of a frame as well as at
// its end. Called part-way through a frame, it runs only the lines left.
void model1::run_frame() {
    do run_scanline();
    while (scanline != 0);
}

void model1::run_scanline() {
    int line = scanline;
    if (line == 0) {
        // Inputs are copied before frame_begin and put back after frame_end, so whatever the
        // callbacks write into input_bytes lasts for this one frame.
        std::copy(std::begin(input_bytes), std::end(input_bytes), saved_inputs);
        if (callbacks.frame_begin) callbacks.frame_begin();
        if (blending_on && keep_request && keep_request_frame == frame_number) keep_still();
        line = scanline;
    }
    map_read_pages_if_stale();
    if (line == vblank_line) {
        if (link) {
            if (link_exchange) link_exchange(frame_number, *link);
            else if (!external_link_exchange) link->link_exchange_at_vblank();
            if (after_link_exchange) after_link_exchange(frame_number, *link);
        }
        // A masked request is dropped rather than remembered: clearing the mask bit later in the
        // frame does not bring this vblank interrupt back.
        if (!(irq_mask & irq_vblank)) raise_line(irq_vblank);
        screen_vblank_model1(1);
    }

    // The V60's share of the line, the fraction carried so that a frame
    // hands it exactly 424 * 5248 / speed_factor cycles.
    const double budget = 5248.0 / profile->speed_factor + slice_fraction;
    // With a speed_factor of 2.5 a line is worth 2099.2 cycles: the V60 gets 2099 and 0.2 is
    // carried, so about every fifth line it gets 2100.
    const int cycles = static_cast<int>(budget);
    slice_fraction = budget - cycles;
    if (v60_slice_runner) {
        v60_slice_runner(cycles);
    } else {
        cpu.instruction_hook = v60_instruction_hook;
        cpu.run(cycles);
    }

    // The timers, I/O board and serial link advance after the V60's slice, so an interrupt raised
    // by them is first seen in the next line's slice.
    timer_tick(line_ticks);
    model1io_inputs* block = io_board ? &io_board->inputs : io_board2 ? &io_board2->inputs : nullptr;
    if (block) {
        std::copy(std::begin(input_bytes), std::end(input_bytes), block->digital);
        std::copy(std::begin(analog_bytes), std::end(analog_bytes), block->analog);
    }
    io_board_tick(line_ticks);
    if (block) output_latch = block->output_latch;
    uart_tick(line_ticks);
    if (sound) sound->run(41.0, samples);
    if (scanline_observer) scanline_observer(line);

    ++scanline;
    if (line < last_scanline) return;

    scanline = 0;
    // Here scanline is already 0 but frame_number still names the finished frame, as it also does
    // for the recording below.
    if (callbacks.frame_end) callbacks.frame_end();
    std::copy(std::begin(saved_inputs), std::end(saved_inputs), input_bytes);
    if (frame_output || recorder_on) {
        if (blending_on || recorder_on) record_frame(frame_output && blending_on);
        if (frame_output && !blending_on) capture_arcade_frame();
    }
    ++frame_number;
}

// ---- Interrupt controller ----

void model1::raise_line(int bit) {
    irq_pending |= static_cast<uint8_t>(bit);
    cpu.set_irq_line(1);
}

void model1::lower_line_if_idle() {
    if (irq_pending == 0) cpu.set_irq_line(0);
}

// The lowest pending bit wins and stays pending until irq_control_w retires it through
// irq_last_vector. With irq_pending 0x0A the vector is 1, and after a 0x20 write it is 3. With
// nothing pending the last vector is repeated.
int model1::irq_callback() {
    if (irq_pending != 0) {
        int n = 0;
        while (!(irq_pending & (1 << n))) ++n;
        irq_last_vector = n;
        return n;
    }
    return irq_last_vector & 0xFF;
}

void model1::irq_raise(int n) { raise_line(1 << (n & 7)); }

void model1::irq_control_w(uint8_t value) {
    if (value == 0x20) {
        irq_pending &= static_cast<uint8_t>(~(1u << (irq_last_vector & 7)));
        lower_line_if_idle();
    } else if (value == 0x10) {
        irq_pending = 0;
        cpu.set_irq_line(0);
    }
}

void model1::irq_mask_w(uint8_t value) {
    irq_mask = value;
    // uart_raise drops requests while masked, so unmasking has to look at the link's state again
    // and raise the interrupt if the holding byte is free or a received byte waits.
    if (!(irq_mask & irq_uart) && (uart_tx_holding < 0 || uart_rx >= 0)) raise_line(irq_uart);
}

// ---- Timers: a period p expires every p * 2048 ticks ----

void model1::timer_period_w(unsigned index, uint16_t period) {
    index &= 1;
    timer_period[index] = period;
    timer_count[index] = int64_t{period} * timer_unit;
}

void model1::timer_tick(int ticks) {
    for (int i = 0; i < 2; ++i) {
        if (timer_period[i] == 0) continue;
        timer_count[i] -= ticks;
        while (timer_count[i] <= 0) {
            if (!(irq_mask & irq_timer)) raise_line(irq_timer);
            // Adding the period instead of setting it keeps the overshoot. Period 2 is 4096 ticks:
            // seven lines take 4592, leaving -496, and the next count starts at 3600.
            timer_count[i] += int64_t{timer_period[i]} * timer_unit;
        }
    }
}

uint16_t model1::timer_r(unsigned index) {
    index &= 1;
    // A stopped timer (period 0) keeps returning the last value read while it ran.
    if (timer_period[index] != 0) timer_last[index] = static_cast<uint16_t>(timer_count[index] / timer_unit);
    return timer_last[index];
}

// ---- Serial link to the sound board: one byte each 5120 ticks each way ----

void model1::uart_raise() {
    if (!(irq_mask & irq_uart)) raise_line(irq_uart);
}

void model1::sound_ready() {
    if (uart_tx_holding < 0 || uart_rx >= 0) uart_raise();
}

// A byte written while another is shifting waits in uart_tx_holding, one deep: a further write
// replaces it. On an idle link the byte goes straight to the shifter, and the interrupt for the
// free holding byte comes at once.
void model1::uart_write(uint8_t byte) {
    uart_tx_holding = byte;
    if (uart_tx_shift < 0) {
        uart_tx_shift = byte;
        uart_tx_holding = -1;
        uart_tx_countdown = uart_byte_ticks;
        uart_raise();
    } else if (uart_rx >= 0) {
        uart_raise();
    }
}

uint8_t model1::uart_status() const {
    uint8_t s = 0x80;
    if (uart_tx_holding < 0) s |= 0x01;
    if (uart_rx >= 0) s |= 0x02;
    if (uart_tx_holding < 0 && uart_tx_shift < 0) s |= 0x04;
    return s;
}

uint8_t model1::uart_read() {
    const uint8_t b = uart_rx < 0 ? 0 : static_cast<uint8_t>(uart_rx);
    uart_rx = -1;
    return b;
}

void model1::uart_tick(int ticks) {
    if (uart_tx_shift >= 0) {
        uart_tx_countdown -= ticks;
        if (uart_tx_countdown <= 0) {
            if (sound) sound->to_sound.push_back(static_cast<uint8_t>(uart_tx_shift));
            uart_tx_shift = -1;
            if (uart_tx_holding >= 0) {
                uart_tx_shift = uart_tx_holding;
                uart_tx_holding = -1;
                // A byte's 5120 ticks are not a whole number of lines: it ends after eight lines,
                // 5248 ticks, and adding to the -128 left starts the next at 4992.
                uart_tx_countdown += uart_byte_ticks;
                uart_raise();
            }
        }
    }

    if (uart_rx_countdown > 0) uart_rx_countdown -= ticks;
    if (uart_rx_countdown > 0 || uart_rx >= 0) return;
    int delivered = -1;
    if (uart_byte_source) {
        const int r = uart_byte_source(frame_number, scanline);
        if (r & 0x100) delivered = r & 0xFF;
    } else if (sound && !sound->to_main.empty()) {
        delivered = sound->to_main.front();
        sound->to_main.pop_front();
    }
    if (delivered < 0) return;
    uart_rx = delivered;
    if (uart_byte_observer) uart_byte_observer(frame_number, scanline, static_cast<uint8_t>(delivered));
    uart_rx_countdown = uart_byte_ticks;
    uart_raise();
}

// ---- The I/O window ----

uint8_t model1::io_board_r(int index) {
    --*cpu.cycle_counter;  // the window costs the V60 a cycle per read
    index &= 0x7FF;
    if (io_board || io_board2) return io_window_ram[index];
    if (index < 8)
        return inputs_profile->analog_on_window && !inputs_profile->analog_names[index].empty() ? analog_bytes[index]
                                                                                             : 0;
    switch (index) {
    case 8: case 9: case 10: return input_bytes[index - 8];
    case 11: case 12: case 13: case 14: return 0xFF;
    case 15: return output_latch;
    case 32: return window_command;
    case 33: return 0x40;
    default: return io_window_ram[index];
    }
}

void model1::io_board_w(int index, uint8_t value) {
    index &= 0x7FF;
    if (io_board || io_board2) {
        io_window_ram[index] = value;
        return;
    }
    if (index == 15) {
        output_latch = value;
    } else if (index == 32) {
        window_command = value;
        window_countdown = value == 3 ? 1600000 : 160;  // 100 ms or 10 us
    } else {
        io_window_ram[index] = value;
    }
}

void model1::io_board_tick(int ticks) {
    if (io_board || io_board2) {
        const double microseconds = ticks * 1000000.0 / 16000000.0;
        if (io_board) io_board->run(microseconds);
        else io_board2->run(microseconds);
    } else if (window_command != 0) {
        // A count of 160 falls within one 656-tick line, so the command clears at the next tick,
        // while 1600000 takes 2440 lines. Until then index 32 reads back nonzero.
        if (window_countdown <= ticks) window_command = 0;
        window_countdown -= ticks;
    }
}

void model1::bank_w(uint32_t, uint16_t value, uint16_t mask) {
    if ((mask & 0x00FF) && (value & 0x0F) == 1) {
        // Bits 4-6 pick one of eight 1 MB banks: 0x21 gives 0x1200000. Only writes that reach the
        // low byte with a low nibble of 1 count. Pages already mapped are mapped again at once, so
        // that reads follow the new bank.
        rom_bank = 0x1000000 + ((value & 0x70u) << 16);
        if (pages_mapped) map_read_pages();
    }
}
