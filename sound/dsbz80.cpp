/*
 * Runs a Z80 whose program receives command bytes over a serial line and steers MPEG playback
 * through I/O ports. run() goes one instruction at a time: it feeds the receiver, sets the
 * interrupt request, steps the CPU, then makes the samples that the elapsed cycles call for. The
 * CPU reaches the board through callbacks that get the object back from cpu.user. Port writes set
 * the play mode, addresses and volume, and sample() acts on them, decoding a new frame when the
 * last is used up.
 */
#include "sound/dsbz80.h"

#include <algorithm>

namespace {

// Bit 15 picks the memory: 0x8010 reads ram[0x10], 0x7FFF the last byte of rom. Both vectors hold
// 0x8000 bytes, so every address has a place.
uint8_t mem_read(void* user, uint16_t address) {
    const dsbz80* b = static_cast<const dsbz80*>(user);
    return (address & 0x8000) ? b->ram[address & 0x7FFF] : b->rom[address];
}

void mem_write(void* user, uint16_t address, uint8_t value) {
    // Writes below 0x8000 are dropped, which keeps the program unchanged.
    if (address & 0x8000) static_cast<dsbz80*>(user)->ram[address & 0x7FFF] = value;
}

uint8_t port_read(void* user, uint16_t port) {
    // The low byte alone selects the port; the upper half of the Z80's port address is ignored.
    const uint8_t p = static_cast<uint8_t>(port);
    return p >= 0xE2 && p <= 0xF1 ? static_cast<dsbz80*>(user)->io_r(p) : 0xFF;
}

void port_write(void* user, uint16_t port, uint8_t value) {
    static_cast<dsbz80*>(user)->io_w(static_cast<uint8_t>(port), value);
}

} // namespace

dsbz80::dsbz80(const std::vector<uint8_t>& z80_program, const std::vector<uint8_t>& mpeg_data)
    : rom(ROM_SIZE, 0xFF), data(mpeg_data), ram(0x8000, 0) {
    std::copy_n(z80_program.begin(), std::min(z80_program.size(), ROM_SIZE), rom.begin());
    // data must reach its final size before the decoder gets its pointer, since a later resize
    // could move the bytes.
    if (data.size() < MIN_DATA_SIZE) data.resize(MIN_DATA_SIZE, 0);
    decoder = std::make_unique<mpeg_audio>(data.data(), mpeg_audio::L2_MPEG1, false, 0);
    reset();
}

void dsbz80::reset() {
    z80_init(&cpu);
    cpu.read = mem_read;
    cpu.write = mem_write;
    cpu.port_in = port_read;
    cpu.port_out = port_write;
    cpu.user = this;
    std::fill(ram.begin(), ram.end(), 0);
    cycle_carry = 0;
    sample_clock = 0;
    uart_queue.clear();
    rx = -1;
    overrun = 0;
    skip_control = 1;
    control = 0;
    next_byte_time = 0;
    decoder->clear();
    start_latch = end_latch = 0;
    std::fill(std::begin(frame), std::end(frame), 0);
    frame_pos = frame_count = 0;
    frame_channels = 2;
    volume = 127;
    channel_mode = 0;
    mode = 0;
    position = 0;
    start = loop_start = 0;
    end = loop_end = 0;
}

void dsbz80::uart_tick() {
    const double now = static_cast<double>(cpu.cycles);
    if (uart_queue.empty()) {
        // An idle line: the next byte takes a whole byte time from when it is sent.
        next_byte_time = std::max(next_byte_time, now + CYCLES_PER_BYTE);
        return;
    }
    // A byte time is 1280 cycles, 320 microseconds at 4 MHz, so queued bytes reach the program at
    // line speed however fast they were sent.
    if (now < next_byte_time) return;
    const uint8_t byte = uart_queue.front();
    uart_queue.pop_front();
    next_byte_time = now + CYCLES_PER_BYTE;
    // With the receiver disabled the byte has already left the queue and is lost. An unread byte
    // is replaced by the new one and the overrun flag records it.
    if (control & 0x04) {
        if (rx >= 0) overrun = 1;
        rx = byte;
    }
}

void dsbz80::run(double microseconds, std::vector<float>& left, std::vector<float>& right) {
    // The carry is zero or negative: instructions are not split, so a call may overrun and the
    // next one runs less. If 10 microseconds (40 cycles) took 44, the carry is -4 and the next
    // such call aims at 36.
    const double target = microseconds * Z80_HZ / 1'000'000.0 + cycle_carry;
    if (target <= 0) {
        cycle_carry = target;
        return;
    }
    const uint64_t base = cpu.cycles;
    double ran = 0;
    do {
        uart_tick();
        // The request stands while a byte waits and is withdrawn once the program has read it.
        if (rx >= 0) z80_gen_int(&cpu, 0xFF);
        else cpu.int_pending = 0;
        sample_clock += z80_step(&cpu);
        while (sample_clock >= CYCLES_PER_SAMPLE) {
            sample_clock -= CYCLES_PER_SAMPLE;
            float l, r;
            sample(l, r);
            left.push_back(l);
            right.push_back(r);
        }
        ran = static_cast<double>(cpu.cycles - base);
    } while (ran < target);
    cycle_carry = target - ran;
}

void dsbz80::sample(float& left, float& right) {
    left = right = 0.0f;
    while (frame_pos >= frame_count) {
        if (mode == 0) return;
        int64_t bit = position;
        // Widened to 64 bits before multiplying, as a byte address times 8 may not fit in 32.
        const int64_t limit = std::min(static_cast<int64_t>(data.size()) * 8, static_cast<int64_t>(end) * 8);
        int rate = 0;
        if (decoder->decode_buffer(bit, limit, frame, frame_count, rate, frame_channels, 0)) {
            position = static_cast<int32_t>(bit);
            frame_pos = 0;
            if (frame_channels == 1) {
                // Spreads mono samples into pairs in place. Going from the back keeps unread
                // samples intact: with three samples, the last goes to 4 and 5, then the middle
                // one to 2 and 3.
                for (int k = frame_count - 1; k >= 0; --k) frame[2 * k] = frame[2 * k + 1] = frame[k];
            }
            // A frame without samples: try the next one at the next sample, so
            // that a stream of empty frames cannot hold the board here.
            if (frame_count == 0) return;
        } else if (mode == 2) {
            // A loop whose start itself does not decode stops rather than retrying forever.
            if (position == loop_start * 8) mode = 0;
            position = loop_start * 8;
            // A loop_end of 0 leaves the current end in force.
            if (loop_end != 0) end = loop_end;
        } else {
            mode = 0;
        }
    }
    // The factor is 1/128, so volume 127 gives about 0.992. Samples keep their 16-bit scale and
    // are not brought to the range -1 to 1.
    const float g = volume * 0.0078125f;
    const int16_t* pair = frame + 2 * frame_pos;
    switch (channel_mode) {
    case 0:
        left = g * pair[0];
        right = g * pair[1];
        break;
    case 1:
        left = right = g * pair[0];
        break;
    case 2:
        left = right = g * pair[1];
        break;
    default:
        break;
    }
    ++frame_pos;
}

uint8_t dsbz80::io_r(uint8_t port) {
    switch (port) {
    // position counts bits, so the byte address starts at bit 3. At byte 0x123456 the three ports
    // read 0x12, 0x34 and 0x56.
    case 0xE2: return static_cast<uint8_t>(position >> 19);
    case 0xE3: return static_cast<uint8_t>(position >> 11);
    case 0xE4: return static_cast<uint8_t>(position >> 3);
    case 0xF0: {
        const uint8_t byte = rx < 0 ? 0 : static_cast<uint8_t>(rx);
        rx = -1;
        return byte;
    }
    case 0xF1: return static_cast<uint8_t>(0x85 | (rx >= 0 ? 2 : 0) | (overrun << 4));
    default: return 0xFF;
    }
}

void dsbz80::io_w(uint8_t port, uint8_t value) {
    switch (port) {
    case 0xE0:
        mode = value;
        // Stopping drops what is left of the decoded frame. Modes 1 and 2 move position but let
        // leftover samples play out first.
        if (value == 0) frame_pos = frame_count = 0;
        else if (value == 1 || value == 2) position = start * 8;
        break;
    case 0xE2: start_latch = (start_latch & 0x00FFFF) | value << 16; break;
    case 0xE3: start_latch = (start_latch & 0xFF00FF) | value << 8; break;
    case 0xE4:
        // The low byte commits the address, so it must be written last. While playing it sets the
        // loop start, which leaves the running start alone.
        start_latch = (start_latch & 0xFFFF00) | value;
        if (mode != 0) loop_start = start_latch;
        else start = start_latch;
        break;
    case 0xE5: end_latch = (end_latch & 0x00FFFF) | value << 16; break;
    case 0xE6: end_latch = (end_latch & 0xFF00FF) | value << 8; break;
    case 0xE7:
        end_latch = (end_latch & 0xFFFF00) | value;
        if (mode != 0) loop_end = static_cast<uint32_t>(end_latch);
        else end = static_cast<uint32_t>(end_latch);
        break;
    // The register counts attenuation: 0 is loudest (127), 0x7F silent.
    case 0xE8: volume = static_cast<uint8_t>(~value & 0x7F); break;
    case 0xE9: channel_mode = value & 3; break;
    case 0xF1:
        // 8251 convention: the byte after reset, and after a command with the
        // internal-reset bit, is a mode byte and is not kept.
        if (skip_control) {
            skip_control = 0;
            break;
        }
        control = value;
        if (value & 0x10) overrun = 0;
        if (value & 0x40) skip_control = 1;
        break;
    default:
        break;
    }
}
