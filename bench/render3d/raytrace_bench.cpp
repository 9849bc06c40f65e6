// The ray tracer's hierarchy kept from frame to frame: refitting a
// 20,000-triangle hierarchy after every triangle moved a little, against
// building it again in the same iteration ("times_faster" is the rebuild's
// time over the refit's; the first four batches of a picture are refitted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "render3d/raytrace.h"

namespace {

using clock_type = std::chrono::steady_clock;
using model1_raytrace::bvh;
using model1_raytrace::triangle;

// Pairs of small triangles scattered over a track-like strip ahead of the eye.
std::vector<triangle> strip(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-60.0f, 60.0f), z(5.0f, 400.0f), y(-10.0f, 10.0f), side(-2.0f, 2.0f);
    std::vector<triangle> out;
    for (size_t i = 0; i < count; i += 2) {
        const glm::vec3 c(x(rng), y(rng), z(rng));
        const glm::vec3 a = c + glm::vec3(side(rng), side(rng), side(rng));
        const glm::vec3 b = c + glm::vec3(side(rng), side(rng), side(rng));
        const glm::vec3 d = c + glm::vec3(side(rng), side(rng), side(rng));
        triangle t;
        t.owner = static_cast<uint32_t>(i / 2);
        t.corners = {c, a, b};
        out.push_back(t);
        t.corners = {c, b, d};
        out.push_back(t);
    }
    return out;
}

void refit_against_rebuild(benchmark::State& state) {
    std::vector<triangle> scene = strip(20000, 3);
    bvh kept(scene);
    double rebuild = 0.0, refit = 0.0;
    float phase = 0.0f;
    bool refitted = true;
    for (auto _ : state) {
        // The scene drifts as a frame's camera would move it.
        phase += 0.01f;
        for (triangle& t : scene)
            for (glm::vec3& c : t.corners) c.z -= 0.05f + 0.01f * std::sin(phase);
        const auto start = clock_type::now();
        bvh fresh(scene);
        const auto built = clock_type::now();
        refitted = kept.refit(scene) && refitted;
        const auto done = clock_type::now();
        benchmark::DoNotOptimize(fresh.nodes.data());
        rebuild += std::chrono::duration<double>(built - start).count();
        refit += std::chrono::duration<double>(done - built).count();
    }
    const double n = double(state.iterations());
    state.counters["triangles"] = double(scene.size());
    state.counters["rebuild_us"] = 1e6 * rebuild / n;
    state.counters["refit_us"] = 1e6 * refit / n;
    state.counters["times_faster"] = rebuild / refit;
    state.counters["refits_kept"] = refitted ? 1.0 : 0.0;
}
BENCHMARK(refit_against_rebuild)->Unit(benchmark::kMicrosecond);

} // namespace
