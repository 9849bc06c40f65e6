// The sky job's threads: a board destroyed while its job runs, a picture
// loaded while the job for it runs, and the job's own runner, which gives
// way to pictures. Run under ThreadSanitizer with the other thread tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/video/sky_fixture.h"
#include "video/picture_gate.h"
#include "video/sky_art.h"

namespace {

using namespace sky_fixture;

video_game threads_game{"m1skyt", sky_profile({{"dawn", map_address, 0}})};

// A loaded picture bigger than the art, so that scaling takes a while.
std::vector<uint32_t> big_picture() {
    std::vector<uint32_t> pixels(size_t(3000) * 400);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    return pixels;
}

TEST(sky_job, board_destroyed_with_its_job_in_flight) {
    for (int round = 0; round < 3; ++round) {
        // In the middle round a picture is drawn meanwhile: the job waits for
        // it unless the destructor hurries it along.
        std::optional<picture_gate::drawing> picture;
        if (round == 1) picture.emplace();
        auto m = sky_board(threads_game, {{.entry = repeating16}});
        m->set_render_scale(3);
        ASSERT_TRUE(m->load_sky("dawn", big_picture(), 3000, 400));
        EXPECT_FALSE(m->sky_ready(m->skies[0]));  // started, not taken in before ten frames
        ASSERT_TRUE(m->sky_job.valid());
        m.reset();  // waits for the job, which writes into the board
    }
}

TEST(sky_job, a_new_picture_drops_the_job_for_its_sky) {
    // Both waits for a job happen while a picture is drawn (as the take-in
    // does inside the backdrop's build), so both must hurry the job.
    const picture_gate::drawing picture;
    auto m = sky_board(threads_game, {{.entry = repeating16}});
    m->set_render_scale(2);
    ASSERT_TRUE(m->load_sky("dawn", big_picture(), 3000, 400));
    EXPECT_FALSE(m->sky_ready(m->skies[0]));
    const uint64_t first_job = m->sky_job_for.id;
    ASSERT_TRUE(m->load_sky("dawn", std::vector<uint32_t>(64 * 48, 0x204060u), 64, 48));
    EXPECT_FALSE(m->sky_job.valid());
    m->stopped_redraw = true;
    ASSERT_TRUE(m->sky_ready(m->skies[0]));
    EXPECT_GT(m->sky_generation, first_job);
    EXPECT_EQ(m->sky_pixels.size(), size_t(4096) * 96);
    EXPECT_EQ(m->sky_pixels[12345], 0x204060u);  // the new picture, not the dropped one
}

TEST(sky_job, runner_covers_every_item_once_and_passes_exceptions_on) {
    const std::atomic<bool> no_hurry{false};
    for (const int32_t count : {0, 1, 7, 1000}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
        sky::run_in_threads(
            count,
            [&](int32_t begin, int32_t end) {
                for (int32_t i = begin; i < end; ++i) seen[size_t(i)]++;
            },
            no_hurry);
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)].load(), 1) << count << " " << i;
    }
    EXPECT_THROW(sky::run_in_threads(
                     100,
                     [](int32_t begin, int32_t) {
                         if (begin > 0) throw std::runtime_error("piece");
                     },
                     no_hurry),
                 std::runtime_error);
}

// A picture that starts while the job runs stops every piece at its next
// item; the job goes on when the picture ends, or at once when hurried.
TEST(sky_job, runner_gives_way_to_a_picture_started_midway) {
    using namespace std::chrono_literals;
    constexpr int32_t count = 400;
    constexpr int most_pieces = 4;
    for (const bool hurried : {false, true}) {
        SCOPED_TRACE(hurried ? "hurried" : "picture ends");
        std::atomic<bool> hurry{false};
        std::optional<picture_gate::drawing> picture;
        std::atomic<bool> started{false};
        std::atomic<int> done{0};
        int done_at_start = 0;
        std::thread job([&] {
            sky::run_in_threads(
                count,
                [&](int32_t begin, int32_t) {
                    if (begin == 0) {  // piece 0's first item starts a picture
                        picture.emplace();
                        done_at_start = done.load();
                        started = true;
                    }
                    std::this_thread::sleep_for(100us);
                    ++done;
                },
                hurry);
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        // Only the items under way when the picture started have ended since.
        EXPECT_LE(done.load(), done_at_start + most_pieces);
        EXPECT_LT(done.load(), count);
        if (hurried) {
            picture_gate::hurry(hurry);
            job.join();
            EXPECT_TRUE(picture_gate::busy());
            picture.reset();
        } else {
            picture.reset();
            job.join();
        }
        EXPECT_EQ(done.load(), count);
        EXPECT_FALSE(picture_gate::busy());
    }
}

} // namespace
