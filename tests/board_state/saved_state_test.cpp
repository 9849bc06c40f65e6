// Saved machine state: a board with the TGP program running on the DSP, an
// I/O board running its Z80 program and a link board saves, runs on, loads
// and runs again to the same state byte for byte; every refusal leaves the
// board (or the state) exactly as it was.
#include "board/saved_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "board/tgp/tgp_lle.h"
#include "sound/m1audio.h"
#include "tests/board_state/io_programs.h"
#include "tests/board_state/state_fixture.h"
#include "tests/support/v60_asm.h"
#include "tests/tgp/mb86233_asm.h"

namespace {

using board_state_test::board_parts;
using board_state_test::make_board;
using state = model1::simulation_state;

// ---- The machine under test ----

// The TGP answers every input word x with 2x + 1 (floats); the constants
// live in its program ROM.
std::vector<uint8_t> tgp_program() {
    using namespace mb86233_asm;
    // fifo_in and fifo_out are data addresses that get loaded into R_B1. two and one are word
    // indexes into the image: R_B0 holds 0x780, so based(0x70) reaches 0x7F0 and based(0x71)
    // reaches 0x7F1. Move a constant and its offset in the code has to move with it.
    constexpr uint32_t fifo_in = 0x100, fifo_out = 0x400, two = 0x7F0, one = 0x7F1;
    // The closing branch goes to word 1, not word 0: R_B0 keeps its value for the whole run, but
    // R_B1 was turned to the output FIFO and must point at the input again before the next load.
    // An input of 3.0 gives P = 6.0 and then D = 7.0.
    const uint32_t code[] = {
        ldi(R_B0, 0x780),
        ldi(R_B1, fifo_in),
        load(R_A, based(0)),             // waits here for a word
        regmov(0, 5, R_B, based(0x70)),  // B <- 2.0
        mov(8, 0, at(0x10), at(44)),     // P = A * B
        regmov(0, 5, R_D, based(0x71)),  // D <- 1.0
        mov(12, 0, at(0x10), at(44)),    // D = D + P
        ldi(R_B1, fifo_out),
        store(R_D, based(0)),
        br(C_ALWAYS, JUMP, 1),
    };
    // 2048 words of four bytes fill the 8192-byte image exactly, and the two constants sit in its
    // last sixteen words, well clear of the code. Words not written here stay zero.
    std::vector<uint32_t> words(2048);
    std::copy(std::begin(code), std::end(code), words.begin());
    words[two] = fbits(2.0f);
    words[one] = fbits(1.0f);
    std::vector<uint8_t> image(8192);
    std::memcpy(image.data(), words.data(), image.size());
    return image;
}

// The V60 counts in work RAM, sends each count to the TGP as a float and
// keeps the answer, copies the I/O board's pass counter from the I/O window,
// and writes into backup RAM, the palette and tile RAM.
std::vector<uint8_t> v60_program() {
    using namespace v60asm;
    assembler a(0x1000);
    // The counter starts from a known value, so the passes of the loop depend on nothing that work
    // RAM held before.
    a.op("mov.w", imm(0), at(0x500000));
    a.op("mov.h", imm(10), at(0xE00008));  // timer 0 runs (masked)
    label loop = a.bind_new();
    a.op("inc.w", at(0x500000));
    a.op("mov.w", at(0x500000), reg(0));
    // Setting this bit turns the small integer into the bit pattern of a float from 2.0 upwards:
    // count 1 becomes 0x40000001, which is 2 + 2^-22. Each pass therefore sends the TGP a
    // different, ordinary number.
    a.op("or.w", imm_long(0x40000000), reg(0));
    a.op("mov.w", reg(0), at(0xD80000));
    // The answer is read from the address the question was written to, and it lands beside the
    // counter. A TGP that resumed wrongly after a load would show up as a difference in work RAM.
    a.op("mov.w", at(0xD80000), at(0x500004));
    a.op("mov.b", at(0xC00048), at(0x500008));
    // R0 still holds the word sent to the TGP, so these three memories change with the count. The
    // two halfword writes keep only its low 16 bits.
    a.op("mov.w", reg(0), at(0x400000));
    a.op("mov.h", reg(0), at(0x900010));
    a.op("mov.h", reg(0), at(0x700100));
    a.branch("br", loop);
    return a.bytes();
}

// A peer that always answers as the slave, its block following the master's.
bool fake_peer(const model1::link_board::snapshot& own, model1::link_board::snapshot& peer) {
    peer[1] = 2;
    peer[4] = 1;
    // Each answer is computed from the board's own block, so link memory that came back wrong
    // would feed into the next exchange. The block covers bytes 0x10 to 0x1D3, and the cast wraps
    // 0xFF to 0.
    for (int i = 0; i < 452; ++i) peer[0x10 + i] = static_cast<uint8_t>(own[0x10 + i] + 1);
    return true;
}

// The defaults describe the full machine, so a test names just the parts it wants changed. io and
// io2 choose between two I/O board programs; the tests here switch io off whenever they switch io2
// on.
struct machine_options {
    bool lle = true;
    bool io = true;
    bool io2 = false;
    bool link = true;
    // When false, the V60 gets the default image of board_parts, which idles, instead of the
    // counting program.
    bool program = true;
};

// Builds a board from the chosen parts. Parts that are switched off leave their image empty, which
// for the TGP means running at high level.
std::unique_ptr<model1> make_machine(machine_options o = {}) {
    board_parts parts;
    if (o.program) parts.v60 = v60asm::boot_image(v60_program());
    if (o.lle) parts.tgp_program = tgp_program();
    if (o.io) parts.ioboard = board_state_test::io_probe();
    if (o.io2) parts.ioboard2 = board_state_test::io2_probe();
    auto m = make_board(std::move(parts));
    if (o.link) {
        // The link board is attached once make_board has reset the board, and it gets its
        // transport before the three register writes, so an exchange they lead to already finds
        // the peer.
        m->link = std::make_unique<model1::link_board>();
        m->link->transport = fake_peer;
        m->write16(0xB01000, 1);
        m->write8(0xB00001, 1);
        m->write8(0xB00004, 1);
    }
    return m;
}

// Runs `lines` scanlines; at each frame start the inputs follow the frame number.
void run_lines(model1& m, int lines) {
    for (int i = 0; i < lines; ++i) {
        if (m.scanline == 0) {
            // Arithmetic wraps to a byte. Frame 5 gives inputs 15 and 250 and an analog value of
            // 26.
            const auto f = static_cast<uint8_t>(m.frame_number);
            m.input_bytes[0] = static_cast<uint8_t>(f * 3);
            m.input_bytes[1] = static_cast<uint8_t>(~f);
            m.set_analog_input(0, static_cast<uint8_t>(f * 5 + 1));
        }
        m.run_scanline();
    }
}

// ---- Comparing states ----

template <class T>
bool same_bytes(const T& a, const T& b) {
    // A byte comparison of a type that owns memory, such as a vector, would compare pointers
    // instead of contents, so such types are rejected at compile time. Padding bytes count as
    // well, and equal floats with different bits (0.0 and -0.0) are reported as different.
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Compares two low-level TGP snapshots. Both being absent counts as equal; one alone is a failure,
// and the ASSERT then leaves just this function, so expect_same goes on with its other checks.
void expect_same_lle(const std::shared_ptr<void>& a, const std::shared_ptr<void>& b) {
    ASSERT_EQ(bool(a), bool(b));
    if (!a) return;
    // A shared_ptr<void> carries no type that could be checked here. The cast relies on the
    // snapshot always being a tgp_lle::state.
    const auto& x = *static_cast<const model1::tgp_lle::state*>(a.get());
    const auto& y = *static_cast<const model1::tgp_lle::state*>(b.get());
    EXPECT_TRUE(x.dsp == y.dsp);
    EXPECT_EQ(x.ram_a, y.ram_a);
    EXPECT_EQ(x.ram_b, y.ram_b);
    EXPECT_EQ(x.shared_ram, y.shared_ram);
    EXPECT_EQ(x.ram_address, y.ram_address);
    EXPECT_EQ(x.angle, y.angle);
    EXPECT_EQ(x.inverse_arg, y.inverse_arg);
    EXPECT_EQ(x.rsqrt_arg, y.rsqrt_arg);
    EXPECT_EQ(x.rom_bank, y.rom_bank);
    EXPECT_EQ(x.atan_args, y.atan_args);
    EXPECT_EQ(x.fifo_in, y.fifo_in);
    EXPECT_EQ(x.fifo_out, y.fifo_out);
    EXPECT_TRUE(x.stats == y.stats);
}

// Compares states field by field, so one run reports every difference instead of the first. The
// checks that guard an index or a dereference are ASSERTs and end the comparison early. A field
// added to the state needs a line here, or no test in this file will notice that it is lost.
void expect_same(const state& a, const state& b) {
    EXPECT_TRUE(same_bytes(a.processor, b.processor)) << "V60";
    EXPECT_EQ(a.frame_number, b.frame_number);
    EXPECT_EQ(a.tgp_cycles, b.tgp_cycles);
    EXPECT_EQ(a.scanline, b.scanline);
    EXPECT_EQ(a.slice_fraction, b.slice_fraction);
    // The big memories go through EXPECT_TRUE with a name, so a failure says which memory differs
    // without printing its elements.
    EXPECT_TRUE(a.backup_ram == b.backup_ram) << "backup RAM";
    EXPECT_TRUE(a.work_ram == b.work_ram) << "work RAM";
    EXPECT_TRUE(a.display_lists == b.display_lists) << "display lists";
    EXPECT_TRUE(a.palette == b.palette) << "palette";
    EXPECT_TRUE(a.colour_table == b.colour_table) << "colour table";
    EXPECT_TRUE(a.texture_ram == b.texture_ram) << "3D data memory";
    for (int i = 0; i < 2; ++i) {
        const list_bookkeeping &x = a.list_books[i], &y = b.list_books[i];
        EXPECT_EQ(x.records, y.records);
        EXPECT_EQ(x.tracked, y.tracked);
        EXPECT_EQ(x.marker, y.marker);
        EXPECT_EQ(x.marker_set, y.marker_set);
        // The sizes have to match before the loop, which indexes both vectors by the length of the
        // first.
        ASSERT_EQ(x.motions.size(), y.motions.size());
        for (size_t j = 0; j < x.motions.size(); ++j) EXPECT_TRUE(same_bytes(x.motions[j], y.motions[j]));
    }
    EXPECT_EQ(a.state_table, b.state_table);
    EXPECT_TRUE(a.polygon_ram == b.polygon_ram) << "polygon memory";
    EXPECT_TRUE(a.tgp_ram == b.tgp_ram) << "TGP RAM";
    EXPECT_TRUE(a.character_ram == b.character_ram) << "character RAM";
    EXPECT_TRUE(a.tile_ram == b.tile_ram) << "tile RAM";
    EXPECT_TRUE(a.palette_colours == b.palette_colours) << "palette colours";
    EXPECT_EQ(a.io_window, b.io_window);
    EXPECT_EQ(std::memcmp(a.input_bytes, b.input_bytes, 3), 0);
    EXPECT_EQ(std::memcmp(a.saved_inputs, b.saved_inputs, 3), 0);
    EXPECT_EQ(std::memcmp(a.analog_bytes, b.analog_bytes, 8), 0);
    EXPECT_EQ(a.output_latch, b.output_latch);
    EXPECT_EQ(a.rom_bank, b.rom_bank);
    EXPECT_EQ(a.list_control, b.list_control);
    EXPECT_EQ(a.list_status, b.list_status);
    EXPECT_EQ(a.uart_tx_holding, b.uart_tx_holding);
    EXPECT_EQ(a.uart_tx_shift, b.uart_tx_shift);
    EXPECT_EQ(a.uart_rx, b.uart_rx);
    EXPECT_EQ(a.uart_tx_countdown, b.uart_tx_countdown);
    EXPECT_EQ(a.uart_rx_countdown, b.uart_rx_countdown);
    EXPECT_EQ(a.window_command, b.window_command);
    EXPECT_EQ(a.window_countdown, b.window_countdown);
    // These members are arrays, so sizeof covers all their elements and not just a pointer.
    EXPECT_EQ(std::memcmp(a.timer_period, b.timer_period, sizeof a.timer_period), 0);
    EXPECT_EQ(std::memcmp(a.timer_last, b.timer_last, sizeof a.timer_last), 0);
    EXPECT_EQ(std::memcmp(a.timer_count, b.timer_count, sizeof a.timer_count), 0);
    EXPECT_EQ(a.spare_latch, b.spare_latch);
    EXPECT_EQ(a.irq_pending, b.irq_pending);
    EXPECT_EQ(a.irq_mask, b.irq_mask);
    EXPECT_EQ(a.irq_last_vector, b.irq_last_vector);

    // The high-level TGP's fields are compared even when the board runs the TGP program, since the
    // state carries them either way.
    const state::hle_tgp &x = a.tgp, &y = b.tgp;
    EXPECT_EQ(x.fifo_in.words, y.fifo_in.words);
    EXPECT_EQ(x.fifo_in.starved, y.fifo_in.starved);
    EXPECT_EQ(x.fifo_out.words, y.fifo_out.words);
    EXPECT_EQ(x.fifo_out.starved, y.fifo_out.starved);
    EXPECT_EQ(x.fifo_in_word, y.fifo_in_word);
    EXPECT_EQ(x.fifo_out_word, y.fifo_out_word);
    EXPECT_EQ(x.fifo_in_pc, y.fifo_in_pc);
    EXPECT_EQ(x.copro_ram_adr, y.copro_ram_adr);
    EXPECT_EQ(std::memcmp(x.copro_ram_latch, y.copro_ram_latch, sizeof x.copro_ram_latch), 0);
    EXPECT_EQ(std::memcmp(x.current_matrix, y.current_matrix, sizeof x.current_matrix), 0);
    EXPECT_EQ(std::memcmp(x.matrix_stack, y.matrix_stack, sizeof x.matrix_stack), 0);
    EXPECT_EQ(std::memcmp(x.vmat_slots, y.vmat_slots, sizeof x.vmat_slots), 0);
    EXPECT_EQ(x.stack_depth, y.stack_depth);

    expect_same_lle(a.lle, b.lle);
    // Presence is settled first, because the code below dereferences both optionals after testing
    // just one of them.
    ASSERT_EQ(a.io_board.has_value(), b.io_board.has_value());
    if (a.io_board) {
        // The Z80's user pointer names the board that holds it.
        model1io::state x = *a.io_board, y = *b.io_board;
        // The pointer is cleared in copies, which leaves the caller's states untouched. The other
        // callback pointers stay in the comparison, so both boards must use the same functions.
        x.cpu.user = y.cpu.user = nullptr;
        EXPECT_TRUE(same_bytes(x, y)) << "I/O board";
    }
    ASSERT_EQ(a.link.has_value(), b.link.has_value());
    if (a.link) {
        EXPECT_EQ(a.link->memory, b.link->memory);
        EXPECT_EQ(a.link->enable, b.link->enable);
        EXPECT_EQ(a.link->status, b.link->status);
        EXPECT_EQ(a.link->exchanged, b.link->exchanged);
        EXPECT_EQ(a.link->failed, b.link->failed);
        EXPECT_EQ(a.link->exchange_count, b.link->exchange_count);
    }
    EXPECT_EQ(a.external_link_exchange, b.external_link_exchange);
}

// Saves with with_link set, which suits boards with and without a link board. ASSERT cannot be
// used in a function that returns a value, so after a refused save the caller still gets a state,
// along with a recorded failure.
state saved(const model1& m) {
    state s;
    EXPECT_TRUE(m.save_simulation_state(s, true));
    return s;
}

// ---- Tests ----

TEST(saved_state, save_run_load_run_reaches_the_same_state) {
    struct Case {
        const char* name;
        machine_options options;
    };
    const Case cases[] = {
        {"TGP program, I/O board program and link board", {}},
        {"TGP at high level, no I/O board, no link", {.lle = false, .io = false, .link = false}},
    };
    constexpr int k_lines = 2 * 424 + 137;  // mid-frame
    constexpr int n_lines = 3 * 424;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make_machine(c.options);
        run_lines(*m, k_lines);
        const state at_k = saved(*m);
        EXPECT_EQ(bool(at_k.lle), c.options.lle);
        EXPECT_EQ(at_k.io_board.has_value(), c.options.io);
        EXPECT_EQ(at_k.link.has_value(), c.options.link);

        run_lines(*m, n_lines);
        const state s1 = saved(*m);
        // The machine did run on: the TGP, the I/O board and the link moved.
        EXPECT_EQ(s1.frame_number, 5u);
        EXPECT_NE(s1.work_ram, at_k.work_ram);
        if (c.options.lle) {
            EXPECT_GT(s1.tgp_cycles, at_k.tgp_cycles);
        } else {
            // Without a TGP program the sign of progress is the input FIFO, which must hold more
            // words than at the save.
            EXPECT_GT(s1.tgp.fifo_in.words.size(), at_k.tgp.fifo_in.words.size());
        }
        if (c.options.io) {
            EXPECT_NE(s1.io_window, at_k.io_window);
        }
        if (c.options.link) {
            EXPECT_GT(s1.link->exchange_count, at_k.link->exchange_count);
        }

        // The load goes into the machine that has already run ahead, so anything the state fails
        // to put back keeps its later value and can disturb the second run.
        ASSERT_TRUE(m->load_simulation_state(at_k, true));
        run_lines(*m, n_lines);
        expect_same(s1, saved(*m));

        // A second machine built the same way continues from the state as well.
        auto other = make_machine(c.options);
        // Here a forgotten field would hold its value from reset instead of a later one, which
        // catches omissions that the load into the first machine could hide.
        ASSERT_TRUE(other->load_simulation_state(at_k, true));
        expect_same(at_k, saved(*other));  // every part of the state came back
        run_lines(*other, n_lines);
        expect_same(s1, saved(*other));
    }
}

// A load copies only the polygon memory's pages that differ: a word changed
// at either end of a page, in the middle and in the last page comes back.
TEST(saved_state, a_load_puts_back_every_changed_polygon_memory_page) {
    auto m = make_machine();
    run_lines(*m, 500);
    const state s = saved(*m);
    auto& ram = m->render_memories.polygon_ram;
    // With pages of 1024 words, indexes 0 and 1023 are the two ends of page 0, and 1024 * 77 + 5 =
    // 78853 lies inside page 77. The XOR flips the top and bottom bits, so the word changes
    // whatever it held before.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1023}, std::size_t{1024 * 77 + 5}, ram.size() - 1})
        ram[at] ^= 0x80000001u;
    ASSERT_TRUE(m->load_simulation_state(s, true));
    EXPECT_TRUE(saved(*m).polygon_ram == s.polygon_ram);
}

TEST(saved_state, saving_again_into_a_used_state_matches_a_fresh_one) {
    auto m = make_machine();
    run_lines(*m, 500);
    state reused = saved(*m);
    // Remembered to show that the second save writes into the same allocation. The buffer may be
    // replaced if its size changes, so this holds for a save from the same board.
    const uint16_t* texture_buffer = reused.texture_ram.data();
    run_lines(*m, 300);
    ASSERT_TRUE(m->save_simulation_state(reused, true));
    expect_same(reused, saved(*m));
    EXPECT_EQ(reused.texture_ram.data(), texture_buffer) << "the vectors are reused";

    // The reused state still carries a TGP snapshot, an I/O record and a link record from the full
    // machine. This board has none of the three, so the save has to clear them. It may pass false
    // for with_link because there is no link board to leave out.
    auto plain = make_machine({.lle = false, .io = false, .link = false});
    run_lines(*plain, 10);
    ASSERT_TRUE(plain->save_simulation_state(reused, false));
    EXPECT_FALSE(reused.lle || reused.io_board || reused.link) << "optional parts follow the board";
}

TEST(saved_state, a_load_restarts_pictures_blending_and_sound) {
    auto m = make_machine();
    run_lines(*m, 424);
    const state s = saved(*m);
    m->set_smooth(true);
    run_lines(*m, 2 * 424);
    // From here on the test plants values in parts that the load must reset or shift. Each differs
    // from what is expected afterwards, so a part the load skips is noticed.
    m->keep_request = true;
    m->capture_flags[0] = m->capture_flags[1] = true;
    m->samples.assign(100, 1);
    m->list_records.object_records[0][1] = 2;
    // The 9 marks this picture. After the load it has to turn up in previous_frame, which shows
    // that the current picture was handed on.
    m->current_frame.frame = 9;
    m->older_frame.list.assign(4, 1);
    m->tile_memory.redraw_everything = false;
    // This has to come before the next two lines, which write through m->sound.
    m->enable_sound();
    m->sound->to_sound.push_back(0x41);
    m->sound->latch = 0x42;
    ASSERT_TRUE(m->load_simulation_state(s, true));

    EXPECT_TRUE(m->tile_memory.redraw_everything);
    // All ones must replace whatever revision the run left in each layer, and the same goes for
    // the screen's revision below.
    for (uint64_t r : m->layer_revisions) EXPECT_EQ(r, ~uint64_t{0});
    EXPECT_EQ(m->screen_revision, ~uint64_t{0});
    EXPECT_EQ(m->tile_memory.scroll_block_revision[0], m->tile_memory.tile_changes) << "every layer changed";
    EXPECT_FALSE(m->keep_request);
    EXPECT_FALSE(m->capture_flags[0] || m->capture_flags[1]);
    EXPECT_TRUE(m->list_records.object_records[0].empty());
    EXPECT_EQ(m->list_write_frame[0], ~uint64_t{0});
    EXPECT_TRUE(m->samples.empty());
    EXPECT_TRUE(m->sound->to_sound.empty()) << "the sound board starts from reset";
    EXPECT_EQ(m->sound->latch, -1);
    EXPECT_EQ(m->previous_frame.frame, 9) << "no blending across the jump";
    EXPECT_TRUE(m->older_frame.list.empty());
}

TEST(saved_state, refused_saves_leave_the_state_alone) {
    struct Case {
        const char* name;
        machine_options board;
        bool with_link;
    };
    // In each case one thing alone stands in the way. The second passes true for with_link and has
    // no link board, so the refusal can come only from its I/O board.
    const Case cases[] = {
        {"a link board without with_link", {}, false},
        {"the advanced I/O board", {.io = false, .io2 = true, .link = false}, true},
    };
    for (const Case& c : cases) {
        auto m = make_machine(c.board);
        run_lines(*m, 10);
        state s;
        // Marker values that a ten-line run cannot produce: the frame number is far too high and
        // work RAM is three bytes long. A save that began writing before it refused would
        // overwrite them.
        s.frame_number = 12345;
        s.work_ram = {1, 2, 3};
        EXPECT_FALSE(m->save_simulation_state(s, c.with_link)) << c.name;
        EXPECT_EQ(s.frame_number, 12345u) << c.name;
        EXPECT_EQ(s.work_ram, (std::vector<uint8_t>{1, 2, 3})) << c.name;
        EXPECT_FALSE(s.lle || s.io_board || s.link) << c.name;
    }
}

TEST(saved_state, the_io_board_keeps_its_own_bus) {
    // A state carries its Z80's callback pointers; the board loading it
    // keeps its own, so a state from a board that is gone still runs.
    auto source = make_machine({});
    run_lines(*source, 424 + 50);
    state s = saved(*source);
    // With these pointers cleared, a load that copied them into the board would leave its Z80
    // calling through null in the run below.
    s.io_board->cpu.read = nullptr;
    s.io_board->cpu.port_out = nullptr;
    s.io_board->cpu.user = nullptr;
    // The source goes away before the load, so the state has to own everything it refers to.
    source.reset();
    auto target = make_machine();
    ASSERT_TRUE(target->load_simulation_state(s, true));
    run_lines(*target, 424);
    EXPECT_NE(target->io_board->cpu.read, nullptr);
    EXPECT_EQ(target->io_board->cpu.user, target->io_board.get());
}

// One row of the table: the two boards, and what is altered before the load. The change functions
// are plain pointers, so the lambdas in the table cannot capture anything; null means no change.
struct refused_load {
    const char* name;
    machine_options source;  // the board the state comes from
    machine_options target;  // the board it is loaded into
    bool with_link = true;
    void (*change_state)(state&) = nullptr;
    void (*change_target)(model1&) = nullptr;
};
// The order matters: first_impossible_value splits the table by index, so a new row about a board
// that doesn't fit goes before the split and raises that number. Rows that alter a value use the
// same options for both boards, which leaves the altered value as the only ground for refusal.
// Several sit just outside the range: scanline 424 where the last line is 423, EEPROM address 64
// where the last word is 63, a slice fraction of 1.0 where it must stay below one.
const refused_load refused_loads[] = {
    {"a link board without with_link", {}, {}, false},
    {"a state with a link record, a board without a link board", {}, {.link = false}},
    {"a board with a link board, a state without a link record", {.link = false}, {}},
    {"the external exchange flag differs", {}, {}, true, nullptr,
     [](model1& m) { m.external_link_exchange = true; }},
    {"a high-level TGP state into a board running the TGP program", {.lle = false}, {}},
    {"a low-level TGP state into a board at high level", {}, {.lle = false}},
    {"an I/O board state into a board without one", {}, {.io = false}},
    {"no I/O board state for a board with one", {.io = false}, {}},
    {"work RAM of another size", {}, {}, true, [](state& s) { s.work_ram.resize(0x1000); }},
    {"a display list of another size", {}, {}, true, [](state& s) { s.display_lists[1].pop_back(); }},
    {"tile RAM of another size", {}, {}, true, [](state& s) { s.tile_ram.resize(0x4000); }},
    {"polygon memory of another size", {}, {}, true, [](state& s) { s.polygon_ram.resize(16); }},
    {"TGP RAM of another size", {}, {}, true, [](state& s) { s.tgp_ram.resize(0x2000); }},
    {"a TGP snapshot whose shared RAM has another size", {}, {}, true,
     [](state& s) { static_cast<model1::tgp_lle::state*>(s.lle.get())->shared_ram.resize(16); }},
    // Values no running board holds, each of which would crash or hang the next frame.
    {"a slice fraction that is not a number", {}, {}, true, [](state& s) { s.slice_fraction = std::nan(""); }},
    {"a slice fraction of a whole cycle", {}, {}, true, [](state& s) { s.slice_fraction = 1.0; }},
    {"a huge slice fraction", {}, {}, true, [](state& s) { s.slice_fraction = 1e300; }},
    {"a V60 cycle count near overflow", {}, {}, true, [](state& s) { s.processor.cycles = INT32_MAX; }},
    {"a V60 balance owed for minutes", {}, {}, true, [](state& s) { s.processor.own_cycles = INT32_MIN; }},
    {"a long string's bit position past its byte", {}, {}, true,
     [](state& s) {
         // A bit position within a byte runs from 0 to 7, so 200 cannot occur. active is set too,
         // so that the string state counts as in use.
         s.processor.string_state.active = 1;
         s.processor.string_state.ps = 200;
     }},
    {"a scanline past the frame", {}, {}, true, [](state& s) { s.scanline = 424; }},
    {"a negative scanline", {}, {}, true, [](state& s) { s.scanline = -1; }},
    {"a timer count far below zero", {}, {}, true, [](state& s) { s.timer_count[1] = INT64_MIN; }},
    {"a window countdown of years", {}, {}, true, [](state& s) { s.window_countdown = INT64_MAX; }},
    {"a ROM bank that wraps the bounds check", {}, {}, true, [](state& s) { s.rom_bank = 0xFFFFFFFF; }},
    {"a ROM bank between banks", {}, {}, true, [](state& s) { s.rom_bank = 0x1000001; }},
    {"a ROM bank past the eighth", {}, {}, true, [](state& s) { s.rom_bank = 0x1800000; }},
    {"a TGP FIFO holding more words than its ring", {}, {}, true,
     [](state& s) { s.tgp.fifo_out.words.resize(tgp_fifo::capacity + 1); }},
    {"an I/O board carry that is not a number", {}, {}, true,
     [](state& s) { s.io_board->cycle_carry = std::numeric_limits<double>::infinity(); }},
    {"a huge I/O board carry", {}, {}, true, [](state& s) { s.io_board->cycle_carry = 1e18; }},
    {"an EEPROM address past its 64 words", {}, {}, true, [](state& s) { s.io_board->ee_address = 64; }},
    {"an EEPROM state of no kind", {}, {}, true, [](state& s) { s.io_board->ee_state = 6; }},
    {"an EEPROM bit count past a word", {}, {}, true, [](state& s) { s.io_board->ee_count = 1000; }},
};

// The first cases don't fit the board (another kind of board, memories of
// other sizes); from here on the state holds values no running board holds.
constexpr size_t first_impossible_value = 14;

// `given`: a source board already made and run from the case's options
// (the cases that only change the saved values share one).
void expect_refused(const refused_load& c, model1* given = nullptr) {
    // Declared outside the if so that a board made here lives until the function ends; given
    // points into it.
    std::unique_ptr<model1> own;
    if (!given) {
        own = make_machine(c.source);
        run_lines(*own, 424 + 50);
        given = own.get();
    }
    // Each call saves afresh, so the values one case spoils do not reach the next case that shares
    // the board.
    state s = saved(*given);
    if (c.change_state) c.change_state(s);

    // If the target ran the same program, a load that stopped halfway could write values it
    // already held and go unseen. An idle V60 keeps its memories different from the state's.
    machine_options quiet = c.target;
    quiet.program = false;  // a different machine from the state's
    auto target = make_machine(quiet);
    // The change comes before the reference save, so it is part of what must be left alone.
    if (c.change_target) c.change_target(*target);
    run_lines(*target, 20);
    const state before = saved(*target);
    EXPECT_FALSE(target->load_simulation_state(s, c.with_link)) << c.name;
    SCOPED_TRACE(c.name);
    expect_same(before, saved(*target));
}

TEST(saved_state, refused_loads_that_dont_fit_leave_the_board_alone) {
    // No board is passed in, because these rows differ in their source options and each needs its
    // own.
    for (size_t i = 0; i < first_impossible_value; ++i) expect_refused(refused_loads[i]);
}

TEST(saved_state, refused_loads_of_impossible_values_leave_the_board_alone) {
    // These cases come from one kind of board and only change the values it saved.
    auto shared_source = make_machine({});
    run_lines(*shared_source, 424 + 50);
    // With a board passed in, expect_refused ignores the row's source options. Every row from here
    // on must therefore keep the default source.
    for (size_t i = first_impossible_value; i < std::size(refused_loads); ++i)
        expect_refused(refused_loads[i], shared_source.get());

    // The advanced I/O board cannot be saved, so watch a few of its parts.
    auto advanced = make_machine({.io = false, .io2 = true, .link = false, .program = false});
    run_lines(*advanced, 20);
    const std::vector<uint8_t> work = advanced->work_ram;
    const uint32_t pc = advanced->cpu.reg[v60_device::R_PC];
    const uint64_t frame = advanced->frame_number;
    // Neither side has a plain I/O board or a link board, and both run the TGP program, so those
    // parts agree and the advanced I/O board is left as the reason to refuse.
    auto source = make_machine({.io = false, .link = false});
    run_lines(*source, 424 + 50);
    EXPECT_FALSE(advanced->load_simulation_state(saved(*source), true));
    EXPECT_EQ(advanced->work_ram, work);
    EXPECT_EQ(advanced->cpu.reg[v60_device::R_PC], pc);
    EXPECT_EQ(advanced->frame_number, frame);
}

} // namespace
