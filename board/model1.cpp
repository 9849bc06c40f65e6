// Board construction, reset and the small operations hosts call around them.
#include "board/model1.h"

#include <algorithm>
#include <cstdlib>

#include "board/model1io.h"
#include "game/registry.h"
#include "sound/m1audio.h"

namespace {

// Only presence counts: a variable set to "0" or to nothing is still set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

} // namespace

// Builds the board in dependency order: memory first, then the raw pointers into it, then the
// game's hooks, which are handed this object, and last the optional TGP and I/O boards.
model1::model1(regions&& images)
    : game_id(images.game_id), playback_machine(images.playback_machine) {
    for (int i = 0; i < regions::count; ++i) rom_regions[i] = std::move(images.images[i]);

    cpu.cycle_counter = &cpu.own_cycles;
    cpu.irq_taken = 0;
    cpu.fetch_bus = this;
    cpu.program_space = {this, false};
    cpu.io_space = {this, true};
    cpu.program = &cpu.program_space;
    cpu.io = &cpu.io_space;
    cpu.reset_address = -16;  // reset starts at PC 0xFFFFF0

    backup_ram.assign(0x10000, 0xFF);
    work_ram.assign(0x40000, 0);
    display_lists[0].assign(0x8000, 0);
    display_lists[1].assign(0x8000, 0);
    list_records = ::list_records{};
    // All ones stands for no frame, since 0 could be a real frame number.
    list_write_frame[0] = list_write_frame[1] = ~uint64_t{0};
    palette_ram.assign(0x2000, 0);
    colour_table_ram.assign(0x6000, 0);
    kept_picture = ::kept_picture{};

    video = game::get_video(game_id);
    profile = game::get(game_id);
    // Raw pointers into the vectors' storage; resizing one of those vectors afterwards would leave
    // its pointer dangling.
    list_data[0] = display_lists[0].data();
    list_data[1] = display_lists[1].data();
    palette_data = palette_ram.data();
    colour_table_data = colour_table_ram.data();
    polygon_rom = rom_regions[regions::polygons].data();
    tgp_tables = rom_regions[regions::copro_tables].data();
    inputs_profile = game::get_io_profile(game_id);
    std::copy(inputs_profile->analog_initial.begin(), inputs_profile->analog_initial.end(), analog_bytes);

    copro_ram = std::make_unique<uint32_t[]>(0x8000);

    cpu.irq_acknowledge = [this] { return irq_callback(); };
    callbacks = game::make_gameplay(game_id, *this);
    game::tgp_hle hle = game::make_tgp_hle(game_id, *this);
    fifo_in.after_push = std::move(hle.after_push);
    tgp_reset = std::move(hle.reset);

    frame_picture = bitmap_rgb32(496, 384);
    video_start();

    // The low-level TGP needs its program image, and M1_TGP_SIM keeps the high-level one even when
    // the image is there.
    if (!rom_regions[regions::tgp_program].empty() && !env_set("M1_TGP_SIM"))
        use_tgp_program(rom_regions[regions::tgp_program]);

    // At most one I/O board is created, with ioboard2 winning if both images are present. With
    // neither, analog channels are served only if the profile has analog_on_window.
    if (!env_set("M1_IO_STANDIN")) {
        if (!rom_regions[regions::ioboard2].empty())
            io_board2 = std::make_unique<model1io2>(rom_regions[regions::ioboard2], io_window_ram);
        else if (!rom_regions[regions::ioboard].empty())
            io_board = std::make_unique<model1io>(rom_regions[regions::ioboard], io_window_ram);
    }
}

// The layer worker stops first (its job reads the tile video); then the
// low-level TGP, which points into the board's regions.
model1::~model1() {
    // A sky job in flight writes sky_job_pixels: it must end before the board does.
    wait_sky_job();
    stop_worker_thread(layer_worker);
    tgp_low.reset();
    io_board2.reset();
    io_board.reset();
    sound.reset();
}

// Puts the board's state back to its starting values and resets the CPU last, once the bank,
// interrupts and devices are ready. This body does not itself clear work or backup RAM.
void model1::reset() {
    scanline = 0;
    if (link) {
        link->exchange_count = 0;
        link->memory.fill(0);
        link->enable = link->status = link->exchanged = link->failed = 0;
    }
    tgp_cycles = 0;
    slice_fraction = 0.0;

    current_frame = logic_frame{};
    previous_frame = current_frame;
    older_frame = current_frame;
    list_records = ::list_records{};
    list_write_frame[0] = list_write_frame[1] = ~uint64_t{0};
    layer_revisions.fill(~uint64_t{0});
    screen_revision = ~uint64_t{0};
    // No picture of the state before the reset is presented or waiting.
    keep_request = false;
    picture_ready = false;

    // Runs before the bank, coprocessor and interrupt state are set, so whatever the hook changes
    // there is overwritten below.
    if (callbacks.on_reset) callbacks.on_reset();

    rom_bank = 0x1000000;
    cpu.set_irq_line(0);

    copro_reset();
    // Follows copro_reset, so data the game's hook puts in coprocessor RAM survives it. The FIFOs
    // are emptied afterwards, which drops any word the hook pushes.
    if (tgp_reset) tgp_reset();
    stack_depth = 0;
    acc = 0.0f;
    std::fill(std::begin(current_matrix), std::end(current_matrix), 0.0f);
    // Elements 0, 4 and 8 are the diagonal of a 3x3 matrix, so this is the identity.
    current_matrix[0] = current_matrix[4] = current_matrix[8] = 1.0f;
    fifo_in.words.clear();
    fifo_out.words.clear();

    lle_reset();

    irq_pending = 0;
    irq_mask = 0xFF;
    irq_last_vector = 0;
    uart_rx_countdown = 0;
    // -1 lies outside the byte range 0-255, so it cannot be confused with a real byte.
    uart_tx_holding = uart_tx_shift = uart_rx = -1;
    uart_tx_countdown = 0;

    if (sound) sound->reset();
    if (io_board) {
        std::fill(std::begin(io_window_ram), std::end(io_window_ram), 0);
        io_board->reset();
    }
    if (io_board2) {
        std::fill(std::begin(io_window_ram), std::end(io_window_ram), 0);
        io_board2->reset();
    }
    cpu.reset();
}

// The 0x8000 words cleared here must match the constructor's allocation of copro_ram.
void model1::copro_reset() {
    sincos_arg = inv_arg = isqrt_arg = 0;
    std::fill(std::begin(atan_args), std::end(atan_args), 0);
    data_adr = table_ram_adr = 0;
    copro_ram_adr = 0;
    copro_ram_latch[0] = copro_ram_latch[1] = 0;
    std::fill(copro_ram.get(), copro_ram.get() + 0x8000, 0);
}

// Replaces any sound board already there, so queues and volumes start afresh. The second board is
// attached only when both its program and its data are present.
void model1::enable_sound() {
    sound = std::make_unique<m1audio>(rom_regions[regions::sndcpu], rom_regions[regions::pcm1],
                                      rom_regions[regions::pcm2]);
    if (!rom_regions[regions::mpegcpu].empty() && !rom_regions[regions::mpeg].empty())
        sound->attach_dsb(rom_regions[regions::mpegcpu], rom_regions[regions::mpeg]);
    sound->reset();
}

// Without a sound board the values are dropped, not remembered, so call this after enable_sound.
void model1::set_volumes(float first, float second) {
    if (!sound) return;
    sound->volume1 = first;
    sound->volume2 = second;
}

bool model1::has_analog_input(int channel) const {
    // The cast also rejects negative channels: -1 becomes 4294967295, well above 8.
    if (static_cast<unsigned>(channel) >= 8) return false;
    if (inputs_profile->analog_names[channel].empty()) return false;
    return io_board || io_board2 || inputs_profile->analog_on_window;
}

// The value goes to the board's own latch and to whichever I/O board exists, so the copies stay
// equal.
bool model1::set_analog_input(int channel, uint8_t value) {
    if (!has_analog_input(channel)) return false;
    analog_bytes[channel] = value;
    if (io_board) io_board->inputs.analog[channel] = value;
    if (io_board2) io_board2->inputs.analog[channel] = value;
    return true;
}

// Tells whether the game has written a nonzero 32-bit value at its boot_word, an offset into work
// RAM. A game without one, or with an offset above 0x3FFFC where four bytes no longer fit, counts
// as booted.
bool model1::past_boot() const {
    if (!profile->boot_word) return true;
    const uint32_t at = *profile->boot_word;
    if (at > work_ram.size() - 4) return true;
    uint32_t word = 0;
    // Builds the little-endian word from its top byte down: bytes 01 00 00 00 give 1.
    for (int i = 3; i >= 0; --i) word = (word << 8) | work_ram[at + i];
    return word != 0;
}
