#include "sound/dsbz80.h"
#include "tests/sound/stream_decode.h"
#include "tests/support/binary_file.h"
#include "tests/support/mp2_stream.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> player_program() { return test_support::read_binary(test_support::build_path(M1_DSB_PROGRAM)); }

std::vector<uint8_t> encode(int kbps, double seconds, std::string& error) {
    const test_support::mp2_encoding e{.rate = 32000, .channels = 2, .kbps = kbps};
    return test_support::encode_mp2(e, test_support::mp2_test_signal(32000, 2, seconds), error);
}

std::vector<int16_t> decode_pairs(const std::vector<uint8_t>& stream) {
    return decode_stream(stream, mpeg_audio::L2_MPEG1).samples;
}

void put24(std::deque<uint8_t>& q, uint32_t v) {
    q.push_back(static_cast<uint8_t>(v >> 16));
    q.push_back(static_cast<uint8_t>(v >> 8));
    q.push_back(static_cast<uint8_t>(v));
}

TEST(Dsbz80, ProgramPlaysAStreamOnCommand) {
    const std::vector<uint8_t> program = player_program();
    ASSERT_FALSE(program.empty()) << "test program not assembled: " << M1_DSB_PROGRAM;
    std::string error;
    const std::vector<uint8_t> stream = encode(192, 1.2, error);
    if (stream.empty()) GTEST_SKIP() << error;

    constexpr uint32_t at = 0x12345;
    std::vector<uint8_t> data(at + stream.size(), 0x5A);
    std::copy(stream.begin(), stream.end(), data.begin() + at);
    dsbz80 board(program, data);
    std::vector<float> left, right;
    board.run(100, left, right); // the program switches its receiver on

    // Volume command (data 0x20: volume 0x5F), then play once from `at` to the stream's end.
    for (uint8_t b : {0xA1, 0x20, 0, 0, 0, 0, 0, 0}) board.uart_queue.push_back(b);
    board.uart_queue.push_back(0xA0);
    put24(board.uart_queue, at);
    put24(board.uart_queue, at + static_cast<uint32_t>(stream.size()));
    board.uart_queue.push_back(1);

    // One second in all, in scanline-sized steps.
    double elapsed = 100;
    while (elapsed + 41 <= 1'000'000) {
        board.run(41, left, right);
        elapsed += 41;
    }
    board.run(1'000'000 - elapsed, left, right);
    ASSERT_EQ(left.size(), 32000u);
    ASSERT_EQ(right.size(), 32000u);
    EXPECT_EQ(board.volume, 0x5F);
    EXPECT_EQ(board.uart_queue.size(), 0u);

    // Silence until the sixteen command bytes have arrived (1280 cycles each),
    // then the decoded stream sample for sample at 95/128.
    const std::vector<int16_t> pairs = decode_pairs(stream);
    size_t first_sound = 0, first_decoded = 0;
    while (first_sound < left.size() && left[first_sound] == 0 && right[first_sound] == 0) ++first_sound;
    while (pairs[first_decoded] == 0) ++first_decoded;
    first_decoded /= 2;
    ASSERT_GE(first_sound, first_decoded);
    const size_t start = first_sound - first_decoded;
    EXPECT_GE(start, 3 + 16u * 1280 / 125);
    EXPECT_LE(start, 3 + 16u * 1280 / 125 + 10);
    const float g = 0x5F / 128.0f;
    for (size_t i = start; i < left.size(); ++i) {
        ASSERT_EQ(left[i], g * pairs[2 * (i - start)]) << i;
        ASSERT_EQ(right[i], g * pairs[2 * (i - start) + 1]) << i;
    }
    // The decode position reads back through E2-E4 as a byte address.
    const uint32_t byte = static_cast<uint32_t>(board.position / 8);
    EXPECT_EQ(board.io_r(0xE2), (byte >> 16) & 0xFF);
    EXPECT_EQ(board.io_r(0xE3), (byte >> 8) & 0xFF);
    EXPECT_EQ(board.io_r(0xE4), byte & 0xFF);
    EXPECT_GT(byte, at);
}

TEST(Dsbz80, ImagesAreSizedAndMapped) {
    struct Case { size_t program_size; uint16_t address; uint8_t expect; };
    const Case cases[] = {
        {0x4000, 0x3FFE, 0xFE}, {0x4000, 0x4000, 0xFF}, {0x4000, 0x7FFF, 0xFF}, // 16 KB: the rest reads 0xFF
        {0xA000, 0x7FFF, 0xFF}, {0xA000, 0x1234, 0x34},                        // 40 KB: cut to 32 KB
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> program(c.program_size);
        for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i);
        dsbz80 board(program, {});
        EXPECT_EQ(board.rom.size(), 0x8000u);
        EXPECT_EQ(board.cpu.read(board.cpu.user, c.address), c.expect) << c.program_size << " " << c.address;
    }
    dsbz80 board({}, std::vector<uint8_t>(0x900000, 1));
    EXPECT_EQ(board.data.size(), 0x900000u);
    dsbz80 small({}, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(small.data.size(), 0x800000u);
    EXPECT_EQ(small.data[10], 0);
    // RAM at 8000-FFFF; the ROM ignores writes.
    small.cpu.write(small.cpu.user, 0x8001, 0x77);
    small.cpu.write(small.cpu.user, 0x0001, 0x77);
    EXPECT_EQ(small.cpu.read(small.cpu.user, 0x8001), 0x77);
    EXPECT_EQ(small.ram[1], 0x77);
    EXPECT_EQ(small.cpu.read(small.cpu.user, 0x0001), 0xFF);
    // Ports outside E2-F1 read 0xFF; the port's high byte is ignored.
    small.rx = 0x42;
    EXPECT_EQ(small.cpu.port_in(small.cpu.user, 0x12F0), 0x42);
    EXPECT_EQ(small.cpu.port_in(small.cpu.user, 0x00E1), 0xFF);
    EXPECT_EQ(small.cpu.port_in(small.cpu.user, 0x00F2), 0xFF);
}

TEST(Dsbz80, PortTable) {
    dsbz80 b({}, {});
    // Latches: E2-E4 and E5-E7 assemble 24-bit addresses; with the player
    // stopped they set start and end, while it plays the loop points.
    b.io_w(0xE2, 0x12);
    b.io_w(0xE3, 0x34);
    b.io_w(0xE4, 0x56);
    b.io_w(0xE5, 0x01);
    b.io_w(0xE6, 0x02);
    b.io_w(0xE7, 0x03);
    EXPECT_EQ(b.start, 0x123456);
    EXPECT_EQ(b.end, 0x010203u);
    b.io_w(0xE0, 5); // stored only
    EXPECT_EQ(b.mode, 5u);
    EXPECT_EQ(b.position, 0);
    b.io_w(0xE0, 1);
    EXPECT_EQ(b.position, 0x123456 * 8);
    b.io_w(0xE4, 0x99);
    b.io_w(0xE7, 0x88);
    EXPECT_EQ(b.start, 0x123456);
    EXPECT_EQ(b.loop_start, 0x123499);
    EXPECT_EQ(b.end, 0x010203u);
    EXPECT_EQ(b.loop_end, 0x010288u);

    struct Case { uint8_t port, data; uint8_t volume, channel_mode; };
    const Case writes[] = {{0xE8, 0x00, 127, 0}, {0xE8, 0x7F, 0, 0}, {0xE8, 0x85, 0x7A, 0}, {0xE9, 0x07, 0x7A, 3}};
    for (const Case& c : writes) {
        b.io_w(c.port, c.data);
        EXPECT_EQ(b.volume, c.volume) << int(c.port) << " " << int(c.data);
        EXPECT_EQ(b.channel_mode, c.channel_mode) << int(c.port) << " " << int(c.data);
    }
    for (uint8_t port : {0xE0, 0xE1, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2}) EXPECT_EQ(b.io_r(port), 0xFF) << int(port);

    // Receiver: F0 gives the byte once, then 0; F1 is the 8251-style status.
    EXPECT_EQ(b.io_r(0xF1), 0x85);
    b.rx = 0x9C;
    b.overrun = 1;
    EXPECT_EQ(b.io_r(0xF1), 0x85 | 2 | 0x10);
    EXPECT_EQ(b.io_r(0xF0), 0x9C);
    EXPECT_EQ(b.io_r(0xF0), 0x00);
    EXPECT_EQ(b.io_r(0xF1), 0x85 | 0x10);

    // Control: the first byte after reset is dropped, bit 4 clears overrun,
    // bit 6 makes the next byte a dropped mode byte.
    struct Control { uint8_t data; uint8_t control, skip, overrun; };
    const Control controls[] = {
        {0x15, 0x00, 0, 1}, // dropped
        {0x04, 0x04, 0, 1},
        {0x14, 0x14, 0, 0},
        {0x40, 0x40, 1, 0},
        {0x07, 0x40, 0, 0}, // dropped
        {0x05, 0x05, 0, 0},
    };
    for (const Control& c : controls) {
        b.io_w(0xF1, c.data);
        EXPECT_EQ(b.control, c.control) << int(c.data);
        EXPECT_EQ(b.skip_control, c.skip) << int(c.data);
        EXPECT_EQ(b.overrun, c.overrun) << int(c.data);
    }
}

// A program that enables the receiver and then only loops, so the tests
// can watch the line.
std::vector<uint8_t> idle_program() {
    return {0x3E, 0x00, 0xD3, 0xF1,  // ld a,0 / out (F1),a: dropped
            0x3E, 0x04, 0xD3, 0xF1,  // ld a,4 / out (F1),a: receiver on
            0x18, 0xFE};             // jr $
}

TEST(Dsbz80, RestartingPlaybackInBadDataStaysCheap) {
    // A program that sets the whole data ROM as the range and then restarts
    // playback at its start, over and over: every start fails, and none may
    // search the 8 MB again, or 1 ms of sound would cost seconds.
    const std::vector<uint8_t> program = {
        0x3E, 0x7F, 0xD3, 0xE5,             // ld a,7F / out (E5),a
        0x3E, 0xFF, 0xD3, 0xE6, 0xD3, 0xE7, // ld a,FF / out (E6),a / out (E7),a: end 7FFFFF
        0x3E, 0x01, 0xD3, 0xE0,             // loop: ld a,1 / out (E0),a: play once from the start
        0x18, 0xFA,                         // jr loop
    };
    dsbz80 b(program, {});
    std::vector<float> l, r;
    b.run(1000, l, r);
    EXPECT_EQ(b.end, 0x7FFFFFu);
    EXPECT_EQ(l.size(), 32u);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_LT(b.decoder->search_steps(), uint64_t{0x800000} * 8);
}

TEST(Dsbz80, SerialLinePacesBytes) {
    dsbz80 b(idle_program(), {});
    std::vector<float> l, r;
    b.run(100, l, r); // the program has switched the receiver on
    ASSERT_EQ(b.control, 0x04);
    // Two bytes queued together: the first a byte time after queueing into the
    // idle line, the second 1280 cycles later, replacing the first and setting overrun.
    b.uart_queue = {0x11, 0x22};
    const uint64_t queued = b.cpu.cycles;
    uint64_t first = 0, second = 0;
    while (b.cpu.cycles < queued + 4000) {
        b.run(1, l, r);
        if (!first && b.rx == 0x11) first = b.cpu.cycles;
        if (!second && b.rx == 0x22) second = b.cpu.cycles;
    }
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NEAR(static_cast<double>(first - queued), 1280, 24);
    EXPECT_NEAR(static_cast<double>(second - first), 1280, 24);
    EXPECT_EQ(b.overrun, 1);
    EXPECT_EQ(b.io_r(0xF1) & 0x12, 0x12);
    b.io_w(0xF1, 0x14);
    EXPECT_EQ(b.overrun, 0);

    // Receiver off: bytes are taken at the line rate and lost.
    b.io_w(0xF1, 0x00);
    b.rx = -1;
    b.uart_queue = {1, 2, 3};
    b.run(3 * 320 + 100, l, r);
    EXPECT_TRUE(b.uart_queue.empty());
    EXPECT_EQ(b.rx, -1);
}

TEST(Dsbz80, RunKeepsTimeExactly) {
    dsbz80 b(idle_program(), {});
    std::vector<float> l, r;
    // 41 microseconds: 164 cycles, 1.3 samples.
    b.run(41, l, r);
    EXPECT_GE(b.cpu.cycles, 164u);
    EXPECT_LE(l.size(), 2u);
    EXPECT_NEAR(b.cycle_carry, 164.0 - static_cast<double>(b.cpu.cycles), 1e-9);
    size_t total = l.size();
    for (int i = 1; i < 1000; ++i) b.run(41, l, r);
    total = l.size();
    EXPECT_EQ(total, 1312u); // 41 ms at 32 kHz
    EXPECT_EQ(r.size(), total);
    // A call that owes nothing runs nothing.
    const uint64_t cycles = b.cpu.cycles;
    b.cycle_carry = -50;
    b.run(10, l, r);
    EXPECT_EQ(b.cpu.cycles, cycles);
    EXPECT_DOUBLE_EQ(b.cycle_carry, -10.0);
}

struct player_fixture : ::testing::Test {
    std::vector<uint8_t> stream;
    std::unique_ptr<dsbz80> board;
    static constexpr uint32_t AT = 0x100;

    void SetUp() override {
        std::string error;
        stream = encode(128, 0.2, error);
        if (stream.empty()) GTEST_SKIP() << error;
        std::vector<uint8_t> data(AT + stream.size(), 0);
        std::copy(stream.begin(), stream.end(), data.begin() + AT);
        board = std::make_unique<dsbz80>(std::vector<uint8_t>{}, data);
    }
    void set_range(uint32_t from, uint32_t to) {
        board->io_w(0xE2, static_cast<uint8_t>(from >> 16));
        board->io_w(0xE3, static_cast<uint8_t>(from >> 8));
        board->io_w(0xE4, static_cast<uint8_t>(from));
        board->io_w(0xE5, static_cast<uint8_t>(to >> 16));
        board->io_w(0xE6, static_cast<uint8_t>(to >> 8));
        board->io_w(0xE7, static_cast<uint8_t>(to));
    }
    float left() {
        float l, r;
        board->sample(l, r);
        return l;
    }
};

TEST_F(player_fixture, StopSilencesAtOnce) {
    set_range(AT, AT + static_cast<uint32_t>(stream.size()));
    board->io_w(0xE0, 1);
    bool sounded = false;
    for (int i = 0; i < 2000; ++i) sounded |= left() != 0;
    EXPECT_TRUE(sounded);
    board->io_w(0xE0, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(left(), 0.0f);
}

TEST_F(player_fixture, PlayOnceEndsAndLoopRestarts) {
    const uint32_t end = AT + static_cast<uint32_t>(stream.size());
    const size_t frames = decode_pairs(stream).size() / 2 / 1152;
    set_range(AT, end);
    board->io_w(0xE0, 1);
    for (size_t i = 0; i < frames * 1152; ++i) left();
    EXPECT_EQ(board->mode, 1u);
    left();
    EXPECT_EQ(board->mode, 0u);

    // Looping: the loop points take effect when the end is reached.
    board->io_w(0xE0, 2);
    set_range(AT, end); // while playing: loop start and loop end
    EXPECT_EQ(board->loop_start, static_cast<int32_t>(AT));
    for (size_t i = 0; i < 3 * frames * 1152; ++i) left();
    EXPECT_EQ(board->mode, 2u);
    EXPECT_LT(board->position, static_cast<int32_t>(end) * 8);

    // A loop whose start does not decode (zeros up to the end) stops instead
    // of retrying forever.
    board->io_w(0xE0, 0);
    set_range(0x10, 0x80);
    board->io_w(0xE0, 2);
    set_range(0x10, 0x80);
    EXPECT_EQ(left(), 0.0f);
    EXPECT_EQ(board->mode, 0u);
    EXPECT_EQ(board->position, 0x10 * 8);
}

TEST(Dsbz80, SingleChannelFramesPlayOnBothSides) {
    std::string error;
    const test_support::mp2_encoding e{.rate = 32000, .channels = 1, .kbps = 64};
    const std::vector<uint8_t> stream =
        test_support::encode_mp2(e, test_support::mp2_test_signal(32000, 1, 0.2), error);
    if (stream.empty()) GTEST_SKIP() << error;
    const std::vector<int16_t> mono = decode_stream(stream, mpeg_audio::L2_MPEG1).samples;
    ASSERT_GT(mono.size(), 2304u);
    dsbz80 b({}, stream);
    b.io_w(0xE5, 0);
    b.io_w(0xE6, static_cast<uint8_t>(stream.size() >> 8));
    b.io_w(0xE7, static_cast<uint8_t>(stream.size()));
    b.io_w(0xE0, 1);
    const float g = 127 / 128.0f;
    for (size_t i = 0; i < mono.size(); ++i) {
        float l, r;
        b.sample(l, r);
        ASSERT_EQ(l, g * mono[i]) << i;
        ASSERT_EQ(r, l) << i;
    }
}

TEST_F(player_fixture, FramesWithoutSamplesDoNotHoldTheBoard) {
    // A decoder that takes frames of the alternative header, whose sample
    // count comes from the stream: a frame of zero blocks decodes to nothing.
    std::vector<uint8_t>& data = board->data;
    std::fill(data.begin(), data.begin() + 0x100, 0);
    // sync, kind 6, F = 0, G = 0, rate 2, E = 0, mono, table 2, one bit; then
    // table 2's eight allocation fields, all zero.
    const uint8_t frame[] = {0xFF, 0xFC, 0x08, 0xC4, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) std::copy(std::begin(frame), std::end(frame), data.begin() + i * 8);
    board->decoder = std::make_unique<mpeg_audio>(data.data(), mpeg_audio::L2_ALTERNATIVE, false, 0);
    set_range(0, 16 * 8);
    board->io_w(0xE0, 2); // loop mode: every decode succeeds or restarts the loop
    for (int i = 0; i < 100; ++i) EXPECT_EQ(left(), 0.0f);
    EXPECT_EQ(board->mode, 2u);
}

} // namespace
