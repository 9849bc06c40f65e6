#pragma once
// Fujitsu MB86233 floating-point DSP, instruction level. The Model 1 board runs
// its TGP geometry program on it. Every memory access goes through
// mb86233_bus; a data read the bus cannot serve yet (an empty input FIFO)
// stalls the core: the instruction is abandoned with nothing changed and the
// core returns to its host, which runs it again once the data is there.
#include <cstdint>
#include <string_view>

class mb86233_device;

class mb86233_bus {
public:
    virtual ~mb86233_bus() = default;
    virtual uint32_t read_program(uint16_t address) = 0;
    // May mark the core stalled (set both mb86233_device::stall and ::stalled).
    virtual uint32_t read_data(uint16_t address) = 0;
    virtual void write_data(uint16_t address, uint32_t value) = 0;
    virtual uint32_t read_io(uint16_t address) = 0;
    virtual void write_io(uint16_t address, uint32_t value) = 0;
    virtual uint32_t read_external(unsigned reg) { (void)reg; return 0; }
    virtual void write_external(unsigned reg, uint32_t value) { (void)reg; (void)value; }
    // An instruction the core does not model (the diagnostic's text, without
    // its newline); the core carries on as the diagnostic says.
    virtual void unhandled(std::string_view text) { (void)text; }
};

// Diagnostics for instructions the core does not know; printed on standard
// error only while logging is on (MB86233_LOG set at start, or set_logging).
void mb86233_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
namespace mb86233 {
bool logging();
void set_logging(bool on);
}

class mb86233_device {
public:
    // Status bits.
    static constexpr uint32_t ST_ZERO = 1u << 1;
    static constexpr uint32_t ST_NEGATIVE = 1u << 3;
    static constexpr uint32_t ST_C0_EXPIRED = 1u << 30;
    static constexpr uint32_t ST_C1_EXPIRED = 1u << 31;

    // Saved state: a copy of every member below except the bus.
    struct state {
        uint32_t st, a, b, d, p, alu_mask, alu_flags, alu_result, alu_product;
        uint16_t ppc, pc, latch8, b0, b1, x0, x1, i0, i1, mask;
        uint16_t pcs[4];
        uint16_t latch60, mode;
        uint8_t repeat, latch52, c0, c1, shift, mask_bits;
        int32_t cycles_left;
        bool stalled, stall;
        uint8_t inputs[4];
        bool operator==(const state&) const = default;
    };

    explicit mb86233_device(mb86233_bus* bus = nullptr) : bus(bus) {}

    void reset();
    // Runs for `cycles` cycles or until a read stalls; returns the cycles used
    // (one more than the budget when the last instruction took two). The host's
    // floating-point rounding mode is the same afterwards as before.
    int run(int cycles);
    // The host rounding mode (FE_*) for mode bits 1-2.
    int host_rounding() const;

    state save_state() const;
    void load_state(const state& s);

    // Single-precision pattern fields.
    static uint32_t get_exp(uint32_t value) { return (value >> 23) & 0xFF; }
    static uint32_t set_exp(uint32_t value, uint32_t e) { return (value & ~0x7F800000u) | ((e & 0xFF) << 23); }
    static uint32_t get_mant(uint32_t value) {
        return (value & 0x807FFFFFu) | ((value & 0x80000000u) ? 0x7F800000u : 0);
    }
    static uint32_t set_mant(uint32_t value, uint32_t m) {
        return (value & 0x7F800000u) | (m & 0x7FFFFFu) | ((m & 0x800000u) << 8);
    }

    void pcs_push();
    void pcs_pop();

    void alu_pre(unsigned op);
    void alu_update_st() { st = (st & ~alu_mask) | alu_flags; }
    void alu_post_1(unsigned op);
    void alu_post_2(unsigned op);

    uint16_t ea_pre_0(uint32_t field) const;
    void ea_post_0(uint32_t field);
    uint16_t ea_pre_1(uint32_t field) const;
    void ea_post_1(uint32_t field);

    uint32_t read_reg(unsigned r);
    void write_reg(unsigned r, uint32_t value);

    void write_mem_internal_1(uint32_t field, uint32_t value, bool bank_b);
    void write_mem_io_1(uint32_t field, uint32_t value);

    void execute_run();

    mb86233_bus* bus = nullptr;
    bool stalled = false;
    int32_t cycles_left = 0;
    uint32_t st = 0;
    uint32_t a = 0, b = 0, d = 0, p = 0;
    uint32_t alu_mask = 0, alu_flags = 0, alu_result = 0, alu_product = 0;
    uint16_t ppc = 0;
    uint16_t pc = 0;
    uint16_t latch8 = 0;
    uint16_t b0 = 0, b1 = 0;
    uint16_t x0 = 0, x1 = 0;
    uint16_t i0 = 0, i1 = 0;
    uint16_t mask = 0;
    uint16_t pcs[4] = {};
    uint16_t latch60 = 0;
    uint16_t mode = 0;
    uint8_t repeat = 0;
    uint8_t latch52 = 0;
    uint8_t c0 = 0, c1 = 0;
    uint8_t shift = 0;
    uint8_t mask_bits = 0;
    uint8_t inputs[4] = {};
    bool stall = false;

private:
    enum class outcome { next, no_repeat, stalled };
    outcome execute(uint32_t opcode);
    outcome execute_branch(uint32_t opcode);
    bool condition(unsigned cond) const;
    uint32_t read_ea_data(uint32_t field, bool second, bool bank_b);
    uint32_t* float_register(unsigned r, unsigned& view);
    // The diagnostic of an instruction the core does not model: logged while
    // logging is on, and always told to the bus.
    void unhandled(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};
