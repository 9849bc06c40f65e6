// Curtains of several layers worked out at once, as the layer preparation
// does: the stitch cache they share gives each the picture it gets alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/video/wide_fixture.h"

namespace {

using namespace wide_fixture;

video_game threads_game{"m1widethreads", hud_profile()};

// Four layer pictures; the first two repeat the same pens (one stitch
// result serves both), the others patterns of their own.
std::vector<model1::layer_cache> stitched_layers(model1& m) {
    std::vector<model1::layer_cache> caches;
    const int periods[] = {100, 100, 90, 120};
    for (int k = 0; k < 4; ++k) {
        caches.push_back(empty_cache(m));
        row_maker rows(m, caches.back());
        for (int r = 0; r < 40; ++r) rows.at(90 * k + r).periodic(periods[k], r / 2).blemish(200 + k);
    }
    return caches;
}

TEST(wide_threads, layers_share_the_stitch_cache) {
    auto alone = wide_board(threads_game);
    std::vector<model1::layer_cache> expected = stitched_layers(*alone);
    for (auto& c : expected) alone->find_curtains(c, 2, 0);

    auto m = wide_board(threads_game);
    std::vector<model1::layer_cache> caches = stitched_layers(*m);
    std::vector<std::thread> workers;
    for (auto& c : caches) workers.emplace_back([&m, &c] { m->find_curtains(c, 2, 0); });
    for (auto& w : workers) w.join();

    EXPECT_EQ(m->wide_state.stitches.size(), 6u);  // the first two layers share their results
    for (size_t k = 0; k < caches.size(); ++k)
        EXPECT_TRUE(caches[k].picture.pixels == expected[k].picture.pixels) << "layer picture " << k;
}

} // namespace
