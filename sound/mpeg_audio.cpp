#include "sound/mpeg_audio.h"

#include "sound/mpeg_audio_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mpeg_synthesis {
namespace {

// The transform's 32 x 32 cosines, one row per input.
struct dct_matrix {
    alignas(32) float c[32][32];
    dct_matrix() {
        for (int k = 0; k < 32; ++k)
            for (int i = 0; i < 32; ++i) c[k][i] = static_cast<float>(std::cos(i * (2 * k + 1) * std::numbers::pi / 64));
    }
};
const dct_matrix matrix;

} // namespace

// The transform as 32 rows of 32 products, which vectorises whole; two sums,
// over the even and the odd inputs, halve the chain of dependent additions.
[[gnu::always_inline]] inline void matrix_dct32(const float* in, float* out) {
    alignas(32) float even[32] = {}, odd[32] = {};
    for (int k = 0; k < 32; k += 2) {
        const float x = in[k], y = in[k + 1];
        const float* c0 = matrix.c[k];
        const float* c1 = matrix.c[k + 1];
        for (int i = 0; i < 32; ++i) {
            even[i] += x * c0[i];
            odd[i] += y * c1[i];
        }
    }
    for (int i = 0; i < 32; ++i) out[i] = even[i] + odd[i];
}

void dct32(const float* in, float* out) { matrix_dct32(in, out); }

} // namespace mpeg_synthesis

namespace {

// The window in the order the filter reads it, in single precision.
struct float_window {
    alignas(16) float d[512];
    float_window() {
        for (int i = 0; i < 512; ++i) d[i] = static_cast<float>(mpeg_audio::s_synthesis_filter[i]);
    }
};
const float_window window;

// Per class: fraction = code * scale + offset, i.e. C * ((code - 2^(b-1)) / 2^(b-1) + D)
// with b the bits of one (ungrouped) code.
struct requantiser {
    float scale[18], offset[18];
    requantiser() {
        for (int c = 0; c < 18; ++c) {
            const mpeg_audio::band_info& b = mpeg_audio::s_band_infos[c];
            if (!b.levels) {
                scale[c] = offset[c] = 0;
                continue;
            }
            int bits = 0;
            while ((1 << bits) < b.levels) ++bits;
            const double half = std::ldexp(1.0, bits - 1);
            scale[c] = static_cast<float>(b.c / half);
            offset[c] = static_cast<float>(b.c * (b.d - 1.0));
        }
    }
};
const requantiser requant;

// The three fractions of every code of the grouped classes (3, 5 and 9
// levels), first value in the code's lowest digit.
struct grouped_fractions {
    float three[32][3], five[128][3], nine[1024][3];
    grouped_fractions() {
        fill(1, three, 32);
        fill(2, five, 128);
        fill(4, nine, 1024);
    }
    static void fill(int cls, float (*table)[3], int codes) {
        const uint32_t levels = static_cast<uint32_t>(mpeg_audio::s_band_infos[cls].levels);
        for (int code = 0; code < codes; ++code) {
            uint32_t c = static_cast<uint32_t>(code);
            for (int k = 0; k < 3; ++k) {
                table[code][k] = static_cast<float>(c % levels) * requant.scale[cls] + requant.offset[cls];
                c /= levels;
            }
        }
    }
    const float* of(int cls, uint32_t code) const {
        return cls == 1 ? three[code] : cls == 2 ? five[code] : nine[code];
    }
};
const grouped_fractions grouped;

} // namespace

mpeg_audio::mpeg_audio(const void* base, uint32_t accepted, bool lsb_first, int alignment)
    : m_base(static_cast<const uint8_t*>(base)), m_accepted(accepted), m_lsb_first(lsb_first),
      m_align_mask(alignment > 0 ? alignment - 1 : 0) {
    clear();
}

void mpeg_audio::clear() {
    for (filter_memory& f : m_filter) {
        std::memset(f.v, 0, sizeof f.v);
        f.newest = 0;
    }
}

uint32_t mpeg_audio::do_gb_msb(const uint8_t* data, int64_t& position, int n) {
    uint32_t v = 0;
    int64_t p = position;
    int left = n;
    while (left > 0) {
        const int used = static_cast<int>(p & 7);
        const int take = std::min(8 - used, left);
        const uint32_t byte = data[p >> 3];
        v = (v << take) | ((byte >> (8 - used - take)) & ((1u << take) - 1));
        p += take;
        left -= take;
    }
    position = p;
    return v;
}

uint32_t mpeg_audio::do_gb_lsb(const uint8_t* data, int64_t& position, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++position) v = (v << 1) | ((data[position >> 3] >> (position & 7)) & 1);
    return v;
}

inline uint32_t mpeg_audio::get(int n) {
    if (n > m_limit - m_position) throw limit_hit{};
    // Eight whole bytes below the limit's last byte: one load, one shift.
    if (m_position + 64 <= m_fast_end && n > 0) {
        uint64_t w;
        std::memcpy(&w, m_base + (m_position >> 3), 8);
        w = __builtin_bswap64(w) << (m_position & 7);
        m_position += n;
        return static_cast<uint32_t>(w >> (64 - n));
    }
    return m_lsb_first ? do_gb_lsb(m_base, m_position, n) : do_gb_msb(m_base, m_position, n);
}

bool mpeg_audio::decode_buffer(int64_t& position, int64_t limit, int16_t* output, int& count, int& sample_rate,
                               int& channels, int param) {
    if (limit - position < 16) return false;
    m_position = position;
    m_limit = limit;
    // Bytes holding bits below the limit may be read whole.
    m_fast_end = m_lsb_first ? 0 : (limit + 7) & ~int64_t{7};
    try {
        if (!find_header(param)) return false;
        if (m_table < 0) return false;
        const bool ok = m_layer1 ? read_layer1(output, count) : read_layer2(output, count);
        if (!ok) return false;
    } catch (const limit_hit&) {
        return false;
    }
    position = (m_position + m_align_mask) & ~m_align_mask;
    sample_rate = s_sample_rates[m_rate_index];
    channels = m_channels;
    return true;
}

// Slides a 12-bit window bit by bit from m_position to the first sync word
// followed by an accepted kind, and reads that header (true). Windows in
// stretches known to hold none are stepped over whole; every window judged
// on the way is remembered, also when the search ends at the limit.
bool mpeg_audio::find_header(int param) {
    const int64_t from = m_position;
    int64_t window = from; // first bit of the 12 in `sync`
    int64_t next_known = skip_known(window);
    bool found = false;
    try {
        m_position = window;
        uint32_t sync = get(12);
        for (;;) {
            if (sync == 0xFFF) {
                if (m_limit - m_position < 4) break;
                if (read_header(static_cast<int>(get(3)), param)) {
                    found = true;
                    break;
                }
                // Not a frame we take (nothing read past the kind): slide on by one bit.
                m_position -= 3;
            } else if (m_position >= m_limit) {
                break;
            }
            ++window;
            ++m_search_steps;
            if (window == next_known) {
                next_known = skip_known(window);
                m_position = window;
                sync = get(12);
            } else {
                sync = ((sync << 1) | get(1)) & 0xFFF;
            }
        }
    } catch (const limit_hit&) {
        remember_no_header(from, window);
        throw;
    }
    remember_no_header(from, window);
    return found;
}

// Moves `window` to the end of a known stretch holding it; returns where the
// next known stretch begins.
int64_t mpeg_audio::skip_known(int64_t& window) const {
    auto next = m_no_header.upper_bound(window);
    if (next != m_no_header.begin()) {
        const auto holding = std::prev(next);
        if (holding->second > window) window = holding->second;
    }
    return next == m_no_header.end() ? INT64_MAX : next->first;
}

void mpeg_audio::remember_no_header(int64_t from, int64_t to) {
    // Short stretches cost little to search again; the bound keeps the memory
    // small whatever a program does.
    constexpr int64_t worth_keeping = 256;
    constexpr size_t most_stretches = 1 << 16;
    if (to - from < worth_keeping) return;
    auto it = m_no_header.upper_bound(from);
    if (it != m_no_header.begin() && std::prev(it)->second >= from) {
        --it;
        from = it->first;
        to = std::max(to, it->second);
        it = m_no_header.erase(it);
    }
    while (it != m_no_header.end() && it->first <= to) {
        to = std::max(to, it->second);
        it = m_no_header.erase(it);
    }
    if (m_no_header.size() >= most_stretches) m_no_header.clear();
    m_no_header.emplace(from, to);
}

// Reads the header after the sync word and the ID/layer bits. Returns false
// when the kind is not accepted (the search goes on); a header that is taken
// but names no valid allocation table leaves m_table at -1.
bool mpeg_audio::read_header(int kind, int param) {
    bool standard = false, alternative = false;
    int rate_offset = 0;
    m_layer1 = false;
    if (kind == 6) {
        standard = m_accepted & (L2_MPEG1 | L2_MPEG2);
        alternative = !standard && (m_accepted & L2_ALTERNATIVE);
    } else if (kind == 2) {
        standard = m_accepted & L2_MPEG2;
        alternative = !standard && (m_accepted & L2_ALTERNATIVE);
        rate_offset = 4;
    } else if (kind == 7 && (m_accepted & L1_MPEG1)) {
        standard = true;
        m_layer1 = true;
    }
    if (!standard && !alternative) return false;

    int mode, extension;
    if (standard) {
        const uint32_t protection = get(1);
        const int bitrate = static_cast<int>(get(4));
        const int rate = static_cast<int>(get(2));
        get(2); // padding, private
        mode = static_cast<int>(get(2));
        extension = static_cast<int>(get(2));
        get(4); // copyright, original, emphasis
        if (!protection) get(16); // CRC, not checked
        m_rate_index = rate + rate_offset;
        m_channels = mode == 3 ? 1 : 2;
        m_triplets = 36;
        if (m_layer1) {
            m_table = 0;
            m_band_limit = 32;
        } else if (rate_offset) {
            // Half-rate Layer II always uses the low-sampling-frequency table.
            m_table = rate == 3 || bitrate == 15 ? -1 : 4;
        } else {
            m_table = s_layer2_param_index[m_channels - 1][rate][bitrate];
        }
    } else {
        const uint32_t full = get(1);
        const int groups = static_cast<int>(get(4));
        m_rate_index = static_cast<int>(get(2)) + rate_offset;
        const int extra = static_cast<int>(get(2));
        mode = static_cast<int>(get(2));
        extension = static_cast<int>(get(2));
        if (full) {
            m_triplets = 36;
            m_table = param;
            get(3);
        } else {
            m_triplets = extra + 3 * groups;
            m_table = static_cast<int>(get(3));
        }
        get(1);
        m_channels = mode == 3 ? 1 : 2;
        // The table index comes from the stream or the caller: only five exist.
        if (m_table < 0 || m_table > 4) m_table = -1;
        // Twelve granules of three blocks are all a frame holds.
        m_triplets = std::min(m_triplets, 36);
    }
    if (!m_layer1 && m_table >= 0) m_band_limit = s_total_band_counts[m_table];
    m_joint_bound = mode == 1 ? s_joint_band_counts[extension] : m_band_limit;
    m_joint_bound = std::min(m_joint_bound, m_band_limit);
    return true;
}

bool mpeg_audio::read_layer2(int16_t* output, int& count) {
    const int channels = m_channels, limit = m_band_limit, bound = m_joint_bound;
    const uint8_t* bits = s_band_parameter_index_bits_count[m_table];
    const auto& classes = s_band_parameter_indexed_values[m_table];

    for (int sb = 0; sb < limit; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch) m_class[ch][sb] = classes[sb][get(bits[sb])];
        } else {
            m_class[0][sb] = m_class[1][sb] = classes[sb][get(bits[sb])];
        }
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (m_class[ch][sb]) m_scfsi[ch][sb] = static_cast<uint8_t>(get(2));
    for (int sb = 0; sb < limit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (!m_class[ch][sb]) continue;
            float s[3];
            switch (m_scfsi[ch][sb]) {
            case 0:
                s[0] = s_scalefactors[get(6)];
                s[1] = s_scalefactors[get(6)];
                s[2] = s_scalefactors[get(6)];
                break;
            case 1:
                s[0] = s[1] = s_scalefactors[get(6)];
                s[2] = s_scalefactors[get(6)];
                break;
            case 2:
                s[0] = s[1] = s[2] = s_scalefactors[get(6)];
                break;
            default:
                s[0] = s_scalefactors[get(6)];
                s[1] = s[2] = s_scalefactors[get(6)];
                break;
            }
            for (int p = 0; p < 3; ++p) m_scale[ch][p][sb] = s[p];
        }
    }

    count = 0;
    if (m_triplets == 0) return true;
    alignas(16) float subbands[2][3][32];
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 3; ++b) std::fill(subbands[ch][b] + limit, subbands[ch][b] + 32, 0.0f);

    int blocks = 0;
    for (int granule = 0; granule < 12 && blocks < m_triplets; ++granule) {
        const int part = granule >> 2;
        // The three fractions of a band's codes (zero when nothing is sent).
        auto fractions = [&](int cls, float* f) {
            if (!cls) {
                f[0] = f[1] = f[2] = 0.0f;
                return;
            }
            const band_info& info = s_band_infos[cls];
            if (info.grouped) {
                // A code beyond levels^3 - 1 is invalid; its digits are taken modulo the levels.
                const float* g = grouped.of(cls, get(info.bits));
                f[0] = g[0];
                f[1] = g[1];
                f[2] = g[2];
                return;
            }
            const int bits = info.bits;
            uint32_t codes[3];
            if (bits <= 10) {
                const uint32_t c = get(3 * bits), mask = (1u << bits) - 1;
                codes[0] = c >> (2 * bits);
                codes[1] = (c >> bits) & mask;
                codes[2] = c & mask;
            } else {
                for (uint32_t& v : codes) v = get(bits);
            }
            for (int b = 0; b < 3; ++b) f[b] = static_cast<float>(codes[b]) * requant.scale[cls] + requant.offset[cls];
        };
        for (int sb = 0; sb < limit; ++sb) {
            float f[3];
            if (sb < bound) {
                for (int ch = 0; ch < channels; ++ch) {
                    fractions(m_class[ch][sb], f);
                    const float scale = m_scale[ch][part][sb];
                    for (int b = 0; b < 3; ++b) subbands[ch][b][sb] = f[b] * scale;
                }
            } else {
                // Above the joint bound both channels share the codes, each with its own scale.
                fractions(m_class[0][sb], f);
                for (int ch = 0; ch < channels; ++ch) {
                    const float scale = m_class[ch][sb] ? m_scale[ch][part][sb] : 0.0f;
                    for (int b = 0; b < 3; ++b) subbands[ch][b][sb] = f[b] * scale;
                }
            }
        }
        for (int b = 0; b < 3 && blocks < m_triplets; ++b, ++blocks) {
            for (int ch = 0; ch < channels; ++ch)
                synthesise(ch, subbands[ch][b], output + blocks * 32 * channels + ch);
            count += 32;
        }
    }
    return true;
}

bool mpeg_audio::read_layer1(int16_t* output, int& count) {
    const int channels = m_channels, bound = m_joint_bound;
    uint8_t allocation[2][32];
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = static_cast<uint8_t>(get(4));
        } else {
            allocation[0][sb] = allocation[1][sb] = static_cast<uint8_t>(get(4));
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb]) m_scale[ch][0][sb] = s_scalefactors[get(6)];

    count = 0;
    alignas(16) float subbands[2][32];
    for (int block = 0; block < 12; ++block) {
        for (int sb = 0; sb < 32; ++sb) {
            float fraction = 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                const int a = allocation[ch][sb];
                if (!a) {
                    subbands[ch][sb] = 0.0f;
                    continue;
                }
                if (sb < bound || ch == 0) {
                    const int b = a + 1;
                    const double v = get(b);
                    fraction = static_cast<float>((2.0 * v - std::ldexp(1.0, b) + 2.0) / (std::ldexp(1.0, b) - 1.0));
                }
                subbands[ch][sb] = fraction * m_scale[ch][0][sb];
            }
        }
        for (int ch = 0; ch < channels; ++ch) synthesise(ch, subbands[ch], output + block * 32 * channels + ch);
        count += 32;
    }
    return true;
}

// One block of the polyphase synthesis filterbank: 32 subband samples in,
// 32 PCM samples out (every `channels`-th value of output). Most of the
// decoder's time is spent here; wider vectors, where the processor has them,
// give the same results (products and sums are never fused).
// The AVX2 clone is picked by a resolver that runs before ThreadSanitizer's
// runtime is up, which crashes a sanitised program at load: one version there.
// clang accepts target_clones only on a member's first declaration (in the
// class); its builds (the fuzz targets) take the portable version alone.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define M1_SYNTHESIS_CLONES
#else
#define M1_SYNTHESIS_CLONES __attribute__((target_clones("avx2", "default")))
#endif
M1_SYNTHESIS_CLONES void mpeg_audio::synthesise(int channel, const float* subbands, int16_t* output) {
    filter_memory& f = m_filter[channel];
    alignas(16) float a[32];
    mpeg_synthesis::matrix_dct32(subbands, a);  // inline, so it shares the wider vectors

    // The 64 matrixed values V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64) follow
    // from the 32-point transform by the cosine's symmetries.
    f.newest = (f.newest - 64) & 1023;
    float* v = f.v + f.newest;
    for (int i = 0; i < 16; ++i) v[i] = a[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -a[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -a[i - 48];

    // Window the 16 most recent blocks: from block 2m its first half, from
    // block 2m + 1 its second half, 32 contiguous values each.
    alignas(16) float sum[32] = {};
    for (int m = 0; m < 8; ++m) {
        const float* d0 = window.d + 64 * m;
        const float* d1 = d0 + 32;
        const float* v0 = f.v + ((f.newest + 128 * m) & 1023);
        const float* v1 = f.v + ((f.newest + 128 * m + 96) & 1023);
        for (int j = 0; j < 32; ++j) sum[j] += d0[j] * v0[j] + d1[j] * v1[j];
    }
    int16_t pcm[32];
    for (int j = 0; j < 32; ++j) pcm[j] = mpeg_synthesis::to_pcm(sum[j]);
    const int stride = m_channels;
    for (int j = 0; j < 32; ++j) output[j * stride] = pcm[j];
}
