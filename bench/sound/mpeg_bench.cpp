// Decode time of one second of music: our decoder against libmpg123 on the
// same 32 kHz stereo Layer II stream, with the ratio printed at the end.
#include "sound/mpeg_audio.h"
#include "tests/sound/mpg123_reference.h"
#include "tests/support/mp2_stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr double SECONDS = 20.0;

const std::vector<uint8_t>& stream() {
    static const std::vector<uint8_t> bytes = [] {
        test_support::mp2_encoding e;
        e.rate = 32000;
        e.channels = 2;
        e.kbps = 192;
        std::string error;
        auto b = test_support::encode_mp2(e, test_support::mp2_test_signal(e.rate, 2, SECONDS), error);
        if (b.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        return b;
    }();
    return bytes;
}

void BM_mpeg_audio(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    if (s.empty()) return state.SkipWithError("no encoder");
    std::vector<int16_t> frame(1152 * 2);
    for (auto _ : state) {
        mpeg_audio decoder(s.data(), mpeg_audio::L2_MPEG1, false, 0);
        int64_t position = 0;
        int count = 0, rate = 0, channels = 0;
        long total = 0;
        while (decoder.decode_buffer(position, static_cast<int64_t>(s.size()) * 8, frame.data(), count, rate,
                                     channels, 0))
            total += count;
        benchmark::DoNotOptimize(total);
    }
    state.counters["audio_s"] = SECONDS;
}

void BM_libmpg123(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    if (s.empty()) return state.SkipWithError("no encoder");
    for (auto _ : state) {
        mpg123_reference r = mpg123_decode_all(s);
        benchmark::DoNotOptimize(r.samples.data());
    }
    state.counters["audio_s"] = SECONDS;
}

BENCHMARK(BM_mpeg_audio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libmpg123)->Unit(benchmark::kMillisecond);

// Console output plus the ratio of the two decoders' times.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("BM_mpeg_audio"), ref = reporter.times.find("BM_libmpg123");
    if (ours != reporter.times.end() && ref != reporter.times.end() && ref->second > 0) {
        std::printf("decode time per second of audio: ours %.3f ms, libmpg123 %.3f ms, ratio %.2fx\n",
                    ours->second / SECONDS, ref->second / SECONDS, ours->second / ref->second);
    }
    benchmark::Shutdown();
    return 0;
}
