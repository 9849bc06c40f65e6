// Loading a Virtua Racing set of about 20 MB of synthetic ROM data (the
// largest members at 1-2 MiB, deflated), against unzip -t on the same
// archives: both inflate and check every member once. The ratio of the best
// times is printed at the end.
#include "game/vr/romset.h"
#include "startup/romset.h"
#include "tests/support/romset_builder.h"

#include "bench/support/ratio_main.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct bench_set {
    std::string folder;
    std::vector<std::string> archives;
    std::size_t rom_bytes = 0;
    std::size_t zip_bytes = 0;
};

std::size_t member_size(const romset::file& row) {
    switch (row.region) {
    case 8: return 1 << 20;                                   // polygons: 8 x 1 MiB
    case 6: case 7: return 2 << 20;                           // samples: 2 x 2 MiB
    case 0: return row.offset >= 0x1000000 ? 512 << 10 : 64 << 10;  // V60 data ROMs: 8 x 512 KiB
    case 2: return 512 << 10;                                 // TGP data: 4 x 512 KiB
    case 5: return 512 << 10;
    default: return 64 << 10;
    }
}

const bench_set& the_set() {
    static const bench_set set = [] {
        bench_set s;
        s.folder = (std::filesystem::temp_directory_path() / "m1-romset-bench").string();
        std::filesystem::create_directories(s.folder);
        const auto synthetic = test_support::make_synthetic_set(game::vr::ROMSET, member_size);
        for (const auto* list : {&synthetic.game, &synthetic.io})
            for (const auto& [name, data] : *list) s.rom_bytes += data.size();
        synthetic.game_zip().write(s.folder + "/vr.zip");
        synthetic.io_zip().write(s.folder + "/model1io.zip");
        s.archives = {s.folder + "/vr.zip", s.folder + "/model1io.zip"};
        for (const auto& a : s.archives) s.zip_bytes += std::filesystem::file_size(a);
        return s;
    }();
    return set;
}

void BM_romset_load(benchmark::State& state) {
    const bench_set& set = the_set();
    for (auto _ : state) {
        romset::load_result r = romset::load(game::vr::ROMSET, set.archives);
        if (!r.ok) state.SkipWithError(r.message.c_str());
        benchmark::DoNotOptimize(r.regions.images[0].data());
    }
    state.counters["rom_MB"] = double(set.rom_bytes) / 1e6;
    state.counters["zip_MB"] = double(set.zip_bytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.rom_bytes));
}

void BM_unzip_test(benchmark::State& state) {
    const bench_set& set = the_set();
    if (std::system("unzip -v >/dev/null 2>&1") != 0) {
        state.SkipWithError("unzip is not installed");
        return;
    }
    const std::string cmd = "unzip -tqq '" + set.archives[0] + "' && unzip -tqq '" + set.archives[1] + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip -t failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.rom_bytes));
}

BENCHMARK(BM_romset_load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unzip_test)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"ROM-set load", "BM_romset_load", "BM_unzip_test"}});
}
