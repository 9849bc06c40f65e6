#pragma once
// A complete in-memory copy of one board's emulated state: the V60, the
// memories and registers, the TGP at either level, the I/O board, the link
// board and the picture, 3D and blending state that decides what the next
// frames look like. It is never written to a file and leaves out the sound
// board, which a load resets instead.
//
// A state fits only boards built from the same ROM images and options (same
// I/O board kind, TGP kind and link arrangement). Saving into a state that
// already holds vectors of the right size reuses them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "board/model1.h"
#include "board/model1io.h"

struct model1::simulation_state {
    // One high-level TGP FIFO without its after-push function.
    struct fifo_copy {
        std::vector<uint32_t> words;
        bool starved = false;
    };
    // The high-level TGP's registers, FIFOs, matrices and remaining state
    // (its RAM is `tgp_ram`).
    struct hle_tgp {
        uint32_t sincos_arg = 0, inv_arg = 0, isqrt_arg = 0;
        uint32_t atan_args[4] = {};
        uint32_t data_adr = 0, table_ram_adr = 0;
        fifo_copy fifo_in, fifo_out;
        uint32_t fifo_out_word = 0, fifo_in_word = 0, fifo_in_pc = 0;
        float current_matrix[12] = {};
        float matrix_stack[32][12] = {};
        float vmat_slots[21][12] = {};
        int32_t stack_depth = 0;
        float acc = 0.0f;
        float int_hit_point[3] = {};
        uint32_t int_hit_index = 0;
        uint16_t copro_ram_adr = 0;
        uint16_t copro_ram_latch[2] = {};
        uint16_t ram_adr = 0;
        uint32_t f102_calls = 0;
    };
    struct link_record {
        link_board::snapshot memory{};
        uint8_t enable = 0, status = 0, exchanged = 0, failed = 0;
        uint64_t exchange_count = 0;
    };

    v60_device::state processor{};
    uint64_t frame_number = 0;
    uint64_t tgp_cycles = 0;
    int32_t scanline = 0;
    double slice_fraction = 0.0;
    std::vector<uint8_t> backup_ram;
    std::vector<uint8_t> work_ram;
    std::array<std::vector<uint16_t>, 2> display_lists;
    std::vector<uint16_t> palette;
    std::vector<uint16_t> colour_table;
    std::vector<uint16_t> texture_ram;  // the 3D data memory
    std::array<::list_bookkeeping, 2> list_books;  // without the per-list trees
    std::array<uint8_t, 4096> state_table{};  // the 256 light-parameter entries
    std::vector<uint32_t> polygon_ram;
    std::vector<uint32_t> tgp_ram;
    std::vector<uint16_t> character_ram;
    std::vector<uint16_t> tile_ram;
    std::vector<uint32_t> palette_colours;
    std::array<uint8_t, 2048> io_window{};
    uint8_t input_bytes[3] = {};
    uint8_t saved_inputs[3] = {};
    uint8_t analog_bytes[8] = {};
    uint8_t output_latch = 0;
    uint32_t rom_bank = 0;
    int32_t list_control = 0;
    int32_t list_status = 0;
    int32_t uart_tx_holding = -1, uart_tx_shift = -1, uart_rx = -1;
    int32_t uart_tx_countdown = 0, uart_rx_countdown = 0;
    uint8_t window_command = 0;
    int64_t window_countdown = 0;
    uint16_t timer_period[2] = {};
    uint16_t timer_last[2] = {};
    int64_t timer_count[2] = {};
    uint16_t spare_latch = 0;
    uint8_t irq_pending = 0;
    uint8_t irq_mask = 0;
    int32_t irq_last_vector = 0;
    hle_tgp tgp;
    std::shared_ptr<void> lle;  // a model1::tgp_lle::state; null at high level
    std::optional<model1io::state> io_board;
    std::optional<link_record> link;
    bool external_link_exchange = false;
};
