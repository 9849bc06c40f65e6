// Decode time of one second of music: our decoder against libmpg123 on the
// same 32 kHz stereo Layer II stream. Both decode into one reused buffer; the
// best of five repetitions of each is compared at the end.
#include "sound/mpeg_audio.h"
#include "tests/support/mp2_stream.h"

#include "bench/support/ratio_main.h"

#include <mpg123.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double SECONDS = 20.0;

const std::vector<uint8_t>& stream() {
    static const std::vector<uint8_t> bytes = [] {
        const test_support::mp2_encoding e{.rate = 32000, .channels = 2, .kbps = 192};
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
        benchmark::DoNotOptimize(frame.data());
    }
}

void BM_libmpg123(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    if (s.empty()) return state.SkipWithError("no encoder");
    std::vector<unsigned char> buffer(1152 * 2 * 2);
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(h);
        mpg123_format(h, 32000, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(h);
        mpg123_feed(h, s.data(), s.size());
        long total = 0;
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
            total += static_cast<long>(done);
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        mpg123_delete(h);
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_mpeg_audio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libmpg123)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"MPEG decode", "BM_mpeg_audio", "BM_libmpg123"}});
}
