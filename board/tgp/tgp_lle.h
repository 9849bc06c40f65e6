#pragma once
// The TGP at low level: the board's geometry coprocessor runs its own program
// on the MB86233 core. This object is the DSP's bus: the program ROM, two
// internal RAMs, the FIFOs to and from the V60, the RAM shared with the V60,
// and the I/O ports that look values up in the TGP tables and data ROMs.
//
// The DSP never runs on its own: every V60 access to the TGP window runs it
// until it waits for input (model1::lle_v60_r / lle_v60_w).
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "board/model1.h"
#include "board/tgp/mb86233.h"

// What model1::tgp_status reports; all zero without the low-level TGP.
struct tgp_lle_status {
    uint64_t v60_pushed = 0;       // words the V60 pushed
    uint64_t tgp_taken = 0;        // words the TGP took
    uint64_t tgp_pushed = 0;       // words the TGP pushed
    uint64_t v60_taken = 0;        // words the V60 took
    uint64_t tgp_empty_reads = 0;  // TGP reads of the empty input FIFO
    uint64_t v60_empty_reads = 0;  // V60 reads of the empty output FIFO
    uint64_t long_runs = 0;        // runs that did not wait within the step limit
    uint64_t in_depth = 0;
    uint64_t out_depth = 0;
    uint64_t max_in_depth = 0;
    uint64_t max_out_depth = 0;
    uint16_t pc = 0;
    bool stalled = false;
};

struct model1::tgp_lle final : mb86233_bus {
    static constexpr size_t PROGRAM_BYTES = 8192;
    static constexpr size_t SHARED_WORDS = 8192;
    static constexpr int RUN_CYCLES = 100000;  // one step of a run
    static constexpr int RUN_STEPS = 64;       // steps before a run gives up

    struct counters {
        uint64_t v60_pushed = 0, tgp_taken = 0, tgp_pushed = 0, v60_taken = 0;
        uint64_t tgp_empty_reads = 0, v60_empty_reads = 0, long_runs = 0;
        uint64_t max_in_depth = 0, max_out_depth = 0;
        bool operator==(const counters&) const = default;
    };

    struct state {
        mb86233_device::state dsp{};
        std::array<uint32_t, 256> ram_a{};
        std::array<uint32_t, 512> ram_b{};
        std::vector<uint32_t> shared_ram;
        std::array<uint32_t, 4> ram_address{};
        uint32_t angle = 0, inverse_arg = 0, rsqrt_arg = 0, rom_bank = 0;
        std::array<uint32_t, 4> atan_args{};
        std::vector<uint32_t> fifo_in, fifo_out;
        counters stats;
    };

    // `image` holds at least PROGRAM_BYTES bytes.
    tgp_lle(model1& board, const std::vector<uint8_t>& image);

    uint32_t read_program(uint16_t address) override;
    uint32_t read_data(uint16_t address) override;
    void write_data(uint16_t address, uint32_t value) override;
    uint32_t read_io(uint16_t address) override;
    void write_io(uint16_t address, uint32_t value) override;
    void unhandled(std::string_view text) override { board->note_unhandled_tgp_call(std::string(text)); }

    // Runs the DSP until it waits for input, at most RUN_STEPS × RUN_CYCLES.
    void run();
    void reset();
    void push_in(uint32_t word);
    // Word `index` of the TGP tables ROM; 0 beyond the image.
    uint32_t table(uint32_t index) const;

    model1* board;
    std::array<uint32_t, PROGRAM_BYTES / 4> program{};
    const std::vector<uint8_t>* data_rom;
    std::array<uint32_t, 256> ram_a{};
    std::array<uint32_t, 512> ram_b{};
    std::vector<uint32_t> shared_ram = std::vector<uint32_t>(SHARED_WORDS);
    std::array<uint32_t, 4> ram_address{};
    uint32_t angle = 0;
    uint32_t inverse_arg = 0;
    uint32_t rsqrt_arg = 0;
    std::array<uint32_t, 4> atan_args{};
    uint32_t rom_bank = 0;
    std::deque<uint32_t> fifo_in;
    std::deque<uint32_t> fifo_out;
    counters stats;
    mb86233_device dsp{this};

private:
    uint32_t sine(unsigned port) const;
    uint32_t arctangent() const;
    uint32_t reciprocal(unsigned port) const;
    uint32_t inverse_sqrt(unsigned port) const;
};
