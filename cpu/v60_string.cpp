// Format 7: character strings of bytes and halfwords (compare, move, search,
// skip), bit fields (extract, insert), bit strings (search, move) and packed
// decimal bytes. Counts may come from whole registers: every loop walks the
// 24-bit address space through the bus and touches no host buffer, and a
// huge count is spread over many executions (see string_progress).
#include "cpu/v60.h"
#include "cpu/v60_internal.h"

using namespace v60_detail;

namespace {

// Runs the V60's string, bit-field and packed-decimal instructions as handlers that return the
// instruction's length in bytes. A handler decodes its operands through one of three layouts (7a,
// 7b, 7c), which leave addresses, values and lengths in the device's m_ fields, then works through
// memory and reports in R27, R28 and the flags. Character and bit strings first ask resume() for a
// place kept in string_state; without one they decode afresh. When the step budget runs out they
// call suspend(), which returns 0 in place of a length, and finish() releases the place at the
// end. Bit fields and decimals complete in one execution and keep no place.
constexpr int R26 = 26, R27 = 27, R28 = 28;


// A length byte: its own value (0-127), or with bit 7 set the whole
// register named by its low five bits.
uint32_t length_value(const v60_device& c, uint32_t address) {
    const uint8_t b = c.fetch_bus->read8(address);
    // 0x05 gives 5, while 0x85 gives the full 32 bits of register 5, so counts above 127 have to
    // come from a register.
    return (b & 0x80) ? c.reg[b & 0x1F] : b;
}

// The index arithmetic wraps at 32 bits and v60_read then masks to 24, so a string running off the
// top goes on at address 0: halfword 1 from base 0xFFFFFE is read at 0.
template <class T> T element(v60_device& c, uint32_t base, uint32_t i) {
    return v60_read<T>(*c.program, base + uint32_t(sizeof(T)) * i);
}

template <class T> void put_element(v60_device& c, uint32_t base, uint32_t i, T v) {
    v60_write<T>(*c.program, base + uint32_t(sizeof(T)) * i, v);
}

} // namespace

// ---- Layout decoders ----

namespace {

// One operand field at `address`, with the m bit from the sub-opcode.
uint32_t decode_field(v60_device& c, v60_device::am_decoder decoder, uint8_t size, uint32_t address, int m_bit) {
    // The decoder takes its inputs from these three fields, so they must be set before the call.
    // It returns the field's length in bytes and leaves its result in m_am_value and m_amflag,
    // which the next decode overwrites; callers copy them at once.
    c.m_operand_size = size;
    c.m_mode_m = (c.m_sub_opcode >> m_bit) & 1;
    c.m_mode_address = address;
    return (c.*decoder)();
}

// The first field starts right after the two opcode bytes, and its m bit is bit 6 of the
// sub-opcode; the second field uses bit 5. Sub-opcode 0x40 thus gives m = 1 for the first and 0
// for the second.
void first_field(v60_device& c, v60_device::am_decoder decoder, uint8_t size) {
    c.m_am_length1 = decode_field(c, decoder, size, pc(c) + 2, 6);
    c.m_operand1 = c.m_am_value;
    c.m_operand1_is_reg = c.m_amflag;
}

void second_field(v60_device& c, v60_device::am_decoder decoder, uint8_t size, uint32_t address) {
    c.m_am_length2 = decode_field(c, decoder, size, address, 5);
    c.m_operand2 = c.m_am_value;
    c.m_operand2_is_reg = c.m_amflag;
}

} // namespace

// Layout 7a is field 1, length byte, field 2, length byte, and each position depends on the
// lengths found before it. With fields of 2 and 1 bytes, the first length byte is at PC + 4, field
// 2 at PC + 5 and the second length byte at PC + 6, 7 bytes in total. The first length is read
// before field 2 is decoded, so a register that field 2 steps still counts with its earlier value.
void v60_device::F7aDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2) {
    first_field(*this, decoder1, size1);
    m_length1 = length_value(*this, pc(*this) + 2 + m_am_length1);
    second_field(*this, decoder2, size2, pc(*this) + 3 + m_am_length1);
    m_length2 = length_value(*this, pc(*this) + 3 + m_am_length1 + m_am_length2);
}

void v60_device::F7bDecodeFirstOperand(am_decoder decoder1, uint8_t size1) {
    first_field(*this, decoder1, size1);
    m_length1 = length_value(*this, pc(*this) + 2 + m_am_length1);
}

// Layout 7b has one length byte, between the two fields. The first bit offset has to be copied
// before the second decode, because both decodes report it in the same m_am_bit_offset.
void v60_device::F7bDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2) {
    F7bDecodeFirstOperand(decoder1, size1);
    m_bit_offset1 = m_am_bit_offset;
    second_field(*this, decoder2, size2, pc(*this) + 3 + m_am_length1);
    m_bit_offset2 = m_am_bit_offset;
}

// Stores the result through the second field. The caller must first put the value into the
// m_write_ field of matching size, and m_am_length1 must still hold the first field's length. This
// call also sets m_am_length2, so the instruction length can be computed only afterwards.
void v60_device::F7bWriteSecondOperand(uint8_t size2) {
    second_field(*this, &v60_device::WriteAM, size2, pc(*this) + 3 + m_am_length1);
}

// Layout 7c puts its single length byte after both fields. The second field is decoded last, so
// m_am_bit_offset is that field's when this returns.
void v60_device::F7cDecodeOperands(am_decoder decoder1, uint8_t size1, am_decoder decoder2, uint8_t size2) {
    first_field(*this, decoder1, size1);
    second_field(*this, decoder2, size2, pc(*this) + 2 + m_am_length1);
    m_length1 = length_value(*this, pc(*this) + 2 + m_am_length1 + m_am_length2);
}

// ---- Long strings ----

namespace {

// Whether this execution takes up a long string left at this PC and SP. If
// so the decoded operands come back instead of a second decode, which would
// step an autoincrement register again.
bool resume(v60_device& c, uint8_t& phase, uint32_t& done) {
    const v60_device::string_progress& p = c.string_state;
    // The stack pointer is part of the match so that the same instruction reached at another stack
    // depth, as in a nested call, starts its own string. Comparing both opcode bytes rejects a
    // place whose instruction at this PC has since changed.
    if (!p.active || p.pc != pc(c) || p.sp != c.reg[v60_device::R_SP] || p.sub_opcode != c.m_sub_opcode ||
        p.opcode != c.fetch_bus->read8(pc(c)))
        return false;
    c.m_operand1 = p.operand1;
    c.m_operand2 = p.operand2;
    c.m_length1 = p.length1;
    c.m_length2 = p.length2;
    c.m_am_length1 = p.am_length1;
    c.m_am_length2 = p.am_length2;
    c.m_bit_offset1 = p.bit_offset1;
    c.m_bit_offset2 = p.bit_offset2;
    phase = p.phase;
    done = p.done;
    return true;
}

// Keeps the place of a long string and asks for another execution.
uint32_t suspend(v60_device& c, uint8_t phase, uint32_t done) {
    // The operands, counts and field lengths are saved as decoded, because registers they came
    // from may have changed since: an autoincrement has already stepped its register, and the
    // handlers write R27 and R28 themselves.
    v60_device::string_progress& p = c.string_state;
    p.active = 1;
    p.phase = phase;
    p.done = done;
    p.pc = pc(c);
    p.sp = c.reg[v60_device::R_SP];
    p.opcode = c.fetch_bus->read8(pc(c));
    p.sub_opcode = c.m_sub_opcode;
    p.operand1 = c.m_operand1;
    p.operand2 = c.m_operand2;
    p.length1 = c.m_length1;
    p.length2 = c.m_length2;
    p.am_length1 = c.m_am_length1;
    p.am_length2 = c.m_am_length2;
    p.bit_offset1 = c.m_bit_offset1;
    p.bit_offset2 = c.m_bit_offset2;
    return 0;
}

// A string done: its place (if it had one) is given up.
uint32_t finish(v60_device& c, uint32_t length) {
    v60_device::string_progress& p = c.string_state;
    // A string that finishes at another PC or stack depth, for instance in an interrupt handler,
    // leaves the place of the interrupted one alone.
    if (p.active && p.pc == pc(c) && p.sp == c.reg[v60_device::R_SP]) p.active = 0;
    return length;
}

// The elements one execution may still handle.
struct step_budget {
    uint32_t left;
    // Asked before an element is touched, so a refused element is the first one of the next
    // execution. With a limit of 4, a string of 10 stops at 4 and at 8 and ends in the third
    // execution, while one of exactly 4 ends in the first. The limit must be at least 1, or a
    // string with elements left would never advance.
    bool take() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

} // namespace

// ---- Character strings ----

namespace {

// Two opcode bytes and two length bytes besides the fields; layouts 7b and 7c have one length byte
// less.
uint32_t length_7a(const v60_device& c) { return c.m_am_length1 + c.m_am_length2 + 4; }
uint32_t length_7bc(const v60_device& c) { return c.m_am_length1 + c.m_am_length2 + 3; }

// R26 supplies both the stop character and the fill character, cut to the element size. It is read
// anew in each execution, so it has to keep its value while a string is suspended.
template <class T> T stop_character(const v60_device& c) { return T(c.reg[R26]); }

// Decodes layout 7a (two strings) or 7b (a string and a character), or
// takes up the string's place; `phase` and `done` say where.
template <class T> void begin_string(v60_device& c, bool two_strings, uint8_t& phase, uint32_t& done) {
    phase = 0;
    done = 0;
    // On a fresh start resume() leaves both outputs at 0; on a match it overwrites them, and the
    // decoding below must not run again.
    if (resume(c, phase, done)) return;
    constexpr uint8_t size = size_code<T>;
    if (two_strings) c.F7aDecodeOperands(&v60_device::ReadAMAddress, size, &v60_device::ReadAMAddress, size);
    else c.F7bDecodeOperands(&v60_device::ReadAMAddress, size, &v60_device::ReadAM, size);
}

// Compares unsigned elements up to the shorter count, and the first difference decides: S is set
// when the first string's element is the larger. If no element stops the scan, the counts decide,
// so equal contents with counts 3 and 5 give S = 0 and Z = 0, and equal counts give Z = 1.
template <class T> uint32_t compare_strings(v60_device& c, bool stop) {
    uint8_t phase;
    uint32_t i;
    begin_string<T>(c, true, phase, i);
    const uint32_t a1 = c.m_operand1, a2 = c.m_operand2, n1 = c.m_length1, n2 = c.m_length2;
    const T ch = stop_character<T>(c);
    // Taken up again after a suspension as well: no element has stopped the scan yet.
    c.flag_s = 0;
    c.flag_z = 0;
    // CY = 1 means the stop character was not met. It is cleared only where both elements are
    // equal and match the character, since a difference is tested first: a stop character facing
    // another element ends the scan as a difference with CY still 1.
    if (stop) c.flag_cy = 1;
    // The fill variant compares exactly like the plain one: the fill could
    // never change the result, so nothing is written into either string.
    const uint32_t m = n1 < n2 ? n1 : n2;
    step_budget budget{c.string_step_elements};
    bool stopped = false;
    for (; i < m; ++i) {
        if (!budget.take()) return suspend(c, 0, i);
        const T x = element<T>(c, a1, i), y = element<T>(c, a2, i);
        if (x > y) {
            c.flag_s = 1;
            stopped = true;
        } else if (x < y) {
            c.flag_s = 0;
            stopped = true;
        } else if (stop && (x == ch || y == ch)) {
            c.flag_cy = 0;
            stopped = true;
        }
        if (stopped) break;
    }
    if (!stopped) {
        c.flag_s = n1 > n2;
        c.flag_z = n1 == n2;
    }
    c.reg[R28] = n1 + uint32_t(sizeof(T)) * i;
    c.reg[R27] = n2 + uint32_t(sizeof(T)) * i;
    return finish(c, length_7a(c));
}

// Copies upwards in phase 0, then in phase 1 fills the rest of a longer destination. Both phases
// draw on the same budget, and the saved phase tells a resumed execution which loop to enter.
template <class T> uint32_t move_up(v60_device& c, bool fill, bool stop) {
    uint8_t phase;
    uint32_t next;
    begin_string<T>(c, true, phase, next);
    const uint32_t a1 = c.m_operand1, a2 = c.m_operand2, n1 = c.m_length1, n2 = c.m_length2;
    const T ch = stop_character<T>(c);
    const uint32_t m = n1 < n2 ? n1 : n2;
    step_budget budget{c.string_step_elements};
    if (phase == 0) {
        uint32_t i = next;
        for (; i < m; ++i) {
            if (!budget.take()) return suspend(c, 0, i);
            const T x = element<T>(c, a1, i);
            put_element<T>(c, a2, i, x);
            // The stop character is copied before the loop ends, and i is not advanced, so R28 and
            // R27 point at that character in the two strings and not past it.
            if (stop && x == ch) break;
        }
        c.reg[R28] = a1 + uint32_t(sizeof(T)) * i;
        c.reg[R27] = a2 + uint32_t(sizeof(T)) * i;
        next = i;
    }
    // Resuming in phase 1 skips the block above, so R28 keeps the value set when the copy ended.
    // The index carries on from the copy: with counts 3 and 5, elements 3 and 4 are filled.
    if (fill && n1 < n2) {
        for (uint32_t k = next; k < n2; ++k) {
            if (!budget.take()) return suspend(c, 1, k);
            put_element<T>(c, a2, k, ch);
        }
        c.reg[R27] = a2 + uint32_t(sizeof(T)) * n2;
    }
    return finish(c, length_7a(c));
}

// Copies from the last common element down to element 0, so a destination overlapping the source
// at higher addresses does not overwrite elements still to be read.
template <class T> uint32_t move_down(v60_device& c, bool fill) {
    constexpr uint32_t e = sizeof(T);
    uint8_t phase;
    uint32_t done;
    begin_string<T>(c, true, phase, done);
    const uint32_t a1 = c.m_operand1, a2 = c.m_operand2, n1 = c.m_length1, n2 = c.m_length2;
    const uint32_t m = n1 < n2 ? n1 : n2;
    step_budget budget{c.string_step_elements};
    if (phase == 0) {
        // The highest element first.
        for (; done < m; ++done) {
            if (!budget.take()) return suspend(c, 0, done);
            const uint32_t k = m - 1 - done;
            put_element<T>(c, a2, k, element<T>(c, a1, k));
        }
        c.reg[R28] = a1 + e * (n1 - m - 1);
        c.reg[R27] = a2 + e * (n2 - m - 1);
        // From here done counts filled elements instead of copied ones, so it restarts at 0. With
        // counts 3 and 5 the fill writes element 4, then element 3, again from the top down.
        done = 0;
    }
    if (fill && n1 < n2) {
        const T ch = stop_character<T>(c);
        for (; done < n2 - n1; ++done) {
            if (!budget.take()) return suspend(c, 1, done);
            put_element<T>(c, a2, n2 - 1 - done, ch);
        }
        c.reg[R27] = a2 - e;
    }
    return finish(c, length_7a(c));
}

// SCHC stops on the character, SKPC on anything else.
template <class T> bool stops(bool search, T x, T ch) { return search ? x == ch : x != ch; }

// The character comes from the second operand here, not from R26. R27 receives the index and R28
// the address of the element that stopped the scan; with no such element they show the count and
// the address just past the string, and Z is set. An empty string therefore gives R27 = 0 and Z =
// 1.
template <class T> uint32_t search_up(v60_device& c, bool search) {
    uint8_t phase;
    uint32_t i;
    begin_string<T>(c, false, phase, i);
    const uint32_t a1 = c.m_operand1, n1 = c.m_length1;
    const T ch = T(c.m_operand2);
    step_budget budget{c.string_step_elements};
    for (; i < n1; ++i) {
        if (!budget.take()) return suspend(c, 0, i);
        if (stops(search, element<T>(c, a1, i), ch)) break;
    }
    c.reg[R28] = a1 + uint32_t(sizeof(T)) * i;
    c.reg[R27] = i;
    c.flag_z = i == n1;
    return finish(c, length_7bc(c));
}

template <class T> uint32_t search_down(v60_device& c, bool search) {
    uint8_t phase;
    uint32_t done;
    begin_string<T>(c, false, phase, done);
    const uint32_t a1 = c.m_operand1;
    const T ch = T(c.m_operand2);
    // A signed count; 64 bits so that the most negative one has a predecessor.
    int64_t i = int64_t(int32_t(c.m_length1)) - 1 - int64_t(done);
    step_budget budget{c.string_step_elements};
    bool found = false;
    for (; i >= 0; --i, ++done) {
        if (!budget.take()) return suspend(c, 0, done);
        if (stops(search, element<T>(c, a1, uint32_t(i)), ch)) {
            found = true;
            break;
        }
    }
    // When nothing stops a scan of a count of zero or more, i ends at -1: R27 becomes 0xFFFFFFFF
    // and R28 points one element before the string.
    c.reg[R28] = a1 + uint32_t(sizeof(T)) * uint32_t(i);
    c.reg[R27] = uint32_t(i);
    c.flag_z = !found;
    return finish(c, length_7bc(c));
}

} // namespace

uint32_t v60_device::opCMPSTRB(bool, bool stop) { return compare_strings<uint8_t>(*this, stop); }
uint32_t v60_device::opCMPSTRH(bool, bool stop) { return compare_strings<uint16_t>(*this, stop); }
uint32_t v60_device::opMOVSTRUB(bool fill, bool stop) { return move_up<uint8_t>(*this, fill, stop); }
uint32_t v60_device::opMOVSTRUH(bool fill, bool stop) { return move_up<uint16_t>(*this, fill, stop); }
uint32_t v60_device::opMOVSTRDB(bool fill) { return move_down<uint8_t>(*this, fill); }
uint32_t v60_device::opMOVSTRDH(bool fill) { return move_down<uint16_t>(*this, fill); }
uint32_t v60_device::opSEARCHUB(bool search) { return search_up<uint8_t>(*this, search); }
uint32_t v60_device::opSEARCHUH(bool search) { return search_up<uint16_t>(*this, search); }
uint32_t v60_device::opSEARCHDB(bool search) { return search_down<uint8_t>(*this, search); }
uint32_t v60_device::opSEARCHDH(bool search) { return search_down<uint16_t>(*this, search); }

// The arguments are fill, then stop. The CF forms pass fill, the CS forms pass stop, and none of
// these handlers passes both.
uint32_t v60_device::opCMPCB() { return opCMPSTRB(false, false); }
uint32_t v60_device::opCMPCFB() { return opCMPSTRB(true, false); }
uint32_t v60_device::opCMPCSB() { return opCMPSTRB(false, true); }
uint32_t v60_device::opMOVCUB() { return opMOVSTRUB(false, false); }
uint32_t v60_device::opMOVCFUB() { return opMOVSTRUB(true, false); }
uint32_t v60_device::opMOVCSUB() { return opMOVSTRUB(false, true); }
uint32_t v60_device::opMOVCDB() { return opMOVSTRDB(false); }
uint32_t v60_device::opMOVCFDB() { return opMOVSTRDB(true); }
uint32_t v60_device::opSCHCUB() { return opSEARCHUB(true); }
uint32_t v60_device::opSKPCUB() { return opSEARCHUB(false); }
uint32_t v60_device::opSCHCDB() { return opSEARCHDB(true); }
uint32_t v60_device::opSKPCDB() { return opSEARCHDB(false); }

uint32_t v60_device::opCMPCH() { return opCMPSTRH(false, false); }
uint32_t v60_device::opCMPCFH() { return opCMPSTRH(true, false); }
uint32_t v60_device::opCMPCSH() { return opCMPSTRH(false, true); }
uint32_t v60_device::opMOVCUH() { return opMOVSTRUH(false, false); }
uint32_t v60_device::opMOVCFUH() { return opMOVSTRUH(true, false); }
uint32_t v60_device::opMOVCSUH() { return opMOVSTRUH(false, true); }
uint32_t v60_device::opMOVCDH() { return opMOVSTRDH(false); }
uint32_t v60_device::opMOVCFDH() { return opMOVSTRDH(true); }
uint32_t v60_device::opSCHCUH() { return opSEARCHUH(true); }
uint32_t v60_device::opSKPCUH() { return opSEARCHUH(false); }
uint32_t v60_device::opSCHCDH() { return opSEARCHDH(true); }
uint32_t v60_device::opSKPCDH() { return opSEARCHDH(false); }

// ---- Bit fields ----

namespace {

// Width 5 gives 0x1F. Zero needs its own case because shifting a 32-bit value by 32 is undefined
// in C++; widths above 32 must not be passed.
uint32_t field_mask(uint32_t width) { return width ? 0xFFFFFFFFu >> (32 - width) : 0; }

// Shared decoding of the extracts: the field, right-justified (still with
// the bits above it), and its width.
template <class OP> uint32_t extract(v60_device& c, OP op) {
    c.F7bDecodeFirstOperand(&v60_device::BitReadAM, 11);
    const uint32_t f = c.m_operand1 >> (c.m_am_bit_offset & 31);
    const uint32_t width = c.m_length1 & 31;
    c.m_write_word = op(f, width, field_mask(width));
    c.F7bWriteSecondOperand(SIZE_W);
    return length_7bc(c);
}

// Replaces width bits of memory by a read and write of the 32-bit word that starts at the byte
// holding the field's first bit; the bits outside the shifted mask go back unchanged. Bit offset
// 13 with width 3 addresses the operand's byte 1 with p = 5 and the mask 0xE0.
uint32_t insert(v60_device& c, bool from_left) {
    c.F7cDecodeOperands(&v60_device::ReadAM, SIZE_W, &v60_device::BitReadAMAddress, 11);
    uint32_t v = c.m_operand1;
    const uint32_t width = c.m_length1 & 31, mask = field_mask(width);
    // The left form takes the source's top bits: 0xA0000000 with width 3 is shifted right by 29
    // and inserts 5. The & 31 keeps the shift count in the range C++ allows.
    if (from_left) v >>= (32 - width) & 31;
    const uint32_t o = c.m_am_bit_offset;
    const uint32_t a = c.m_operand2 + (o >> 3), p = o & 7;
    uint32_t w = v60_read<uint32_t>(*c.program, a);
    w = (w & ~(mask << p)) | ((v & mask) << p);
    v60_write<uint32_t>(*c.program, a, w);
    return length_7bc(c);
}

} // namespace

uint32_t v60_device::opEXTBFZ() {
    return extract(*this, [](uint32_t f, uint32_t, uint32_t mask) { return f & mask; });
}

uint32_t v60_device::opEXTBFS() {
    return extract(*this, [](uint32_t f, uint32_t width, uint32_t mask) {
        // Copies the field's top bit into the bits above it: f = 6 with width 3 has bit 2 set and
        // becomes 0xFFFFFFFE, or -2. Testing width first avoids a shift by width - 1 when the
        // width is 0, where the mask makes the result 0.
        return (width > 0 && ((f >> (width - 1)) & 1)) ? f | ~mask : f & mask;
    });
}

uint32_t v60_device::opEXTBFL() {
    // Moves the field to the top of the word, which also drops the bits above it: width 3 shifts
    // left by 29.
    return extract(*this, [](uint32_t f, uint32_t width, uint32_t) { return f << ((32 - width) & 31); });
}

uint32_t v60_device::opINSBFR() { return insert(*this, false); }
uint32_t v60_device::opINSBFL() { return insert(*this, true); }

// ---- Bit strings ----

namespace {

// Where a bit string stands: the source and destination bytes' addresses,
// the bit positions in them and the bytes read there.
struct bit_place {
    uint32_t s, ps, d, pd;
    uint8_t x, y;
};

// The place at bit offsets o1 and o2 from the decoded operands.
bit_place bit_place_at(v60_device& c, uint32_t o1, uint32_t o2) {
    // Bits are numbered from the low end of each byte, so offset 13 is bit 5 of the byte after the
    // operand's address.
    bit_place b{c.m_operand1 + (o1 >> 3), o1 & 7, c.m_operand2 + (o2 >> 3), o2 & 7, 0, 0};
    b.x = v60_read<uint8_t>(*c.program, b.s);
    b.y = v60_read<uint8_t>(*c.program, b.d);
    return b;
}

// Decodes a bit-string move, or takes up its place (`done` bits in). The
// downward move starts at each string's last bit.
bit_place begin_bit_move(v60_device& c, uint32_t& done, bool downwards) {
    uint8_t phase = 0;
    done = 0;
    if (resume(c, phase, done)) {
        // The bytes come from the saved place and not from memory, since y may hold moved bits
        // that have not been written yet.
        const v60_device::string_progress& p = c.string_state;
        return {p.s, p.ps, p.d, p.pd, p.x, p.y};
    }
    c.F7bDecodeOperands(&v60_device::BitReadAMAddress, 10, &v60_device::BitReadAMAddress, 10);
    const uint32_t last = downwards ? c.m_length1 - 1 : 0;
    return bit_place_at(c, c.m_bit_offset1 + last, c.m_bit_offset2 + last);
}

// Besides the common progress, the addresses, bit positions and working bytes must survive. A
// partly filled destination byte lives only in y until it is complete or the string ends.
uint32_t suspend_bits(v60_device& c, uint32_t done, const bit_place& b) {
    v60_device::string_progress& p = c.string_state;
    p.s = b.s;
    p.ps = uint8_t(b.ps);
    p.d = b.d;
    p.pd = uint8_t(b.pd);
    p.x = b.x;
    p.y = b.y;
    return suspend(c, 0, done);
}

} // namespace

// Looks for the first bit equal to bit_sought (0 or 1) and stores its index through the second
// operand, or the count with Z set when there is none. The second field is decoded only at the
// end, so a suspended search has not yet stepped its registers.
uint32_t v60_device::opSCHBS(uint32_t bit_sought) {
    uint8_t phase = 0;
    uint32_t i = 0;
    uint32_t a, p;
    uint8_t x;
    if (resume(*this, phase, i)) {
        a = string_state.s;
        p = string_state.ps;
        x = string_state.x;
    } else {
        F7bDecodeFirstOperand(&v60_device::BitReadAMAddress, 10);
        a = m_operand1 + (m_am_bit_offset >> 3);
        p = m_am_bit_offset & 7;
        x = v60_read<uint8_t>(*program, a);
    }
    const uint32_t n = m_length1;
    step_budget budget{string_step_elements};
    for (; i < n; ++i) {
        if (!budget.take()) return suspend_bits(*this, i, {a, p, 0, 0, x, 0});
        // Set before a can move on, so R28 is the address of the byte holding the last bit
        // examined. With a count of 0 it is left unchanged.
        reg[R28] = a;
        if (((x >> p) & 1) == bit_sought) break;
        if (++p == 8) {
            x = v60_read<uint8_t>(*program, ++a);
            p = 0;
        }
    }
    flag_z = i == n;
    m_write_word = i;
    F7bWriteSecondOperand(SIZE_W);
    return finish(*this, length_7bc(*this));
}

uint32_t v60_device::opSCH0BSU() { return opSCHBS(0); }
uint32_t v60_device::opSCH1BSU() { return opSCHBS(1); }

uint32_t v60_device::opMOVBSU() {
    uint32_t i;
    bit_place b = begin_bit_move(*this, i, false);
    const uint32_t n = m_length1;
    step_budget budget{string_step_elements};
    for (; i < n; ++i) {
        if (!budget.take()) return suspend_bits(*this, i, b);
        reg[R28] = b.s;
        reg[R27] = b.d;
        // The destination position is kept in at because pd is advanced before the bit is merged
        // into y.
        const uint32_t bit = (b.x >> b.ps) & 1, at = b.pd;
        ++b.ps;
        ++b.pd;
        if (b.ps == 8) {
            b.ps = 0;
            // The next source byte is read before a destination byte completed in the same step is
            // written, so if the two are the same address the old contents are used.
            b.x = v60_read<uint8_t>(*program, ++b.s);
        }
        b.y = uint8_t((b.y & ~(1u << at)) | (bit << at));
        if (b.pd == 8) {
            v60_write<uint8_t>(*program, b.d, b.y);
            b.pd = 0;
            b.y = v60_read<uint8_t>(*program, ++b.d);
        }
    }
    // Writes the last, partly filled byte; its other bits still hold what was read from memory.
    // Four bits starting at bit 6 fill bits 6 and 7 of one byte, written in the loop, and bits 0
    // and 1 of the next, written here. A pd of 0 means no bits are pending.
    if (b.pd != 0) v60_write<uint8_t>(*program, b.d, b.y);
    return finish(*this, length_7bc(*this));
}

uint32_t v60_device::opMOVBSD() {
    uint32_t i;
    bit_place b = begin_bit_move(*this, i, true);
    const uint32_t n = m_length1;
    step_budget budget{string_step_elements};
    for (; i < n; ++i) {
        if (!budget.take()) return suspend_bits(*this, i, b);
        reg[R28] = b.s;
        reg[R27] = b.d;
        const uint32_t bit = (b.x >> b.ps) & 1;
        if (b.ps == 0) {
            // The decrement at the end of the step turns 8 into 7, the top bit of the byte just
            // read; pd works the same way below.
            b.ps = 8;
            b.x = v60_read<uint8_t>(*program, --b.s);
        }
        b.y = uint8_t((b.y & ~(1u << b.pd)) | (bit << b.pd));
        if (b.pd == 0) {
            v60_write<uint8_t>(*program, b.d, b.y);
            b.pd = 8;
            b.y = v60_read<uint8_t>(*program, --b.d);
        }
        --b.ps;
        --b.pd;
    }
    // A pd of 7 means the current byte has received no bits, as the previous one was written in
    // the loop. Any other position leaves merged bits that must still reach memory.
    if (b.pd != 7) v60_write<uint8_t>(*program, b.d, b.y);
    return finish(*this, length_7bc(*this));
}

// ---- Packed decimal ----

namespace {

uint32_t decimal_value(uint32_t packed) { return 10 * ((packed >> 4) & 15) + (packed & 15); }

// Inverse of decimal_value for 0 to 99: 47 becomes 0x47.
uint8_t packed_of(int r) { return uint8_t(uint32_t(r % 10) | (uint32_t(r / 10) << 4)); }

// ADDDC, SUBDC, SUBRDC: `op` turns the destination D, the source V and the
// carry into the result r (0-99 for valid digits), setting CY.
template <class OP> uint32_t decimal(v60_device& c, const char* name, OP op) {
    c.F7cDecodeOperands(&v60_device::ReadAM, SIZE_B, &v60_device::ReadAMAddress, SIZE_B);
    const uint32_t v = c.m_operand1 & 0xFF;
    if (c.m_length1 != 0) v60_log("%s %x (pat: %x)\n", name, v, c.m_length1);
    const uint8_t d = v60_load_place<uint8_t>(c, c.m_operand2, c.m_operand2_is_reg);
    // The incoming carry is passed by value before op replaces CY with the outgoing one.
    const int r = op(int(decimal_value(d)), int(decimal_value(v)), c.flag_cy ? 1 : 0);
    // Z is cleared but never set here. A program working through a number byte by byte can set Z
    // first and find it still set only if each byte gave 0 without a carry, which is why a carry
    // clears it too.
    if (c.flag_cy || r != 0) c.flag_z = 0;
    v60_store_place<uint8_t>(c, c.m_operand2, c.m_operand2_is_reg, packed_of(r));
    return length_7bc(c);
}

// Valid digits give u from -100 to 99, and within that range bit 7 is set exactly for the negative
// values. 12 - 30 gives -18, so CY is set and the result is 82; 0 - 99 - 1 gives -100, stored as 0
// with CY set.
int subtract(v60_device& c, int u) {
    c.flag_cy = (u & 0x80) != 0;
    return c.flag_cy ? u + 100 : u;
}

} // namespace

uint32_t v60_device::opADDDC() {
    return decimal(*this, "ADDDC", [this](int d, int v, int cy) {
        // Two valid bytes and a carry reach at most 199, which fits in 8 bits. 58 + 67 + 1 is 126,
        // so CY is set and 26 is stored as 0x26.
        const int u = (d + v + cy) & 0xFF;
        flag_cy = u >= 100;
        return flag_cy ? u - 100 : u;
    });
}

uint32_t v60_device::opSUBDC() {
    return decimal(*this, "SUBDC", [this](int d, int v, int cy) { return subtract(*this, d - v - cy); });
}

uint32_t v60_device::opSUBRDC() {
    return decimal(*this, "SUBRDC", [this](int d, int v, int cy) { return subtract(*this, v - d - cy); });
}

uint32_t v60_device::opCVTDPZ() {
    F7cDecodeOperands(&v60_device::ReadAM, SIZE_B, &v60_device::ReadAMAddress, SIZE_H);
    const uint32_t v = m_operand1 & 0xFF, z = m_length1;
    if (v != 0) flag_z = 0;
    // The high digit goes to the low byte and the low digit to the high byte, each combined with
    // the length value z: 0x47 with z = 0x30 becomes 0x3734.
    const uint16_t r = uint16_t(((((v & 15) | z) << 8) | ((v >> 4) & 15)) | z);
    v60_store_place<uint16_t>(*this, m_operand2, m_operand2_is_reg, r);
    return length_7bc(*this);
}

uint32_t v60_device::opCVTDZP() {
    F7cDecodeOperands(&v60_device::ReadAM, SIZE_H, &v60_device::ReadAMAddress, SIZE_B);
    const uint32_t w = m_operand1 & 0xFFFF, z = m_length1;
    // Both checks only log, and the conversion goes on. The first wants the upper four bits of
    // both bytes to equal those of z, the second wants both digits to be 0 to 9.
    if (((w ^ z) & 0xF0) || (((w >> 8) ^ w) & 0xF0)) v60_log("CVTD.ZP Decimal exception #1!\n");
    if ((w & 15) > 9 || ((w >> 8) & 15) > 9) v60_log("CVTD.ZP Decimal exception #2!\n");
    // Reverses the digit order of opCVTDPZ: 0x3734 has 4 in its low byte and 7 in its high byte
    // and packs to 0x47. As in the other decimal operations, a non-zero result clears Z and a zero
    // result leaves it alone.
    const uint8_t r = uint8_t(((w & 15) << 4) | ((w >> 8) & 15));
    if (r != 0) flag_z = 0;
    v60_store_place<uint8_t>(*this, m_operand2, m_operand2_is_reg, r);
    return length_7bc(*this);
}
