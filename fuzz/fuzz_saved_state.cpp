// Saved-state loading: a good state from a running board with an I/O board,
// with any of its values overwritten. Each input is records of a field
// number and eight value bytes; a state the load takes must then run.
#include "board/saved_state.h"
#include "cpu/v60.h"
#include "fuzz/fuzz_target.h"
#include "tests/support/test_game.h"
#include "tests/support/v60_boot_image.h"

#include <bit>
#include <memory>

namespace {

using state = model1::simulation_state;

test_support::registered_game game_entry{{.id = "m1fuzz", .title = "Fuzzed state", .speed_factor = 4.5}};

// Carries no message: it exists only to unwind out of a scanline when the V60 core reports a fatal
// condition.
struct v60_stopped {};

std::unique_ptr<model1> make_board() {
    model1::regions r;
    // A V60 loop that keeps the timers, the bank and the I/O window busy.
    r.images[model1::regions::maincpu] = v60asm::boot_image();
    // The jump's offset F9 is -7, counted from the end of these seven bytes, so it goes back to
    // the first one and the store repeats without end.
    r.images[model1::regions::ioboard] = {0x3E, 0x01, 0x32, 0x00, 0x50, 0x18, 0xF9};  // ld a,1 / ld (5000),a / jr
    r.game_id = "m1fuzz";
    auto board = std::make_unique<model1>(std::move(r));
    board->reset();
    return board;
}

using field_setter = void (*)(state&, uint64_t);
// The lambda captures nothing, so it converts to a plain field_setter pointer. An expression may
// hold several statements separated by semicolons.
#define FIELD(expression) [](state& s, uint64_t v) { expression; }
// An entry's position is its field number in the inputs, so inserting or reordering entries
// changes what existing inputs and the seeds mean. Setters that index an array take the index from
// v's low bits and the value from the rest: v = 5 sets timer_count[1] to 2.
const field_setter fields[] = {
    FIELD(s.slice_fraction = std::bit_cast<double>(v)),
    FIELD(s.scanline = int32_t(v)),
    FIELD(s.timer_count[v & 1] = int64_t(v >> 1)),
    FIELD(s.timer_period[v & 1] = uint16_t(v >> 1)),
    FIELD(s.window_command = uint8_t(v)),
    FIELD(s.window_countdown = int64_t(v)),
    FIELD(s.rom_bank = uint32_t(v)),
    FIELD(s.processor.own_cycles = int32_t(v)),
    FIELD(s.processor.cycles = int32_t(v)),
    FIELD(s.processor.reg[v & 63] = uint32_t(v >> 32)),
    FIELD(s.processor.irq_line = uint8_t(v)),
    FIELD(s.processor.string_state.active = uint8_t(v & 1); s.processor.string_state.ps = uint8_t(v >> 8);
          s.processor.string_state.pd = uint8_t(v >> 16); s.processor.string_state.done = uint32_t(v >> 32)),
    FIELD(s.irq_pending = uint8_t(v); s.irq_mask = uint8_t(v >> 8)),
    FIELD(s.uart_tx_holding = int32_t(v); s.uart_rx = int32_t(v >> 32)),
    FIELD(s.uart_tx_countdown = int32_t(v); s.uart_rx_countdown = int32_t(v >> 32)),
    FIELD(s.list_control = int32_t(v); s.list_status = int32_t(v >> 32)),
    FIELD(s.tgp.stack_depth = int32_t(v)),
    FIELD(s.tgp.data_adr = uint32_t(v); s.tgp.table_ram_adr = uint32_t(v >> 32)),
    FIELD(s.tgp.ram_adr = uint16_t(v); s.tgp.copro_ram_adr = uint16_t(v >> 16)),
    FIELD(s.io_board->cycle_carry = std::bit_cast<double>(v)),
    FIELD(s.io_board->ee_address = int32_t(v); s.io_board->ee_state = int32_t(v >> 32)),
    FIELD(s.io_board->ee_count = int32_t(v); s.io_board->ee_shift = int32_t(v >> 32)),
    FIELD(s.io_board->ee_command = int32_t(v); s.io_board->ee_write_all = int32_t(v >> 32)),
    FIELD(s.io_board->cpu.pc = uint16_t(v); s.io_board->cpu.sp = uint16_t(v >> 16)),
};
#undef FIELD

} // namespace

std::vector<fuzz::input> fuzz::seeds() {
    input one(9, 0);  // the slice fraction, 0.0
    input several;
    // In table order these are scanline 100, a ROM bank, an I/O board cycle carry of 0.0, and
    // timer_count[0] = 2048, since 4096 loses its index bit.
    for (const auto& [field, value] : {std::pair{1, 100ull}, {6, 0x1300000ull}, {19, 0}, {2, 4096}}) {
        several.push_back(uint8_t(field));
        for (int i = 0; i < 8; ++i) several.push_back(uint8_t(value >> (8 * i)));
    }
    return {one, several};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and shared by every input. The handler goes in before the warm-up, which lies
    // outside the try below, so a fatal stop there is not caught.
    static const std::unique_ptr<model1> board = [] {
        v60_set_fatal_handler([](const char*) { throw v60_stopped{}; });
        auto b = make_board();
        for (int i = 0; i < 500; ++i) b->run_scanline();
        return b;
    }();
    static const state good = [] {
        state s;
        board->save_simulation_state(s, false);
        return s;
    }();
    state s = good;
    fuzz::reader in(data, size);
    // Each pass takes at least one byte, so the loop ends. A cut-off last record is filled with
    // zeros: 01 64 alone sets the scanline to 100. Later records overwrite earlier ones.
    while (!in.empty()) {
        const uint8_t field = in.take<uint8_t>();
        const uint64_t value = in.take<uint64_t>();
        // The remainder maps any byte onto the 24 setters: 25 picks the scanline again.
        fields[field % std::size(fields)](s, value);
    }
    // Clears what the previous input left on the shared board. Refusing the good state is a
    // failure, while refusing the altered one below is a valid answer.
    if (!board->load_simulation_state(good, false)) __builtin_trap();
    if (!board->load_simulation_state(s, false)) return 0;
    try {
        for (int i = 0; i < 8; ++i) board->run_scanline();
    } catch (const v60_stopped&) {
    }
    return 0;
}
