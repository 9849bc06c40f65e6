#pragma once
// NEC V60 interpreter: register file, PSW with stack-pointer banking, the
// five addressing-mode decoder families, one handler per opcode selected
// through static tables, maskable and non-maskable interrupts and a flat
// cost of 8 cycles per instruction, against an abstract bus.
//
// The device has no virtual operations and no constructor logic: its owner
// fills in the first eleven members (cycle_counter ... reset_address) and
// then calls reset(). A recompiler drives the same object through
// s_OpCodeTable, reg[], the flag bytes, irq_line, irq_taken, v60_try_irq and
// cycle_counter, so their places and meanings are part of the interface.
#include <cstdint>
#include <functional>

// The V60's view of the world. Addresses are 24 bits wide in use. The
// virtual slots are in a fixed order (a recompiler may call through them).
class v60_bus {
public:
    // Direct read pages: 64 KiB pages of the 24-bit program space whose bytes
    // the CPU may read straight from host memory, for instruction fetches and
    // program-space data reads. A page is set only where a read has no side
    // effect and no hook (plain ROM and RAM); null pages, addresses past 24
    // bits and accesses that cross a page end go through the slots. The bus
    // keeps the pages current (a bank switch, a hook installed).
    static constexpr unsigned PAGE_BITS = 16;
    static constexpr uint32_t PAGE_SIZE = uint32_t(1) << PAGE_BITS;
    static constexpr unsigned PAGE_COUNT = 1u << (24 - PAGE_BITS);
    const uint8_t* read_page[PAGE_COUNT] = {};
    uint32_t fetch_index = ~uint32_t(0);  // page of fetch_base; none while ~0
    const uint8_t* fetch_base = nullptr;

    void clear_read_pages() {
        for (const uint8_t*& p : read_page) p = nullptr;
        pages_changed();
    }

    // To be called after any change of read_page: forgets the fetch page.
    void pages_changed() { fetch_index = ~uint32_t(0); }

    // T from little-endian bytes.
    template <class T> static T load_le(const uint8_t* p) {
        if constexpr (sizeof(T) == 1) return p[0];
        else if constexpr (sizeof(T) == 2) return T(p[0] | p[1] << 8);
        else return T(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }

    // A read of T little-endian bytes, through a direct page when one holds
    // the whole access.
    template <class T> [[gnu::always_inline]] T fast_read(uint32_t address) {
        const uint32_t index = address >> PAGE_BITS;
        const uint32_t offset = address & (PAGE_SIZE - 1);
        if (index < PAGE_COUNT && read_page[index] && offset <= PAGE_SIZE - sizeof(T)) {
            return load_le<T>(read_page[index] + offset);
        }
        if constexpr (sizeof(T) == 1) return read8(address);
        else if constexpr (sizeof(T) == 2) return read16(address);
        else return read32(address);
    }

    // An instruction-stream read: as fast_read, with the page of the last
    // fetch kept at hand, so that the address's page needs no table look-up
    // on the way to the byte (instructions follow one another in one page).
    template <class T> [[gnu::always_inline]] T fetch(uint32_t address) {
        const uint32_t index = address >> PAGE_BITS;
        const uint32_t offset = address & (PAGE_SIZE - 1);
        if (index != fetch_index) {
            if (index >= PAGE_COUNT || !read_page[index]) return fast_read<T>(address);
            fetch_index = index;
            fetch_base = read_page[index];
        }
        if (offset > PAGE_SIZE - sizeof(T)) return fast_read<T>(address);
        return load_le<T>(fetch_base + offset);
    }

    virtual ~v60_bus();
    virtual uint8_t read8(uint32_t address) = 0;
    virtual void write8(uint32_t address, uint8_t data) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual void write16(uint32_t address, uint16_t data) = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t data) = 0;
    // Byte and word I/O default to the halfword I/O slots.
    virtual uint8_t io_read8(uint32_t address);
    virtual void io_write8(uint32_t address, uint8_t data);
    virtual uint16_t io_read16(uint32_t address) = 0;
    virtual void io_write16(uint32_t address, uint16_t data) = 0;
    virtual uint32_t io_read32(uint32_t address);
    virtual void io_write32(uint32_t address, uint32_t data);
};

// One of the V60's two address spaces: program (io = false) or I/O.
struct v60_space {
    v60_bus* bus = nullptr;
    bool io = false;

    [[gnu::always_inline]] uint8_t read8(uint32_t a) const {
        return io ? bus->io_read8(a) : bus->fast_read<uint8_t>(a);
    }
    [[gnu::always_inline]] uint16_t read16(uint32_t a) const {
        return io ? bus->io_read16(a) : bus->fast_read<uint16_t>(a);
    }
    [[gnu::always_inline]] uint32_t read32(uint32_t a) const {
        return io ? bus->io_read32(a) : bus->fast_read<uint32_t>(a);
    }
    void write8(uint32_t a, uint8_t d) const { io ? bus->io_write8(a, d) : bus->write8(a, d); }
    void write16(uint32_t a, uint16_t d) const { io ? bus->io_write16(a, d) : bus->write16(a, d); }
    void write32(uint32_t a, uint32_t d) const { io ? bus->io_write32(a, d) : bus->write32(a, d); }
};

// printf-style. v60_fatal prints the message and a newline to standard error
// (the log), hands the message to the fatal handler and ends the program with
// exit code 1 (no core dump: junk code is bad input, not a crash of ours);
// v60_log prints (no newline added) only while V60_LOG is set.
[[noreturn]] void v60_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void v60_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows a fatal message to the player (the program's message box). It may
// also leave by throwing, which a test or fuzzing harness uses to go on.
// Null: no handler. Set once at start, before the V60 runs.
using v60_fatal_handler = void (*)(const char* message);
void v60_set_fatal_handler(v60_fatal_handler handler);

// The addressing-mode decoders, one member per mode and family. The family
// prefixes are am1 (read), bam1 (bit read), am2 (address), bam2 (bit
// address), am3 (write).
#define V60_AM_MODES(X)                                                                        \
    X(Displacement8) X(Displacement16) X(Displacement32) X(RegisterIndirect)                   \
    X(DisplacementIndirect8) X(DisplacementIndirect16) X(DisplacementIndirect32) X(Group7)     \
    X(DoubleDisplacement8) X(DoubleDisplacement16) X(DoubleDisplacement32) X(Register)         \
    X(Autoincrement) X(Autodecrement) X(Group6) X(Error1)                                      \
    X(ImmediateQuick) X(PCDisplacement8) X(PCDisplacement16) X(PCDisplacement32)               \
    X(DirectAddress) X(Immediate) X(Error2) X(PCDisplacementIndirect8)                         \
    X(PCDisplacementIndirect16) X(PCDisplacementIndirect32) X(DirectAddressDeferred)           \
    X(PCDoubleDisplacement8) X(PCDoubleDisplacement16) X(PCDoubleDisplacement32)               \
    X(DisplacementIndexed8) X(DisplacementIndexed16) X(DisplacementIndexed32)                  \
    X(RegisterIndirectIndexed) X(DisplacementIndirectIndexed8) X(DisplacementIndirectIndexed16) \
    X(DisplacementIndirectIndexed32) X(Group7a) X(Error4) X(PCDisplacementIndexed8)            \
    X(PCDisplacementIndexed16) X(PCDisplacementIndexed32) X(DirectAddressIndexed) X(Error5)    \
    X(PCDisplacementIndirectIndexed8) X(PCDisplacementIndirectIndexed16)                       \
    X(PCDisplacementIndirectIndexed32) X(DirectAddressDeferredIndexed) X(Error6)

#define V60_AM_DECLARE_ONE(prefix, mode) uint32_t prefix##mode();
#define V60_AM_DECLARE_AM1(mode) V60_AM_DECLARE_ONE(am1, mode)
#define V60_AM_DECLARE_BAM1(mode) V60_AM_DECLARE_ONE(bam1, mode)
#define V60_AM_DECLARE_AM2(mode) V60_AM_DECLARE_ONE(am2, mode)
#define V60_AM_DECLARE_BAM2(mode) V60_AM_DECLARE_ONE(bam2, mode)
#define V60_AM_DECLARE_AM3(mode) V60_AM_DECLARE_ONE(am3, mode)

class v60_device {
public:
    using handler = uint32_t (v60_device::*)();
    using reg_handler = uint32_t (v60_device::*)(int reg_number);
    using am_decoder = uint32_t (v60_device::*)();

    // Register numbers.
    enum : int {
        R_AP = 29, R_FP = 30, R_SP = 31, R_PC = 32, R_PSW = 33,
        R_ISP = 36, R_L0SP = 37, R_L1SP = 38, R_L2SP = 39, R_L3SP = 40,
        R_SBR = 41, R_TR = 42, R_SYCW = 43, R_TKCW = 44, R_PIR = 45,
        R_PSW2 = 51, REGISTER_COUNT = 68,
    };

    // ---- Set by the owner before the first reset ----
    int32_t* cycle_counter = nullptr;                   // counter in use (own_cycles normally)
    std::function<int32_t()> irq_acknowledge;           // vector = result + 64; empty: 64
    std::function<void(uint32_t)> instruction_hook;     // called by run() before each instruction
    std::function<void(int32_t, uint32_t, uint32_t)> interrupt_hook; // (vector, old PC, new PC)
    uint8_t irq_taken = 0;                              // set by every interrupt entry
    v60_bus* fetch_bus = nullptr;                       // opcode and instruction-field fetches
    v60_space program_space;
    v60_space io_space;
    v60_space* program = nullptr;                       // every data access
    v60_space* io = nullptr;                            // IN and OUT
    int32_t reset_address = 0;

    // ---- CPU state ----
    uint32_t reg[REGISTER_COUNT] = {};
    // Flags live apart from PSW so arithmetic never rebuilds it; 0 = clear.
    uint8_t flag_cy = 0, flag_ov = 0, flag_s = 0, flag_z = 0;
    uint8_t irq_line = 0;   // 0 none, 1 held level, other: one-shot request
    uint8_t nmi_line = 0;
    uint32_t prev_pc = 0;
    int32_t own_cycles = 0;
    uint32_t io_retry = 0;  // set by the bus when an IN read has no data yet

    // ---- Decoder scratch ----
    uint32_t m_operand1 = 0, m_operand2 = 0;
    uint8_t m_operand1_is_reg = 0, m_operand2_is_reg = 0;
    uint8_t m_format_byte = 0;
    uint32_t m_length1 = 0, m_length2 = 0;
    uint8_t m_sub_opcode = 0;
    uint32_t m_bit_offset1 = 0, m_bit_offset2 = 0;
    uint8_t m_amflag = 0;
    uint32_t m_am_value = 0;
    uint32_t m_am_bit_offset = 0;
    uint32_t m_am_length1 = 0, m_am_length2 = 0;
    uint32_t m_mode_address = 0;
    uint8_t m_mode_m = 0;
    uint8_t m_mode_byte = 0, m_mode_byte2 = 0;
    uint8_t m_write_byte = 0;
    uint16_t m_write_half = 0;
    uint32_t m_write_word = 0;
    uint8_t m_operand_size = 0; // 0 byte, 1 half, 2 word, 3 double, 10 bit string, 11 bit field

    // ---- Long strings ----
    // A string or bit-string instruction handles at most string_step_elements
    // elements (bits) per execution. A longer one keeps its place here and
    // returns 0, so it runs again, 8 cycles each time, with interrupts taken
    // in between: a count of 2^32 no longer holds the host inside one step,
    // and counts up to the limit run exactly as before. The place is keyed by
    // PC and SP, so an interrupt handler's own instructions neither take it
    // up nor lose it (unless one of them is a long string too).
    struct string_progress {
        uint8_t active;
        uint8_t phase;   // the fill after the copy
        uint8_t opcode, sub_opcode; // the instruction's own, in case it overwrote itself
        uint32_t pc, sp;
        uint32_t done;   // elements finished in this phase
        uint32_t s, d;   // bit strings: the current source and destination bytes' addresses
        uint8_t ps, pd;  // and bit positions
        uint8_t x, y;    // and the bytes read there
        // The decoded operands, which other instructions overwrite meanwhile.
        uint32_t operand1, operand2, length1, length2, am_length1, am_length2, bit_offset1, bit_offset2;
    };
    string_progress string_state{};
    uint32_t string_step_elements = 256;

    // Saved-state record: the device without its pointers and hooks.
    struct state {
        uint32_t reg[REGISTER_COUNT];
        uint8_t flag_cy, flag_ov, flag_s, flag_z;
        uint8_t irq_line, nmi_line;
        uint32_t prev_pc;
        int32_t own_cycles;
        uint32_t io_retry;
        int32_t cycles; // the count behind cycle_counter
        uint32_t m_operand1, m_operand2;
        uint8_t m_operand1_is_reg, m_operand2_is_reg;
        uint8_t m_format_byte;
        uint32_t m_length1, m_length2;
        uint8_t m_sub_opcode;
        uint32_t m_bit_offset1, m_bit_offset2;
        uint8_t m_amflag;
        uint32_t m_am_value, m_am_bit_offset, m_am_length1, m_am_length2, m_mode_address;
        uint8_t m_mode_m, m_mode_byte, m_mode_byte2, m_write_byte;
        uint16_t m_write_half;
        uint32_t m_write_word;
        uint8_t m_operand_size;
        uint8_t irq_taken;
        string_progress string_state;
    };

    // ---- Operations ----
    void reset();
    int32_t run(int32_t cycles);
    uint32_t step();
    // After a branch to itself (BR onto its own address): such a loop changes
    // nothing but the time, and no interrupt can be taken before the slice
    // ends unless one is waiting now (only the bus's owner raises the line,
    // between slices), so the turns left in a positive `balance` are spent
    // at once, leaving the count the turns one by one would have left. Every
    // run loop (this one's and the recompiler's) idles the same way.
    void spend_idle_turns(int32_t& balance) const;
    void set_irq_line(int32_t state);
    void set_nmi_line(int32_t state);
    void v60_try_irq();
    void v60_do_irq(int32_t vector);
    state save_state() const;
    void load_state(const state& s);
    // Whether a running V60 could hold the record's values: cycle counts
    // within a few slices of 0, a long string's bit positions within a byte.
    static bool holds(const state& s);

    uint32_t& PC() { return reg[R_PC]; }
    uint32_t& SP() { return reg[R_SP]; }
    uint32_t& PSW() { return reg[R_PSW]; }

    uint32_t v60ReadPSW();
    void v60WritePSW(uint32_t value);
    void v60SaveStack();
    void v60ReloadStack();
    uint32_t v60_update_psw_for_exception(int is_interrupt, int level);

    // ---- Addressing-mode dispatchers (return the field length) ----
    // The caller sets m_operand_size, m_mode_m and m_mode_address (and the
    // value to store for WriteAM).
    uint32_t ReadAM() { return dispatch_am_quick<AM_READ>(); }
    uint32_t BitReadAM() { return dispatch_am(s_BAMTable1); }
    uint32_t ReadAMAddress() { return dispatch_am_quick<AM_ADDRESS>(); }
    uint32_t BitReadAMAddress() { return dispatch_am(s_BAMTable2); }
    uint32_t WriteAM() { return dispatch_am_quick<AM_WRITE>(); }
    uint32_t dispatch_am(const am_decoder (&table)[2][8]) {
        m_mode_m = m_mode_m != 0;
        m_mode_byte = fetch_bus->fetch<uint8_t>(m_mode_address);
        return (this->*table[m_mode_m][m_mode_byte >> 5])();
    }

    // The same for the read, address and write families, with the commonest
    // operands (a register, an 8-bit displacement from a register, a quick
    // immediate) decoded in place: the same results as their table entries,
    // without the calls through the tables.
    enum am_family { AM_READ, AM_ADDRESS, AM_WRITE };
    template <am_family F> [[gnu::always_inline]] uint32_t dispatch_am_quick() {
        m_mode_m = m_mode_m != 0;
        const uint8_t mode = fetch_bus->fetch<uint8_t>(m_mode_address);
        m_mode_byte = mode;
        if (m_mode_m && (mode >> 5) == 3) {
            uint32_t& r = reg[mode & 0x1F];
            if constexpr (F == AM_READ) {
                switch (m_operand_size) {
                case 0: m_am_value = r & 0xFF; break;
                case 1: m_am_value = r & 0xFFFF; break;
                case 2: m_am_value = r; break;
                default: break;
                }
            } else if constexpr (F == AM_ADDRESS) {
                m_amflag = 1;
                m_am_value = mode & 0x1F;
            } else {
                switch (m_operand_size) {
                case 0: r = (r & ~0xFFu) | m_write_byte; break;
                case 1: r = (r & ~0xFFFFu) | m_write_half; break;
                case 2: r = m_write_word; break;
                default: break;
                }
            }
            return 1;
        }
        if (!m_mode_m && (mode >> 5) == 0) {
            // An 8-bit displacement from a register.
            const uint32_t a = reg[mode & 0x1F] + uint32_t(int32_t(int8_t(fetch_bus->fetch<uint8_t>(m_mode_address + 1))));
            constexpr uint32_t mask = 0xFFFFFF;
            if constexpr (F == AM_READ) {
                switch (m_operand_size) {
                case 0: m_am_value = program->read8(a & mask); break;
                case 1: m_am_value = program->read16(a & mask); break;
                case 2: m_am_value = program->read32(a & mask); break;
                default: break;
                }
            } else if constexpr (F == AM_ADDRESS) {
                m_amflag = 0;
                m_am_value = a;
            } else {
                switch (m_operand_size) {
                case 0: program->write8(a & mask, m_write_byte); break;
                case 1: program->write16(a & mask, m_write_half); break;
                case 2: program->write32(a & mask, m_write_word); break;
                default: break;
                }
            }
            return 2;
        }
        if constexpr (F != AM_WRITE) {
            if (!m_mode_m && (mode >> 4) == 0xE) {
                if constexpr (F == AM_ADDRESS) m_amflag = 0;
                m_am_value = mode & 0x0F;
                return 1;
            }
        }
        const am_decoder (&table)[2][8] = F == AM_READ ? s_AMTable1 : F == AM_ADDRESS ? s_AMTable2 : s_AMTable3;
        return (this->*table[m_mode_m][mode >> 5])();
    }

    V60_AM_MODES(V60_AM_DECLARE_AM1)
    V60_AM_MODES(V60_AM_DECLARE_BAM1)
    V60_AM_MODES(V60_AM_DECLARE_AM2)
    V60_AM_MODES(V60_AM_DECLARE_BAM2)
    V60_AM_MODES(V60_AM_DECLARE_AM3)

    // Main table [m][mode byte >> 5], group 7 [byte & 0x1F], group 6
    // [second byte >> 5], group 7a [second byte & 0x0F].
    static const am_decoder s_AMTable1[2][8], s_AMTable1_G7[32], s_AMTable1_G6[8], s_AMTable1_G7a[16];
    static const am_decoder s_BAMTable1[2][8], s_BAMTable1_G7[32], s_BAMTable1_G6[8], s_BAMTable1_G7a[16];
    static const am_decoder s_AMTable2[2][8], s_AMTable2_G7[32], s_AMTable2_G6[8], s_AMTable2_G7a[16];
    static const am_decoder s_BAMTable2[2][8], s_BAMTable2_G7[32], s_BAMTable2_G6[8], s_BAMTable2_G7a[16];
    static const am_decoder s_AMTable3[2][8], s_AMTable3_G7[32], s_AMTable3_G6[8], s_AMTable3_G7a[16];

    // ---- Opcode tables ----
    static const handler s_OpCodeTable[256];
    static const handler s_Op58Table[32], s_Op59Table[32], s_Op5ATable[32], s_Op5BTable[32];
    static const handler s_Op5CTable[32], s_Op5DTable[32], s_Op5FTable[32];
    static const reg_handler s_OpC6Table[8], s_OpC7Table[8];

    // ---- Operand decoding of the two-operand formats ----
    // (Defined in cpu/v60_internal.h.)
    inline void F12DecodeFirstOperand(am_decoder decoder1, uint8_t size1);
    inline void F12DecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2);
    inline void F12WriteSecondOperand(uint8_t size2);
    inline void F2DecodeFirstOperand(am_decoder decoder, uint8_t size);
    inline void F2DecodeSecondOperand(am_decoder decoder, uint8_t size);
    inline void F2WriteSecondOperand(uint8_t size);
    // Layouts of the string, bit and decimal instructions: 7a (operand,
    // length, operand, length), 7b (operand, length, operand), 7c (operand,
    // operand, length).
    void F7aDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2);
    void F7bDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2);
    void F7bDecodeFirstOperand(am_decoder decoder1, uint8_t size1);
    void F7bWriteSecondOperand(uint8_t size2);
    void F7cDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2);

    // ---- Handlers: integer data ----
    uint32_t opADDB(); uint32_t opADDH(); uint32_t opADDW();
    uint32_t opADDCB(); uint32_t opADDCH(); uint32_t opADDCW();
    uint32_t opSUBB(); uint32_t opSUBH(); uint32_t opSUBW();
    uint32_t opSUBCB(); uint32_t opSUBCH(); uint32_t opSUBCW();
    uint32_t opCMPB(); uint32_t opCMPH(); uint32_t opCMPW();
    uint32_t opANDB(); uint32_t opANDH(); uint32_t opANDW();
    uint32_t opORB(); uint32_t opORH(); uint32_t opORW();
    uint32_t opXORB(); uint32_t opXORH(); uint32_t opXORW();
    uint32_t opNOTB(); uint32_t opNOTH(); uint32_t opNOTW();
    uint32_t opNEGB(); uint32_t opNEGH(); uint32_t opNEGW();
    uint32_t opMULB(); uint32_t opMULH(); uint32_t opMULW();
    uint32_t opMULUB(); uint32_t opMULUH(); uint32_t opMULUW();
    uint32_t opMULX(); uint32_t opMULUX();
    uint32_t opDIVB(); uint32_t opDIVH(); uint32_t opDIVW();
    uint32_t opDIVUB(); uint32_t opDIVUH(); uint32_t opDIVUW();
    uint32_t opDIVX(); uint32_t opDIVUX();
    uint32_t opREMB(); uint32_t opREMH(); uint32_t opREMW();
    uint32_t opREMUB(); uint32_t opREMUH(); uint32_t opREMUW();
    uint32_t opSHAB(); uint32_t opSHAH(); uint32_t opSHAW();
    uint32_t opSHLB(); uint32_t opSHLH(); uint32_t opSHLW();
    uint32_t opROTB(); uint32_t opROTH(); uint32_t opROTW();
    uint32_t opROTCB(); uint32_t opROTCH(); uint32_t opROTCW();
    uint32_t opTEST1(); uint32_t opSET1(); uint32_t opCLR1(); uint32_t opNOT1();
    uint32_t opMOVB(); uint32_t opMOVH(); uint32_t opMOVW();
    uint32_t opMOVSBH(); uint32_t opMOVSBW(); uint32_t opMOVSHW();
    uint32_t opMOVZBH(); uint32_t opMOVZBW(); uint32_t opMOVZHW();
    uint32_t opMOVTHB(); uint32_t opMOVTWB(); uint32_t opMOVTWH();
    uint32_t opMOVEAB(); uint32_t opMOVEAH(); uint32_t opMOVEAW();
    uint32_t opXCHB(); uint32_t opXCHH(); uint32_t opXCHW();
    uint32_t opMOVD(); uint32_t opRVBIT(); uint32_t opRVBYT(); uint32_t opSETF();
    uint32_t opINB(); uint32_t opINH(); uint32_t opINW();
    uint32_t opOUTB(); uint32_t opOUTH(); uint32_t opOUTW();
    uint32_t opLDPR(); uint32_t opSTPR(); uint32_t opUPDPSWW(); uint32_t opUPDPSWH();
    uint32_t opLDTASK(); uint32_t opCHLVL();
    uint32_t opCHKAR(); uint32_t opCHKAW(); uint32_t opCHKAE(); uint32_t opCALL();

    // ---- Handlers: control, branch and system ----
    uint32_t opHALT(); uint32_t opCLRTLBA(); uint32_t opBSR(); uint32_t opBRK(); uint32_t opBRKV();
    uint32_t opRSR(); uint32_t opTRAPFL(); uint32_t opDISPOSE(); uint32_t opNOP(); uint32_t opUNHANDLED();
    uint32_t opBV8(); uint32_t opBNV8(); uint32_t opBL8(); uint32_t opBNL8(); uint32_t opBE8(); uint32_t opBNE8();
    uint32_t opBNH8(); uint32_t opBH8(); uint32_t opBN8(); uint32_t opBP8(); uint32_t opBR8();
    uint32_t opBLT8(); uint32_t opBGE8(); uint32_t opBLE8(); uint32_t opBGT8();
    uint32_t opBV16(); uint32_t opBNV16(); uint32_t opBL16(); uint32_t opBNL16(); uint32_t opBE16();
    uint32_t opBNE16(); uint32_t opBNH16(); uint32_t opBH16(); uint32_t opBN16(); uint32_t opBP16();
    uint32_t opBR16(); uint32_t opBLT16(); uint32_t opBGE16(); uint32_t opBLE16(); uint32_t opBGT16();
    uint32_t opDECB_0(); uint32_t opDECB_1(); uint32_t opDECH_0(); uint32_t opDECH_1();
    uint32_t opDECW_0(); uint32_t opDECW_1(); uint32_t opJMP_0(); uint32_t opJMP_1();
    uint32_t opINCB_0(); uint32_t opINCB_1(); uint32_t opINCH_0(); uint32_t opINCH_1();
    uint32_t opINCW_0(); uint32_t opINCW_1(); uint32_t opPREPARE_0(); uint32_t opPREPARE_1();
    uint32_t opTASI_0(); uint32_t opTASI_1(); uint32_t opRET_0(); uint32_t opRET_1();
    uint32_t opPOPM_0(); uint32_t opPOPM_1(); uint32_t opPOP_0(); uint32_t opPOP_1();
    uint32_t opJSR_0(); uint32_t opJSR_1(); uint32_t opRETIU_0(); uint32_t opRETIU_1();
    uint32_t opPUSHM_0(); uint32_t opPUSHM_1(); uint32_t opPUSH_0(); uint32_t opPUSH_1();
    uint32_t opTESTB_0(); uint32_t opTESTB_1(); uint32_t opTESTH_0(); uint32_t opTESTH_1();
    uint32_t opTESTW_0(); uint32_t opTESTW_1(); uint32_t opGETPSW_0(); uint32_t opGETPSW_1();
    uint32_t opTRAP_0(); uint32_t opTRAP_1(); uint32_t opRETIS_0(); uint32_t opRETIS_1();
    uint32_t opSTTASK_0(); uint32_t opSTTASK_1(); uint32_t opCLRTLB_0(); uint32_t opCLRTLB_1();
    uint32_t opDECB(); uint32_t opDECH(); uint32_t opDECW(); uint32_t opJMP();
    uint32_t opINCB(); uint32_t opINCH(); uint32_t opINCW(); uint32_t opPREPARE();
    uint32_t opTASI(); uint32_t opRET(); uint32_t opPOPM(); uint32_t opPOP(); uint32_t opJSR();
    uint32_t opRETIU(); uint32_t opPUSHM(); uint32_t opPUSH(); uint32_t opTESTB(); uint32_t opTESTH();
    uint32_t opTESTW(); uint32_t opGETPSW(); uint32_t opTRAP(); uint32_t opRETIS(); uint32_t opSTTASK();
    uint32_t opCLRTLB();
    uint32_t opC6(); uint32_t opC7();
    uint32_t opDBV(int r); uint32_t opDBL(int r); uint32_t opDBE(int r); uint32_t opDBNH(int r);
    uint32_t opDBN(int r); uint32_t opDBR(int r); uint32_t opDBLT(int r); uint32_t opDBLE(int r);
    uint32_t opDBNV(int r); uint32_t opDBNL(int r); uint32_t opDBNE(int r); uint32_t opDBH(int r);
    uint32_t opDBP(int r); uint32_t opTB(int r); uint32_t opDBGE(int r); uint32_t opDBGT(int r);
    uint32_t op58(); uint32_t op59(); uint32_t op5A(); uint32_t op5B(); uint32_t op5C();
    uint32_t op5D(); uint32_t op5F();
    uint32_t op58UNHANDLED(); uint32_t op59UNHANDLED(); uint32_t op5AUNHANDLED(); uint32_t op5BUNHANDLED();
    uint32_t op5CUNHANDLED(); uint32_t op5DUNHANDLED(); uint32_t op5FUNHANDLED();

    // ---- Handlers: floating point (5C, 5F rows) ----
    uint32_t opCMPF(); uint32_t opMOVFS(); uint32_t opNEGFS(); uint32_t opABSFS(); uint32_t opSCLFS();
    uint32_t opADDFS(); uint32_t opSUBFS(); uint32_t opMULFS(); uint32_t opDIVFS();
    uint32_t opCVTWS(); uint32_t opCVTSW();

    // ---- Handlers: strings, bit fields, bit strings, decimal (58-5D rows) ----
    uint32_t opCMPCB(); uint32_t opCMPCFB(); uint32_t opCMPCSB(); uint32_t opMOVCUB(); uint32_t opMOVCDB();
    uint32_t opMOVCFUB(); uint32_t opMOVCFDB(); uint32_t opMOVCSUB(); uint32_t opSCHCUB(); uint32_t opSCHCDB();
    uint32_t opSKPCUB(); uint32_t opSKPCDB();
    uint32_t opCMPCH(); uint32_t opCMPCFH(); uint32_t opCMPCSH(); uint32_t opMOVCUH(); uint32_t opMOVCDH();
    uint32_t opMOVCFUH(); uint32_t opMOVCFDH(); uint32_t opMOVCSUH(); uint32_t opSCHCUH(); uint32_t opSCHCDH();
    uint32_t opSKPCUH(); uint32_t opSKPCDH();
    uint32_t opADDDC(); uint32_t opSUBDC(); uint32_t opSUBRDC(); uint32_t opCVTDPZ(); uint32_t opCVTDZP();
    uint32_t opSCH0BSU(); uint32_t opSCH1BSU(); uint32_t opMOVBSU(); uint32_t opMOVBSD();
    uint32_t opEXTBFS(); uint32_t opEXTBFZ(); uint32_t opEXTBFL(); uint32_t opINSBFR(); uint32_t opINSBFL();
    // Bodies shared by the string rows (byte and halfword elements).
    uint32_t opCMPSTRB(bool fill, bool stop); uint32_t opCMPSTRH(bool fill, bool stop);
    uint32_t opMOVSTRUB(bool fill, bool stop); uint32_t opMOVSTRUH(bool fill, bool stop);
    uint32_t opMOVSTRDB(bool fill); uint32_t opMOVSTRDH(bool fill);
    uint32_t opSEARCHUB(bool search); uint32_t opSEARCHUH(bool search);
    uint32_t opSEARCHDB(bool search); uint32_t opSEARCHDH(bool search);
    uint32_t opSCHBS(uint32_t bit_sought);
};
