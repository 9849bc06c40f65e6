#pragma once
// The two low-level I/O boards. Each runs the game's I/O program on a Z80
// and talks to the main board through the 2 KB I/O window it shares: an I/O
// chip of seven 8-bit ports with a command interface into that window, a
// serial analog-to-digital converter and a 93C46 serial EEPROM.
//
// model1io is the Model 1 I/O board (Z80 at 4 MHz); model1io2 the advanced
// one (Z80 at 9.8304 MHz with a Z80 CTC timer). The main board writes the
// inputs into the shared block before each 41-microsecond run and reads the
// output latch after it; both boards lay that block out the same way.
#include <array>
#include <cstdint>
#include <vector>

#include "lib/z80/z80.h"

// The first 140 bytes of both I/O boards, laid out the same way.
struct model1io_inputs {
    uint8_t digital[3];
    uint8_t analog[8];
    uint8_t output_latch;
    uint16_t eeprom[64];  // the 93C46, host byte order
};
static_assert(sizeof(model1io_inputs) == 140);

// How one board wires its I/O chip, ADC and EEPROM, and how fast it runs.
struct model1io_wiring;

// What the two boards share: the block, the memories, the Z80, the I/O chip,
// the ADC and the EEPROM. Only the derived boards are made.
class model1io_board {
public:
    model1io_inputs inputs{};
    std::vector<uint8_t> rom;
    std::vector<uint8_t> ram;
    uint8_t* shared_ram;  // the main board's 2048-byte I/O window, not owned
    z80_cpu cpu{};
    double cycle_carry = 0.0;
    uint64_t now = 0;  // the Z80's cycle count at the last memory access: the EEPROM's clock

    // I/O chip and ADC.
    uint8_t port_latch[7] = {};
    uint8_t direction = 0;  // bit set: that port is an input
    uint8_t data_reg = 0;
    uint8_t command = 0;
    uint16_t address = 0;
    uint8_t adc_bank = 0;
    uint8_t adc_shift = 0;

    // 93C46 EEPROM: 0 idle, 1 selected, 2 command, 3 reading, 4 writing, 5 busy.
    int32_t ee_state = 0;
    int32_t ee_cs_level = 0;
    int32_t ee_clk_level = 0;
    int32_t ee_di = 0;
    int32_t ee_command = 0;
    int32_t ee_shift = 0;
    int32_t ee_count = 0;
    int32_t ee_write_all = 0;
    int32_t ee_address = 0;
    uint8_t ee_locked = 1;
    uint64_t ee_busy_until = 0;
    uint64_t ee_cs_time = 0;

    // I/O chip register r (0-15).
    uint8_t io_r(unsigned r);
    void io_w(unsigned r, uint8_t value);
    // EEPROM pins.
    void ee_cs(int level);
    void ee_clk(int level);
    int ee_do() const;

protected:
    model1io_board(const model1io_wiring& wiring, const std::vector<uint8_t>& image, uint8_t* shared);
    void reset_chips();
    uint8_t adc_read();
    void adc_start(unsigned address);
    // Steps the Z80 for that long; `after_step` runs after each instruction.
    template <class After>
    void run_for(double microseconds, After after_step);

private:
    const model1io_wiring& wiring;
    void port_effects(unsigned port);
    uint8_t port_input(unsigned port) const;
    void ee_command_done();
    void ee_busy(uint32_t cycles);
};

class model1io : public model1io_board {
public:
    // Everything that changes while the board runs, the EEPROM words included.
    struct state {
        model1io_inputs inputs;
        std::array<uint8_t, 0x2000> ram;
        z80_cpu cpu;
        double cycle_carry;
        uint64_t now;
        uint8_t port_latch[7];
        uint8_t direction, data_reg, command;
        uint16_t address;
        uint8_t adc_bank, adc_shift;
        int32_t ee_state, ee_cs_level, ee_clk_level, ee_di, ee_command, ee_shift, ee_count, ee_write_all,
            ee_address;
        uint8_t ee_locked;
        uint64_t ee_busy_until, ee_cs_time;
    };

    model1io(const std::vector<uint8_t>& rom, uint8_t* shared_ram);
    void reset();
    void run(double microseconds);
    uint8_t mem_r(uint16_t address);
    void mem_w(uint16_t address, uint8_t value);

    state save_state() const;
    // Restores the registers; the Z80 keeps this board's own bus callbacks.
    void load_state(const state& s);
    // Whether a running board could hold the state's values (its cycle carry,
    // the EEPROM's address, state and bit count).
    static bool holds(const state& s);

private:
    void install_bus();
};

class model1io2 : public model1io_board {
public:
    struct ctc_channel {
        uint8_t control = 0;
        uint16_t constant = 256;
        uint64_t next = 0;  // Z80 cycle of the next event
        uint8_t waiting = 0;  // for a time constant
        uint8_t running = 0;
    };

    model1io2(const std::vector<uint8_t>& rom, uint8_t* shared_ram);
    void reset();
    void run(double microseconds);
    uint8_t mem_r(uint16_t address);
    void mem_w(uint16_t address, uint8_t value);
    uint8_t port_r(uint16_t port);
    void port_w(uint16_t port, uint8_t value);

    uint8_t ctc_read(unsigned channel);
    void ctc_write(unsigned channel, uint8_t value);
    void ctc_schedule();
    void ctc_advance();

    int32_t poll_count = 0;
    ctc_channel ctc[4];
    uint8_t ctc_vector = 0;
    uint64_t ctc_next = ~uint64_t{0};

private:
    void install_bus();
};
