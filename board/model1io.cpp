/*
 * Emulates two Z80-driven I/O boards that share one base class and differ in their wiring tables
 * and address maps. A run steps the CPU for a slice of time, and its bus accesses come back
 * through static callbacks to the board object, which routes them to ROM, RAM, the ADC or the I/O
 * registers. A write to a port latch is turned into an output byte, an ADC bank or pin levels for
 * the serial EEPROM, whose state machine moves on clock edges. The second board adds a timer that
 * raises interrupts between instructions. The bus callbacks must be installed before the CPU is
 * stepped.
 */
#include "board/model1io.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Board differences kept as data, so the shared methods need no test for which board they serve.
// The tables below fill it by position, so a field added or moved here must be added or moved in
// both.
struct model1io_wiring {
    double clock;  // Z80 cycles a second
    size_t rom_size;
    // EEPROM busy times in Z80 cycles: 1 ms erase, 1.75 ms write, 8 ms ERAL/WRAL.
    uint32_t erase_cycles, write_cycles, all_cycles;
    // The advanced board loads the word with the READ command and carries on
    // into the next word; the first board loads it at the first clock and
    // then shifts out ones.
    bool sequential_read;
    unsigned first_input;      // port of input byte 0 (three ports in a row)
    bool inputs_off_in_bank1;  // input ports read 0xFF while the ADC bank is 1
    int do_port;               // port with EEPROM DO in bit 7, -1 when none
    unsigned output_port;      // its latch is the block's output byte
    unsigned ee_port, di_bit, cs_bit, clk_bit;
    unsigned bank_port, bank_bit;  // ADC bank select
};

namespace {

// Busy times follow from the clock: at 4 MHz, 1.75 ms is 7000 cycles, and at 9.8304 MHz it is
// 17203.2, cut to 17203.
constexpr model1io_wiring first_board{4000000.0, 0x10000, 4000, 7000, 32000, false, 1, true, 6, 5, 0, 5, 6, 7, 0, 0};
constexpr model1io_wiring advanced_board{9830400.0, 0x8000, 9830, 17203, 78643, true, 0, false, -1, 3, 5, 6, 4, 5, 6, 6};

// Gives a ROM of exactly the asked size: a short image is filled up with 0xFF and a long one is
// cut. The mem_r methods rely on this, as they index the ROM without a bounds check.
std::vector<uint8_t> padded(const std::vector<uint8_t>& image, size_t size) {
    std::vector<uint8_t> rom(size, 0xFF);
    std::copy_n(image.begin(), std::min(size, image.size()), rom.begin());
    return rom;
}

// The registers a saved state carries, copied between a board and its state
// in either direction: both have members of the same names.
template <class From, class To>
void copy_registers(const From& from, To& to) {
    to.inputs = from.inputs;
    // The CPU is copied whole, bus callbacks and user pointer included, so load_state has to put
    // the board's own ones back afterwards.
    to.cpu = from.cpu;
    to.cycle_carry = from.cycle_carry;
    to.now = from.now;
    std::copy(std::begin(from.port_latch), std::end(from.port_latch), to.port_latch);
    to.direction = from.direction;
    to.data_reg = from.data_reg;
    to.command = from.command;
    to.address = from.address;
    to.adc_bank = from.adc_bank;
    to.adc_shift = from.adc_shift;
    to.ee_state = from.ee_state;
    to.ee_cs_level = from.ee_cs_level;
    to.ee_clk_level = from.ee_clk_level;
    to.ee_di = from.ee_di;
    to.ee_command = from.ee_command;
    to.ee_shift = from.ee_shift;
    to.ee_count = from.ee_count;
    to.ee_write_all = from.ee_write_all;
    to.ee_address = from.ee_address;
    to.ee_locked = from.ee_locked;
    to.ee_busy_until = from.ee_busy_until;
    to.ee_cs_time = from.ee_cs_time;
}

// holds() accepts the range from ee_idle to ee_waiting, so a new state has to go between those
// two. The numbers are also what a saved state contains.
enum : int32_t { ee_idle, ee_selected, ee_receiving, ee_reading, ee_writing, ee_waiting };

} // namespace

// ---- Z80 bus callbacks ----

extern "C" {
// The user pointer is the one install_bus stored in the CPU, and the cast is right only while each
// board installs the callbacks written for its own class.
static uint8_t model1io_z80_read(void* user, uint16_t address) { return static_cast<model1io*>(user)->mem_r(address); }
static void model1io_z80_write(void* user, uint16_t address, uint8_t value) {
    static_cast<model1io*>(user)->mem_w(address, value);
}
// This board has all its devices in memory space, so port reads give 0xFF and port writes are
// dropped.
static uint8_t model1io_z80_port_in(void*, uint16_t) { return 0xFF; }
static void model1io_z80_port_out(void*, uint16_t, uint8_t) {}

static uint8_t model1io2_z80_read(void* user, uint16_t address) {
    return static_cast<model1io2*>(user)->mem_r(address);
}
static void model1io2_z80_write(void* user, uint16_t address, uint8_t value) {
    static_cast<model1io2*>(user)->mem_w(address, value);
}
static uint8_t model1io2_z80_port_in(void* user, uint16_t port) { return static_cast<model1io2*>(user)->port_r(port); }
static void model1io2_z80_port_out(void* user, uint16_t port, uint8_t value) {
    static_cast<model1io2*>(user)->port_w(port, value);
}
}

// ---- What both boards share ----

model1io_board::model1io_board(const model1io_wiring& w, const std::vector<uint8_t>& image, uint8_t* shared)
    : rom(padded(image, w.rom_size)), ram(0x2000), shared_ram(shared), wiring(w) {
    // An EEPROM starts out erased, all ones. This happens at construction only; a reset leaves the
    // words as they are.
    std::fill(std::begin(inputs.eeprom), std::end(inputs.eeprom), 0xFFFF);
    z80_init(&cpu);
}

// Leaves the EEPROM words and the RAM alone. The EEPROM's shift, count and address registers need
// no clearing, because the state machine sets them before it uses them. The chip starts locked, so
// writes and erases do nothing until an EWEN command.
void model1io_board::reset_chips() {
    cycle_carry = 0.0;
    now = 0;
    std::fill(std::begin(port_latch), std::end(port_latch), 0);
    direction = data_reg = command = 0;
    address = 0;
    adc_bank = adc_shift = 0;
    ee_state = ee_idle;
    ee_cs_level = ee_clk_level = ee_di = 0;
    ee_locked = 1;
    ee_busy_until = ee_cs_time = 0;
}

// Runs whole instructions until the time slice is used up and carries the overshoot into the next
// call, so that rounding never builds up. At 4 MHz a 1 µs slice is 4 cycles: an 11-cycle
// instruction leaves a carry of -7, the next slice has a target of -3 and steps nothing, and the
// one after has a target of 1 and steps again.
template <class After>
void model1io_board::run_for(double microseconds, After after_step) {
    const double target = microseconds * wiring.clock / 1000000.0 + cycle_carry;
    const uint64_t start = cpu.cycles;
    while (static_cast<double>(cpu.cycles - start) < target) {
        z80_step(&cpu);
        after_step();
    }
    cycle_carry = target - static_cast<double>(cpu.cycles - start);
}

// Shifts the sample out on bit 0, most significant bit first, with the other seven bits high.
// Zeros move in behind it, so after eight reads the result stays 0xFE until adc_start loads a new
// sample.
uint8_t model1io_board::adc_read() {
    const uint8_t bit = adc_shift >> 7;
    adc_shift = static_cast<uint8_t>(adc_shift << 1);
    return static_cast<uint8_t>(0xFE | bit);
}

// The low two address bits pick the channel and the bank adds four: address 2 in bank 1 loads
// analog[6]. The whole sample is latched here, so later input changes don't disturb a readout
// under way.
void model1io_board::adc_start(unsigned at) { adc_shift = inputs.analog[(at & 3) + 4 * adc_bank]; }

uint8_t model1io_board::port_input(unsigned port) const {
    if (port >= wiring.first_input && port < wiring.first_input + 3)
        return wiring.inputs_off_in_bank1 && adc_bank == 1 ? 0xFF : inputs.digital[port - wiring.first_input];
    // Compared as int so that a do_port of -1 matches no port.
    if (static_cast<int>(port) == wiring.do_port) return static_cast<uint8_t>(0x7F | ee_do() << 7);
    return 0xFF;
}

// Works from the latch alone and does not look at the direction register, so a write to a port set
// as input acts on the devices too.
void model1io_board::port_effects(unsigned port) {
    const uint8_t v = port_latch[port];
    if (port == wiring.output_port) inputs.output_latch = v;
    if (port == wiring.bank_port) adc_bank = (v >> wiring.bank_bit) & 1;
    if (port == wiring.ee_port) {
        // DI is set before the clock so that one write that changes both has the new data bit
        // sampled on its rising edge. Chip select also goes before the clock, so dropping it in
        // the same write cancels that edge.
        ee_di = (v >> wiring.di_bit) & 1;
        ee_cs((v >> wiring.cs_bit) & 1);
        ee_clk((v >> wiring.clk_bit) & 1);
    }
}

uint8_t model1io_board::io_r(unsigned r) {
    // A set direction bit makes the port an input; an output port reads back its own latch.
    if (r < 7) return (direction >> r) & 1 ? port_input(r) : port_latch[r];
    switch (r) {
    case 8: return direction;
    case 10: return data_reg;
    case 11: return command;
    // The mask keeps accesses within 2048 bytes, so the shared block handed to the constructor
    // must be at least that long.
    case 12: return shared_ram[address & 0x7FF];
    case 13: return 8;
    default: return 0xFF;
    }
}

void model1io_board::io_w(unsigned r, uint8_t value) {
    if (r < 7) {
        port_latch[r] = value;
        port_effects(r);
        return;
    }
    switch (r) {
    case 8:
        // A port turned from input to output drives its latched value again.
        for (unsigned p = 0; p < 7; ++p)
            if ((direction >> p & 1) && !(value >> p & 1)) port_effects(p);
        // Stored after the loop, which compares the old direction with the new one.
        direction = value;
        break;
    case 9:
        // The command acts on the byte last put in the data register. Data 0x34 with command 0,
        // then 0x01 with command 1, makes the address 0x0134; command 7 then stores the data
        // register there. Commands 0x70 to 0x77 write bytes 0 to 7 directly and leave the address
        // alone. The address does not advance by itself.
        command = value;
        if (value == 0) address = static_cast<uint16_t>((address & 0xFF00) | data_reg);
        else if (value == 1) address = static_cast<uint16_t>((address & 0x00FF) | data_reg << 8);
        else if (value == 7) shared_ram[address & 0x7FF] = data_reg;
        else if ((value & 0xF8) == 0x70) shared_ram[value & 7] = data_reg;
        break;
    case 10: data_reg = value; break;
    default: break;
    }
}

// ---- 93C46: start bit, two opcode bits and six address bits, MSB first ----

void model1io_board::ee_cs(int level) {
    if (level == ee_cs_level) return;
    ee_cs_level = level;
    if (level) {
        ee_cs_time = now;
        if (ee_state == ee_idle) ee_state = ee_selected;
    } else {
        ee_state = ee_idle;
    }
}

// The words have already changed when this is called; only the delay is modelled. The deadline is
// compared with now, which the memory handlers refresh from the CPU's cycle count.
void model1io_board::ee_busy(uint32_t cycles) {
    ee_busy_until = now + cycles;
    ee_state = ee_waiting;
}

// The eight bits after the start bit hold the opcode in bits 7-6 and the address in bits 5-0, so
// 0x85 reads word 5. For opcode 0 the top two address bits choose the command: 0x30 is EWEN and
// 0x20 is ERAL. Commands that leave through the end go idle, and the chip then ignores clocks
// until it is selected anew.
void model1io_board::ee_command_done() {
    const int32_t opcode = (ee_command >> 6) & 3;
    const int32_t at = ee_command & 0x3F;
    uint16_t* words = inputs.eeprom;
    switch (opcode) {
    case 2:  // READ
        ee_address = at;
        ee_state = ee_reading;
        if (wiring.sequential_read) {
            ee_shift = words[at];
            // -1 marks the leading zero bit that DO shows before the first data clock.
            ee_count = -1;
        } else {
            ee_count = 0;
        }
        return;
    case 1:  // WRITE
        ee_address = at;
        ee_write_all = 0;
        ee_shift = ee_count = 0;
        ee_state = ee_writing;
        return;
    case 3:  // ERASE
        if (ee_locked) break;
        words[at] = 0xFFFF;
        ee_busy(wiring.erase_cycles);
        return;
    default:
        switch ((at >> 4) & 3) {
        case 3: ee_locked = 0; break;  // EWEN
        case 0: ee_locked = 1; break;  // EWDS
        case 2:                        // ERAL
            if (ee_locked) break;
            std::fill(words, words + 64, 0xFFFF);
            ee_busy(wiring.all_cycles);
            return;
        case 1:  // WRAL
            ee_write_all = 1;
            ee_shift = ee_count = 0;
            ee_state = ee_writing;
            return;
        }
    }
    ee_state = ee_idle;
}

void model1io_board::ee_clk(int level) {
    if (level == ee_clk_level) return;
    ee_clk_level = level;
    // Only rising edges move the state machine; a falling edge is just remembered.
    if (!level) return;
    uint16_t* words = inputs.eeprom;
    switch (ee_state) {
    case ee_selected:
        // The start bit needs DI high, a finished write and a clock edge later than the select, so
        // one write that raises both select and clock does not count. A clock with DI low leaves
        // the chip waiting for the start bit.
        if (ee_di && now >= ee_busy_until && ee_cs_time < now) {
            ee_command = ee_count = 0;
            ee_state = ee_receiving;
        }
        break;
    case ee_receiving:
        ee_command = (ee_command << 1 | ee_di) & 0xFF;
        if (++ee_count == 8) ee_command_done();
        break;
    case ee_reading:
        if (wiring.sequential_read) {
            if (ee_count < 0) {
                ee_count = 0;
            } else {
                ee_shift = (ee_shift << 1) & 0xFFFF;
                // The sixteenth shift loads the next word, whose top bit follows with no zero in
                // between. The address wraps from 63 to 0.
                if (++ee_count == 16) {
                    ee_address = (ee_address + 1) & 0x3F;
                    ee_shift = words[ee_address];
                    ee_count = 0;
                }
            }
        } else if (ee_count == 0) {
            // The word sits in the upper half with ones below: 0x1234 becomes 0x1234FFFF. DO is
            // bit 31, so sixteen clocks give the word and further ones give 1.
            ee_shift = static_cast<int32_t>(uint32_t{words[ee_address]} << 16 | 0xFFFF);
            ee_count = 1;
        } else {
            ee_shift = static_cast<int32_t>(static_cast<uint32_t>(ee_shift) << 1 | 1);
        }
        break;
    case ee_writing:
        ee_shift = (ee_shift << 1 | ee_di) & 0xFFFF;
        if (++ee_count < 16) break;
        if (ee_locked) {
            ee_state = ee_idle;
        } else if (ee_write_all) {
            // WRAL can only clear bits: a word of 0x00FF written with 0x0F0F becomes 0x000F. A
            // single WRITE replaces the whole word instead.
            for (uint16_t& w : inputs.eeprom) w &= static_cast<uint16_t>(ee_shift);
            ee_busy(wiring.all_cycles);
        } else {
            words[ee_address] = static_cast<uint16_t>(ee_shift);
            ee_busy(wiring.write_cycles);
        }
        break;
    default: break;  // idle, or busy until chip select drops
    }
}

int model1io_board::ee_do() const {
    switch (ee_state) {
    case ee_reading:
        if (wiring.sequential_read) return ee_count < 0 ? 0 : (ee_shift >> 15) & 1;
        return ee_count == 0 ? 0 : static_cast<int>(static_cast<uint32_t>(ee_shift) >> 31);
    // After a write or erase, the program polls for completion by selecting the chip again: DO is
    // 0 while busy and 1 when ready.
    case ee_selected: return now >= ee_busy_until ? 1 : 0;
    default: return 1;
    }
}

// ---- The Model 1 I/O board ----

model1io::model1io(const std::vector<uint8_t>& image, uint8_t* shared) : model1io_board(first_board, image, shared) {
    // Installed here as well as at reset, so that a board stepped before its
    // first reset runs on its own bus instead of a null one.
    install_bus();
}

void model1io::install_bus() {
    cpu.read = model1io_z80_read;
    cpu.write = model1io_z80_write;
    cpu.port_in = model1io_z80_port_in;
    cpu.port_out = model1io_z80_port_out;
    cpu.user = this;
}

void model1io::reset() {
    z80_init(&cpu);
    // Follows z80_init so that the callbacks are in place whatever the initialisation did to them.
    // RAM keeps its contents over a reset on this board.
    install_bus();
    reset_chips();
}

void model1io::run(double microseconds) {
    run_for(microseconds, [] {});
}

uint8_t model1io::mem_r(uint16_t a) {
    // The EEPROM's timing tests use this stamp, so it is taken before the access is passed on.
    now = cpu.cycles;
    if (a < 0x4000) return rom[a];
    if (a < 0x6000) return ram[a - 0x4000];
    if (a >= 0x8000 && a <= 0x800F) return io_r(a & 0xF);
    if (a >= 0xC000 && a <= 0xC003) return adc_read();
    return 0;
}

void model1io::mem_w(uint16_t a, uint8_t value) {
    now = cpu.cycles;
    if (a >= 0x4000 && a < 0x6000) ram[a - 0x4000] = value;
    else if (a >= 0x8000 && a <= 0x800F) io_w(a & 0xF, value);
    else if (a >= 0xC000 && a <= 0xC003) adc_start(a);
}

model1io::state model1io::save_state() const {
    state s{};
    copy_registers(*this, s);
    std::copy(ram.begin(), ram.end(), s.ram.begin());
    return s;
}

void model1io::load_state(const state& s) {
    // Kept because the copied CPU brings the callbacks and user pointer of the board that was
    // saved, which may be another object or one from an earlier process.
    const z80_cpu own = cpu;
    copy_registers(s, *this);
    std::copy(s.ram.begin(), s.ram.end(), ram.begin());
    cpu.read = own.read;
    cpu.write = own.write;
    cpu.port_in = own.port_in;
    cpu.port_out = own.port_out;
    cpu.user = this;
}

bool model1io::holds(const state& s) {
    // A run ends within one Z80 instruction of its target.
    if (!std::isfinite(s.cycle_carry) || std::fabs(s.cycle_carry) > 1000.0) return false;
    // ee_address indexes the 64 EEPROM words on a later clock. A count of -1 is a sequential read
    // before its first clock, and 16 is what a finished write leaves behind.
    return s.ee_address >= 0 && s.ee_address < 64 && s.ee_state >= ee_idle && s.ee_state <= ee_waiting &&
           s.ee_count >= -1 && s.ee_count <= 16;
}

// ---- The advanced Model 1 I/O board ----

model1io2::model1io2(const std::vector<uint8_t>& image, uint8_t* shared)
    : model1io_board(advanced_board, image, shared) {
    install_bus();
}

void model1io2::install_bus() {
    cpu.read = model1io2_z80_read;
    cpu.write = model1io2_z80_write;
    cpu.port_in = model1io2_z80_port_in;
    cpu.port_out = model1io2_z80_port_out;
    cpu.user = this;
}

void model1io2::reset() {
    z80_init(&cpu);
    install_bus();
    std::fill(ram.begin(), ram.end(), 0);
    reset_chips();
    // Has to come after reset_chips, which zeroes the latches. They are filled without
    // port_effects, so the EEPROM pins, the ADC bank and the output byte stay at 0.
    std::fill(std::begin(port_latch), std::end(port_latch), 0xFF);
    poll_count = 0;
    for (ctc_channel& c : ctc) c = ctc_channel{};
    ctc_vector = 0;
    ctc_next = ~uint64_t{0};
    inputs.output_latch = 0;
}

void model1io2::run(double microseconds) {
    run_for(microseconds, [this] {
        // ctc_next is the earliest expiry of the four channels, so most steps cost one comparison.
        // With no channel running it is the largest 64-bit value.
        if (cpu.cycles >= ctc_next) ctc_advance();
    });
}

uint8_t model1io2::mem_r(uint16_t a) {
    now = cpu.cycles;
    if (a < 0x8000) return rom[a];
    if (a >= 0xE000) return ram[a & 0x1FFF];
    if (a <= 0x800F) return io_r(a & 0xFF);
    // This address shows the EEPROM's DO in bit 6, which is why the wiring table gives this board
    // no DO port.
    if (a == 0x8040) return ee_do() ? 0xFF : 0xBF;
    // The count goes up with writes to this range, not with reads: the value turns from 0x80 to
    // 0xFF after 5120 writes.
    if (a >= 0x8100 && a <= 0x810F) return poll_count < 5120 ? 0x80 : 0xFF;
    if (a >= 0x8200 && a <= 0x8207) return adc_read();
    return 0xFF;
}

void model1io2::mem_w(uint16_t a, uint8_t value) {
    now = cpu.cycles;
    if (a >= 0xE000) ram[a & 0x1FFF] = value;
    else if (a >= 0x8000 && a <= 0x800F) io_w(a & 0xFF, value);
    else if (a >= 0x8100 && a <= 0x810F) ++poll_count;
    else if (a >= 0x8200 && a <= 0x8207) adc_start(a);
}

uint8_t model1io2::port_r(uint16_t port) {
    // The Z80 puts a register on the upper half of the port address, so only the low byte selects
    // a device. Ports 0-15 reach the same registers as 0x8000-0x800F.
    const unsigned p = port & 0xFF;
    if (p < 16) return io_r(p);
    if (p < 20) return ctc_read(p & 3);
    return 0xFF;
}

void model1io2::port_w(uint16_t port, uint8_t value) {
    const unsigned p = port & 0xFF;
    if (p < 16) io_w(p, value);
    else if (p < 20) ctc_write(p & 3, value);
}

// ---- Z80 CTC in timer mode; counter and trigger modes never start ----

namespace {
uint64_t prescaler(const model1io2::ctc_channel& c) { return (c.control & 0x20) ? 256 : 16; }
bool timer_mode(const model1io2::ctc_channel& c) { return !(c.control & 0x48); }
} // namespace

// A byte is a time constant if the last control word announced one with bit 2, whatever its own
// bits are; otherwise bit 0 tells a control word from a vector. Control 0x85 followed by 100 gives
// 100 * 16 = 1600 cycles between interrupts. A constant of 0 counts as 256.
void model1io2::ctc_write(unsigned channel, uint8_t value) {
    ctc_channel& c = ctc[channel & 3];
    const uint64_t at = cpu.cycles;
    if (c.waiting) {
        c.constant = value ? value : 256;
        c.waiting = 0;
        c.control &= static_cast<uint8_t>(~0x02);
        if (timer_mode(c)) {
            c.running = 1;
            c.next = at + c.constant * prescaler(c);
        }
    } else if (value & 1) {
        c.control = value;
        if (value & 0x02) c.running = 0;
        if (value & 0x04) {
            c.waiting = 1;
            c.running = 0;
        } else if (!c.running && timer_mode(c)) {
            c.running = 1;
            c.next = at + c.constant * prescaler(c);
        }
    } else {
        // The low three bits are left free for the channel: vector 0x40 makes channel 3 interrupt
        // with 0x46.
        if (channel == 0) ctc_vector = value & 0xF8;
        return;
    }
    ctc_schedule();
}

void model1io2::ctc_schedule() {
    ctc_next = ~uint64_t{0};
    for (const ctc_channel& c : ctc)
        if (c.running) ctc_next = std::min(ctc_next, c.next);
}

void model1io2::ctc_advance() {
    for (unsigned i = 0; i < 4; ++i) {
        ctc_channel& c = ctc[i];
        if (!c.running || c.next > cpu.cycles) continue;
        // Channels are taken in order, so the lowest wins when several expire together. An expiry
        // that finds an interrupt pending raises none, but its period still moves on.
        if ((c.control & 0x80) && !cpu.int_pending) z80_gen_int(&cpu, static_cast<uint8_t>(ctc_vector + 2 * i));
        // Added to the old expiry, not to the current cycle, so the instruction's overshoot does
        // not stretch the period.
        c.next += c.constant * prescaler(c);
    }
    ctc_schedule();
}

uint8_t model1io2::ctc_read(unsigned channel) {
    const ctc_channel& c = ctc[channel & 3];
    if (!c.running) return static_cast<uint8_t>(c.constant);
    const uint64_t p = prescaler(c);
    const uint64_t left = c.next > cpu.cycles ? c.next - cpu.cycles : 0;
    // Rounds up to give the down counter: with a prescaler of 16, 1590 cycles left read as 100 and
    // 1584 as 99. A full count of 256 reads as 0.
    return static_cast<uint8_t>((left + p - 1) / p);
}
