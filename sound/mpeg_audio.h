#pragma once
// MPEG-1 audio (Layers I and II, and Layer II at the half sample rates) decoded
// one frame per call from a block of memory into 16-bit PCM. The caller keeps
// the position: each call searches for the next acceptable frame from a bit
// position, never reads at or beyond a bit limit, and moves the position to
// just after the frame's last sample field.
#include <cstdint>
#include <map>

class mpeg_audio {
public:
    // Accepted frame kinds.
    static constexpr uint32_t L1_MPEG1 = 1, L2_MPEG1 = 2, L2_MPEG2 = 4, L2_ALTERNATIVE = 0x10;

    // Raised by the bit readers when a field would cross the limit.
    struct limit_hit {};

    // `base` is not owned and must not change while the decoder lives: the
    // decoder remembers stretches of it that hold no frame. `alignment` rounds the position after each frame up
    // to a multiple of that many bits (0 or 1: no rounding).
    mpeg_audio(const void* base, uint32_t accepted, bool lsb_first, int alignment);

    // Silences the synthesis filters of both channels.
    void clear();

    // Decodes the first acceptable frame at or after bit `position`. On success
    // writes count x channels interleaved samples (sample k of channel c at
    // k * channels + c; up to 1152 per channel), moves `position` and returns
    // true. On failure returns false, leaves position, sample_rate and
    // channels alone; count then holds 32 x the blocks already written when
    // the failure came after the frame's samples began, else it is unchanged.
    // Positions are 64-bit so that images beyond 256 MB cannot overflow them.
    bool decode_buffer(int64_t& position, int64_t limit, int16_t* output, int& count, int& sample_rate,
                       int& channels, int param);

    // Sync windows the header searches have looked at so far (the work a
    // search costs; stretches already known to hold no header cost nothing).
    uint64_t search_steps() const { return m_search_steps; }

    // n (0-32) bits at bit position p, first bit read = most significant bit of
    // the result. MSB-first takes bit 7 - p % 8 of byte p / 8, LSB-first bit p % 8.
    static uint32_t do_gb_msb(const uint8_t* data, int64_t& position, int n);
    static uint32_t do_gb_lsb(const uint8_t* data, int64_t& position, int n);

    // The standard's tables (allocation tables 0-3 are Layer II tables A-D,
    // table 4 the half-rate table).
    struct band_info {
        int levels;     // 0 = nothing transmitted
        int bits;       // bits of one code (of a group of three when grouped)
        bool grouped;   // three values in one code
        double c, d;    // requantisation constants
    };
    static const int s_sample_rates[8];
    static const int s_total_band_counts[5];
    static const int s_joint_band_counts[4];
    static const int8_t s_layer2_param_index[2][4][16]; // [channels - 1][rate][bitrate]
    static const uint8_t s_band_parameter_index_bits_count[5][32];
    static const uint8_t s_band_parameter_indexed_values[5][32][16]; // -> s_band_infos index
    static const band_info s_band_infos[18];
    static const float s_scalefactors[64];
    static const double s_synthesis_filter[512];

private:
    struct filter_memory {
        float v[1024]; // the last 16 blocks of 64 matrixed values, a ring
        int newest;    // start of the newest block; a multiple of 64
    };

    uint32_t get(int n);
    bool find_header(int param);
    int64_t skip_known(int64_t& window) const;
    void remember_no_header(int64_t from, int64_t to);
    bool read_header(int kind, int param);
    bool read_layer2(int16_t* output, int& count);
    bool read_layer1(int16_t* output, int& count);
    void synthesise(int channel, const float* subbands, int16_t* output);

    const uint8_t* m_base;
    uint32_t m_accepted;
    bool m_lsb_first;
    int64_t m_align_mask;

    // Per call.
    int64_t m_position = 0, m_limit = 0, m_fast_end = 0;
    int m_rate_index = 0;
    int m_channels = 0;
    int m_table = 0, m_band_limit = 0, m_joint_bound = 0, m_triplets = 0;
    bool m_layer1 = false;
    uint8_t m_class[2][32] = {};
    uint8_t m_scfsi[2][32] = {};
    float m_scale[2][3][32] = {};

    filter_memory m_filter[2];

    // Stretches [first, second) of sync-window starts known to begin no
    // accepted header; disjoint and never touching. Whether a window begins
    // one depends only on its 15 bits, so a failed search is not repeated
    // when a sound program keeps restarting playback in bad data.
    std::map<int64_t, int64_t> m_no_header;
    uint64_t m_search_steps = 0;
};
