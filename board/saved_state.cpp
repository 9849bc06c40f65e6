// Saving and loading a whole board in memory. A load checks everything that
// could make the state unfit first and only then changes the board, so a
// refused load leaves the board exactly as it was.
#include "board/saved_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "board/tgp/tgp_lle.h"

#include "sound/m1audio.h"

namespace {

// The high-level TGP's registers and matrices, between the board and a state
// in either direction: both name them alike.
template <class From, class To>
void copy_hle_registers(const From& from, To& to) {
    to.sincos_arg = from.sincos_arg;
    to.inv_arg = from.inv_arg;
    to.isqrt_arg = from.isqrt_arg;
    std::memcpy(to.atan_args, from.atan_args, sizeof to.atan_args);
    to.data_adr = from.data_adr;
    to.table_ram_adr = from.table_ram_adr;
    to.fifo_out_word = from.fifo_out_word;
    to.fifo_in_word = from.fifo_in_word;
    to.fifo_in_pc = from.fifo_in_pc;
    std::memcpy(to.current_matrix, from.current_matrix, sizeof to.current_matrix);
    std::memcpy(to.matrix_stack, from.matrix_stack, sizeof to.matrix_stack);
    std::memcpy(to.vmat_slots, from.vmat_slots, sizeof to.vmat_slots);
    to.stack_depth = from.stack_depth;
    to.acc = from.acc;
    std::memcpy(to.int_hit_point, from.int_hit_point, sizeof to.int_hit_point);
    to.int_hit_index = from.int_hit_index;
    to.copro_ram_adr = from.copro_ram_adr;
    std::memcpy(to.copro_ram_latch, from.copro_ram_latch, sizeof to.copro_ram_latch);
    to.ram_adr = from.ram_adr;
    to.f102_calls = from.f102_calls;
}

// The same for the registers of the board's clocked parts.
template <class From, class To>
void copy_clocked_registers(const From& from, To& to) {
    to.uart_tx_holding = from.uart_tx_holding;
    to.uart_tx_shift = from.uart_tx_shift;
    to.uart_rx = from.uart_rx;
    to.uart_tx_countdown = from.uart_tx_countdown;
    to.uart_rx_countdown = from.uart_rx_countdown;
    to.window_command = from.window_command;
    to.window_countdown = from.window_countdown;
    std::memcpy(to.timer_period, from.timer_period, sizeof to.timer_period);
    std::memcpy(to.timer_last, from.timer_last, sizeof to.timer_last);
    std::memcpy(to.timer_count, from.timer_count, sizeof to.timer_count);
    to.spare_latch = from.spare_latch;
    to.irq_pending = from.irq_pending;
    to.irq_mask = from.irq_mask;
    to.irq_last_vector = from.irq_last_vector;
}

template <class From, class To>
void copy_inputs(const From& from, To& to) {
    std::memcpy(to.input_bytes, from.input_bytes, sizeof to.input_bytes);
    std::memcpy(to.saved_inputs, from.saved_inputs, sizeof to.saved_inputs);
    std::memcpy(to.analog_bytes, from.analog_bytes, sizeof to.analog_bytes);
    to.output_latch = from.output_latch;
}

template <class From, class To>
void copy_link(const From& from, To& to) {
    to.memory = from.memory;
    to.enable = from.enable;
    to.status = from.status;
    to.exchanged = from.exchanged;
    to.failed = from.failed;
    to.exchange_count = from.exchange_count;
}

void save_fifo(const tgp_fifo& fifo, model1::simulation_state::fifo_copy& copy) {
    copy.words.assign(fifo.words.begin(), fifo.words.end());
    copy.starved = fifo.starved;
}

void load_fifo(const model1::simulation_state::fifo_copy& copy, tgp_fifo& fifo) {
    fifo.words.assign(copy.words.begin(), copy.words.end());
    fifo.starved = copy.starved;
}

// Values a running board can hold, which the scheduler, the bus and the
// I/O board rely on: one outside them would crash or hang the next frame.
bool values_fit(const model1::simulation_state& s) {
    if (!v60_device::holds(s.processor)) return false;
    if (!std::isfinite(s.slice_fraction) || s.slice_fraction < 0.0 || s.slice_fraction >= 1.0) return false;
    if (s.scanline < 0 || s.scanline > model1::last_scanline) return false;
    for (const int64_t count : s.timer_count)
        if (count < 0 || count > int64_t{0xFFFF} * model1::timer_unit) return false;
    // A command's countdown starts at 100 ms at most and ends within a line of 0.
    if (s.window_countdown < -model1::line_ticks || s.window_countdown > 1600000) return false;
    // Only the eight banks the bank register selects.
    const uint32_t bank = s.rom_bank - 0x1000000;
    if (s.rom_bank < 0x1000000 || (bank & 0xFFFFF) != 0 || bank > 0x700000) return false;
    if (s.io_board && !model1io::holds(*s.io_board)) return false;
    // A FIFO holds no more than its ring.
    if (s.tgp.fifo_in.words.size() > tgp_fifo::capacity || s.tgp.fifo_out.words.size() > tgp_fifo::capacity)
        return false;
    return true;
}

} // namespace

void model1::copy_tile_memory(std::vector<uint16_t>& characters, std::vector<uint16_t>& tiles) const {
    characters = tile_memory.character_ram;
    tiles = tile_memory.tile_ram;
}

bool model1::load_tile_memory(const std::vector<uint16_t>& characters, const std::vector<uint16_t>& tiles) {
    ::tile_memory& t = tile_memory;
    if (characters.size() != t.character_ram.size() || tiles.size() != t.tile_ram.size()) return false;
    t.character_ram = characters;
    t.tile_ram = tiles;
    // Nothing the layer caches hold can be trusted: redraw everything.
    t.mark_everything_changed();
    return true;
}

bool model1::save_simulation_state(simulation_state& s, bool with_link) const {
    if ((link && !with_link) || io_board2) return false;

    s.processor = cpu.save_state();
    s.frame_number = frame_number;
    s.tgp_cycles = tgp_cycles;
    s.scanline = scanline;
    s.slice_fraction = slice_fraction;
    s.backup_ram = backup_ram;
    s.work_ram = work_ram;
    s.display_lists = display_lists;
    s.palette = palette_ram;
    s.colour_table = colour_table_ram;
    s.texture_ram = render_memories.texture_ram;
    s.list_books = list_records.lists;
    std::memcpy(s.state_table.data(), view->light_params.data(), s.state_table.size());
    s.polygon_ram.assign(render_memories.polygon_ram.begin(), render_memories.polygon_ram.end());
    s.tgp_ram.assign(copro_ram.get(), copro_ram.get() + 0x8000);
    copy_tile_memory(s.character_ram, s.tile_ram);
    s.palette_colours = palette_colours;
    std::copy(std::begin(io_window_ram), std::end(io_window_ram), s.io_window.begin());
    copy_inputs(*this, s);
    s.rom_bank = rom_bank;
    s.list_control = render_memories.list_control;
    s.list_status = render_memories.list_status;
    copy_clocked_registers(*this, s);
    copy_hle_registers(*this, s.tgp);
    save_fifo(fifo_in, s.tgp.fifo_in);
    save_fifo(fifo_out, s.tgp.fifo_out);
    s.lle = save_lle_state();
    if (io_board) s.io_board = io_board->save_state();
    else s.io_board.reset();
    // From a made record: clang decides whether the nested record is
    // default-constructible before its member initialisers are complete.
    if (link) copy_link(*link, s.link.emplace(simulation_state::link_record{}));
    else s.link.reset();
    s.external_link_exchange = external_link_exchange;
    return true;
}

bool model1::load_simulation_state(const simulation_state& s, bool with_link) {
    // Every check comes before the first change.
    if (link && !with_link) return false;
    if (io_board2) return false;
    if (s.link.has_value() != bool(link)) return false;
    if (link && s.external_link_exchange != external_link_exchange) return false;
    if (bool(s.lle) != bool(tgp_low)) return false;
    // Restoring a snapshot of the wrong size would stop the program halfway
    // through the load; refuse it here instead.
    if (s.lle && static_cast<const tgp_lle::state*>(s.lle.get())->shared_ram.size() != tgp_lle::SHARED_WORDS)
        return false;
    if (s.io_board.has_value() != bool(io_board)) return false;
    if (s.backup_ram.size() != backup_ram.size() || s.work_ram.size() != work_ram.size() ||
        s.display_lists[0].size() != display_lists[0].size() || s.display_lists[1].size() != display_lists[1].size() ||
        s.palette.size() != palette_ram.size() || s.colour_table.size() != colour_table_ram.size())
        return false;
    if (s.character_ram.size() != ::tile_memory::character_words || s.tile_ram.size() != ::tile_memory::tile_words ||
        s.texture_ram.size() != 0xC0000 || s.polygon_ram.size() != 0x400000 || s.tgp_ram.size() != 0x8000)
        return false;
    if (!values_fit(s)) return false;
    // Sizes the board relies on when it copies back.
    if (s.palette_colours.size() != palette_colours.size() ||
        render_memories.texture_ram.size() != 0xC0000 || render_memories.polygon_ram.size() != 0x400000)
        return false;

    // The memories keep their buffers: the V60's and the 3D pipeline's
    // pointers into them stay valid.
    std::copy(s.backup_ram.begin(), s.backup_ram.end(), backup_ram.begin());
    std::copy(s.work_ram.begin(), s.work_ram.end(), work_ram.begin());
    for (int i = 0; i < 2; ++i) std::copy(s.display_lists[i].begin(), s.display_lists[i].end(), display_lists[i].begin());
    std::copy(s.palette.begin(), s.palette.end(), palette_ram.begin());
    std::copy(s.colour_table.begin(), s.colour_table.end(), colour_table_ram.begin());

    load_tile_memory(s.character_ram, s.tile_ram);

    std::copy(s.palette_colours.begin(), s.palette_colours.end(), palette_colours.begin());
    std::copy(s.io_window.begin(), s.io_window.end(), io_window_ram);
    copy_inputs(s, *this);
    frame_number = s.frame_number;
    scanline = s.scanline;
    tgp_cycles = s.tgp_cycles;
    slice_fraction = s.slice_fraction;
    cpu.load_state(s.processor);

    rom_bank = s.rom_bank;
    render_memories.list_control = static_cast<uint16_t>(s.list_control);
    render_memories.list_status = static_cast<uint16_t>(s.list_status);
    render_memories.current_list = list_data[(render_memories.list_control & 0x40) ? 1 : 0];

    copy_clocked_registers(s, *this);
    copy_hle_registers(s.tgp, *this);
    load_fifo(s.tgp.fifo_in, fifo_in);
    load_fifo(s.tgp.fifo_out, fifo_out);
    std::copy(s.tgp_ram.begin(), s.tgp_ram.end(), copro_ram.get());
    std::copy(s.texture_ram.begin(), s.texture_ram.end(), render_memories.texture_ram.begin());
    // Page by page, and only where it differs: the polygon memory is mostly
    // zero pages that nothing wrote, and writing them would make them all.
    constexpr std::size_t page_words = 1024;
    for (std::size_t at = 0; at < s.polygon_ram.size(); at += page_words) {
        const std::size_t n = std::min(page_words, s.polygon_ram.size() - at);
        uint32_t* to = render_memories.polygon_ram.data() + at;
        if (std::memcmp(to, s.polygon_ram.data() + at, n * 4) != 0) std::memcpy(to, s.polygon_ram.data() + at, n * 4);
    }
    render_memories.texture_written.note_all();
    render_memories.polygon_written.note_all();

    restore_lle_state(s.lle);  // both present or both absent: checked above

    if (io_board) io_board->load_state(*s.io_board);
    if (link) copy_link(*s.link, *link);

    if (sound) sound->reset();
    samples.clear();

    keep_request = false;
    picture_ready = false;
    capture_flags[0] = capture_flags[1] = false;
    list_records.object_records[0].clear();
    list_records.object_records[1].clear();
    list_records.markers[0].clear();
    list_records.markers[1].clear();
    list_records.lists = s.list_books;
    list_write_frame[0] = list_write_frame[1] = ~uint64_t{0};
    std::memcpy(view->light_params.data(), s.state_table.data(), s.state_table.size());
    screen_revision = ~uint64_t{0};
    layer_revisions.fill(~uint64_t{0});
    smooth_cut();
    return true;
}
