// The end-to-end test game on a board built in the test: after a few machine
// frames its picture shows what the game's builder promises.
#include "board/model1.h"
#include "host/presentation.h"
#include "startup/settings.h"
#include "tests/startup/temp_tree.h"
#include "tests/support/png_file.h"
#include "tests/support/end_to_end_board.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

#include <gtest/gtest.h>

namespace {

using namespace test_support;

video_game e2e_board_game{"m1e2e"};

TEST(EndToEndGame, DrawsItsPictureOnTheBoard) {
    auto board = make_end_to_end_board("m1e2e");
    model1& m = *board;
    for (int i = 0; i < 5; ++i) m.run_frame();
    EXPECT_GT(m.read32(end_to_end_pass_counter), 1u) << "the loop runs more than once in five frames";
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    write_png(m.frame_picture, picture_path("end_to_end_game.png"));
    for (const end_to_end_point& p : end_to_end_points())
        EXPECT_EQ(m.frame_picture.at(p.x, p.y) & 0xFFFFFF, p.colour) << p.what;
}

// The game with its I/O board shows what reaches it: a yellow tile per
// pressed input bit, and a bar per analog channel.
TEST(EndToEndGame, ShowsItsInputs) {
    auto board = make_end_to_end_board("vr", true);
    model1& m = *board;
    ASSERT_TRUE(m.io_board);
    m.input_bytes[0] = 0xFE;  // bit 0 pressed (active low)
    m.input_bytes[1] = 0xDF;  // bit 5
    m.input_bytes[2] = 0x7F;  // bit 7
    const uint8_t values[3] = {0, 128, 255};
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(m.set_analog_input(c, values[c]));
    for (int i = 0; i < 8; ++i) m.run_frame();
    const uint16_t lit = name_entry(0x102, true);
    auto entry = [&](int row, int column) { return m.read16(tile_ram_base + 2 * name_index(0, row, column)); };
    for (int i = 0; i < 24; ++i) {
        const bool pressed = i == 0 || i == 13 || i == 23;
        EXPECT_EQ(entry(end_to_end_input_row, end_to_end_input_column(i)) == lit, pressed) << "input bit " << i;
    }
    const int lit_tiles[3] = {0, 16, 32};
    for (int c = 0; c < 3; ++c) {
        int count = 0;
        for (int k = 0; k < 32; ++k) count += entry(end_to_end_bar_row(c), end_to_end_bar_column(k)) == lit;
        EXPECT_EQ(count, lit_tiles[c]) << "channel " << c << " at " << int(values[c]);
    }
    m.screen_update(m.frame_picture, rectangle::of(m.frame_picture));
    write_png(m.frame_picture, picture_path("end_to_end_inputs.png"));
}

// Screenshots save the machine's picture at display size in the shape the
// window shows (4:3 here: 496 pixels stretched to 512), numbered past the
// files already there, and refuse to overwrite the last number.
TEST(EndToEndGame, ScreenshotsSaveThePictureAtDisplaySize) {
    auto board = make_end_to_end_board("m1e2e");
    model1& m = *board;
    m.set_render_scale(2);  // scale 1 with 2x antialiasing
    for (int i = 0; i < 3; ++i) m.run_frame();
    m.redraw();
    app_settings settings;
    settings.scale = 1;
    settings.antialiasing = 2;

    startup_test::temp_tree t;
    t.file("Screenshots/e2e_0001.png");
    presentation p;
    p.aspect = 4.0f / 3.0f;
    EXPECT_EQ(take_screenshot(p, m, settings, t.path(), "e2e"), "");
    const auto shot = test_support::read_png(t.path("Screenshots/e2e_0002.png"));
    ASSERT_EQ(shot.width, 512);
    ASSERT_EQ(shot.height, 384);
    for (const end_to_end_point& point : end_to_end_points()) {
        const size_t x = (static_cast<size_t>(point.x) * 512 + 256) / 496;
        const uint8_t* px = &shot.bytes[(static_cast<size_t>(point.y) * 512 + x) * 4];
        EXPECT_EQ(uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2], point.colour) << point.what;
    }
    p.screenshots = 9998;
    t.file("Screenshots/e2e_9999.png", "kept");
    EXPECT_EQ(take_screenshot(p, m, settings, t.path(), "e2e"), "Screenshot not saved: numbers up to 9999 are taken");
    EXPECT_EQ(startup_test::read_text(t.path("Screenshots/e2e_9999.png")), "kept");
}

// The picture a pass shows: the machine's whole frame, and with frame
// blending at 2x the frame parts composed on the CPU, which give the same
// picture as the whole frame.
TEST(EndToEndGame, PassPictureWholeOrFromParts) {
    auto board = make_end_to_end_board("m1e2e");
    model1& m = *board;
    m.set_render_scale(2);
    presentation p;
    for (int i = 0; i < 4; ++i) m.run_frame();
    EXPECT_EQ(&whole_picture(p, m), &m.frame_picture);
    const std::vector<uint32_t> whole = m.frame_picture.pixels;

    m.set_smooth(true);
    const bitmap_rgb32* parts = nullptr;
    ASSERT_EQ(compose_pass_picture(p, m, static_cast<double>(m.frame_number), parts), 1)
        << "blended and scaled: drawn as parts";
    ASSERT_EQ(parts, &p.composed);
    ASSERT_EQ(parts->width, m.frame_picture.width);
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += (parts->pixels[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF);
    EXPECT_EQ(differing, 0u);
}

} // namespace
