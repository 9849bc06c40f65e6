// The 93C46 protocol on both boards, driven pin by pin: one table of
// command sequences with the words, the DO bits and the state they leave.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/model1io.h"

namespace {

// Start bit, two opcode bits and six address bits.
constexpr uint32_t READ(int a) { return 0x180 | a; }
// The address must lie in 0 to 63, as a larger one would spill into the opcode bits. WRITE(5) is
// 0x145, or 1 01 000101.
constexpr uint32_t WRITE(int a) { return 0x140 | a; }
constexpr uint32_t ERASE(int a) { return 0x1C0 | a; }
// These four share opcode 00 and are told apart by the top two address bits: 11 for EWEN, 00 for
// EWDS, 10 for ERAL and 01 for WRAL.
constexpr uint32_t EWEN = 0x130, EWDS = 0x100, ERAL = 0x120, WRAL = 0x110;

// One step of a pin script. SEND takes its bits from value and their number from bits, CLOCK_OUT
// uses bits as its number of clocks, and WAIT uses value as cycles; the other kinds leave both at
// 0.
struct op {
    enum kind_t { SELECT, DESELECT, SEND, CLOCK_OUT, PEEK, WAIT } kind;
    uint32_t value = 0;
    int bits = 0;
};
op select() { return {op::SELECT}; }
op deselect() { return {op::DESELECT}; }
op command(uint32_t bits9) { return {op::SEND, bits9, 9}; }
op data(uint16_t word) { return {op::SEND, word, 16}; }
op clock_out(int n) { return {op::CLOCK_OUT, 0, n}; }  // n rising clocks, DO after each
op peek() { return {op::PEEK}; }                       // DO without a clock
op wait(uint32_t cycles) { return {op::WAIT, cycles}; }

// Drives the pins with one cycle between edges; returns the DO bits seen.
std::string drive(model1io_board& b, const std::vector<op>& ops) {
    std::string seen;
    // Time restarts here with each call, so a second call on the same board would turn its clock
    // back; the tests call it once for each board.
    uint64_t t = 1;
    auto tick = [&] { b.now = ++t; };
    // Each bit takes two cycles and leaves the clock high. Lowering it first gives a rising edge
    // whatever level the last step left.
    auto clock = [&] {
        tick();
        b.ee_clk(0);
        tick();
        b.ee_clk(1);
    };
    for (const op& o : ops) {
        switch (o.kind) {
        case op::SELECT: tick(); b.ee_cs(1); break;
        case op::DESELECT: tick(); b.ee_clk(0); b.ee_cs(0); break;
        case op::SEND:
            // Bits go out highest first, so a command leads with its start bit. DI is set before
            // the falling edge and is steady when the clock rises.
            for (int i = o.bits - 1; i >= 0; --i) {
                b.ee_di = (o.value >> i) & 1;
                clock();
            }
            break;
        case op::CLOCK_OUT:
            for (int i = 0; i < o.bits; ++i) {
                clock();
                seen += char('0' + b.ee_do());
            }
            break;
        // A peek takes no cycle, so it samples DO at exactly the time the last step or wait left.
        case op::PEEK: seen += char('0' + b.ee_do()); break;
        case op::WAIT: t += o.value; b.now = t; break;
        }
    }
    return seen;
}

std::string bits(uint16_t word, int n = 16) {
    std::string s;
    // Takes the top n bits in the order DO shifts them out, with n at most 16: bits(0x0F00, 8) is
    // "00001111".
    for (int i = 15; i > 15 - n; --i) s += char('0' + ((word >> i) & 1));
    return s;
}

TEST(eeprom, protocol_cases) {
    using words = std::vector<std::pair<int, uint16_t>>;
    struct Case {
        const char* name;
        bool advanced;
        words before;
        std::vector<op> ops;
        words after;
        std::string do_bits;
        int32_t final_state;
    };
    // In the two busy-time cases, if the last data clock rises at cycle T, the select lands at
    // T+2. The first board's peeks then fall at T+2, T+6999 and T+7000, which gives 0, 0, 1; on
    // the advanced board the last two fall at T+17202 and T+17203. In the WRAL case 0x0F0F becomes
    // 0x000F, and word 63, which the case doesn't set, ends as 0x00FF because a blank word is
    // 0xFFFF.
    const std::vector<Case> cases = {
        {"WRITE while locked is dropped after the sixteenth bit", false, {{5, 0x1234}},
         {select(), command(WRITE(5)), data(0xBEEF)}, {{5, 0x1234}}, "", 0},
        {"WRITE after EWEN stores the word and goes busy", false, {},
         {select(), command(EWEN), deselect(), select(), command(WRITE(9)), data(0x0F0F)}, {{9, 0x0F0F}}, "", 5},
        {"WRAL ANDs the word into every word", false, {{0, 0xFFFF}, {1, 0x0F0F}},
         {select(), command(EWEN), deselect(), select(), command(WRAL), data(0x00FF)},
         {{0, 0x00FF}, {1, 0x000F}, {63, 0x00FF}}, "", 5},
        {"READ on the first board: dummy 0, the word, then ones", false, {{3, 0xA5C3}, {4, 0x1111}},
         {select(), command(READ(3)), peek(), clock_out(24)}, {}, "0" + bits(0xA5C3) + "11111111", 3},
        {"READ on the advanced board carries on into the next word", true, {{3, 0xA5C3}, {4, 0x0F00}},
         {select(), command(READ(3)), peek(), clock_out(24)}, {}, "0" + bits(0xA5C3) + bits(0x0F00, 8), 3},
        {"sequential READ wraps from word 63 to word 0", true, {{63, 0x8001}, {0, 0x4000}},
         {select(), command(READ(63)), clock_out(18)}, {}, bits(0x8001) + "01", 3},
        // The busy time runs from the sixteenth data bit's rising clock; a
        // new select shows it on DO. Deselect and select take a cycle each.
        {"first board: DO is 0 until 7000 cycles after the write", false, {},
         {select(), command(EWEN), deselect(), select(), command(WRITE(1)), data(0x1234), deselect(), select(),
          peek(), wait(6997), peek(), wait(1), peek()},
         {{1, 0x1234}}, "001", 1},
        {"advanced board: DO is 0 until 17203 cycles after the write", true, {},
         {select(), command(EWEN), deselect(), select(), command(WRITE(1)), data(0x1234), deselect(), select(),
          peek(), wait(17200), peek(), wait(1), peek()},
         {{1, 0x1234}}, "001", 1},
        {"a start bit while busy is ignored", false, {{2, 0x2222}},
         {select(), command(EWEN), deselect(), select(), command(WRITE(5)), data(0xAAAA), deselect(), select(),
          command(ERASE(2)), peek()},
         {{5, 0xAAAA}, {2, 0x2222}}, "0", 1},
        {"EWDS locks again: ERASE and ERAL are dropped", false, {{2, 0x2222}, {7, 0x7777}},
         {select(), command(EWEN), deselect(), select(), command(EWDS), deselect(), select(), command(ERASE(2)),
          deselect(), select(), command(ERAL)},
         {{2, 0x2222}, {7, 0x7777}}, "", 0},
        {"ERAL when unlocked blanks every word", false, {{2, 0x2222}, {63, 0}},
         {select(), command(EWEN), deselect(), select(), command(ERAL)}, {{2, 0xFFFF}, {63, 0xFFFF}}, "", 5},
        {"clocks without chip select do nothing", false, {{6, 0x6666}},
         {command(ERAL), select(), peek()}, {{6, 0x6666}}, "1", 1},
    };
    for (const Case& c : cases) {
        uint8_t shared[2048] = {};
        model1io io({}, shared);
        model1io2 io2({}, shared);
        model1io_board& b = c.advanced ? static_cast<model1io_board&>(io2) : io;
        if (c.advanced) io2.reset();
        else io.reset();
        for (auto [at, word] : c.before) b.inputs.eeprom[at] = word;
        EXPECT_EQ(drive(b, c.ops), c.do_bits) << c.name;
        for (auto [at, word] : c.after) EXPECT_EQ(b.inputs.eeprom[at], word) << c.name << ", word " << at;
        EXPECT_EQ(b.ee_state, c.final_state) << c.name;
    }
}

TEST(eeprom, busy_times_follow_the_board_clock) {
    struct Case {
        const char* name;
        bool advanced;
        uint32_t command_bits;
        bool with_data;
        uint64_t busy;
    };
    // The times are 1, 1.75 and 8 ms in board cycles: 1.75 ms is 7000 at 4 MHz, and 17203.2 at
    // 9.8304 MHz, kept as 17203 with the fraction dropped.
    const Case cases[] = {
        {"erase, first board", false, ERASE(4), false, 4000},
        {"write, first board", false, WRITE(4), true, 7000},
        {"ERAL, first board", false, ERAL, false, 32000},
        {"WRAL, first board", false, WRAL, true, 32000},
        {"erase, advanced board", true, ERASE(4), false, 9830},
        {"write, advanced board", true, WRITE(4), true, 17203},
        {"ERAL, advanced board", true, ERAL, false, 78643},
        {"WRAL, advanced board", true, WRAL, true, 78643},
    };
    for (const Case& c : cases) {
        uint8_t shared[2048] = {};
        model1io io({}, shared);
        model1io2 io2({}, shared);
        model1io_board& b = c.advanced ? static_cast<model1io_board&>(io2) : io;
        // Without EWEN the board would drop the command and not go busy. The deselect and select
        // between the two start the second command afresh.
        std::vector<op> ops = {select(), command(EWEN), deselect(), select(), command(c.command_bits)};
        if (c.with_data) ops.push_back(data(0x5555));
        drive(b, ops);
        EXPECT_EQ(b.ee_state, 5) << c.name;
        // drive() ends on the rising clock that starts the busy time: the ninth command bit for
        // erase and ERAL, the sixteenth data bit for WRITE and WRAL. The difference is therefore
        // the whole busy time.
        EXPECT_EQ(b.ee_busy_until - b.now, c.busy) << c.name << ": from the last rising clock";
    }
}

} // namespace
