// Frame blending's cost at every frame end: recording a list the game wrote
// again unchanged (the common case while a logic frame lasts several machine
// frames) against recording one that changed. Both run in the same
// iteration; "times_cheaper" is the changed time over the unchanged time.
//
// And its cost per presented picture: a blended picture of a race-sized
// scene at scale 2 against the same board's plain composition of its live
// state, one of each per iteration; "times_plain" is the blended time over
// the plain one.
#include <benchmark/benchmark.h>

#include <chrono>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"

namespace {

using clock_type = std::chrono::steady_clock;
test_support::video_game bench_game{"m1benchblend", [] {
    game::video_profile v;
    v.blend_frames = true;
    v.cut_distance = 8.0f;
    return v;
}()};

// A race-sized list: 300 matrices with an object each, the first one moved by `step`.
test_support::display_list race_list(float step) {
    test_support::display_list l;
    l.viewport(248, 211, 0, 0, 495, 383).zoom(2.0f, 2.0f);
    for (int i = 0; i < 300; ++i) {
        const float x = float(i % 20) * 4.0f + (i == 0 ? step : 0.0f);
        l.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0.0f, 10.0f + float(i / 20) * 4.0f}).object(0x40000, 0x1000 + i, 0);
    }
    return l.end();
}

void record_unchanged_against_changed(benchmark::State& state) {
    auto m = bench_game.make_board();
    m->set_smooth(true);
    m->model1_listctl_w(1, 0x1F, 0xFFFF);
    const test_support::display_list lists[2] = {race_list(0.0f), race_list(0.5f)};
    uint64_t frame = 100;
    int which = 0;
    double unchanged = 0.0, changed = 0.0;
    auto write = [&](int k) {
        // Straight into list memory: the bus's own cost is not the frame end's.
        std::copy(lists[k].words.begin(), lists[k].words.end(), m->list_data[0]);
        m->list_write_frame[0] = frame;
    };
    write(which);
    m->frame_number = frame;
    m->record_frame(false);
    for (auto _ : state) {
        m->frame_number = ++frame;
        write(which);
        const auto start = clock_type::now();
        m->record_frame(false);
        const auto middle = clock_type::now();
        which ^= 1;
        m->frame_number = ++frame;
        write(which);
        const auto restart = clock_type::now();
        m->record_frame(false);
        const auto end = clock_type::now();
        benchmark::DoNotOptimize(m->current_frame.hash);
        unchanged += std::chrono::duration<double>(middle - start).count();
        changed += std::chrono::duration<double>(end - restart).count();
    }
    if (m->current_frame.frame != static_cast<int32_t>(frame)) state.SkipWithError("the changed list was not kept");
    state.counters["unchanged_us"] = unchanged / double(state.iterations()) * 1e6;
    state.counters["changed_us"] = changed / double(state.iterations()) * 1e6;
    state.counters["times_cheaper"] = unchanged > 0.0 ? changed / unchanged : 0.0;
}
BENCHMARK(record_unchanged_against_changed)->Unit(benchmark::kMicrosecond);

// 300 squares (every tenth one a triangle) on random tile layers: a race
// scene's object count with real models, drawn at scale 2.
constexpr uint32_t square_at = 0x100, triangle_at = 0x200;

test_support::display_list race_scene(float step) {
    test_support::display_list l;
    l.texture_data(0x40000, {0x409, 0x40A})
        .viewport(248, 211, 0, 39, 495, 422)
        .zoom(50.0f, 50.0f)
        .light_direction(0.0f, 0.0f, -1.0f);
    for (int i = 0; i < 300; ++i) {
        const float x = float(i % 20) * 6.0f - 57.0f + step, y = float(i / 20) * 5.0f - 35.0f;
        l.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, 40.0f + float(i % 7)})
            .object(i % 10 ? 0x40000 : 0x40001, i % 10 ? square_at : triangle_at, 0);
    }
    return l.end();
}

std::unique_ptr<model1> race_board() {
    std::vector<uint8_t> rom;
    test_support::place_words(rom, square_at,
                               test_support::encode_model({-2, -2, 0}, {2, -2, 0},
                                                          {{1u | 3u << 8 | 1u << 10, {0, 0, -1}, {-2, 2, 0}, {2, 2, 0}}}));
    test_support::place_words(rom, triangle_at,
                              test_support::encode_model({-2, -2, 0}, {2, -2, 0},
                                                         {{2u | 3u << 8 | 1u << 10, {0, 0, -1}, {0, 2, 0}, {}}}));
    auto m = bench_game.make_board(rom);
    test_support::fill_random(m->tile_memory, {.seed = 7, .blank_pens = 60}, &m->palette_colours);
    m->tile_memory.mark_everything_changed();
    test_support::poke_palette(*m, 4096 + 9, test_support::palette_word(31, 0, 0));
    test_support::poke_palette(*m, 4096 + 10, test_support::palette_word(0, 31, 0));
    test_support::poke_plain_colour_table(*m);
    m->set_render_scale(2);
    m->set_smooth(true);
    return m;
}

void smooth_picture_against_plain(benchmark::State& state) {
    auto m = race_board();
    for (int k = 0; k < 2; ++k) {
        m->frame_number = 100 + 2 * uint64_t(k);
        test_support::poke_display_list(*m, 0, race_scene(float(k)));
        m->model1_listctl_w(1, 0x1F, 0xFFFF);
        m->tgp_scan();
        m->record_frame(false);
    }
    m->frame_number = 104;
    const rectangle whole = rectangle::of(m->frame_picture);
    double smooth = 0.0, plain = 0.0;
    int step = 0;
    for (auto _ : state) {
        const double t = 102.0 + double(step++ % 8) / 8.0;  // moments between the two logic frames
        const auto start = clock_type::now();
        m->render_smooth(t, true);
        const auto middle = clock_type::now();
        m->screen_update(m->frame_picture, whole);
        const auto end = clock_type::now();
        benchmark::DoNotOptimize(m->frame_picture.pixels.data());
        smooth += std::chrono::duration<double>(middle - start).count();
        plain += std::chrono::duration<double>(end - middle).count();
    }
    if (m->polygons_drawn < 200) state.SkipWithError("the scene's objects were not drawn");
    state.counters["smooth_us"] = smooth / double(state.iterations()) * 1e6;
    state.counters["plain_us"] = plain / double(state.iterations()) * 1e6;
    state.counters["times_plain"] = plain > 0.0 ? smooth / plain : 0.0;
}
BENCHMARK(smooth_picture_against_plain)->Unit(benchmark::kMillisecond);

} // namespace
