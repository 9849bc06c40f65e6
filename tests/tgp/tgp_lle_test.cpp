// The TGP at low level on a real board built from synthetic regions: a
// hand-assembled TGP program answers the V60 through the FIFO window.
#include "board/tgp/tgp_lle.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/support/test_game.h"
#include "tests/support/v60_asm.h"
#include "tests/support/v60_boot_image.h"
#include "tests/tgp/mb86233_asm.h"

using namespace mb86233_asm;

namespace {

constexpr game::id tgp_game = "tgptest";
test_support::registered_game tgp_registration{{.id = tgp_game, .title = "TGP test", .speed_factor = 4.5}};

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t FIFO_WINDOW = 0xD80000;
constexpr uint32_t RAM_ADDRESS = 0xD00000;
constexpr uint32_t RAM_DATA = 0xD20000;
constexpr uint32_t WORK_RAM = 0x500000;

// The TGP's data addresses of its FIFOs.
constexpr uint32_t FIFO_IN = 0x100, FIFO_OUT = 0x400;

// Answers every input word x with 2x + 1 (floats). Constants live in the
// program ROM, read with register moves from program space.
constexpr uint32_t TWO = 0x7F0, ONE = 0x7F1;
const std::initializer_list<uint32_t> TRANSFORM = {
    ldi(R_B0, 0x780),                     // 0
    ldi(R_B1, FIFO_IN),                   // 1
    load(R_A, based(0)),                  // 2: A <- input word (waits here)
    regmov(0, 5, R_B, based(0x70)),       // B <- 2.0
    mov(8, 0, at(0x10), at(44)),          // P = A * B (the move hits an ignored port)
    regmov(0, 5, R_D, based(0x71)),       // D <- 1.0
    mov(12, 0, at(0x10), at(44)),         // D = D + P
    ldi(R_B1, FIFO_OUT),
    store(R_D, based(0)),                 // answer
    br(C_ALWAYS, JUMP, 1),
};
constexpr uint16_t TRANSFORM_WAIT = 2;

std::vector<uint8_t> le_words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); i++)
        for (int b = 0; b < 4; b++) bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    return bytes;
}

std::vector<uint8_t> tgp_image(std::initializer_list<uint32_t> words, size_t size = 8192) {
    std::vector<uint32_t> image(size / 4);
    std::copy(words.begin(), words.end(), image.begin());
    if (image.size() > ONE) {
        image[TWO] = fbits(2.0f);
        image[ONE] = fbits(1.0f);
    }
    return le_words(image);
}

struct board_setup {
    std::vector<uint8_t> tgp_program = tgp_image(TRANSFORM);
    std::vector<uint8_t> v60_code;
    std::vector<uint8_t> tables;
    std::vector<uint8_t> data;
};

std::unique_ptr<model1> make_board(board_setup setup = {}) {
    model1::regions r;
    r.images[model1::regions::maincpu] = v60asm::boot_image(setup.v60_code, CODE);  // idles without code
    r.images[model1::regions::tgp_program] = std::move(setup.tgp_program);
    r.images[model1::regions::copro_tables] = std::move(setup.tables);
    r.images[model1::regions::copro_data] = std::move(setup.data);
    r.game_id = tgp_game;
    auto board = std::make_unique<model1>(std::move(r));
    board->reset();
    return board;
}

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(TgpLle, FifoWordsRunTheTgpAndAnswersComeBack) {
    auto board = make_board();
    ASSERT_TRUE(board->tgp_low) << "an 8 KB TGP program selects the low-level TGP";
    const uint32_t x = fbits(1.5f);

    board->write16(FIFO_WINDOW, uint16_t(x));
    EXPECT_EQ(board->tgp_status().v60_pushed, 0u) << "the low half only latches";
    EXPECT_EQ(board->tgp_cycles_executed(), 0u);

    board->write16(FIFO_WINDOW + 2, uint16_t(x >> 16));
    tgp_lle_status s = board->tgp_status();
    EXPECT_EQ(s.v60_pushed, 1u);
    EXPECT_EQ(s.tgp_taken, 1u);
    EXPECT_EQ(s.out_depth, 1u) << "the answer is there before the write returns";
    EXPECT_TRUE(s.stalled);
    EXPECT_EQ(s.pc, TRANSFORM_WAIT) << "waiting for the next word";
    EXPECT_GT(board->tgp_cycles_executed(), 0u);

    EXPECT_EQ(board->read32(FIFO_WINDOW), fbits(4.0f));
    EXPECT_EQ(board->cpu.io_retry, 0u);

    // Empty: the low half reads 0, the V60 is told to retry and the word
    // last taken stays for the high half.
    EXPECT_EQ(board->read16(FIFO_WINDOW), 0);
    EXPECT_NE(board->cpu.io_retry, 0u);
    EXPECT_EQ(board->read16(FIFO_WINDOW + 2), fbits(4.0f) >> 16);
    s = board->tgp_status();
    EXPECT_EQ(s.v60_taken, 1u);
    EXPECT_EQ(s.v60_empty_reads, 1u);
    EXPECT_EQ(s.tgp_pushed, 1u);
    EXPECT_EQ(s.max_in_depth, 1u);
    EXPECT_EQ(s.max_out_depth, 1u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(TgpLle, GameHooksSeeFifoWords) {
    auto board = make_board();
    uint32_t seen_write = 0, seen_read = 0;
    board->callbacks.copro_write = [&](uint32_t, uint32_t word) {
        seen_write = word;
        return fbits(10.0f);
    };
    board->callbacks.copro_read = [&](uint32_t, uint32_t word) {
        seen_read = word;
        return word ^ 0x80000000u;
    };
    board->write32(FIFO_WINDOW, fbits(1.0f));
    EXPECT_EQ(seen_write, fbits(1.0f));
    EXPECT_EQ(board->read32(FIFO_WINDOW), fbits(-21.0f));
    EXPECT_EQ(seen_read, fbits(21.0f));
    seen_read = 0;
    board->read16(FIFO_WINDOW);
    EXPECT_EQ(seen_read, 0u) << "the read hook sees only words actually taken";
}

// A V60 program writes two words, reads both answers, and then reads a third
// before anything was asked: it retries until a word arrives.
TEST(TgpLle, V60ProgramTalksToTheTgpAndRetriesOnEmpty) {
    namespace v = v60asm;
    v::assembler a(CODE);
    a.op("mov.w", v::imm_long(fbits(1.5f)), v::at(FIFO_WINDOW));
    a.op("mov.w", v::imm_long(fbits(-3.0f)), v::at(FIFO_WINDOW));
    a.op("in.w", v::at(FIFO_WINDOW), v::reg(1));
    a.op("mov.w", v::reg(1), v::at(WORK_RAM));
    a.op("in.w", v::at(FIFO_WINDOW), v::reg(1));
    a.op("mov.w", v::reg(1), v::at(WORK_RAM + 4));
    const uint32_t third_read = a.here();
    a.op("in.w", v::at(FIFO_WINDOW), v::reg(1));
    a.op("mov.w", v::reg(1), v::at(WORK_RAM + 8));
    const v::label done = a.bind_new();
    a.branch("br", done);

    board_setup setup;
    setup.v60_code = a.bytes();
    auto board = make_board(std::move(setup));
    for (int i = 0; i < 8; i++) board->run_scanline();

    EXPECT_EQ(board->read32(WORK_RAM), fbits(4.0f));
    EXPECT_EQ(board->read32(WORK_RAM + 4), fbits(-5.0f));
    EXPECT_EQ(board->cpu.reg[v60_device::R_PC], third_read) << "the V60 waits on its third read";
    EXPECT_GT(board->tgp_status().v60_empty_reads, 1u);

    board->write32(FIFO_WINDOW, fbits(0.25f));  // someone else asks
    for (int i = 0; i < 2; i++) board->run_scanline();
    EXPECT_EQ(board->read32(WORK_RAM + 8), fbits(1.5f));
    EXPECT_EQ(board->cpu.reg[v60_device::R_PC], a.address_of(done));
}

TEST(TgpLle, SharedRamWindow) {
    // The TGP marks word 0x10 when it starts, then copies shared RAM word [X]
    // to [X + 1] for each address X it reads.
    const std::initializer_list<uint32_t> copier = {
        imm(1, 0x10),
        regmov(0, 1, R_A, at(0)),
        regmov(0, 1, R_A, at(1)),
        ldi(R_B1, FIFO_IN),                    // 3
        load(R_A, based(0)),                   // A <- address
        regmov(0, 1, R_A, at(0)),              // ram address 0 <- A
        regmov(0, 4, R_B, at(1)),              // B <- shared RAM, address advances
        regmov(0, 1, R_B, at(1)),              // shared RAM <- B
        br(C_ALWAYS, JUMP, 3),
    };
    board_setup setup;
    setup.tgp_program = tgp_image(copier);
    auto board = make_board(std::move(setup));

    // With bit 15 set the address advances after each whole word. The TGP
    // has not run since reset: it runs (and marks word 0x10) before the
    // V60's word lands there.
    board->write16(RAM_ADDRESS, 0x8010);
    board->write16(RAM_DATA, 0x5678);
    EXPECT_EQ(board->copro_ram_adr, 0x8010) << "the low half only latches";
    board->write16(RAM_DATA + 2, 0x1234);
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0x8011);
    EXPECT_EQ(board->tgp_low->shared_ram[0x10], 0x12345678u);

    board->write32(FIFO_WINDOW, 0x10);
    EXPECT_EQ(board->tgp_low->shared_ram[0x11], 0x12345678u);

    board->write16(RAM_ADDRESS, 0x8011);
    EXPECT_EQ(board->read16(RAM_DATA), 0x5678);
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0x8011) << "reading the low half does not advance";
    EXPECT_EQ(board->read16(RAM_DATA + 2), 0x1234);
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0x8012);

    // Without bit 15 the address stays; the mask merges byte lanes.
    board->write16(RAM_ADDRESS, 0x0011);
    board->read32(RAM_DATA);
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0x0011);
    board->write8(RAM_ADDRESS + 1, 0x80);
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0x8011);

    EXPECT_EQ(board->read16(0xDA0000), 0xFFFF) << "nothing else in the window";
}

// A RAM address register with bit 18 set walks in steps of 4 words.
TEST(TgpLle, RamAddressPortsStep) {
    auto board = make_board();
    model1::tgp_lle& t = *board->tgp_low;
    for (uint32_t i = 0; i < 32; i++) t.shared_ram[i] = 100 + i;
    t.write_io(8, (1u << 18) | 2);
    EXPECT_EQ(t.read_io(9), 102u);
    EXPECT_EQ(t.read_io(9), 106u);
    EXPECT_EQ(t.read_io(8), (1u << 18) | 10);
    t.write_io(16, 0x2001);  // ports 16-23: register 2, wraps at 8192 words
    t.write_io(17, 7);
    EXPECT_EQ(t.shared_ram[1], 7u);
    EXPECT_EQ(t.read_io(16), 0x2002u);
    EXPECT_EQ(t.read_io(0), 0u) << "register 0 untouched";
    EXPECT_EQ(t.read_io(10), 0u);
}

// The table ports on tables built the way the ports read them.
TEST(TgpLle, TablePorts) {
    std::vector<uint32_t> t(0x10000);
    const double pi = std::numbers::pi;
    for (int i = 0; i < 0x4000; i++) t[i] = fbits(float(std::sin(i * 2 * pi / 65536)));
    for (int m = 0; m < 0x2000; m++) {
        t[0x8000 + 2 * m] = fbits(float(1.0 / (1.0 + m / 8192.0)));
        t[0x8000 + 2 * m + 1] = fbits(-0.5f);
    }
    for (int k = 0; k < 0x2000; k++) {
        const double x = (1.0 + (k & 0xFFF) / 4096.0) * ((k & 0x1000) ? 1.0 : 0.5);
        t[(2 * k) ^ 0xE000] = fbits(float(1.0 / std::sqrt(x)));
        t[(2 * k + 1) ^ 0xE000] = fbits(-1.0f);
    }
    t[0x5000] = 0x20001000;
    t[0x5001] = 0x0001000E;
    t[0x7FFF] = 0x00030000;
    board_setup setup;
    setup.tables = le_words(t);
    std::vector<uint32_t> data(0x10000);
    for (uint32_t i = 0; i < data.size(); i++) data[i] = 0xDA7A0000u | i;
    setup.data = le_words(data);
    auto board = make_board(std::move(setup));
    model1::tgp_lle& tgp = *board->tgp_low;

    struct Trig {
        uint32_t angle;
        float sine, cosine;
    };
    const Trig trig[] = {{0x0000, 0.0f, 1.0f}, {0x2000, 0.70710677f, 0.70710677f}, {0x5000, 0.9238795f, -0.38268343f},
                         {0xC000, -1.0f, 0.0f}, {0x10000 + 0x1000, 0.38268343f, 0.9238795f}};
    for (const Trig& c : trig) {
        tgp.write_io(32, c.angle);
        const std::string name = "angle " + std::to_string(c.angle);
        EXPECT_NEAR(as_float(tgp.read_io(32)), c.sine, 1e-3) << name;
        EXPECT_NEAR(as_float(tgp.read_io(33)), c.cosine, 1e-3) << name;
        EXPECT_NEAR(as_float(tgp.read_io(34)), -c.sine, 1e-3) << name;
        EXPECT_NEAR(as_float(tgp.read_io(35)), -c.cosine, 1e-3) << name;
    }

    struct Unary {
        unsigned port;
        float arg, want;
    };
    const Unary unary[] = {
        {40, 2.0f, 0.5f}, {40, 4.0f, 0.25f}, {40, -2.0f, -0.5f}, {40, 3.0f, 1.0f / 3}, {40, 0.125f, 8.0f},
        {41, 2.0f, -0.25f},  // the neighbouring entry, same exponent rule
        {42, 4.0f, 0.5f}, {42, 2.0f, 0.70710677f}, {42, 1.0f, 1.0f}, {42, 0.25f, 2.0f}, {42, 9.0f, 1.0f / 3},
        {43, 4.0f, -0.5f},
    };
    for (const Unary& c : unary) {
        tgp.write_io(c.port, fbits(c.arg));
        EXPECT_NEAR(as_float(tgp.read_io(c.port)), c.want, 1e-4) << "port " << c.port << " of " << c.arg;
    }

    struct Atan {
        uint32_t x, y, z, a;
        uint32_t want;
    };
    const uint32_t S = 0x80000000;
    const Atan atan[] = {
        {0, 0, 0, 0x1000, 0x1000}, {S, 0, 0, 0x1000, 0xA000}, {0, S, 0, 0x1000, 0x2000}, {0, 0, S, 0x1000, 0x6000},
        {S, S, S, 0x1000, 0xE000}, {S, S, 0, 0x1000, 0x9000},
        {0, 0, 0, 0x1001, 0x000D},   // rounding step on the low nibble
        {S, 0, 0, 0x4000, 0x8002},   // beyond the table: its last entry
    };
    for (const Atan& c : atan) {
        tgp.write_io(36, c.x);
        tgp.write_io(37, c.y);
        tgp.write_io(38, c.z);
        tgp.write_io(39, c.a);
        for (unsigned port = 36; port < 40; port++)
            EXPECT_EQ(tgp.read_io(port), c.want) << std::hex << "x " << c.x << " y " << c.y << " z " << c.z << " a " << c.a;
    }

    // Data ROM: banked, wrapped to the image, idle ports read 0.
    EXPECT_EQ(tgp.read_io(0x8005), 0xDA7A0005u);
    tgp.write_io(46, 0x18000);
    EXPECT_EQ(tgp.read_io(0x8005), 0xDA7A8005u);
    tgp.write_io(46, 0x10000);
    EXPECT_EQ(tgp.read_io(0x8005), 0xDA7A0005u) << "bank bits beyond the image wrap";
    for (unsigned port : {44u, 45u, 46u, 47u, 0x7FFFu}) EXPECT_EQ(tgp.read_io(uint16_t(port)), 0u) << port;
}

// Table and data ports never read past short images.
TEST(TgpLle, ShortTablesReadZero) {
    board_setup setup;
    setup.tables = le_words({fbits(0.5f), 7});
    setup.data = {1, 2, 3};  // less than one word
    auto board = make_board(std::move(setup));
    model1::tgp_lle& tgp = *board->tgp_low;
    tgp.write_io(32, 0);
    EXPECT_EQ(tgp.read_io(32), fbits(0.5f));
    tgp.write_io(32, 0x3000);
    EXPECT_EQ(tgp.read_io(32), 0u);
    for (unsigned port : {33u, 36u, 40u, 41u, 42u, 43u}) EXPECT_EQ(tgp.read_io(uint16_t(port)) & 0x807FFFFF, 0u) << port;
    EXPECT_EQ(tgp.read_io(0x8000), 0u);
    EXPECT_EQ(tgp.read_io(0xFFFF), 0u);

    setup = {};
    setup.data = le_words({11, 22, 33});  // three words: indexes wrap with (words - 1)
    auto other = make_board(std::move(setup));
    EXPECT_EQ(other->tgp_low->read_io(0x8002), 33u);
    EXPECT_EQ(other->tgp_low->read_io(0x8003), 33u);
    EXPECT_EQ(other->tgp_low->read_io(0x8004), 11u);
}

TEST(TgpLle, ResetSaveAndRestore) {
    auto board = make_board();
    model1::tgp_lle& t = *board->tgp_low;
    board->write32(FIFO_WINDOW, fbits(1.0f));
    board->write32(FIFO_WINDOW, fbits(2.0f));
    t.ram_a[3] = 33;
    t.ram_b[4] = 44;
    t.shared_ram[5] = 55;
    t.write_io(32, 0x1234);
    t.write_io(46, 0x8000);
    const auto before = board->tgp_status();

    const std::shared_ptr<void> saved = board->save_lle_state();
    ASSERT_TRUE(saved);
    board->read32(FIFO_WINDOW);
    board->write32(FIFO_WINDOW, fbits(3.0f));
    t.shared_ram[5] = 0;
    EXPECT_FALSE(board->restore_lle_state(nullptr)) << "a state without the TGP does not fit";
    EXPECT_EQ(t.shared_ram[5], 0u) << "and nothing was restored";
    ASSERT_TRUE(board->restore_lle_state(saved));
    const auto after = board->tgp_status();
    EXPECT_EQ(after.v60_pushed, before.v60_pushed);
    EXPECT_EQ(after.out_depth, 2u);
    EXPECT_EQ(after.pc, before.pc);
    EXPECT_EQ(t.shared_ram[5], 55u);
    EXPECT_EQ(t.angle, 0x1234u);
    EXPECT_EQ(board->read32(FIFO_WINDOW), fbits(3.0f));
    EXPECT_EQ(board->read32(FIFO_WINDOW), fbits(5.0f));

    board->reset();
    const auto reset = board->tgp_status();
    EXPECT_EQ(reset.v60_pushed, 0u);
    EXPECT_EQ(reset.out_depth, 0u);
    EXPECT_EQ(reset.pc, 0);
    EXPECT_EQ(board->tgp_cycles_executed(), 0u);
    EXPECT_EQ(t.shared_ram[5], 0u);
    EXPECT_EQ(t.angle, 0u);
    EXPECT_EQ(t.rom_bank, 0u);
    EXPECT_EQ(t.ram_a[3], 33u) << "internal RAMs keep their contents";
    EXPECT_EQ(t.ram_b[4], 44u);
    EXPECT_EQ(t.dsp.st, 0xF8000003u);
}

TEST(TgpLle, WithoutTheLowLevelTgp) {
    board_setup setup;
    setup.tgp_program = {};
    auto board = make_board(std::move(setup));
    EXPECT_FALSE(board->tgp_low);
    EXPECT_FALSE(board->save_lle_state());
    EXPECT_TRUE(board->restore_lle_state(nullptr));
    auto other = make_board();
    EXPECT_FALSE(board->restore_lle_state(other->save_lle_state()));
    const tgp_lle_status s = board->tgp_status();
    EXPECT_EQ(s.v60_pushed + s.in_depth + s.pc, 0u);
}

// A program image too short to run leaves the TGP at high level and says so
// once, however often it is offered.
TEST(TgpLle, ShortProgramIsReportedOnce) {
    testing::internal::CaptureStderr();
    board_setup setup;
    setup.tgp_program = tgp_image(TRANSFORM, 8188);
    auto board = make_board(std::move(setup));
    EXPECT_FALSE(board->use_tgp_program(std::vector<uint8_t>(100)));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(board->tgp_low);
    EXPECT_EQ(printed, "tgp: the TGP program image has 8188 bytes, fewer than 8192: the TGP runs at high level\n");

    EXPECT_TRUE(board->use_tgp_program(tgp_image(TRANSFORM)));
    ASSERT_TRUE(board->tgp_low);
    board->write32(FIFO_WINDOW, fbits(0.0f));
    EXPECT_EQ(board->read32(FIFO_WINDOW), fbits(1.0f));
}

// A TGP program that never waits is cut off after 64 steps of 100,000 cycles.
TEST(TgpLle, RunawayProgramIsCutOff) {
    board_setup setup;
    setup.tgp_program = tgp_image({br(C_ALWAYS, JUMP, 0)});
    auto board = make_board(std::move(setup));
    testing::internal::CaptureStderr();
    EXPECT_EQ(board->read16(RAM_ADDRESS), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "tgp: still running after 6.4M cycles (pc 000)\n");
    EXPECT_EQ(board->tgp_status().long_runs, 1u);
    EXPECT_EQ(board->tgp_cycles_executed(), 6400000u);
}

} // namespace
