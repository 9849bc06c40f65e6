#pragma once
// A small V60 assembler for tests: instructions by mnemonic (with the size
// suffix: "add.w", "movs.bw", "inc.b", "nop"), operands by addressing mode,
// branches to labels. Tests then read as programs:
//
//   v60asm::assembler a(0x1000);
//   using namespace v60asm;
//   auto loop = a.bind_new();
//   a.op("add.w", imm(3), reg(1));
//   a.db("dbne", 2, loop);
//   a.op("mov.w", reg(1), at(0x2000));
//
// Floating-point instructions ("addf.s", "cvt.ws", "sclf.s") take two
// mode fields. Bit operands are plain modes: a displacement counts bits
// from its base, an index register holds a bit number.
//
// Encoding choices follow the usual V60 assembler conventions: a
// two-operand instruction takes the short form (register in the format
// byte) when either operand is a plain register, the first one when both
// are; immediates 0-15 use the one-byte quick form; displacements take the
// smallest signed width that holds them unless a width is given. Errors
// (unknown mnemonic, an operand the form cannot take, a branch out of
// range) throw std::invalid_argument.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace v60asm {

struct label {
    int id = -1;
};

struct operand {
    enum kind_t {
        REG, IMM, IND, INC, DEC, DISP, DISP_IND, DBL_DISP, PC_DISP, PC_DISP_IND, PC_DBL_DISP, ABS, ABS_IND, RAW,
    };
    kind_t kind = REG;
    int r = 0;              // register (base register of indexed forms)
    int64_t d1 = 0, d2 = 0; // displacements (d2: outer of double displacement)
    uint32_t value = 0;     // immediate or absolute address
    int width = 0;          // displacement width 8/16/32, 0 = smallest that fits
    bool long_imm = false;  // immediate: never the quick form
    int index = -1;         // index register, -1 = not indexed
    int target = -1;        // PC forms: label whose address d1 (d2 for double) is relative to
    bool m = false;         // RAW: the m bit
    std::vector<uint8_t> raw;
};

// The count byte of the string, bit and decimal instructions: a value
// 0-127, or a register whose whole content is the count.
struct length_byte {
    uint8_t byte;
};
length_byte count(uint8_t n);      // #n (0-127)
length_byte count_reg(int r);      // rN
length_byte length_raw(uint8_t b); // any byte (decimal patterns are taken as written)

// ---- Operands ----
operand reg(int r);                                     // r
operand imm(uint32_t v);                                // #v (quick form for 0-15)
operand imm_long(uint32_t v);                           // #v, always the full-size form
operand ind(int r);                                     // [r]
operand inc(int r);                                     // [r+]
operand dec(int r);                                     // [-r]
operand disp(int64_t d, int r, int width = 0);          // d[r]
operand disp_ind(int64_t d, int r, int width = 0);      // [d[r]]
operand dbl(int64_t d2, int64_t d1, int r, int width = 0); // d2[d1[r]]
operand pc_disp(int64_t d, int width = 0);              // d[pc], d counted from the opcode
operand pc_disp_ind(int64_t d, int width = 0);          // [d[pc]]
operand pc_dbl(int64_t d2, int64_t d1, int width = 0);  // d2[d1[pc]]
operand pc_to(label target);                            // the label's address, PC-relative (32-bit)
operand at(uint32_t address);                           // /address
operand at_ind(uint32_t address);                       // [/address]
operand indexed(operand base, int index_register);      // base(rX)
operand raw_mode(bool m, std::vector<uint8_t> bytes);   // any mode field, byte for byte

class assembler {
public:
    explicit assembler(uint32_t origin = 0);

    uint32_t origin() const { return m_origin; }
    uint32_t here() const { return m_origin + uint32_t(m_bytes.size()); }
    // The program; throws while a label used by a branch is still unbound.
    const std::vector<uint8_t>& bytes() const;

    assembler& op(std::string_view mnemonic);
    assembler& op(std::string_view mnemonic, const operand& a);
    assembler& op(std::string_view mnemonic, const operand& a, const operand& b);
    // String, bit and decimal instructions in their three layouts:
    // operand, count, operand, count ("movcu.b", "cmpc.h" ...);
    assembler& op(std::string_view mnemonic, const operand& a, length_byte n1, const operand& b, length_byte n2);
    // operand, count, operand ("schcu.b", "extbfz", "sch1bsu", "movbsu" ...);
    assembler& op(std::string_view mnemonic, const operand& a, length_byte n, const operand& b);
    // operand, operand, count or pattern ("insbfr", "adddc", "cvtd.pz" ...).
    assembler& op(std::string_view mnemonic, const operand& a, const operand& b, length_byte n);

    // "b<cc>", "br", "bsr" (suffix ".s"/".b" forces 8 bits, ".l"/".h" 16);
    // an unbound label gets the 16-bit form.
    assembler& branch(std::string_view mnemonic, label target);
    assembler& branch(std::string_view mnemonic, uint32_t target);
    // "db<cc>", "dbr", "tb": counter register, target.
    assembler& db(std::string_view mnemonic, int counter, label target);
    assembler& db(std::string_view mnemonic, int counter, uint32_t target);

    label new_label();
    void bind(label l);
    label bind_new();
    uint32_t address_of(label l) const;

    assembler& byte(uint8_t v);
    assembler& half(uint16_t v);
    assembler& word(uint32_t v);
    assembler& align(unsigned n);
    assembler& space(size_t n);

private:
    struct fixup {
        size_t at;       // offset of the field in m_bytes
        int width;       // 8, 16 or 32
        uint32_t base;   // address the displacement counts from
        int label;
        int64_t addend;  // added to the label's address
    };
    void emit_field(const operand& o, uint8_t size, uint32_t insn);
    void head(uint8_t opcode, uint8_t sub, const operand& a, const operand& b);
    void put(int64_t v, int width);
    void add_fixup(int width, uint32_t base, int label, int64_t addend);
    void resolve(const fixup& f);

    uint32_t m_origin;
    std::vector<uint8_t> m_bytes;
    std::vector<int64_t> m_labels; // address, -1 = unbound
    std::vector<fixup> m_fixups;
};

// The m bit and the bytes of an operand's mode field at an operand size
// (0 byte, 1 halfword, 2 word, 3 doubleword) for an instruction at `insn`.
bool mode_m(const operand& o);

} // namespace v60asm
