// The 3D pipeline's costs a player feels, each against a reference run in the
// same iteration ("times_faster" is the reference time over the measured one):
// - one 2,000-polygon object drawn again under the same matrix (an
//   object-cache hit) against the same object lit afresh (a miss);
// - the radix sort of 20,000 polygons against std::stable_sort by the order rule;
// - a 5,000-polygon batch at render scale 4 drawn in row bands on four
//   threads against the serial fill ("processors" reports the machine's count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "board/model1.h"
#include "tests/support/video_board.h"
#include "tests/support/video_kit.h"
#include "video/row_pool.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The benchmarks below each make a board of their own from this one game, so what one sets up on
// its board is not left for the next.
test_support::video_game bench_game{"m1bench3d"};

// A strip of lit quads across the view, each with its own normal.
std::vector<uint32_t> strip_model(int polygons) {
    // Each entry adds only the two corners of a quad's far edge; its near edge is the one before
    // it. With 2,000 polygons the far edges run from x = -29.97 to exactly 30.
    std::vector<test_support::model_polygon> strip;
    for (int i = 0; i < polygons; ++i) {
        const float x = -30.0f + 60.0f * float(i + 1) / float(polygons);
        // The bend turns the normal a little from quad to quad, repeating about every 126
        // polygons, so neighbours don't share one lighting result.
        const float bend = std::sin(float(i) * 0.05f);
        // Multiplication binds tighter than the shift, so the last term is 1 << 12 for every
        // seventh polygon and 1 << 0 otherwise, a bit already set. The word is therefore 0x5601
        // for i = 0, 7, 14 and 0x4601 for the rest.
        strip.push_back({1u | 2u << 8 | 1u << 10 | 1u << 14 | 1u << 12 * (i % 7 == 0),
                         {bend, 0.3f, -1.0f},
                         {x, 8.0f + bend, 50.0f},
                         {x, -8.0f - bend, 50.0f}});
    }
    // The two corners given first are the opening edge at x = -30, from which the first quad is
    // built.
    return test_support::encode_model({-30, 8, 50}, {-30, -8, 50}, strip);
}

// Both draws push the same model with the same arguments and view, so the state of the object
// cache is what separates them.
void object_cache_hit_against_miss(benchmark::State& state) {
    std::vector<uint8_t> rom;
    test_support::place_words(rom, 0x100, strip_model(2000));
    auto m = bench_game.make_board(rom);
    m->view->set_zoom(400.0f, 400.0f);
    m->view->set_viewport(248.0f, 211.0f, 0.0f, 495.0f, 0.0f, 383.0f);
    m->view->init_translation_matrix();
    m->view->set_light_direction(0.3f, -0.5f, -1.0f);
    m->view->set_lightparam(0, 0.6f, 0.2f, 0.5f, 3);
    m->view->specular_on = true;
    for (int i = 0; i < 512; ++i) m->render_memories.texture_ram[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
    // The largest value is 1023 * 37 = 37,851, which still fits 16 bits, so no two of these
    // entries are equal.
    for (int i = 0; i < 1024; ++i) m->palette_ram[4096 + static_cast<size_t>(i)] = static_cast<uint16_t>(i * 37);
    double miss = 0.0, hit = 0.0;
    int64_t polygons = 0;
    for (auto _ : state) {
        float depth = 0.0f;
        // Emptying the cache in every iteration makes the first push a miss again; without it only
        // the first iteration would light the object. This happens before the clock starts.
        m->object_cache.clear();
        m->next_batch();
        const auto start = clock_type::now();
        m->push_object(0x40000, 0x100, 0, depth, 0, nullptr, false, true);
        const auto missed = clock_type::now();
        // The count has to be read before the next batch begins, while the two pointers still
        // enclose the polygons of the miss.
        polygons = m->quad_end - m->quad_batch;
        // The hit's interval starts at the miss's end, so it includes opening this batch as well
        // as the push.
        m->next_batch();
        m->push_object(0x40000, 0x100, 0, depth, 0, nullptr, false, true);
        const auto hit_end = clock_type::now();
        benchmark::DoNotOptimize(m->quad_end);
        miss += std::chrono::duration<double>(missed - start).count();
        hit += std::chrono::duration<double>(hit_end - missed).count();
    }
    const double n = double(state.iterations());
    state.counters["polygons"] = double(polygons);
    state.counters["miss_us"] = 1e6 * miss / n;
    state.counters["hit_us"] = 1e6 * hit / n;
    state.counters["times_faster"] = miss / hit;
}
BENCHMARK(object_cache_hit_against_miss)->Unit(benchmark::kMicrosecond);

// A batch of n polygons with corners in frame pixels of the board's picture.
void random_batch(model1& m, int n, unsigned seed) {
    // A fixed seed repeats the same batch on each call. The position ranges come from the board's
    // picture, so the render scale must be set before this is called.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-20.0f, float(m.frame_picture.width) + 20.0f);
    std::uniform_real_distribution<float> y(-20.0f, float(m.frame_picture.height) + 20.0f);
    std::uniform_real_distribution<float> size(4.0f, 120.0f);
    std::uniform_real_distribution<float> depth(1.0f, 1000.0f);
    m.next_batch();
    for (int i = 0; i < n; ++i) {
        const float cx = x(rng), cy = y(rng), s = size(rng);
        // With s = 60 the corners lie at (0, 0), (60, 20), (30, 60) and (-20, 30) from the start
        // point. Some polygons cross the picture's edge or miss it, as x can reach from -60 to the
        // width plus 140.
        const float corners[4][2] = {{cx, cy}, {cx + s, cy + s / 3}, {cx + s / 2, cy + s}, {cx - s / 3, cy + s / 2}};
        model1::quad_t q;
        for (int k = 0; k < 4; ++k) {
            // The quad keeps pointers, so its corners must live in the board's own point storage
            // and not in locals. A batch of 20,000 polygons takes 80,000 points.
            model1::point_t* p = m.point_end++;
            *p = model1::point_t{};
            p->fx = corners[k][0], p->fy = corners[k][1];
            // The conversion cuts towards zero, so -20.7 becomes -20 and not -21.
            p->ix = int(p->fx), p->iy = int(p->fy);
            q.p[k] = p;
        }
        q.depth = depth(rng);
        // Four polygons in five keep 24 random bits. Every fifth keeps bit 24 too, which is then
        // set about half the time, so roughly one polygon in ten has it.
        q.colour = static_cast<uint32_t>(rng()) & (i % 5 ? 0xFFFFFF : 0x1FFFFFF);
        // Every fiftieth polygon is foreground, 400 of 20,000, so the sort has both groups to
        // separate.
        q.foreground = i % 50 == 0;
        *m.quad_end++ = q;
    }
}

void radix_against_stable_sort(benchmark::State& state) {
    auto m = bench_game.make_board();
    random_batch(*m, 20000, 7);
    std::vector<model1::quad_t*> order;
    double reference = 0.0, measured = 0.0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        // Clearing keeps the vector's capacity, so only the first iteration pays for its growth.
        // Gathering the pointers counts towards the reference time.
        order.clear();
        for (model1::quad_t* q = m->quad_batch; q != m->quad_end; ++q) order.push_back(q);
        // Background polygons come before foreground ones, and within each group the greater depth
        // comes first: 900 before 10. Equal polygons keep their batch order, which is why the
        // reference needs a stable sort.
        std::stable_sort(order.begin(), order.end(), [](const model1::quad_t* a, const model1::quad_t* b) {
            if (a->foreground != b->foreground) return a->foreground < b->foreground;
            return a->depth > b->depth;
        });
        const auto sorted = clock_type::now();
        m->sort_quads();
        const auto radix = clock_type::now();
        benchmark::DoNotOptimize(order.data());
        benchmark::DoNotOptimize(m->sorted_quads.get());
        reference += std::chrono::duration<double>(sorted - start).count();
        measured += std::chrono::duration<double>(radix - sorted).count();
    }
    state.counters["times_faster"] = reference / measured;
}
BENCHMARK(radix_against_stable_sort)->Unit(benchmark::kMicrosecond);

void bands_against_serial(benchmark::State& state) {
    auto m = bench_game.make_board();
    // The scale comes first because both the clip limits and the random corners are taken from the
    // frame picture's size.
    m->set_render_scale(4);
    m->view->clip_left = 0, m->view->clip_top = 0;
    // The limits are the last column and row themselves, hence the - 1.
    m->view->clip_right = m->frame_picture.width - 1, m->view->clip_bottom = m->frame_picture.height - 1;
    random_batch(*m, 5000, 9);
    // One sort outside the loop serves both fills, so neither time includes sorting.
    m->sort_quads();
    // Three workers and the calling thread make four, which is also why the thread counter adds
    // one. The board holds only a pointer to the pool, so the pool has to exist for as long as
    // polygons are drawn.
    row_pool four(3);
    m->band_pool = &four;
    double reference = 0.0, measured = 0.0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        // This switch is the sole difference between the two fills; the polygons, view and target
        // picture are the same.
        m->serial_polys = true;
        m->raster_quads(m->frame_picture, m->view.get(), static_cast<int>(m->sorted_count), nullptr);
        const auto serial = clock_type::now();
        m->serial_polys = false;
        m->raster_quads(m->frame_picture, m->view.get(), static_cast<int>(m->sorted_count), nullptr);
        const auto banded = clock_type::now();
        benchmark::ClobberMemory();
        reference += std::chrono::duration<double>(serial - start).count();
        measured += std::chrono::duration<double>(banded - serial).count();
    }
    state.counters["times_faster"] = reference / measured;
    state.counters["threads"] = four.worker_count() + 1;
    // The standard lets this be 0 when the count cannot be determined.
    state.counters["processors"] = std::thread::hardware_concurrency();
}
BENCHMARK(bands_against_serial)->Unit(benchmark::kMillisecond);

} // namespace
