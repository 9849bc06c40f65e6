// The sound board running the assembled test program: on a main board built
// from synthetic regions (the V60's link bytes answered by the 68000, the FM
// tone and the sample at their pitch), and two boards sharing the 68000 core.
#include <gtest/gtest.h>

#include <utility>

#include "board/model1.h"
#include "tests/board/board_fixture.h"
#include "tests/board/counting_program.h"
#include "tests/m1audio/sound_fixture.h"

namespace {

std::unique_ptr<model1> machine() {
    // The V60 program sends 0x41 and 0x42 in line 0 and then idles.
    model1::regions r = board_test::regions_for(board_test::test_game, board_test::counting_program());
    r.images[model1::regions::sndcpu] = sound_test::test_program();
    r.images[model1::regions::pcm2] = sound_test::sample_rom();
    auto m = std::make_unique<model1>(std::move(r));
    m->enable_sound();
    m->reset();
    return m;
}

TEST(sound_program, link_bytes_are_answered_in_time) {
    auto m = machine();
    std::vector<std::pair<int, int>> replies;
    int line = 0;
    m->scanline_observer = [&](int) {
        // The main board's side reads each reply as soon as it is there.
        if (m->read16(0xC40002) & 2) replies.emplace_back(line, m->read16(0xC40000) & 0xFF);
        ++line;
    };
    m->run_frame();
    // A byte reaches the 68000 at the eighth serial step (line 7), its
    // interrupt handler answers within that line's slice, and the answer is
    // delivered at the next line's serial step; the second byte follows
    // 5120 ticks behind the first.
    EXPECT_EQ(replies, (std::vector<std::pair<int, int>>{{8, 0xBE}, {16, 0xBD}}));
    const m1audio& s = *m->sound;
    EXPECT_EQ(sound_test::ram_word(s, sound_test::received_counter), 2);
    EXPECT_EQ(s.control, 0x37) << "the program's link set-up: mode bytes dropped, the command kept";
    EXPECT_TRUE(s.to_main.empty());
    EXPECT_GT(sound_test::ram_word(s, sound_test::tick_counter), 5) << "the FM timer ticks the program on";
}

TEST(sound_program, plays_the_fm_tone_and_the_sample_at_their_pitch) {
    auto m = machine();
    for (int i = 0; i < 10; ++i) m->run_frame();
    EXPECT_EQ(m->samples.size(), 2u * 8344) << "10 frames of 424 lines of 41 us at 48 kHz";

    struct Case {
        const char* name;
        float fm_and_chip1, chip2;
        double expected;
    } cases[] = {
        // Block 4, F-number 1038 at the chip's 8 MHz / 144.
        {"FM", 1.0f, 0.0f, 1038 * (8e6 / 144) * 8 / double(1 << 20)},
        // A 32-sample period at the sample chip's 10 MHz / 224.
        {"sample chip 2, bank 2", 0.0f, 1.0f, 10e6 / 224 / sound_test::square_period},
    };
    for (const Case& c : cases) {
        m->set_volumes(c.fm_and_chip1, c.chip2);
        m->run_frame();
        m->samples.clear();
        for (int i = 0; i < 30; ++i) m->run_frame();
        EXPECT_NEAR(sound_test::left_frequency(m->samples), c.expected, c.expected * 0.002) << c.name;
    }
}

// The trace of one board of the test program fed with its own link bytes.
std::vector<sound_test::snapshot> alone(int seed, int lines) {
    sound_test::rig r;
    std::vector<sound_test::snapshot> trace;
    for (int line = 0; line < lines; ++line) {
        if (int byte = sound_test::feed_byte(line, seed); byte >= 0) r.board->to_sound.push_back(uint8_t(byte));
        std::vector<int16_t> out;
        r.board->run(41.0, out);
        trace.push_back(sound_test::take(*r.board, std::move(out)));
        r.board->to_main.clear();
    }
    return trace;
}

TEST(sound_program, two_boards_share_the_core_as_if_alone) {
    const int lines = 424 * 4;
    const auto trace_a = alone(1, lines);
    const auto trace_b = alone(2, lines);
    ASSERT_NE(trace_a, trace_b) << "different link bytes, different replies";

    sound_test::rig a;
    auto b = std::make_unique<sound_test::rig>(); // reset after a: a's context is put aside
    for (int line = 0; line < lines; ++line) {
        std::vector<int16_t> out_a, out_b;
        if (int byte = sound_test::feed_byte(line, 1); byte >= 0) a.board->to_sound.push_back(uint8_t(byte));
        a.board->run(41.0, out_a);
        if (b) {
            if (int byte = sound_test::feed_byte(line, 2); byte >= 0) b->board->to_sound.push_back(uint8_t(byte));
            b->board->run(41.0, out_b);
            ASSERT_EQ(sound_test::take(*b->board, std::move(out_b)), trace_b[line]) << "board b, line " << line;
            b->board->to_main.clear();
        }
        // Taken while b is current: a's registers come from its saved context.
        ASSERT_EQ(sound_test::take(*a.board, std::move(out_a)), trace_a[line]) << "board a, line " << line;
        a.board->to_main.clear();
        if (line == lines * 3 / 4) {
            // Destroying the current board leaves none current; a then loads
            // its own context without saving anything.
            b.reset();
            ASSERT_EQ(current_sound_board, nullptr);
        }
    }
}

} // namespace
