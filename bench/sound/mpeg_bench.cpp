// Decode time of MPEG Layer II music: our decoder against libmpg123 on the
// same streams (two encoders, mono and stereo, 24 to 48 kHz). Both decode
// into one reused buffer; the ratio of each pair's best times is printed at
// the end.
#include "sound/mpeg_audio.h"
#include "tests/support/mp2_stream.h"

#include "bench/support/ratio_main.h"

#include <mpg123.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using test_support::mp2_encoding;

// At 48 kHz this is 480,000 samples a channel, or about 417 frames of 1,152.
constexpr double SECONDS = 10.0;

// The 24 kHz row is an MPEG-2 rate and the others are MPEG-1, so our decoder is opened with both
// flags.
const mp2_encoding ENCODINGS[] = {
    {.encoder = mp2_encoding::ffmpeg, .rate = 32000, .channels = 2, .kbps = 192},
    {.encoder = mp2_encoding::twolame, .rate = 44100, .channels = 2, .kbps = 128, .mode = 'j'},
    {.encoder = mp2_encoding::twolame, .rate = 48000, .channels = 2, .kbps = 256},
    {.encoder = mp2_encoding::twolame, .rate = 24000, .channels = 2, .kbps = 96},
    {.encoder = mp2_encoding::ffmpeg, .rate = 44100, .channels = 1, .kbps = 96},
    {.encoder = mp2_encoding::twolame, .rate = 48000, .channels = 1, .kbps = 56, .mode = 'm'},
};

// A failed encode prints its reason and returns an empty stream, which both benchmarks turn into a
// skip.
std::vector<uint8_t> encode(const mp2_encoding& e) {
    std::string error;
    auto bytes = test_support::encode_mp2(e, test_support::mp2_test_signal(e.rate, e.channels, SECONDS), error);
    if (bytes.empty()) std::fprintf(stderr, "%s: %s\n", test_support::describe(e).c_str(), error.c_str());
    return bytes;
}

void ours(benchmark::State& state, const std::vector<uint8_t>* s) {
    if (s->empty()) return state.SkipWithError("no encoder");
    // A Layer II frame holds 1,152 samples a channel, so this fits one stereo frame.
    std::vector<int16_t> frame(1152 * 2);
    for (auto _ : state) {
        // A new decoder in each pass starts from the first frame with no state left over; the
        // reference likewise makes a new handle.
        mpeg_audio decoder(s->data(), mpeg_audio::L2_MPEG1 | mpeg_audio::L2_MPEG2, false, 0);
        int64_t position = 0;
        int count = 0, rate = 0, channels = 0;
        long total = 0;
        // The limit is in bits: ten seconds at 192 kbps is 240,000 bytes, or 1,920,000 bits.
        while (decoder.decode_buffer(position, static_cast<int64_t>(s->size()) * 8, frame.data(), count, rate,
                                     channels, 0))
            total += count;
        // Without this check a decoder that rejected the stream at once would appear very fast.
        if (total == 0) state.SkipWithError("nothing decoded");
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(frame.data());
    }
}

void reference(benchmark::State& state, const std::vector<uint8_t>* s) {
    if (s->empty()) return state.SkipWithError("no encoder");
    // This buffer is counted in bytes: 1,152 samples, two channels and two bytes each make 4,608.
    std::vector<unsigned char> buffer(1152 * 2 * 2);
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
        // All output formats are dropped, then only signed 16-bit at the streams' own rates is
        // allowed, so that both decoders produce the same kind of sample.
        mpg123_format_none(h);
        for (long rate : {24000L, 32000L, 44100L, 48000L})
            mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(h);
        // The whole stream is fed at once, so the reader asking for more data marks the end and
        // leaves the loop below.
        mpg123_feed(h, s->data(), s->size());
        long total = 0;
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
            // Bytes are added before the result is tested, since a read that ends the loop may
            // still have delivered some. This total is in bytes and ours in samples, but each is
            // only compared with zero.
            total += static_cast<long>(done);
            // A new format is announced before the first samples, so it must not end the loop.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        mpg123_delete(h);
        if (total == 0) state.SkipWithError("nothing decoded");
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The registered benchmarks and the pairs keep pointers into these vectors, so both are filled
    // completely before any address is taken; later growth would move the elements.
    static std::vector<std::vector<uint8_t>> streams;
    static std::vector<std::string> names;  // ours, reference, label for each stream
    for (const mp2_encoding& e : ENCODINGS) {
        streams.push_back(encode(e));
        const std::string label = test_support::describe(e);
        names.insert(names.end(), {"ours: " + label, "libmpg123: " + label, label});
    }
    std::vector<bench_support::ratio_pair> pairs;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        benchmark::RegisterBenchmark(names[3 * i], ours, &streams[i])->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(names[3 * i + 1], reference, &streams[i])->Unit(benchmark::kMillisecond);
        // Stream i owns names 3i to 3i + 2, so stream 1 uses 3, 4 and 5. The first two must equal
        // the registered names, because the ratios are looked up by them.
        pairs.push_back({names[3 * i + 2].c_str(), names[3 * i].c_str(), names[3 * i + 1].c_str()});
    }
    return bench_support::run_with_ratios(argc, argv, pairs);
}
