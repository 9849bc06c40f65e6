// The sound board: lifetime and context swapping, the 68000's memory map,
// the command latch and the callbacks the 68000 core calls.
#include "sound/m1audio.h"

#include <algorithm>
#include <cstdlib>

#include "lib/m68k/m68k.h"

m1audio* current_sound_board = nullptr;

namespace {

constexpr uint32_t PROGRAM_END = 0x40000;
constexpr uint32_t MIRROR_BASE = 0x080000;
constexpr uint32_t MIRROR_END = 0x0A0000;
constexpr uint32_t MIRROR_OFFSET = 0x60000;

// 8251 status: transmitter ready and empty, data set ready; receiver ready
// while the latch holds a byte.
constexpr uint8_t STATUS_IDLE = 0x85;
constexpr uint8_t STATUS_RECEIVED = 0x87;


// The four odd byte ports of a chip at `base` (base+1 ... base+7).
bool chip_port(uint32_t address, uint32_t base) { return (address & ~6u) == base + 1; }
uint32_t port_of(uint32_t address) { return (address >> 1) & 3; }

} // namespace

m1audio::m1audio(std::vector<uint8_t>& program_image, std::vector<uint8_t>& samples1_image,
                 std::vector<uint8_t>& samples2_image)
    : program(program_image), samples1(samples1_image), samples2(samples2_image), ram(RAM_SIZE, 0),
      pcm1(CPU_HZ), pcm2(CPU_HZ), fm(std::make_unique<ym_glue>()) {
    if (current_sound_board) {
        m68k_get_context(current_sound_board->cpu_context.data());
        current_sound_board = nullptr;
    }
    pcm1.sample_reader = [this](uint32_t address) { return bank_read(samples1, pcm1_bank, address); };
    pcm2.sample_reader = [this](uint32_t address) { return bank_read(samples2, pcm2_bank, address); };
    pcm1.start();
    pcm2.start();
    m68k_init();
    m68k_set_cpu_type(M68K_CPU_TYPE_68000);
    cpu_context.assign(m68k_context_size(), 0);
    m68k_get_context(cpu_context.data());
    current_sound_board = this;
    idle_skip = std::getenv("M1_NO_SOUND_IDLE_SKIP") == nullptr;
}

m1audio::~m1audio() {
    if (current_sound_board == this) current_sound_board = nullptr;
}

void m1audio::attach_dsb(const std::vector<uint8_t>& z80_program, const std::vector<uint8_t>& mpeg_data) {
    dsb.reset();
    dsb = std::make_unique<dsbz80>(z80_program, mpeg_data);
}

void m1audio::activate() {
    if (current_sound_board == this) return;
    if (current_sound_board) m68k_get_context(current_sound_board->cpu_context.data());
    m68k_set_context(cpu_context.data());
    current_sound_board = this;
}

void m1audio::reset() {
    activate();
    std::fill(ram.begin(), ram.end(), 0);
    to_sound.clear();
    to_main.clear();
    latch = -1;
    skip_control = true;
    control = 0;
    pcm1_bank = pcm2_bank = 0;
    pcm1.reset();
    pcm2.reset();
    fm->chip.reset();
    m68k_pulse_reset();
    m68k_set_irq(M68K_IRQ_NONE);
    if (dsb) dsb->reset();
    dsb_left.assign(2, 0.0f);
    dsb_right.assign(2, 0.0f);
    dsb_pos = 0;
    find_idle_loops();
}

void m1audio::update_irq() {
    activate();
    m68k_set_irq(latch >= 0 ? M68K_IRQ_2 : M68K_IRQ_NONE);
}

int m1audio::irq_ack(int) { return -1; }

// A chip's upper three megabytes all show the one megabyte of ROM its bank
// register selects; reads beyond the image give 0.
uint8_t m1audio::bank_read(const std::vector<uint8_t>& rom, uint32_t bank, uint32_t address) {
    address &= 0x3FFFFF;
    const uint32_t offset = address < 0x100000 ? address : (address & 0xFFFFF) | (bank * 0x100000);
    return offset < rom.size() ? rom[offset] : uint8_t{0};
}

// ---- The 68000's memory map ----
// The program image may be shorter than the 256 KB the map shows: what lies
// beyond its end answers as unmapped (0xFF).

uint8_t m1audio::read8(uint32_t address) {
    if (address < PROGRAM_END) return program_byte(address);
    if (address >= MIRROR_BASE && address < MIRROR_END) return program_byte(address - MIRROR_OFFSET);
    if (in_ram(address)) return ram[address - RAM_BASE];
    if (!(address & 1)) return 0xFF;
    switch (address) {
    case 0xC20001: {
        const uint8_t value = latch < 0 ? 0 : static_cast<uint8_t>(latch);
        latch = -1;
        ++write_count;
        update_irq();
        return value;
    }
    case 0xC20003: return latch >= 0 ? STATUS_RECEIVED : STATUS_IDLE;
    default: break;
    }
    if (chip_port(address, 0xD00000)) return fm->chip.read(port_of(address));
    if (chip_port(address, 0xC60000)) return pcm2.read();
    if (chip_port(address, 0xC40000)) return pcm1.read();
    return 0xFF;
}

uint16_t m1audio::read16(uint32_t address) {
    if (address < PROGRAM_END)
        return static_cast<uint16_t>(program_byte(address) << 8 | program_byte(address + 1));
    if (address >= MIRROR_BASE && address < MIRROR_END) {
        const uint32_t offset = address - MIRROR_OFFSET;
        return static_cast<uint16_t>(program_byte(offset) << 8 | program_byte(offset + 1));
    }
    if (in_ram(address)) {
        const uint32_t offset = address - RAM_BASE;
        return static_cast<uint16_t>(ram[offset] << 8 | ram[(offset + 1) & (RAM_SIZE - 1)]);
    }
    return static_cast<uint16_t>(0xFF00 | read8(address | 1));
}

void m1audio::write8(uint32_t address, uint8_t value) {
    ++write_count;
    if (in_ram(address)) {
        ram[address - RAM_BASE] = value;
        return;
    }
    if (uint32_t* bank = bank_register(address)) {
        *bank = value & 3;
        return;
    }
    if (!(address & 1)) return;
    if (address == 0xC20001) {
        to_main.push_back(value);
        if (dsb) dsb->uart_queue.push_back(value);
    } else if (address == 0xC20003) {
        // 8251 convention: the byte after an internal reset (bit 6), and the
        // first byte after reset, is a mode byte and is not kept.
        if (skip_control) {
            skip_control = false;
        } else {
            control = value;
            if (value & 0x40) skip_control = true;
        }
    } else if (chip_port(address, 0xD00000)) {
        fm->chip.write(port_of(address), value);
    } else if (chip_port(address, 0xC60000)) {
        pcm2.write(port_of(address), value);
    } else if (chip_port(address, 0xC40000)) {
        pcm1.write(port_of(address), value);
    }
}

void m1audio::write16(uint32_t address, uint16_t value) {
    ++write_count;
    if (in_ram(address)) {
        const uint32_t offset = address - RAM_BASE;
        ram[offset] = static_cast<uint8_t>(value >> 8);
        ram[(offset + 1) & (RAM_SIZE - 1)] = static_cast<uint8_t>(value);
        return;
    }
    if (uint32_t* bank = bank_register(address | 1)) {
        *bank = value & 3;
        return;
    }
    write8(address | 1, static_cast<uint8_t>(value));
}

// ---- The core's memory callbacks: forwarded to the current board ----

extern "C" {

unsigned int m68k_read_memory_8(unsigned int address) {
    return current_sound_board ? current_sound_board->read8(address & 0xFFFFFF) : 0xFF;
}

unsigned int m68k_read_memory_16(unsigned int address) {
    return current_sound_board ? current_sound_board->read16(address & 0xFFFFFF) : 0xFFFF;
}

unsigned int m68k_read_memory_32(unsigned int address) {
    return m68k_read_memory_16(address) << 16 | m68k_read_memory_16((address + 2) & 0xFFFFFF);
}

void m68k_write_memory_8(unsigned int address, unsigned int value) {
    if (current_sound_board) current_sound_board->write8(address & 0xFFFFFF, static_cast<uint8_t>(value));
}

void m68k_write_memory_16(unsigned int address, unsigned int value) {
    if (current_sound_board) current_sound_board->write16(address & 0xFFFFFF, static_cast<uint16_t>(value));
}

void m68k_write_memory_32(unsigned int address, unsigned int value) {
    m68k_write_memory_16(address, value >> 16);
    m68k_write_memory_16((address + 2) & 0xFFFFFF, value & 0xFFFF);
}

unsigned int m68k_read_disassembler_8(unsigned int address) { return m68k_read_memory_8(address); }
unsigned int m68k_read_disassembler_16(unsigned int address) { return m68k_read_memory_16(address); }
unsigned int m68k_read_disassembler_32(unsigned int address) { return m68k_read_memory_32(address); }

} // extern "C"
