/*
 * Builds the V60 opcode tables and serves lookups in them. Mnemonics are grouped by shared format,
 * size codes and flags, and split into a flat word list. The opcode maps then name a mnemonic for
 * each code, and describe joins the two by searching that list. Branch rows 6x and 7x skip this
 * search, since there the row decides the format. At run time lookup only indexes the finished
 * tables, choosing a sub-table from the first byte and a slot from the second.
 */
#include "rec/opcode_tables.h"

#include <algorithm>
#include <stdexcept>

namespace v60dis {
namespace {

// Every defined mnemonic belongs to one handler class: a format, two size
// codes and the flags its handler ORs into the length. The branch rows 6x and
// 7x are built apart (their format follows the row, not the mnemonic).
struct handler_class {
    format fmt;
    // Codes as in the header, where bit 7 marks a bit address: 0x82 is BIT_ADDRESS with size 2, a
    // word. extbfs has it on its first operand (0x82, 2), insbfl on its second (2, 0x82).
    uint8_t size1, size2;
    uint32_t flags;
    std::string_view mnemonics; // separated by single blanks
};

// Where a list runs over several literals, the compiler joins them with nothing between, so each
// literal but the last must end in a blank; without it two neighbouring names would fuse into one
// unknown word. A name should stand in one class only, because the search in describe stops at the
// first match.
constexpr handler_class CLASSES[] = {
    {format::F1F2, 0, 0, 0,
     "add.b addc.b and.b chkar chkaw chkae chlvl cmp.b div.b divu.b in.b mov.b mul.b mulu.b neg.b not.b or.b "
     "out.b rem.b remu.b rot.b rotc.b rvbit setf sha.b shl.b sub.b subc.b xch.b xor.b"},
    {format::F1F2, 0, 1, 0, "movs.bh movz.bh rot.h rotc.h sha.h shl.h"},
    {format::F1F2, 0, 2, 0, "getpte getra movea.b movs.bw movz.bw rot.w rotc.w sha.w shl.w updpte"},
    {format::F1F2, 0, 2, STEP_OVER, "call"},
    {format::F1F2, 0, 3, 0, "getate update"},
    {format::F1F2, 1, 0, 0, "movt.hb"},
    {format::F1F2, 1, 1, 0,
     "add.h addc.h and.h cmp.h div.h divu.h in.h mov.h mul.h mulu.h neg.h not.h or.h out.h rem.h remu.h sub.h "
     "subc.h xch.h xor.h"},
    {format::F1F2, 1, 2, 0, "movea.h movs.hw movz.hw"},
    {format::F1F2, 2, 0, 0, "movt.wb"},
    {format::F1F2, 2, 1, 0, "movt.wh"},
    {format::F1F2, 2, 2, 0,
     "add.w addc.w and.w clr1 cmp.w div.w divu.w in.w ldpr ldtask mov.w movea.w mul.w mulu.w neg.w not.w not1 "
     "or.w out.w rem.w remu.w rvbyt set1 stpr sub.w subc.w test1 updpsw.h updpsw.w xch.w xor.w"},
    {format::F1F2, 2, 3, 0, "divx divux mulx mulux"},
    {format::F1F2, 3, 3, 0, "mov.d"},
    // xch takes two general operands when the code byte's bit 7 is set, as
    // the interpreter runs it (and native code must step where it does).
    {format::F1, 2, 2, 0, "caxi"},
    {format::F2, 0, 1, 0, "cvt.sl"},
    {format::F2, 0, 2, 0, "cvt.sw"},
    {format::F2, 1, 0, 0, "cvt.ls"},
    {format::F2, 1, 2, 0, "cvt.lw sclf.s sclf.l"},
    {format::F2, 2, 0, 0, "cvt.ws"},
    {format::F2, 2, 1, 0, "cvt.wl"},
    {format::F2, 2, 2, 0,
     "absf.s absf.l addf.s addf.l cmpf.s cmpf.l divf.s divf.l movf.s movf.l mulf.s mulf.l negf.s negf.l subf.s "
     "subf.l"},
    {format::F3, 0, 0, 0, "clrtlb dec.b inc.b jmp tasi test.b"},
    {format::F3, 0, 0, STEP_OVER, "jsr trap"},
    {format::F3, 1, 0, 0, "dec.h inc.h test.h"},
    {format::F3, 1, 0, STEP_OUT, "retiu retis"},
    {format::F3, 2, 0, 0, "dec.w getpsw inc.w pop popm prepare push pushm sttask test.w"},
    {format::F3, 2, 0, STEP_OUT, "ret"},
    {format::F4b, 0, 0, STEP_OVER, "bsr"},
    {format::F5, 0, 0, 0, "clrtlba dispose halt nop trapfl"},
    {format::F5, 0, 0, STEP_OVER, "brk"},
    {format::F5, 0, 0, CONDITIONAL | STEP_OVER, "brkv"},
    {format::F5, 0, 0, STEP_OUT, "rsr"},
    {format::F6, 0, 0, CONDITIONAL, "dbv dbnv dbl dbnl dbe dbne dbnh dbh dbn dbp dbr dblt dbge dble dbgt tb"},
    {format::F7a, 0, 0, 0, "cmpc.b cmpcf.b cmpcs.b movcu.b movcd.b movcfu.b movcfd.b movcs.b"},
    {format::F7a, 1, 1, 0, "cmpc.h cmpcf.h cmpcs.h movcu.h movcd.h movcfu.h movcfd.h movcs.h"},
    {format::F7b, 0, 0, 0, "schcu.b schcd.b skpcu.b skpcd.b"},
    {format::F7b, 1, 1, 0, "schcu.h schcd.h skpcu.h skpcd.h"},
    {format::F7b, 0x80, 0x80, 0,
     "andbsu andbsd andnbsu andnbsd movbsu movbsd notbsu notbsd orbsu orbsd ornbsu ornbsd xorbsu xorbsd xornbsu "
     "xornbsd"},
    {format::F7b, 0x80, 2, 0, "sch0bsu sch0bsd sch1bsu sch1bsd"},
    {format::F7b, 0x82, 2, 0, "cmpbfs cmpbfz cmpbfl extbfs extbfz extbfl"},
    {format::F7c, 0, 0, 0, "adddc subdc subrdc"},
    {format::F7c, 0, 1, 0, "cvtd.pz"},
    {format::F7c, 1, 0, 0, "cvtd.zp"},
    {format::F7c, 2, 0x82, 0, "insbfl insbfr"},
};

// Every mnemonic of CLASSES with its class, split once.
struct word {
    std::string_view mnemonic;
    // Points into CLASSES, which has static storage, so the pointer stays valid and may be part of
    // a compile-time constant.
    const handler_class* cls;
};

// Gives WORDS its exact size: a list has one word more than it has blanks, so "divx divux mulx
// mulux" with three blanks counts four. It must agree with the splitting loop below, which also
// treats each blank as a separator.
constexpr size_t count_words() {
    size_t n = 0;
    for (const handler_class& c : CLASSES) n += 1 + std::ranges::count(c.mnemonics, ' ');
    return n;
}

constexpr auto WORDS = [] {
    std::array<word, count_words()> w{};
    size_t n = 0;
    for (const handler_class& c : CLASSES) {
        std::string_view list = c.mnemonics;
        // Each turn stores the text before the next blank and cuts it off together with the blank.
        // For "retiu retis" the blank is at 5, so "retiu" is stored and six characters go, leaving
        // "retis".
        for (size_t blank; (blank = list.find(' ')) != std::string_view::npos; list.remove_prefix(blank + 1))
            w[n++] = {list.substr(0, blank), &c};
        // The last word has no blank after it, so the loop ends without storing it; a list of a
        // single word, such as "call", is stored here alone.
        w[n++] = {list, &c};
    }
    return w;
}();

// "-" is undefined, "G" a group; anything else must name a handler class (a
// mnemonic missing from CLASSES stops the build).
constexpr opcode describe(std::string_view m) {
    // The default entry has format undefined and an empty mnemonic, the same as a table slot that
    // nobody fills.
    if (m == "-") return {};
    // A group entry has no mnemonic of its own; it tells a reader of the first-byte table that the
    // second byte decides.
    if (m == "G") return {{}, format::group};
    // A plain linear search is enough, since it runs only while the tables are being filled and
    // not on a lookup.
    for (const word& w : WORDS)
        if (w.mnemonic == m) return {m, w.cls->fmt, w.cls->size1, w.cls->size2, w.cls->flags};
    // A throw can't be part of a constant expression, so when FIRST is evaluated an unknown name
    // in FIRST_MAP is a compile error.
    throw std::logic_error("mnemonic without a handler class");
}

// Indexed by the low four bits of the first byte, for both 6x and 7x. Even and odd neighbours are
// opposite conditions, except that BR at A has no opposite and B is undefined.
constexpr std::string_view BRANCHES[16] = {"bv", "bnv", "bl", "bnl", "be", "bne", "bnh", "bh",
                                           "bn", "bp", "br", "-",   "blt", "bge", "ble", "bgt"};

// Rows 0x to Fx of the first byte; rows 6x and 7x come from BRANCHES. In
// rows Dx to Fx both bytes of a pair name one instruction: bit 0 only picks
// the operand's mode table.
constexpr std::string_view FIRST_MAP[256] = {
    "halt", "ldtask", "stpr", "getra", "getpte", "getate", "-", "-",
    "rvbit", "mov.b", "movs.bh", "movz.bh", "movs.bw", "movz.bw", "-", "-",
    "clrtlba", "-", "ldpr", "updpsw.w", "updpte", "update", "-", "-",
    "-", "movt.hb", "-", "mov.h", "movs.hw", "movz.hw", "-", "-",
    "in.b", "out.b", "in.h", "out.h", "in.w", "out.w", "-", "-",
    "-", "movt.wb", "-", "movt.wh", "rvbyt", "mov.w", "-", "-",
    "-", "-", "-", "-", "-", "-", "-", "-",
    "not.b", "neg.b", "not.h", "neg.h", "not.w", "neg.w", "-", "mov.d",
    "movea.b", "xch.b", "movea.h", "xch.h", "movea.w", "xch.w", "-", "setf",
    "bsr", "call", "updpsw.h", "chlvl", "caxi", "chkar", "chkaw", "chkae",
    "rem.b", "remu.b", "rem.h", "remu.h", "rem.w", "remu.w", "-", "-",
    "G", "G", "G", "G", "G", "G", "G", "G",
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, // 6x
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, // 7x
    "add.b", "mul.b", "add.h", "mul.h", "add.w", "mul.w", "mulx", "test1",
    "or.b", "rot.b", "or.h", "rot.h", "or.w", "rot.w", "-", "-",
    "addc.b", "mulu.b", "addc.h", "mulu.h", "addc.w", "mulu.w", "mulux", "set1",
    "subc.b", "rotc.b", "subc.h", "rotc.h", "subc.w", "rotc.w", "-", "-",
    "and.b", "div.b", "and.h", "div.h", "and.w", "div.w", "divx", "clr1",
    "sub.b", "shl.b", "sub.h", "shl.h", "sub.w", "shl.w", "-", "-",
    "xor.b", "divu.b", "xor.h", "divu.h", "xor.w", "divu.w", "divux", "not1",
    "cmp.b", "sha.b", "cmp.h", "sha.h", "cmp.w", "sha.w", "-", "-",
    "-", "-", "-", "-", "-", "-", "G", "G",
    "brk", "brkv", "rsr", "trapfl", "dispose", "nop", "-", "-",
    "dec.b", "dec.b", "dec.h", "dec.h", "dec.w", "dec.w", "jmp", "jmp",
    "inc.b", "inc.b", "inc.h", "inc.h", "inc.w", "inc.w", "prepare", "prepare",
    "tasi", "tasi", "ret", "ret", "popm", "popm", "pop", "pop",
    "jsr", "jsr", "retiu", "retiu", "pushm", "pushm", "push", "push",
    "test.b", "test.b", "test.h", "test.h", "test.w", "test.w", "getpsw", "getpsw",
    "trap", "trap", "retis", "retis", "sttask", "sttask", "clrtlb", "clrtlb",
};

constexpr first_table build_first() {
    first_table t{};
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        // These rows must be caught before describe is called, as their cells in FIRST_MAP carry
        // no names.
        if (b >= 0x60 && b <= 0x7F) {
            const std::string_view m = BRANCHES[b & 0xF];
            // Leaves 6B and 7B as undefined entries.
            if (m == "-") continue;
            const bool is_br = m == "br";
            // Row 6x has the 8-bit displacement and row 7x the 16-bit one. BR is always taken, so
            // it alone goes without CONDITIONAL: 6A becomes "br" with F4a and no flags, 7F becomes
            // "bgt" with F4b and CONDITIONAL.
            t[b] = {m, b < 0x70 ? format::F4a : format::F4b, 0, 0, is_br ? 0u : CONDITIONAL};
        } else {
            t[b] = describe(FIRST_MAP[b]);
        }
    }
    return t;
}

// A group's defined entries as "key mnemonic" pairs (keys in hexadecimal).
struct group_entry {
    // The low five bits of the second byte, so it must stay below 0x20, the size of a group table.
    uint8_t key;
    std::string_view mnemonic;
};

// Keys that aren't listed keep the undefined entry. If a key were listed twice, the later entry
// would win.
template <size_t N> constexpr group_table build_group(const group_entry (&entries)[N]) {
    group_table t{};
    for (const group_entry& e : entries) t[e.key] = describe(e.mnemonic);
    return t;
}

constexpr group_entry G58[] = {{0x00, "cmpc.b"},  {0x01, "cmpcf.b"},  {0x02, "cmpcs.b"}, {0x08, "movcu.b"},
                               {0x09, "movcd.b"}, {0x0A, "movcfu.b"}, {0x0B, "movcfd.b"}, {0x0C, "movcs.b"},
                               {0x18, "schcu.b"}, {0x19, "schcd.b"},  {0x1A, "skpcu.b"}, {0x1B, "skpcd.b"}};
constexpr group_entry G59[] = {
    {0x00, "adddc"}, {0x01, "subdc"}, {0x02, "subrdc"}, {0x10, "cvtd.pz"}, {0x18, "cvtd.zp"}};
// Same keys as G58, with the half-word forms in place of the byte forms; a change to one key
// usually belongs in both lists.
constexpr group_entry G5A[] = {{0x00, "cmpc.h"},  {0x01, "cmpcf.h"},  {0x02, "cmpcs.h"}, {0x08, "movcu.h"},
                               {0x09, "movcd.h"}, {0x0A, "movcfu.h"}, {0x0B, "movcfd.h"}, {0x0C, "movcs.h"},
                               {0x18, "schcu.h"}, {0x19, "schcd.h"},  {0x1A, "skpcu.h"}, {0x1B, "skpcd.h"}};
constexpr group_entry G5B[] = {{0x00, "sch0bsu"}, {0x01, "sch0bsd"}, {0x02, "sch1bsu"}, {0x03, "sch1bsd"},
                               {0x08, "movbsu"},  {0x09, "movbsd"},  {0x0A, "notbsu"},  {0x0B, "notbsd"},
                               {0x10, "andbsu"},  {0x11, "andbsd"},  {0x12, "andnbsu"}, {0x13, "andnbsd"},
                               {0x14, "orbsu"},   {0x15, "orbsd"},   {0x16, "ornbsu"},  {0x17, "ornbsd"},
                               {0x18, "xorbsu"},  {0x19, "xorbsd"},  {0x1A, "xornbsu"}, {0x1B, "xornbsd"}};
constexpr group_entry G5C[] = {{0x00, "cmpf.s"}, {0x08, "movf.s"}, {0x09, "negf.s"},
                               {0x0A, "absf.s"}, {0x10, "sclf.s"}, {0x18, "addf.s"},
                               {0x19, "subf.s"}, {0x1A, "mulf.s"}, {0x1B, "divf.s"}};
// The two inserts take format F7c, with the length last, while the compares and extracts here take
// F7b, with the length in the middle.
constexpr group_entry G5D[] = {{0x00, "cmpbfs"}, {0x01, "cmpbfz"}, {0x02, "cmpbfl"}, {0x08, "extbfs"},
                               {0x09, "extbfz"}, {0x0A, "extbfl"}, {0x18, "insbfr"}, {0x19, "insbfl"}};
// Same keys as G5C, with the .l forms in place of the .s forms.
constexpr group_entry G5E[] = {{0x00, "cmpf.l"}, {0x08, "movf.l"}, {0x09, "negf.l"},
                               {0x0A, "absf.l"}, {0x10, "sclf.l"}, {0x18, "addf.l"},
                               {0x19, "subf.l"}, {0x1A, "mulf.l"}, {0x1B, "divf.l"}};
constexpr group_entry G5F[] = {{0x00, "cvt.ws"}, {0x01, "cvt.sw"}, {0x08, "cvt.ls"},
                               {0x09, "cvt.lw"}, {0x10, "cvt.sl"}, {0x11, "cvt.wl"}};

// All eight slots are named by position, so the order of the names is the encoding: slot i serves
// second bytes whose top three bits equal i.
constexpr db_table build_db(const std::string_view (&names)[8]) {
    db_table t{};
    for (int i = 0; i < 8; ++i) t[i] = describe(names[i]);
    return t;
}

// Together with C7_NAMES this follows the order of BRANCHES: slot i here matches its entry 2i and
// slot i of C7_NAMES entry 2i+1. Slot 3 gives "dbnh" and "dbh", beside "bnh" and "bh" at 6 and 7.
// The exception is "tb", which takes the place that is undefined there.
constexpr std::string_view C6_NAMES[8] = {"dbv", "dbl", "dbe", "dbnh", "dbn", "dbr", "dblt", "dble"};
constexpr std::string_view C7_NAMES[8] = {"dbnv", "dbnl", "dbne", "dbh", "dbp", "tb", "dbge", "dbgt"};

} // namespace

// Kept as a constexpr object of its own so that the assertions below can read it; dasm_optable is
// declared only const in the header and couldn't be used in them.
constexpr first_table FIRST = build_first();
const first_table dasm_optable = FIRST;
// The order must be 58 to 5F, because lookup finds a group by subtracting 0x58 from the first
// byte.
const std::array<group_table, 8> dasm_optable_5x = {build_group(G58), build_group(G59), build_group(G5A),
                                                    build_group(G5B), build_group(G5C), build_group(G5D),
                                                    build_group(G5E), build_group(G5F)};
const db_table dasm_optable_C6 = build_db(C6_NAMES);
const db_table dasm_optable_C7 = build_db(C7_NAMES);

// Guards the alignment of FIRST_MAP: a cell dropped or added before CD would shift "nop" away from
// its code.
static_assert(FIRST[0xCD].mnemonic == "nop" && FIRST[0xCD].fmt == format::F5);
static_assert(FIRST[0x6A].fmt == format::F4a && FIRST[0x6A].flags == 0);
static_assert(FIRST[0x7F].fmt == format::F4b && FIRST[0x7F].flags == CONDITIONAL);
// BSR shares format F4b with row 7x but comes from its handler class, so it carries STEP_OVER and
// not CONDITIONAL.
static_assert(FIRST[0x48].fmt == format::F4b && FIRST[0x48].flags == STEP_OVER);

// The result refers to a table with static storage, so callers may keep it. It is never a group
// entry, since the first bytes marked "G" are exactly those handled before the last line; it can
// be an undefined one. The second byte matters only for grouped opcodes.
const opcode& lookup(uint8_t first, uint8_t second) {
    // The top three bits of the second byte are masked off, as they don't select the instruction:
    // 5C with 9B gives slot 1B, "divf.s".
    if (first >= 0x58 && first <= 0x5F) return dasm_optable_5x[first - 0x58][second & 0x1F];
    // Here the low five bits are dropped instead: a second byte of A3 gives slot 5, "dbr" after C6
    // and "tb" after C7.
    if (first == 0xC6) return dasm_optable_C6[second >> 5];
    if (first == 0xC7) return dasm_optable_C7[second >> 5];
    return dasm_optable[first];
}

} // namespace v60dis
