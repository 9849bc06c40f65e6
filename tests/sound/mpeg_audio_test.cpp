#include "sound/mpeg_audio.h"
#include "sound/mpeg_audio_internal.h"
#include "tests/sound/mpg123_reference.h"
#include "tests/sound/stream_decode.h"
#include "tests/support/mp2_stream.h"
#include "tests/support/mpeg_bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

using test_support::mp2_encoding;

TEST(MpegTables, SynthesisWindowHasItsSymmetryAndSums) {
    const double* d = mpeg_audio::s_synthesis_filter;
    // The prototype low-pass h[i] = D[i] with the sign of every other 64-block
    // turned: symmetric about 256, smooth, its sum and its energy both 64.
    auto h = [&](int i) { return (i / 64) % 2 ? -d[i] : d[i]; };
    double sum = 0, energy = 0;
    for (int i = 0; i < 512; ++i) {
        sum += h(i);
        energy += h(i) * h(i);
        // Every value is a whole number of 2^-16, printed to nine decimals.
        EXPECT_NEAR(d[i] * 65536, std::round(d[i] * 65536), 65536 * 0.6e-9) << i;
        if (i > 0) {
            EXPECT_DOUBLE_EQ(h(512 - i), h(i)) << i;
        }
        if (i > 0 && i < 511) {
            // A mistyped digit would stand out from the curve.
            EXPECT_LT(std::abs(h(i + 1) - 2 * h(i) + h(i - 1)), 100.0 / 65536) << i;
        }
    }
    EXPECT_EQ(d[0], 0.0);
    EXPECT_NEAR(d[256], 75038.0 / 65536, 1e-9);
    EXPECT_NEAR(sum, 64.0, 0.005);
    EXPECT_NEAR(energy, 64.0, 0.001);
}

TEST(MpegTables, QuantisationClassesCentreTheirCodes) {
    for (int c = 1; c < 18; ++c) {
        const auto& b = mpeg_audio::s_band_infos[c];
        int bits = 0;
        while ((1 << bits) < b.levels) ++bits;
        EXPECT_EQ(b.bits, b.grouped ? static_cast<int>(std::ceil(3 * std::log2(b.levels))) : bits) << b.levels;
        EXPECT_NEAR(b.c, std::ldexp(1.0, bits) / b.levels, 1e-10) << b.levels;
        // Codes 0 and levels - 1 requantise to -x and +x: the classes are symmetric.
        const double half = std::ldexp(1.0, bits - 1);
        const double low = b.c * ((0 - half) / half + b.d), high = b.c * ((b.levels - 1 - half) / half + b.d);
        EXPECT_NEAR(low, -high, 1e-9) << b.levels;
        EXPECT_LT(high, 1.0) << b.levels;
    }
    for (int i = 0; i < 63; ++i)
        EXPECT_FLOAT_EQ(mpeg_audio::s_scalefactors[i], static_cast<float>(2.0 * std::pow(2.0, -i / 3.0))) << i;
    EXPECT_EQ(mpeg_audio::s_scalefactors[63], 0.0f);
    // Each allocation table has as many coded subbands as its limit, and no
    // code beyond its field's width names a class.
    for (int t = 0; t < 5; ++t) {
        int coded = 0;
        for (int sb = 0; sb < 32; ++sb) {
            const int width = mpeg_audio::s_band_parameter_index_bits_count[t][sb];
            coded += width != 0;
            for (int code = 1 << width; code < 16; ++code)
                EXPECT_EQ(mpeg_audio::s_band_parameter_indexed_values[t][sb][code], 0) << t << " " << sb;
            if (width) {
                EXPECT_NE(mpeg_audio::s_band_parameter_indexed_values[t][sb][(1 << width) - 1], 0);
            }
        }
        EXPECT_EQ(coded, mpeg_audio::s_total_band_counts[t]) << t;
    }
}

TEST(MpegSynthesis, FastTransformMatchesTheDefinition) {
    float in[32], out[32];
    uint32_t seed = 7;
    for (float& x : in) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<float>(static_cast<int32_t>(seed >> 8) % 2000) / 1000.0f - 1.0f;
    }
    mpeg_synthesis::dct32(in, out);
    for (int i = 0; i < 32; ++i) {
        double expect = 0;
        for (int k = 0; k < 32; ++k) expect += in[k] * std::cos(i * (2 * k + 1) * std::numbers::pi / 64);
        EXPECT_NEAR(out[i], expect, 2e-5) << i;
    }
}

TEST(MpegSynthesis, OutputScalingRoundsAndSaturates) {
    struct Case { float x; int16_t pcm; };
    const Case cases[] = {{-1.0f, -32767}, {-1.00002f, -32768}, {1.0f, 32767}, {0.00002f, 1},
                          {0.0f, 0},       {-0.00002f, 0},      {-3.0f, -32768}, {0.5f, 16384}};
    for (const Case& c : cases) EXPECT_EQ(mpeg_synthesis::to_pcm(c.x), c.pcm) << c.x;
}

TEST(MpegBits, ReadersTakeBitsInTheirOrder) {
    const uint8_t data[] = {0xA5, 0x3C};
    int64_t p = 0;
    EXPECT_EQ(mpeg_audio::do_gb_msb(data, p, 0), 0u);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(mpeg_audio::do_gb_msb(data, p, 3), 0b101u);
    EXPECT_EQ(mpeg_audio::do_gb_msb(data, p, 9), 0b001010011u);
    EXPECT_EQ(p, 12);
    p = 0;
    EXPECT_EQ(mpeg_audio::do_gb_lsb(data, p, 3), 0b101u); // bits 0, 1, 2 of 0xA5
    EXPECT_EQ(mpeg_audio::do_gb_lsb(data, p, 7), 0b0010100u);
    EXPECT_EQ(p, 10);
}

using bit_writer = test_support::mpeg_bit_writer;

struct decode_call {
    bool ok;
    int64_t position;
    int count, rate, channels;
};
decode_call decode(const std::vector<uint8_t>& data, int64_t position, int64_t limit, uint32_t accepted = 2,
                   int alignment = 0, int param = 0) {
    mpeg_audio decoder(data.data(), accepted, false, alignment);
    std::vector<int16_t> out(1152 * 2);
    decode_call c{false, position, -1, -1, -1};
    c.ok = decoder.decode_buffer(c.position, limit, out.data(), c.count, c.rate, c.channels, param);
    return c;
}

TEST(MpegFrames, EdgesOfTheSearchAndTheLimit) {
    // Mono, 48 kHz, 56 kbit/s: allocation table 0 (27 subbands).
    bit_writer w;
    w.put(0b10110, 5);        // garbage before the frame
    w.put(0xFFF, 12);         // twelve ones followed by a Layer III kind
    w.put(0b101, 3);
    const int64_t frame_start = w.bits;
    w.header(6, 3, 1, 3);
    w.layer2_body(0, 1, 9);
    const int64_t frame_end = w.bits;
    w.put(0, 13);
    const int64_t total = static_cast<int64_t>(w.bytes.size()) * 8;
    // Header, 27 allocation fields of table 0 (11 x 4 + 12 x 3 + 4 x 2), scfsi, scale factor, 36 codes.
    ASSERT_EQ(frame_end - frame_start, 32 + 88 + 2 + 6 + 36 * 4);

    decode_call c = decode(w.bytes, 0, total);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.position, frame_end);
    EXPECT_EQ(c.count, 1152);
    EXPECT_EQ(c.rate, 48000);
    EXPECT_EQ(c.channels, 1);

    // The final sample field may end exactly at the limit; one bit short fails
    // and leaves the position and the outputs alone.
    EXPECT_TRUE(decode(w.bytes, 0, frame_end).ok);
    c = decode(w.bytes, 0, frame_end - 1);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.position, 0);
    EXPECT_EQ(c.rate, -1);
    EXPECT_EQ(c.channels, -1);
    // Cut inside the samples: the blocks synthesised before the cut are counted.
    c = decode(w.bytes, 0, frame_end - 4 * 3 * 4);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.count, 32 * 3 * 8);

    // With alignment 8 the position is rounded up to the next byte.
    c = decode(w.bytes, 0, total, 2, 8);
    EXPECT_EQ(c.position, (frame_end + 7) / 8 * 8);

    // Fewer than 16 bits before the limit: no search at all.
    c = decode(w.bytes, frame_start, frame_start + 15);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.position, frame_start);
}

TEST(MpegFrames, FailedSearchesAreNotRepeated) {
    // A frame between two long runs of zeros. One decoder is asked again and
    // again from places before, at and after the frame, as a sound program
    // that keeps restarting playback would: every answer matches a fresh
    // decoder's, and each window is searched about once in all.
    bit_writer w;
    for (int i = 0; i < 20000; ++i) w.put(0, 32);
    const int64_t frame_start = w.bits;
    w.header(6, 3, 1, 3);
    w.layer2_body(0, 1, 9);
    const int64_t frame_end = w.bits;
    for (int i = 0; i < 20000; ++i) w.put(0, 32);
    const int64_t total = w.bits;

    mpeg_audio decoder(w.bytes.data(), 2, false, 0);
    std::vector<int16_t> out(1152 * 2);
    const int64_t froms[] = {frame_end + 3000, frame_end, 0, 1000, frame_start, frame_end + 50000, 7, total - 300};
    for (int round = 0; round < 3; ++round) {
        for (const int64_t from : froms) {
            const decode_call fresh = decode(w.bytes, from, total);
            decode_call again{false, from, -1, -1, -1};
            again.ok = decoder.decode_buffer(again.position, total, out.data(), again.count, again.rate,
                                             again.channels, 0);
            EXPECT_EQ(again.ok, fresh.ok) << from;
            EXPECT_EQ(again.position, fresh.position) << from;
            EXPECT_EQ(again.count, fresh.count) << from;
        }
    }
    EXPECT_LT(decoder.search_steps(), static_cast<uint64_t>(total + 1000));
}

TEST(MpegFrames, AllocationTableChoice) {
    struct Case { int channels, bitrate, rate; bool ok; };
    const Case cases[] = {
        {1, 3, 1, true},   // mono 56 kbit/s at 48 kHz: table 0
        {2, 5, 1, false},  // stereo 80 kbit/s is not allowed
        {2, 1, 0, false},  // stereo 32 kbit/s neither
        {1, 11, 1, false}, // mono 224 kbit/s neither
        {2, 15, 1, false}, // forbidden bitrate index
        {2, 8, 3, false},  // reserved sampling frequency
    };
    for (const Case& k : cases) {
        bit_writer w;
        w.header(6, k.bitrate, k.rate, k.channels == 1 ? 3 : 0);
        w.layer2_body(0, k.channels, 3);
        EXPECT_EQ(decode(w.bytes, 0, w.bits).ok, k.ok) << k.channels << " " << k.bitrate << " " << k.rate;
    }
}

TEST(MpegFrames, AlternativeHeader) {
    // After sync and kind: F, G (4), rate (2), E (2), mode (2), extension (2),
    // then 3 skipped bits (F = 1) or the table (F = 0), then one skipped bit.
    auto frame = [](uint32_t full, uint32_t groups, uint32_t extra, uint32_t table_bits) {
        bit_writer w;
        w.put(0xFFF, 12);
        w.put(6, 3);
        w.put(full, 1);
        w.put(groups, 4);
        w.put(1, 2);
        w.put(extra, 2);
        w.put(3, 2); // mono
        w.put(0, 2);
        w.put(table_bits, 3);
        w.put(0, 1);
        w.layer2_body(2, 1, 5);
        w.put(0, 32);
        w.put(0, 32);
        return w;
    };
    struct Case { uint32_t full, groups, extra, table_bits; int param; bool ok; int count; };
    const Case cases[] = {
        {0, 2, 1, 2, 0, true, 32 * 7},  // E + 3G blocks
        {0, 0, 0, 2, 0, true, 0},       // nothing to synthesise, still a frame
        {0, 15, 3, 2, 0, true, 1152},   // 48 blocks asked: a frame holds 36
        {0, 2, 1, 5, 0, false, -1},     // tables 5-7 do not exist
        {1, 0, 0, 0, 2, true, 1152},    // the caller's table
        {1, 0, 0, 0, 9, false, -1},     // ... range-checked too
    };
    for (const Case& k : cases) {
        const bit_writer w = frame(k.full, k.groups, k.extra, k.table_bits);
        const decode_call c = decode(w.bytes, 0, w.bits, mpeg_audio::L2_ALTERNATIVE, 0, k.param);
        EXPECT_EQ(c.ok, k.ok) << k.groups << " " << k.extra << " " << k.table_bits << " " << k.param;
        if (c.ok) {
            EXPECT_EQ(c.count, k.count) << k.groups << " " << k.extra;
            EXPECT_EQ(c.rate, 48000);
        }
    }
}

// The synthesis filterbank written out literally: a 1024-value FIFO shifted
// by 64 each block, the 64 x 32 matrix, the 512-value vector U and the window.
struct literal_synthesis {
    double v[1024] = {};
    void block(const double* s, double* out) {
        for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
        for (int i = 0; i < 64; ++i) {
            double x = 0;
            for (int k = 0; k < 32; ++k) x += std::cos((16 + i) * (2 * k + 1) * std::numbers::pi / 64) * s[k];
            v[i] = x;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[i * 64 + j] = v[i * 128 + j];
                u[i * 64 + 32 + j] = v[i * 128 + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * mpeg_audio::s_synthesis_filter[j + 32 * i];
            out[j] = sum;
        }
    }
};

TEST(MpegFrames, LayerOneFramesMatchTheLiteralFilterbank) {
    // Layer I, mono, 48 kHz, 128 kbit/s: subbands 0 and 5 with 4-bit and
    // 6-bit samples, everything else silent.
    bit_writer w;
    std::vector<double> expected;
    literal_synthesis literal;
    for (int f = 0; f < 4; ++f) {
        w.header(7, 4, 1, 3);
        for (int sb = 0; sb < 32; ++sb) w.put(sb == 0 ? 3 : sb == 5 ? 5 : 0, 4);
        w.put(6, 6);  // scale factor 0.5
        w.put(10, 6); // 2 x 2^(-10/3)
        for (int s = 0; s < 12; ++s) {
            const uint32_t a = static_cast<uint32_t>((s * 5 + f * 3) % 16), b = static_cast<uint32_t>((s * 23 + f) % 64);
            w.put(a, 4);
            w.put(b, 6);
            double sub[32] = {};
            sub[0] = (2.0 * a - 16 + 2) / 15 * 0.5;
            sub[5] = (2.0 * b - 64 + 2) / 63 * 2 * std::pow(2.0, -10 / 3.0);
            double out[32];
            literal.block(sub, out);
            expected.insert(expected.end(), out, out + 32);
        }
    }
    std::vector<int16_t> out(384);
    mpeg_audio decoder(w.bytes.data(), mpeg_audio::L1_MPEG1, false, 0);
    int64_t position = 0;
    int count = 0, rate = 0, channels = 0;
    std::vector<int16_t> all;
    while (decoder.decode_buffer(position, w.bits, out.data(), count, rate, channels, 0))
        all.insert(all.end(), out.begin(), out.begin() + count);
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_EQ(position, w.bits);
    int loudest = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_NEAR(all[i], mpeg_synthesis::to_pcm(static_cast<float>(expected[i])), 1) << i;
        loudest = std::max(loudest, std::abs(static_cast<int>(all[i])));
    }
    EXPECT_GT(loudest, 4000);
}

class MpegReference : public ::testing::TestWithParam<mp2_encoding> {};

TEST_P(MpegReference, MatchesLibmpg123WithinTwoSteps) {
    const mp2_encoding& e = GetParam();
    const std::vector<int16_t> pcm = test_support::mp2_test_signal(e.rate, e.channels, 1.5);
    std::string error;
    const std::vector<uint8_t> stream = test_support::encode_mp2(e, pcm, error);
    if (stream.empty()) GTEST_SKIP() << error;

    const mpg123_reference ref = mpg123_decode_all(stream);
    ASSERT_TRUE(ref.ok) << describe(e);
    const decoded_stream ours = decode_stream(stream);
    ASSERT_EQ(ours.rate, ref.rate) << describe(e);
    ASSERT_EQ(ours.channels, ref.channels) << describe(e);
    ASSERT_EQ(ours.samples.size(), ref.samples.size()) << describe(e);
    ASSERT_GT(ours.samples.size(), pcm.size() / 2);
    int worst = 0, loudest = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < ours.samples.size(); ++i) {
        loudest = std::max(loudest, std::abs(static_cast<int>(ref.samples[i])));
        const int diff = std::abs(ours.samples[i] - ref.samples[i]);
        if (diff > worst) {
            worst = diff;
            worst_at = i;
        }
    }
    EXPECT_GT(loudest, 10000) << describe(e);
    // The output rounding (x * 32768 + 0.5, truncated) puts negative values one
    // step above a round-to-nearest decoder; float rounding may add one more.
    EXPECT_LE(worst, 2) << describe(e) << ": sample " << worst_at << " is " << ours.samples[worst_at]
                        << ", the reference " << ref.samples[worst_at];
}

mp2_encoding enc(mp2_encoding::tool tool, int rate, int channels, int kbps, char mode = 's', bool crc = false) {
    return {.encoder = tool, .rate = rate, .channels = channels, .kbps = kbps, .mode = mode, .crc = crc};
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegReference,
    ::testing::Values(enc(mp2_encoding::twolame, 32000, 2, 192),      // table 1
                      enc(mp2_encoding::twolame, 32000, 2, 64),       // table 3
                      enc(mp2_encoding::twolame, 32000, 1, 48),       // table 3, mono
                      enc(mp2_encoding::twolame, 44100, 2, 128, 'j', true),
                      enc(mp2_encoding::twolame, 44100, 2, 96),       // table 2
                      enc(mp2_encoding::twolame, 44100, 2, 384),
                      enc(mp2_encoding::twolame, 48000, 1, 56),       // table 0, mono
                      enc(mp2_encoding::twolame, 48000, 2, 160, 'j', true),
                      enc(mp2_encoding::twolame, 48000, 2, 256, 'd'),
                      enc(mp2_encoding::twolame, 24000, 2, 96),       // half rate, table 4
                      enc(mp2_encoding::ffmpeg, 32000, 2, 128),
                      enc(mp2_encoding::ffmpeg, 44100, 1, 96),
                      enc(mp2_encoding::ffmpeg, 48000, 2, 224)));

} // namespace
